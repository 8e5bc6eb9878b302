// Why a connect failed, as the window shows it: the link panel and its tooltip
// after real failed connects (missing path, directory, plain file, a port
// another program holds) and a successful one to the emulated device. The
// wording itself is the serial layer's (tests/serial/tst_open_failure).

#include "serial/tblockserial.h"
#include "sim/pty_device.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_texts.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextDocumentFragment>
#include <unistd.h>

using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;

namespace {

quorvane::sim::PtyDevice::Options inBinaryMode() {
    quorvane::sim::PtyDevice::Options options;
    options.start = quorvane::sim::StartState::Bitbang;
    return options;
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
