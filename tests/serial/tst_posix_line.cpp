// The POSIX serial backend, through TBlockSerial, on real pseudo-terminals: the
// test plays the device on the master side while the program opens the slave
// by its path like any serial port. What only this backend does is here (COMn
// names, termios settings, flock, errno values, descriptors, a full output
// queue); what every backend promises is in tests/conformance.

#include "serial/posix_io/terminal_baud.h"
#include "serial/posix_line.h"
#include "serial/tblockserial.h"
#include "tests/support/pty.h"
#include "tests/support/qtest_printers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using quorvane::posix::UniqueFd;
using quorvane::serial::ErrPortNotOpen;
using quorvane::serial::ErrTimeout;
using quorvane::serial::makePosixLine;
using quorvane::serial::portPathFor;
using quorvane::serial::TBlockSerial;
using quorvane::testing::Pty;

namespace {

constexpr int SomeTimeoutCode = 4242;

std::size_t openDescriptorCount() {
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

bool isExclusionError(int code) {
    return code == EWOULDBLOCK || code == EBUSY;
}

// What keeps the terminal at `fd` from being a raw 115200 8N1 line without
// flow control; empty when nothing does.
QStringList rawLineProblems(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return {"tcgetattr failed"};
    QStringList problems;
    const auto expect = [&problems](bool ok, const char* what) {
        if (!ok)
            problems << what;
    };
    expect(::cfgetospeed(&t) == B115200 && ::cfgetispeed(&t) == B115200, "speed");
    expect((t.c_cflag & CSIZE) == CS8, "data bits");
    expect((t.c_cflag & (PARENB | CMSPAR)) == 0, "parity");
    expect((t.c_cflag & CSTOPB) == 0, "stop bits");
    expect((t.c_cflag & CRTSCTS) == 0, "RTS/CTS");
    expect((t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD), "CLOCAL/CREAD");
    expect((t.c_iflag & (IXON | IXOFF | IXANY)) == 0, "XON/XOFF");
    expect((t.c_iflag & (INPCK | ISTRIP | PARMRK | IGNPAR)) == 0, "input checks");
    expect((t.c_iflag & (ICRNL | INLCR | IGNCR | BRKINT | IGNBRK)) == 0, "input translation");
    expect((t.c_oflag & (OPOST | ONLCR | OCRNL)) == 0, "output translation");
    expect((t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) == 0, "line discipline");
    expect(t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0, "VMIN/VTIME");
    return problems;
}

} // namespace

class PosixLineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void portPathFor_data();
    void portPathFor();
    void lineIsRaw115200_8N1();
    void configAppliesOrRefuses_data();
    void configAppliesOrRefuses();
    void portLockedByAnotherDescriptorFails();
    void badNamesFailQuickly_data();
    void badNamesFailQuickly();
    void farEndClosingEndsReceive();
    void sendNobodyReadsTimesOutAndDiscards();

private:
    // Connects `ser` to the pty's slave with the program's line settings;
    // returns the first nonzero LastError, or 0.
    int connectLink(TBlockSerial& ser);

    QTemporaryDir scratch_;
    std::unique_ptr<Pty> pty_;
};

void PosixLineTest::initTestCase() {
    QVERIFY(scratch_.isValid());
    const QString dir = scratch_.path();
    QFile file(dir + "/regular-file");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a port");
    file.close();
    QVERIFY(QDir(dir).mkdir("directory"));
    QCOMPARE(::mkfifo(QFile::encodeName(dir + "/fifo").constData(), 0600), 0);
    QCOMPARE(
        ::symlink("/nonexistent/quorvane-port", QFile::encodeName(dir + "/dangling").constData()),
        0);
}

void PosixLineTest::init() {
    pty_ = std::make_unique<Pty>();
    QVERIFY2(pty_->ok(), pty_->error().c_str());
}

void PosixLineTest::cleanup() {
    pty_.reset();
}

int PosixLineTest::connectLink(TBlockSerial& ser) {
    ser.Connect(pty_->slavePath());
    if (ser.LastError() != 0)
        return ser.LastError();
    ser.Config(115200, 8, 'N', 0, false, false);
    return ser.LastError();
}

