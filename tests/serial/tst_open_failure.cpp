// Why a port would not open: the reason for each OS error from a table, and the
// facts about a port read from the file system.

#include "serial/open_failure.h"
#include "serial/tblockserial.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <optional>
#include <unistd.h>
#include <vector>

using quorvane::serial::describeOpenFailure;
using quorvane::serial::inspectPort;
using quorvane::serial::PortFacts;

namespace {

// Pairs the id that chown() takes with the name the advice must quote, so a test can hand a file
// over by number and then look for the group in the text.
struct NamedGroup {
    gid_t gid;
    std::string name;
};

// Groups other than root's that this user may give a file to: as root some
// well-known ones, otherwise the user's own.
std::vector<NamedGroup> groupsToGiveTo() {
    std::vector<NamedGroup> groups;
    if (::geteuid() == 0) {
        // A system need not have all of these, and a name getgrnam() doesn't find is skipped, so
        // the list can come back empty even for root.
        for (const char* name : {"dialout", "uucp", "tty", "daemon", "nogroup"})
            if (const group* entry = ::getgrnam(name))
                groups.push_back({entry->gr_gid, name});
        return groups;
    }
    // The first getgroups() call, with size 0, only asks how many ids there are. A failure returns
    // -1, which must become 0 before the cast, or the vector would be asked for an enormous size.
    std::vector<gid_t> ids(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(ids.size()), ids.data());
    // Only the ids the second call wrote are kept. If it failed, the list becomes empty rather
    // than holding zeros, which would read as root's group.
    ids.resize(static_cast<std::size_t>(std::max(count, 0)));
    // POSIX doesn't say whether getgroups() includes the effective group, so it is added here. A
    // duplicate does no harm, because the caller stops at the first group that works.
    ids.push_back(::getegid());
    for (const gid_t gid : ids)
        if (const group* entry = ::getgrgid(gid))
            groups.push_back({gid, entry->gr_name});
    return groups;
}

// Gives `file` to a group other than root's; returns that group's name.
std::optional<std::string> chownToAnotherGroup(const QTemporaryFile& file) {
    const QByteArray path = QFile::encodeName(file.fileName());
    // Group 0 is passed over because root's group gets the general advice, which names no actual
    // group. A uid of -1 leaves the owner as it is. A refused chown() just moves on to the next
    // candidate, and the first success decides the name.
    for (const NamedGroup& candidate : groupsToGiveTo())
        if (candidate.gid != 0 &&
            ::chown(path.constData(), static_cast<uid_t>(-1), candidate.gid) == 0)
            return candidate.name;
    // The caller skips its check on this result, since without such a group there is nothing to
    // compare.
    return std::nullopt;
}

// What a terminal would obey: anything below a space but the line ends the
// message itself is made of, and DEL.
bool noControlsButLineEnds(const QString& text) {
    // A tab counts as a control here as well. An escape shown as the four characters \x1b passes,
    // because a backslash (0x5c) and the letters after it are all printable.
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() < 0x20 && c != QLatin1Char('\n')) || c.unicode() == 0x7f;
    });
}

} // namespace

// Two table-driven tests build PortFacts by hand, so their rows can describe ports and errors this
// machine doesn't have. The other two let the code look at real paths: one through inspectPort(),
// the other through the describeOpenFailure() call that takes no facts.
class TstOpenFailure : public QObject {
    Q_OBJECT

private slots:
    void reason_data();
    void reason();
    void reasonNamesTheHolder_data();
    void reasonNamesTheHolder();
    void factsFromTheFileSystem_data();
    void factsFromTheFileSystem();
    void reasonWithTheFactsOfNow();
};

