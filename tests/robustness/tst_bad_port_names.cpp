// Port names that name no usable serial port, typed into the real window with
// its real serial link (the POSIX backend, the real clock): every one is
// refused at once with "Error: cound not connect!", leaves the link closed,
// sends nothing to whatever sits behind the name, and a second click refuses it
// the same way. Afterwards the same window still connects to a real port.

#include "sim/pty_device.h"
#include "tests/robustness/window_driver.h"
#include "tests/support/pty.h"
#include "tests/support/window_texts.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

namespace {

// Generous: a refused name is refused by the first system call; nothing waits.
constexpr qint64 ClickLimitMs = 1000;

// What stands behind a name, for the test to look at afterwards.
enum class Peer {
    None,
    PtyMaster, // the far end of a pseudo-terminal
    FifoReader,
};

} // namespace

Q_DECLARE_METATYPE(Peer)

class TstBadPortNames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusedAtOnce_data();
    void refusedAtOnce();
    void windowStillConnectsAfterwards();

private:
    [[nodiscard]] QString path(const char* name) const {
        return dir_.filePath(QLatin1String(name));
    }
    void addRows();

    QTemporaryDir dir_;
    Pty heldPty_; // its slave is locked by another holder (flock)
    Pty exclPty_; // its slave is held exclusively (TIOCEXCL and flock)
    Pty spyPty_;  // a free port, named with a newline after it
    quorvane::posix::UniqueFd heldFd_;
    quorvane::posix::UniqueFd exclFd_;
    quorvane::posix::UniqueFd fifoReader_;
};

