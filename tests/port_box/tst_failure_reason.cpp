// Why a connect failed, as the window shows it: the link panel and its tooltip
// after real failed connects (missing path, directory, plain file, a port
// another program holds) and a successful one to the emulated device. The
// wording itself is the serial layer's (tests/serial/tst_open_failure).

#include "serial/tblockserial.h"
#include "sim/pty_device.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_texts.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextDocumentFragment>
#include <grp.h>
#include <unistd.h>

using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;

namespace {

quorvane::sim::PtyDevice::Options inBinaryMode() {
    quorvane::sim::PtyDevice::Options options;
    options.start = quorvane::sim::StartState::Bitbang;
    return options;
}

// Set in the child process that runs a row as an ordinary user.
constexpr char WithoutRootVariable[] = "QUORVANE_TEST_WITHOUT_ROOT";
constexpr uid_t Nobody = 65534; // the user nobody and the group nogroup

// Runs the current row in a child process of this suite that drops root's
// rights (to the user nobody) before the window is made, and
// fails here with the child's report if it fails or skips there.
void runThisRowWithoutRoot() {
    const QString testCase =
        QStringLiteral("%1:%2").arg(QString::fromLatin1(QTest::currentTestFunction()),
                                    QString::fromLatin1(QTest::currentDataTag()));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(WithoutRootVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {testCase});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray report = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             report.constData());
    const QByteArray passed = QByteArray("PASS   : TstFailureReason::") +
                              QTest::currentTestFunction() + '(' + QTest::currentDataTag() + ')';
    QVERIFY2(report.contains(passed), report.constData());
}

// In the child that runs a row as an ordinary user: gives up root for good.
void dropRootRights() {
    QVERIFY(::setgroups(0, nullptr) == 0);
    QVERIFY(::setgid(static_cast<gid_t>(Nobody)) == 0);
    QVERIFY(::setuid(Nobody) == 0);
    QVERIFY(::geteuid() != 0);
}

QString plainToolTip(const QWidget& widget) {
    return QTextDocumentFragment::fromHtml(widget.toolTip()).toPlainText();
}

} // namespace

class TstFailureReason : public QObject {
    Q_OBJECT

private slots:
    void windowAfterRealFailures_data();
    void windowAfterRealFailures();
    void successClearsTheReason();
};

namespace {

// A window over the real OS serial port; connecting to the emulated device is
// quick because it already sits in binary mode.
struct RealWindow {
    OsFormRig<> rig;
    TForm1& form = *rig.form;
    QLabel& panel = linkPanel(form);

    void connectTo(const QString& port) {
        setPortName(form, port);
        click(form, "ButtonConnect");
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

    if (situation == QLatin1String("forbidden") && ::geteuid() == 0 &&
        qEnvironmentVariableIsSet(WithoutRootVariable)) {
        dropRootRights();
        if (QTest::currentTestFailed())
            return;
    }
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
            if (::geteuid() == 0) {
                // Root opens any file: the row runs again in a child process
                // that gives up root first.
                runThisRowWithoutRoot();
                return;
            }
            QVERIFY(file.setPermissions(QFileDevice::Permissions{}));
        }
    } else if (situation == QLatin1String("held")) {
        port = QString::fromStdString(device.portPath());
        holder.Connect(device.portPath()); // another program on the port
        QCOMPARE(holder.LastError(), 0);
    }

    RealWindow window;
    window.connectTo(port);
    QCOMPARE(linkText(window.form), CouldNotConnect);
    QVERIFY(!window.rig.connected());
    const QString reason = plainToolTip(window.panel);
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
    QCOMPARE(linkText(window.form), CouldNotConnect);
    QVERIFY2(plainToolTip(window.panel).contains(QStringLiteral("/nonexistent/<b>tty</b>")),
             qPrintable(window.panel.toolTip()));

    window.connectTo(QString::fromStdString(device.portPath()));
    QCOMPARE(linkText(window.form), Connected);
    QVERIFY(window.rig.connected());
    QCOMPARE(window.panel.toolTip(), QString());
}

QTEST_MAIN(TstFailureReason)
#include "tst_failure_reason.moc"