// Each row lists fragments that must all occur in the message. The wording between them stays free
// to change, but a fragment that includes a line end also fixes the layout at that point.
void TstOpenFailure::reason_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("group"); // null: unknown
    QTest::addColumn<QStringList>("phrases");

    const QString usb0 = QStringLiteral("/dev/ttyUSB0");
    // A default-constructed QString is null, and reason() turns that into an absent group. An
    // empty literal would not be null and would stand for a group whose name is empty.
    const QString none;
    QTest::newRow("ENOENT, device path")
        << ENOENT << usb0 << usb0 << none
        << QStringList{"No such port: /dev/ttyUSB0 does not exist", "/dev/ttyACM0"};
    // COM numbers start at 1 and ttyS numbers at 0, so COM3 is ttyS2. The message shows both,
    // whereas the row above expects a name equal to its path only once.
    QTest::newRow("ENOENT, COM name shows its device")
        << ENOENT << "COM3"
        << "/dev/ttyS2" << none << QStringList{"No such port: COM3 (/dev/ttyS2) does not exist"};
    QTest::newRow("ENOENT, empty box") << ENOENT << ""
                                       << "" << none << QStringList{"No port name.\nType the port"};
    // The error is the same ENOENT as for a missing device, so the blank name itself has to select
    // this message. Otherwise the user would read that an invisible name does not exist.
    QTest::newRow("ENOENT, blanks only")
        << ENOENT << " \t"
        << " \t" << none << QStringList{"No port name.\nType the port"};
    QTest::newRow("ENOTDIR: a path through a file")
        << ENOTDIR << "/etc/passwd/x"
        << "/etc/passwd/x" << none << QStringList{"No such port"};
    // The indent and the line end in the usermod phrase require the command to end its own line,
    // ready to copy. $USER is meant literally, for the reader's shell to expand. The rules path is
    // the one reason() puts into the facts.
    QTest::newRow("EACCES, group dialout")
        << EACCES << usb0 << usb0 << "dialout"
        << QStringList{"Permission denied on /dev/ttyUSB0",
                       "group \"dialout\"",
                       "    sudo usermod -aG dialout $USER\n",
                       "log out and in again",
                       "At the machine's own seat a Bus Pirate needs no group: the udev rules "
                       "in /opt/q/lib/udev/rules.d/60-quorvane.rules give its port",
                       "over ssh you still need the group"};
    QTest::newRow("EACCES names the actual group")
        << EACCES << "/dev/ttyACM0"
        << "/dev/ttyACM0"
        << "uucp" << QStringList{"group \"uucp\"", "usermod -aG uucp", "log out and in again"};
    // Advice to join root's group would be wrong, so a port owned by root gets the same "usually"
    // wording as one whose group is unknown.
    QTest::newRow("EACCES, owned by root: the usual group")
        << EACCES << usb0 << usb0 << "root"
        << QStringList{"Permission denied", "usually \"dialout\"", "log out and in again",
                       "/opt/q/lib/udev/rules.d/60-quorvane.rules"};
    QTest::newRow("EACCES, group unknown")
        << EACCES << usb0 << usb0 << none << QStringList{"usually \"dialout\""};
    QTest::newRow("EBUSY") << EBUSY << usb0 << usb0 << none
                           << QStringList{"/dev/ttyUSB0 is held by another program",
                                          "and connect again"};
    // A lock held elsewhere makes a non-blocking flock() fail with EWOULDBLOCK, while a port
    // claimed exclusively gives EBUSY. For the user both mean the same thing.
    QTest::newRow("EWOULDBLOCK (the lock)")
        << EWOULDBLOCK << usb0 << usb0 << none << QStringList{"held by another program"};
    QTest::newRow("ENOTTY") << ENOTTY << "/etc/hostname"
                            << "/etc/hostname" << none
                            << QStringList{"/etc/hostname is not a serial port"};
    QTest::newRow("EISDIR") << EISDIR << "/tmp"
                            << "/tmp" << none << QStringList{"/tmp is not a serial port"};
    QTest::newRow("EIO: no hardware behind ttyS")
        << EIO << "COM4"
        << "/dev/ttyS3" << none << QStringList{"COM4 (/dev/ttyS3) does not answer", "unplugged"};
    QTest::newRow("ENXIO") << ENXIO << usb0 << usb0 << none << QStringList{"does not answer"};
    QTest::newRow("EINVAL: settings refused")
        << EINVAL << usb0 << usb0 << none << QStringList{"refused the line settings 115200"};
    // This code belongs to the link and is not an errno value, so the system has no text for it.
    // The braces make it stream as int, the type the column was declared with.
    QTest::newRow("the link's time-out")
        << int{quorvane::serial::ErrTimeout} << usb0 << usb0 << none
        << QStringList{"/dev/ttyUSB0 did not respond in time", "Check the cable"};
    // ELOOP stands for the errors without a reason of their own. The expected words are taken from
    // strerror() at run time, since they depend on the C library and the locale.
    QTest::newRow("another OS error keeps the system's words")
        << ELOOP << usb0 << usb0 << none
        << QStringList{"Could not open /dev/ttyUSB0", QString::fromLocal8Bit(std::strerror(ELOOP))};
    QTest::newRow("no code at all") << 0 << usb0 << usb0 << none << QStringList{"unexpected error"};
    // Turning the brackets into HTML entities would break this match: the reason is plain text,
    // not markup.
    QTest::newRow("a name with markup is kept as typed")
        << ENOENT << "/dev/<b>tty</b>"
        << "/dev/<b>tty</b>" << none << QStringList{"No such port: /dev/<b>tty</b> does not"};
    // Printed on a terminal, the sequences would retitle the window or clear it.
    QTest::newRow("a name with an escape sequence is shown, not obeyed")
        << ENOENT << "/dev/tty\x1b]0;owned\x07"
        << "/dev/tty\x1b]0;owned\x07" << none
        << QStringList{"No such port: /dev/tty\\x1b]0;owned\\x07 does not"};
    // The name and the path are escaped separately: the carriage return becomes \x0d and the
    // escape character \x1b, both as two lower-case hex digits. The doubled backslashes in the
    // phrase stand for single ones in the message.
    QTest::newRow("a COM name whose device path carries control characters")
        << EIO << "COM4\r"
        << "/dev/ttyS3\x1b[2J" << none
        << QStringList{"COM4\\x0d (/dev/ttyS3\\x1b[2J) does not answer"};
}

