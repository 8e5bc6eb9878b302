// Why a connect failed: the reason for each OS error from a table, the facts
// read from the file system, and the window's link panel after real failed
// connects (missing path, directory, plain file, a port another program holds)
// and a successful one to the emulated device.

#include "connect_failure.h"
#include "pty_device.h"
#include "tblockserial.h"
#include "unit1.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextDocumentFragment>
#include <cerrno>
#include <cstring>

using quorvane::app::connectFailureReason;
using quorvane::app::inspectPort;
using quorvane::app::PortFacts;

namespace {

quorvane::sim::PtyDevice::Options inBinaryMode() {
    quorvane::sim::PtyDevice::Options options;
    options.start = quorvane::sim::StartState::Bitbang;
    return options;
}

const QString CouldNotConnect = QStringLiteral("Error: cound not connect!");

QString plainToolTip(const QWidget& widget) {
    return QTextDocumentFragment::fromHtml(widget.toolTip()).toPlainText();
}

} // namespace

class TstFailureReason : public QObject {
    Q_OBJECT

private slots:
    void reason_data();
    void reason();
    void factsFromTheFileSystem_data();
    void factsFromTheFileSystem();

    void windowAfterRealFailures_data();
    void windowAfterRealFailures();
    void successClearsTheReason();
};

void TstFailureReason::reason_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("group"); // null: unknown
    QTest::addColumn<QStringList>("phrases");

    const QString usb0 = QStringLiteral("/dev/ttyUSB0");
    const QString none;
    QTest::newRow("ENOENT, device path")
        << ENOENT << usb0 << usb0 << none
        << QStringList{"No such port: /dev/ttyUSB0 does not exist", "/dev/ttyACM0"};
    QTest::newRow("ENOENT, COM name shows its device")
        << ENOENT << "COM3"
        << "/dev/ttyS2" << none << QStringList{"No such port: COM3 (/dev/ttyS2) does not exist"};
    QTest::newRow("ENOENT, empty box") << ENOENT << ""
                                       << "" << none << QStringList{"No port name.\nType the port"};
    QTest::newRow("ENOTDIR: a path through a file")
        << ENOTDIR << "/etc/passwd/x"
        << "/etc/passwd/x" << none << QStringList{"No such port"};
    QTest::newRow("EACCES, group dialout")
        << EACCES << usb0 << usb0 << "dialout"
        << QStringList{"Permission denied on /dev/ttyUSB0", "group \"dialout\"",
                       "    sudo usermod -aG dialout $USER\n", "log out and in again"};
    QTest::newRow("EACCES names the actual group")
        << EACCES << "/dev/ttyACM0"
        << "/dev/ttyACM0"
        << "uucp" << QStringList{"group \"uucp\"", "usermod -aG uucp", "log out and in again"};
    QTest::newRow("EACCES, owned by root: the usual group")
        << EACCES << usb0 << usb0 << "root"
        << QStringList{"Permission denied", "usually \"dialout\"", "log out and in again"};
    QTest::newRow("EACCES, group unknown")
        << EACCES << usb0 << usb0 << none << QStringList{"usually \"dialout\""};
    QTest::newRow("EBUSY") << EBUSY << usb0 << usb0 << none
                           << QStringList{"/dev/ttyUSB0 is held by another program",
                                          "and connect again"};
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
    QTest::newRow("another OS error keeps the system's words")
        << ELOOP << usb0 << usb0 << none
        << QStringList{"Could not open /dev/ttyUSB0", QString::fromLocal8Bit(std::strerror(ELOOP))};
    QTest::newRow("no code at all") << 0 << usb0 << usb0 << none << QStringList{"unexpected error"};
}

void TstFailureReason::reason() {
    QFETCH(int, error);
    QFETCH(QString, portName);
    QFETCH(QString, path);
    QFETCH(QString, group);
    QFETCH(QStringList, phrases);

    const PortFacts facts{path, group.isNull() ? std::nullopt : std::optional<QString>(group)};
    const QString text = connectFailureReason(error, portName, facts);
    for (const QString& phrase : phrases)
        QVERIFY2(text.contains(phrase), qPrintable(text));
    QVERIFY(text.endsWith(QLatin1Char('.')));
    QVERIFY2(text.count(QLatin1Char('\n')) <= 3, qPrintable(text)); // short enough to read
}