void PosixLineTest::portPathFor_data() {
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::optional<std::string>>("path");

    const auto same = [](const char* name) {
        QTest::newRow(*name ? name : "empty")
            << std::string(name) << std::optional<std::string>(name);
    };
    QTest::newRow("COM1") << std::string("COM1") << std::optional<std::string>("/dev/ttyS0");
    QTest::newRow("com3") << std::string("com3") << std::optional<std::string>("/dev/ttyS2");
    QTest::newRow("COM12") << std::string("COM12") << std::optional<std::string>("/dev/ttyS11");
    QTest::newRow("cOm7") << std::string("cOm7") << std::optional<std::string>("/dev/ttyS6");
    QTest::newRow("COM01") << std::string("COM01") << std::optional<std::string>("/dev/ttyS0");
    QTest::newRow("COM4294967295")
        << std::string("COM4294967295") << std::optional<std::string>("/dev/ttyS4294967294");
    same("COM0");
    same("COM00");
    same("COM-1");
    same("COM+1");
    same("COMx");
    same("COM");
    same("COM 1");
    same("COM1x");
    same("xCOM1");
    same("/dev/ttyUSB0");
    same("");
    QTest::newRow("COM4294967296") << std::string("COM4294967296") << std::optional<std::string>();
    QTest::newRow("COM and 30 digits")
        << "COM" + std::string(30, '9') << std::optional<std::string>();
}

void PosixLineTest::portPathFor() {
    QFETCH(std::string, name);
    QFETCH(std::optional<std::string>, path);
    const std::optional<std::string> mapped = quorvane::serial::portPathFor(name);
    QCOMPARE(mapped.has_value(), path.has_value());
    QCOMPARE(mapped.value_or(""), path.value_or(""));
}

void PosixLineTest::lineIsRaw115200_8N1() {
    // Opened before the program claims the port, so it works without root.
    const UniqueFd observer = pty_->openSlave();
    QVERIFY(observer.get() >= 0);

    TBlockSerial ser;
    ser.Connect(pty_->slavePath());
    QCOMPARE(ser.LastError(), 0);
    QCOMPARE(rawLineProblems(observer.get()), QStringList{}); // Connect alone sets it up
    ser.Config(115200, 8, 'N', 0, false, false);
    QCOMPARE(ser.LastError(), 0);
    QCOMPARE(rawLineProblems(observer.get()), QStringList{});
}

void PosixLineTest::configAppliesOrRefuses_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("bits");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("stop");
    QTest::addColumn<bool>("softflow");
    QTest::addColumn<bool>("hardflow");
    QTest::addColumn<int>("error");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<tcflag_t>("controlFlags"); // CSTOPB and CRTSCTS
    QTest::addColumn<tcflag_t>("inputFlags");   // IXON and IXOFF

    const tcflag_t none = 0;
    QTest::newRow("115200 8N1") << 115200 << 8 << 'N' << 0 << false << false << 0
                                << speed_t{B115200} << none << none;
    QTest::newRow("9600 8N2, lower-case n") << 9600 << 8 << 'n' << 2 << false << false << 0
                                            << speed_t{B9600} << tcflag_t{CSTOPB} << none;
    QTest::newRow("one and a half stop bits give two")
        << 57600 << 8 << 'N' << 1 << false << false << 0 << speed_t{B57600} << tcflag_t{CSTOPB}
        << none;
    QTest::newRow("XON/XOFF") << 115200 << 8 << 'N' << 0 << true << false << 0 << speed_t{B115200}
                              << none << tcflag_t{IXON | IXOFF};
    QTest::newRow("RTS/CTS") << 19200 << 8 << 'N' << 0 << false << true << 0 << speed_t{B19200}
                             << tcflag_t{CRTSCTS} << none;
    // No termios constant: set and read back through the driver's own numbers.
    QTest::newRow("250000, a rate without a constant")
        << 250000 << 8 << 'N' << 0 << false << false << 0 << speed_t{0} << none << none;

    // Refused: the line keeps 115200 8N1.
    const auto refused = [&](const char* name, int baud, int bits, char parity, int stop) {
        QTest::newRow(name) << baud << bits << parity << stop << false << false << EINVAL
                            << speed_t{B115200} << none << none;
    };
    refused("negative rate", -9600, 8, 'N', 0);
    refused("zero rate", 0, 8, 'N', 0);
    refused("4 data bits", 115200, 4, 'N', 0);
    refused("9 data bits", 115200, 9, 'N', 0);
    refused("unknown parity", 115200, 8, 'X', 0);
    refused("stop code 3", 115200, 8, 'N', 3);
    refused("stop code -1", 115200, 8, 'N', -1);
    // A pseudo-terminal keeps 8 bits without parity whatever it is told: the
    // read-back catches the settings it silently dropped.
    refused("7E1 on a pty", 9600, 7, 'E', 0);
    refused("8O1 on a pty", 9600, 8, 'o', 0);
    refused("mark parity on a pty", 9600, 8, 'M', 0);
    refused("space parity on a pty", 9600, 8, 's', 0);
}