void TstOpenFailure::reason() {
    QFETCH(int, error);
    QFETCH(QString, portName);
    QFETCH(QString, path);
    QFETCH(QString, group);
    QFETCH(QStringList, phrases);

    // The rules file as an installation under /opt/q would have put it.
    const PortFacts facts{path.toStdString(),
                          group.isNull() ? std::nullopt
                                         : std::optional<std::string>(group.toStdString()),
                          std::nullopt, "/opt/q/lib/udev/rules.d/60-quorvane.rules"};
    // The facts are handed in, so a row such as EACCES on /dev/ttyUSB0 gives the same text whether
    // or not that device is present.
    const QString text =
        QString::fromStdString(describeOpenFailure(error, portName.toStdString(), facts));
    for (const QString& phrase : phrases)
        QVERIFY2(text.contains(phrase), qPrintable(text));
    // Every reason has to close with a full sentence, so advice that contains a command needs more
    // text after it.
    QVERIFY(text.endsWith(QLatin1Char('.')));
    // Three line ends allow at most four lines.
    QVERIFY2(text.count(QLatin1Char('\n')) <= 3, qPrintable(text)); // short enough to read
    QVERIFY2(noControlsButLineEnds(text), qPrintable(text));
}

// Besides the phrases a message needs, each row can list text it must not contain. That catches
// general advice left in when the holder is known, and a holder mentioned where it has no bearing.
void TstOpenFailure::reasonNamesTheHolder_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("program"); // null: no holder known
    QTest::addColumn<QStringList>("phrases");
    QTest::addColumn<QStringList>("absent");

    const QStringList none;
    // The general advice names screen as an example. Once the real holder is known it must be
    // replaced, not merely added to, hence "screen" in the absent list.
    QTest::newRow("EBUSY, minicom")
        << EBUSY << "minicom"
        << QStringList{"/dev/ttyUSB0 is held by another program: minicom (process 4321).",
                       "Close minicom and connect again."}
        << QStringList{"screen"};
    QTest::newRow("EWOULDBLOCK, another Quorvane")
        << EWOULDBLOCK << "quorvane"
        << QStringList{"held by another program: quorvane (process 4321)", "Close quorvane"}
        << none;
    // The empty literal is not null, so the facts do carry a holder: its process number is known
    // and its name is not. The absent fragments catch punctuation left over around the missing
    // name.
    QTest::newRow("a holder without a known name")
        << EBUSY << ""
        << QStringList{"held by another program (process 4321).",
                       "Close that program and connect again."}
        << QStringList{"()", ": ("};
    // A null QString, unlike the empty one above, leaves the facts without a holder, so no process
    // may be mentioned.
    QTest::newRow("no holder known: the general advice")
        << EBUSY << QString() << QStringList{"held by another program.", "screen or minicom"}
        << QStringList{"process"};
    // The name occurs twice in the message, in the statement and in the advice, and has to be
    // escaped in both places.
    QTest::newRow("a holder that named itself with an escape sequence")
        << EBUSY << "ev\x1b[2Jil"
        << QStringList{"held by another program: ev\\x1b[2Jil (process 4321)",
                       "Close ev\\x1b[2Jil and"}
        << none;
    // The facts do contain a holder here, but it cannot explain a missing port, so the error alone
    // decides whether it is mentioned.
    QTest::newRow("another error does not blame the holder")
        << ENOENT << "minicom" << QStringList{"No such port"} << QStringList{"minicom", "process"};
}