void TstFailureReason::factsFromTheFileSystem_data() {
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
    QTest::newRow("COM with a huge number") << "COM99999999999"
                                            << "" << false;
}

void TstFailureReason::factsFromTheFileSystem() {
    QFETCH(QString, portName);
    QFETCH(QString, path);
    QFETCH(bool, exists);

    const PortFacts facts = inspectPort(portName);
    QCOMPARE(facts.path, path);
    QCOMPARE(facts.group.has_value(), exists);
    if (exists)
        QCOMPARE(*facts.group, QFileInfo(path).group()); // Qt's own look-up agrees
}

namespace {

// A window over the real OS serial port; connecting to the emulated device is
// quick because it already sits in binary mode.
struct RealWindow {
    TForm1 form;
    QLabel& linkPanel = *form.findChild<QLabel*>(QStringLiteral("LinkPanel"));

    void connectTo(const QString& port) {
        form.setPortName(port);
        form.findChild<QPushButton*>(QStringLiteral("ButtonConnect"))->click();
    }
};

} // namespace

void TstFailureReason::windowAfterRealFailures_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("phrase");

    QTest::newRow("missing path") << "missing"
                                  << "No such port";
    QTest::newRow("empty box") << "empty"
                               << "No port name";
    QTest::newRow("a directory") << "directory"
                                 << "is not a serial port";
    QTest::newRow("a plain file") << "file"
                                  << "is not a serial port";
    QTest::newRow("held by another program") << "held"
                                             << "is held by another program";
    QTest::newRow("no permission") << "forbidden"
                                   << "Permission denied";
}

void TstFailureReason::windowAfterRealFailures() {
    QFETCH(QString, situation);
    QFETCH(QString, phrase);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    quorvane::sim::PtyDevice device(inBinaryMode());
    quorvane::serial::TBlockSerial holder;

    QString port;
    if (situation == QLatin1String("missing")) {
        port = dir.filePath(QStringLiteral("ttyNothing"));
    } else if (situation == QLatin1String("directory")) {
        port = dir.path();
    } else if (situation == QLatin1String("file") || situation == QLatin1String("forbidden")) {
        port = dir.filePath(QStringLiteral("plain"));
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (situation == QLatin1String("forbidden")) {
            if (::geteuid() == 0)
                QSKIP("root opens any file; permission is checked as an ordinary user");
            QVERIFY(file.setPermissions(QFileDevice::Permissions{}));
        }
    } else if (situation == QLatin1String("held")) {
        port = QString::fromStdString(device.portPath());
        holder.Connect(device.portPath()); // another program on the port
        QCOMPARE(holder.LastError(), 0);
    }

    RealWindow window;
    window.connectTo(port);
    QCOMPARE(window.form.linkText(), CouldNotConnect);
    QVERIFY(!window.form.isConnected());
    const QString reason = plainToolTip(window.linkPanel);
    QVERIFY2(reason.contains(phrase), qPrintable(reason));
    if (!port.isEmpty())
        QVERIFY2(reason.contains(port), qPrintable(reason));
    QVERIFY(device.bytesReceived().empty()); // nothing reached the device
}

void TstFailureReason::successClearsTheReason() {
    quorvane::sim::PtyDevice device(inBinaryMode());
    RealWindow window;

    // A port name with markup is shown as typed, not rendered.
    window.connectTo(QStringLiteral("/nonexistent/<b>tty</b>"));
    QCOMPARE(window.form.linkText(), CouldNotConnect);
    QVERIFY2(plainToolTip(window.linkPanel).contains(QStringLiteral("/nonexistent/<b>tty</b>")),
             qPrintable(window.linkPanel.toolTip()));

    window.connectTo(QString::fromStdString(device.portPath()));
    QCOMPARE(window.form.linkText(), QStringLiteral("Connected."));
    QVERIFY(window.form.isConnected());
    QCOMPARE(window.linkPanel.toolTip(), QString());
}

QTEST_MAIN(TstFailureReason)
#include "tst_failure_reason.moc"