void PosixLineTest::configAppliesOrRefuses() {
    QFETCH(int, baud);
    QFETCH(int, bits);
    QFETCH(char, parity);
    QFETCH(int, stop);
    QFETCH(bool, softflow);
    QFETCH(bool, hardflow);
    QFETCH(int, error);
    QFETCH(speed_t, speed);
    QFETCH(tcflag_t, controlFlags);
    QFETCH(tcflag_t, inputFlags);

    const UniqueFd observer = pty_->openSlave();
    QVERIFY(observer.get() >= 0);
    TBlockSerial ser;
    QCOMPARE(connectLink(ser), 0);

    ser.Config(baud, bits, parity, stop, softflow, hardflow);
    QCOMPARE(ser.LastError(), error);
    QVERIFY(ser.isOpen());

    termios t{};
    QCOMPARE(::tcgetattr(observer.get(), &t), 0);
    if (speed != 0) { // 0: no termios constant, only the number below
        QCOMPARE(::cfgetospeed(&t), speed);
        QCOMPARE(::cfgetispeed(&t), speed);
    }
    QCOMPARE(quorvane::posix::terminalBaud(observer.get()),
             std::optional<std::uint32_t>(error == 0 ? baud : 115200));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t{CS8});
    QCOMPARE(t.c_cflag & (PARENB | CMSPAR), tcflag_t{0});
    QCOMPARE(t.c_cflag & (CSTOPB | CRTSCTS), controlFlags);
    QCOMPARE(t.c_iflag & (IXON | IXOFF | IXANY | INPCK), inputFlags);
    if (softflow) {
        QCOMPARE(int{t.c_cc[VSTART]}, 0x11);
        QCOMPARE(int{t.c_cc[VSTOP]}, 0x13);
    }
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t{0});
}

void PosixLineTest::portLockedByAnotherDescriptorFails() {
    const UniqueFd other = pty_->openSlave();
    QVERIFY(other.get() >= 0);
    QCOMPARE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

    TBlockSerial ser;
    ser.Connect(pty_->slavePath());
    QVERIFY2(isExclusionError(ser.LastError()), std::to_string(ser.LastError()).c_str());
    QVERIFY(!ser.isOpen());

    QCOMPARE(::flock(other.get(), LOCK_UN), 0);
    ser.Connect(pty_->slavePath());
    QCOMPARE(ser.LastError(), 0);
}

void PosixLineTest::badNamesFailQuickly_data() {
    QTest::addColumn<std::string>("name");
    QTest::addColumn<int>("error");

    const std::string dir = QFile::encodeName(scratch_.path()).toStdString();
    QTest::newRow("COM99") << std::string("COM99") << ENOENT;
    QTest::newRow("empty") << std::string{} << ENOENT;
    QTest::newRow("regular file") << dir + "/regular-file" << ENOTTY;
    QTest::newRow("directory") << dir + "/directory" << EISDIR;
    QTest::newRow("FIFO without a writer") << dir + "/fifo" << ENOTTY;
    QTest::newRow("/dev/null") << std::string("/dev/null") << ENOTTY;
    QTest::newRow("dangling symlink") << dir + "/dangling" << ENOENT;
    QTest::newRow("4 KiB name") << "/tmp/" + std::string(4096, 'p') << ENAMETOOLONG;
    QTest::newRow("COM and 30 digits") << "COM" + std::string(30, '7') << ENOENT;
    QTest::newRow("NUL inside the name") << std::string("/dev/null\0x", 11) << ENOENT;
}