void TstOpenFailure::reasonNamesTheHolder() {
    QFETCH(int, error);
    QFETCH(QString, program);
    QFETCH(QStringList, phrases);
    QFETCH(QStringList, absent);

    PortFacts facts{"/dev/ttyUSB0", std::nullopt, std::nullopt, {}};
    // isNull() matters here: isEmpty() would also drop the holder whose name is unknown, and that
    // row would get the general advice. Every holder gets process 4321, the number the phrases
    // expect.
    if (!program.isNull())
        facts.holder = quorvane::serial::PortHolder{4321, program.toStdString()};
    const QString text = QString::fromStdString(describeOpenFailure(error, "/dev/ttyUSB0", facts));
    for (const QString& phrase : phrases)
        QVERIFY2(text.contains(phrase), qPrintable(text));
    for (const QString& phrase : absent)
        QVERIFY2(!text.contains(phrase), qPrintable(text));
    QVERIFY(text.endsWith(QLatin1Char('.')));
    QVERIFY2(noControlsButLineEnds(text), qPrintable(text));
}

// Whether the ttyS nodes exist depends on the machine, so those rows ask the file system for the
// expected answer instead of fixing it. The mapping from name to path is expected either way.
void TstOpenFailure::factsFromTheFileSystem_data() {
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("exists");

    QTest::newRow("COM1 is ttyS0") << "COM1"
                                   << "/dev/ttyS0" << QFileInfo::exists("/dev/ttyS0");
    QTest::newRow("com12 is ttyS11") << "com12"
                                     << "/dev/ttyS11" << QFileInfo::exists("/dev/ttyS11");
    QTest::newRow("a device node") << "/dev/null"
                                   << "/dev/null" << true;
    QTest::newRow("a missing path") << "/nonexistent/port"
                                    << "/nonexistent/port" << false;
    // The number doesn't fit the range of port numbers, so there is no device to name: the path
    // stays empty and no group is found.
    QTest::newRow("COM with a huge number") << "COM99999999999"
                                            << "" << false;
}

void TstOpenFailure::factsFromTheFileSystem() {
    QFETCH(QString, portName);
    QFETCH(QString, path);
    QFETCH(bool, exists);

    const PortFacts facts = inspectPort(portName.toStdString());
    QCOMPARE(QString::fromStdString(facts.path), path);
    // A group is known exactly when the path exists. This check returns from the test on a
    // mismatch, so the dereference below is reached only with a value.
    QCOMPARE(facts.group.has_value(), exists);
    if (exists)
        QCOMPARE(QString::fromStdString(*facts.group), QFileInfo(path).group()); // Qt agrees
}

void TstOpenFailure::reasonWithTheFactsOfNow() {
    // A COM name is shown with the device it stands for, as the backend maps it.
    const std::string text = describeOpenFailure(ENOENT, "COM9999");
    // 9999 - 1 gives ttyS9998. No facts are passed, so the call has to work out the path itself.
    QVERIFY2(text.find("COM9999 (/dev/ttyS9998)") != std::string::npos, text.c_str());

    // A file of a group other than root's: the advice names that group, which
    // only a look at the file now can tell.
    QTemporaryFile port;
    // Opening creates the file and gives it its name. Before that there is nothing to chown and no
    // path to describe.
    QVERIFY(port.open());
    const std::optional<std::string> group = chownToAnotherGroup(port);
    // The skip comes after the COM check, so that part has run even where no group can be used.
    if (!group)
        QSKIP("no group other than root that this user may give a file to");
    // EACCES is simply passed in, as this user can open the file. Only the group lookup is real.
    const std::string advice = describeOpenFailure(EACCES, port.fileName().toStdString());
    QVERIFY2(advice.find("It belongs to the group \"" + *group + "\"") != std::string::npos,
             advice.c_str());
    // The command must name the same group as the sentence, or following the advice would not
    // help.
    QVERIFY2(advice.find("sudo usermod -aG " + *group + " $USER") != std::string::npos,
             advice.c_str());
}

QTEST_MAIN(TstOpenFailure)
#include "tst_open_failure.moc"