void TstBadPortNames::initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("a-directory")));
    {
        QFile file(path("a-regular-file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a port\n");
    }
    const QByteArray fifo = QFile::encodeName(path("a-fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // The test reads the FIFO, so that anything written into it would show;
    // nobody writes to it.
    fifoReader_.reset(::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    QVERIFY(fifoReader_.valid());
    QCOMPARE(::symlink(QFile::encodeName(path("gone")).constData(),
                       QFile::encodeName(path("dangling")).constData()),
             0);
    QCOMPARE(::symlink("loop-b", QFile::encodeName(path("loop-a")).constData()), 0);
    QCOMPARE(::symlink("loop-a", QFile::encodeName(path("loop-b")).constData()), 0);

    for (const Pty* pty : {&heldPty_, &exclPty_, &spyPty_})
        QVERIFY2(pty->ok(), pty->error().c_str());
    // Another program's hold on a port: an advisory lock, as terminal programs
    // take, and in the second case the terminal's exclusive mode as well.
    heldFd_ = heldPty_.openSlave();
    QVERIFY(heldFd_.valid());
    QCOMPARE(::flock(heldFd_.get(), LOCK_EX | LOCK_NB), 0);
    exclFd_ = exclPty_.openSlave();
    QVERIFY(exclFd_.valid());
    QCOMPARE(::flock(exclFd_.get(), LOCK_EX | LOCK_NB), 0);
    QCOMPARE(::ioctl(exclFd_.get(), TIOCEXCL), 0);
}

void TstBadPortNames::cleanupTestCase() {
    for (quorvane::posix::UniqueFd* fd : {&heldFd_, &exclFd_, &fifoReader_})
        fd->reset();
}

void TstBadPortNames::refusedAtOnce_data() {
    QTest::addColumn<QString>("portName");
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<int>("peerIndex"); // which pseudo-terminal, for PtyMaster
    addRows();
}

void TstBadPortNames::addRows() {
    const auto row = [](const char* tag, const QString& name, Peer peer = Peer::None,
                        int peerIndex = 0) { QTest::newRow(tag) << name << peer << peerIndex; };
    row("empty", QString());
    row("spaces", QStringLiteral("   "));
    row("a newline", QStringLiteral("\n"));
    row("a free port with a newline after it",
        QString::fromStdString(spyPty_.slavePath()) + QLatin1Char('\n'), Peer::PtyMaster, 2);
    row("a NUL byte inside", QStringLiteral("COM1") + QChar(0) + QStringLiteral("2"));
    row("4 KiB name", QString(4096, QLatin1Char('x')));
    row("4 KiB path under /dev", QStringLiteral("/dev/") + QString(4091, QLatin1Char('y')));
    row("COM0", QStringLiteral("COM0"));
    row("COM-1", QStringLiteral("COM-1"));
    row("COM and 30 digits", QStringLiteral("COM") + QString(30, QLatin1Char('9')));
    row("COM beyond 32 bits", QStringLiteral("COM4294967297"));
    row("non-ASCII", QStringLiteral("/dev/tty\u00dcSB0"));
    row("/dev/null", QStringLiteral("/dev/null"));
    row("a directory", path("a-directory"));
    row("a regular file", path("a-regular-file"));
    row("a FIFO with no writer", path("a-fifo"), Peer::FifoReader);
    row("a dangling symlink", path("dangling"));
    row("a looping symlink", path("loop-a"));
    row("a pty another program has locked", QString::fromStdString(heldPty_.slavePath()),
        Peer::PtyMaster, 0);
    row("a pty another program holds exclusively", QString::fromStdString(exclPty_.slavePath()),
        Peer::PtyMaster, 1);
}

void TstBadPortNames::refusedAtOnce() {
    QFETCH(QString, portName);
    QFETCH(Peer, peer);
    QFETCH(int, peerIndex);

    OsFormRig<> rig; // the program's own serial link over the OS
    TForm1& form = *rig.form;
    form.show();
    setPortName(form, portName);
    const QString messageBefore = messageText(form);

    // Twice: a refused port leaves the window as it was, ready to try again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const qint64 ms = msTaken([&] { mouseClick(form, "ButtonConnect"); });
        QVERIFY2(ms < ClickLimitMs, qPrintable(QStringLiteral("click took %1 ms").arg(ms)));
        QCOMPARE(linkText(form), CouldNotConnect);
        QVERIFY(!rig.connected());
        QCOMPARE(control<QPushButton>(form, "ButtonConnect")->text(), ConnectCaption);
        QCOMPARE(messageText(form), messageBefore);
        QCOMPARE(portBox(form).text(), portName);
    }

    switch (peer) {
    case Peer::PtyMaster: {
        const Pty* ptys[] = {&heldPty_, &exclPty_, &spyPty_};
        QCOMPARE(ptys[peerIndex]->receiveUntilQuiet(50ms), std::string());
        break;
    }
    case Peer::FifoReader: {
        char byte = 0;
        QCOMPARE(::read(fifoReader_.get(), &byte, 1), ssize_t{0}); // no writer, no data
        break;
    }
    case Peer::None:
        break;
    }
}

void TstBadPortNames::windowStillConnectsAfterwards() {
    quorvane::sim::PtyDevice::Options options;
    options.start = quorvane::sim::StartState::Bitbang;
    quorvane::sim::PtyDevice device(options);

    OsFormRig<> rig; // the program's own serial link over the OS
    TForm1& form = *rig.form;
    form.show();
    for (const QString& bad : {QString(), path("a-directory"), path("loop-a"),
                               QString::fromStdString(heldPty_.slavePath())}) {
        setPortName(form, bad);
        mouseClick(form, "ButtonConnect");
        QCOMPARE(linkText(form), CouldNotConnect);
    }
    setPortName(form, QString::fromStdString(device.portPath()));
    mouseClick(form, "ButtonConnect");
    QCOMPARE(linkText(form), Connected);
    QVERIFY(rig.connected());
    QCOMPARE(messageText(form), InBinaryMode);
    QCOMPARE(device.bytesReceived(), std::string(1, '\0'));
}

QTEST_MAIN(TstBadPortNames)
#include "tst_bad_port_names.moc"