void PosixLineTest::badNamesFailQuickly() {
    QFETCH(std::string, name);
    QFETCH(int, error);
    if (name == "COM99" && ::access("/dev/ttyS98", F_OK) == 0)
        QSKIP("this machine has a port COM99");

    const std::size_t descriptorsBefore = openDescriptorCount();
    TBlockSerial ser;
    QElapsedTimer timer;
    timer.start();
    ser.Connect(name);
    QCOMPARE(ser.LastError(), error);
    QVERIFY(timer.elapsed() < 1000);
    QVERIFY(!ser.isOpen());
    QCOMPARE(openDescriptorCount(), descriptorsBefore);

    // It stays closed: receives do not wait, and never report a timeout.
    ser.RecvByte(1000);
    QCOMPARE(ser.LastError(), ErrPortNotOpen);
    ser.Config(115200, 8, 'N', 0, false, false);
    QCOMPARE(ser.LastError(), ErrPortNotOpen);
    QVERIFY(timer.elapsed() < 1000);
}

void PosixLineTest::farEndClosingEndsReceive() {
    TBlockSerial ser;
    QCOMPARE(connectLink(ser), 0);

    // The device side vanishes while the program waits for a reply: the wait
    // ends when it goes, long before its own limit. (Every backend ends it
    // within the limit at the latest, and what follows is the same on all:
    // the conformance suite.)
    std::thread unplug([this] {
        std::this_thread::sleep_for(100ms);
        pty_->closeMaster();
    });
    QElapsedTimer timer;
    timer.start();
    const std::string reply = ser.RecvBufferStr(5, 5000);
    const qint64 took = timer.elapsed();
    unplug.join();
    QCOMPARE(reply, std::string{});
    QCOMPARE(ser.LastError(), ErrTimeout);
    QVERIFY2(took < 2000, std::to_string(took).c_str());
}

void PosixLineTest::sendNobodyReadsTimesOutAndDiscards() {
    // Fill the line towards the device, which reads nothing.
    const UniqueFd filler = pty_->openSlave();
    QVERIFY(filler.get() >= 0);
    const auto line = makePosixLine();
    QCOMPARE(line->open(pty_->slavePath()), 0);
    const std::string chunk(4096, 'x');
    // The kernel moves queued bytes along in the background, so the line is
    // full only once it has taken nothing for a while; then single bytes use
    // up the slack in its last buffer.
    std::size_t queued = 0;
    for (pollfd room{filler.get(), POLLOUT, 0}; ::poll(&room, 1, 50) > 0;) {
        const ssize_t n = ::write(filler.get(), chunk.data(), chunk.size());
        QVERIFY(n > 0 || errno == EAGAIN);
        queued += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    }
    while (::write(filler.get(), "x", 1) == 1)
        ++queued;
    QCOMPARE(errno, EAGAIN);

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(line->write("Z", 100ms, SomeTimeoutCode), SomeTimeoutCode);
    const qint64 took = timer.elapsed();
    QVERIFY2(took >= 100 && took < 1000, std::to_string(took).c_str());

    // The queued output was discarded: the line takes bytes again at once,
    // and the device gets less than was queued, and no "Z".
    QCOMPARE(line->write("Y", 100ms, SomeTimeoutCode), 0);
    const std::string arrived = pty_->receiveUntilQuiet(50ms);
    QVERIFY2(arrived.size() < queued, std::to_string(arrived.size()).c_str());
    QVERIFY(arrived.find('Z') == std::string::npos);
    QVERIFY(arrived.ends_with('Y'));
}

QTEST_APPLESS_MAIN(PosixLineTest)
#include "tst_posix_line.moc"
