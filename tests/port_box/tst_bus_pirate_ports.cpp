// The window and the Bus Pirates attached: the port box starts on the only
// one there is, a Bus Pirate 5 or 6 is marked in the list, and Connect to one
// sends it nothing and says why; a v3 or v4 port connects as any port does.

#include "app/port_completer.h"
#include "sim/pty_device.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_texts.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>

using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using quorvane::serial::PortRecord;
using quorvane::serial::UsbIds;

using Ports = std::vector<PortRecord>;
Q_DECLARE_METATYPE(Ports)

namespace {

PortRecord usbPort(const std::string& path, UsbIds ids, const std::string& product) {
    return {path, product, {}, ids, {}, {}};
}

const PortRecord V3 = usbPort("/dev/ttyUSB0", {0x0403, 0x6001}, "FT232R USB UART");
const PortRecord V4 = usbPort("/dev/ttyACM0", {0x04D8, 0xFB00}, "Bus Pirate V4");
const PortRecord Bp5 = usbPort("/dev/ttyACM1", {0x1209, 0x7331}, "Bus Pirate 5");
const PortRecord FtdiCable = usbPort("/dev/ttyUSB1", {0x0403, 0x6015}, "TTL232RG-VREG3V3");
const PortRecord Arduino = usbPort("/dev/ttyACM2", {0x2341, 0x0043}, "Arduino Uno");
const PortRecord BuiltIn{"/dev/ttyS0", {}, {}, {}, {}, {}};

QString plainToolTip(const QWidget& widget) {
    return QTextDocumentFragment::fromHtml(widget.toolTip()).toPlainText();
}

quorvane::sim::PtyDevice::Options inBinaryMode() {
    quorvane::sim::PtyDevice::Options options;
    options.start = quorvane::sim::StartState::Bitbang;
    return options;
}

} // namespace

class TstBusPiratePorts : public QObject {
    Q_OBJECT

private slots:
    void portBoxAtStart_data();
    void portBoxAtStart();
    void portBoxAtStartFromTheSystemsListing();
    void aBusPirate5Or6IsMarkedInTheList();
    void connectByRecord_data();
    void connectByRecord();
};

void TstBusPiratePorts::portBoxAtStart_data() {
    QTest::addColumn<Ports>("ports");
    QTest::addColumn<QString>("box");

    QTest::newRow("none attached") << Ports{} << QStringLiteral("COM1");
    QTest::newRow("no Bus Pirate") << Ports{BuiltIn, FtdiCable, Arduino} << QStringLiteral("COM1");
    QTest::newRow("one v3 among others")
        << Ports{BuiltIn, FtdiCable, V3, Arduino} << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("one v4") << Ports{V4, BuiltIn} << QStringLiteral("/dev/ttyACM0");
    QTest::newRow("a v3 and a v4") << Ports{V3, V4} << QStringLiteral("COM1");
    QTest::newRow("only a 5/6") << Ports{Bp5, BuiltIn} << QStringLiteral("COM1");
    QTest::newRow("a v4 beside a 5/6") << Ports{Bp5, V4} << QStringLiteral("/dev/ttyACM0");
}

void TstBusPiratePorts::portBoxAtStart() {
    QFETCH(Ports, ports);
    QFETCH(QString, box);
    FormRig<> rig(ports);
    QCOMPARE(portBox(*rig.form).text(), box);
}

void TstBusPiratePorts::portBoxAtStartFromTheSystemsListing() {
    QTemporaryDir folder;
    FakeSysfs sys(folder.filePath(QStringLiteral("sys")).toStdString());
    sys.addBuiltIn("ttyS0", "serial");
    sys.addUsbTty("ttyUSB3", "ttyUSB3", 0x0403, 0x6001, "FT232R USB UART", "FTDI", 16);
    qputenv("QUORVANE_SYSFS", QByteArray::fromStdString(sys.root().string()));
    const TForm1 form; // the program's own port list
    qunsetenv("QUORVANE_SYSFS");
    QCOMPARE(portBox(form).text(), QStringLiteral("/dev/ttyUSB3"));
}

// The list and the port the box starts on give the serial layer's one answer:
// a generic FT232R is taken, and called what it is, maybe a v3.
void TstBusPiratePorts::aBusPirate5Or6IsMarkedInTheList() {
    FormRig<> rig(Ports{BuiltIn, Bp5, V3});
    QCOMPARE(portBox(*rig.form).text(), QStringLiteral("/dev/ttyUSB0"));
    auto* completer = rig.form->findChild<quorvane::app::PortCompleter*>("PortCompleter");
    QVERIFY(completer);
    completer->refresh();
    QStringList labels;
    for (const auto& candidate : completer->candidates())
        labels << candidate.label;
    QCOMPARE(labels, (QStringList{
                         QStringLiteral("/dev/ttyUSB0 \u2014 FTDI FT232R, maybe a Bus Pirate v3"),
                         QStringLiteral("/dev/ttyACM1 \u2014 Bus Pirate 5/6, without the v3 "
                                        "binary mode"),
                         QStringLiteral("/dev/ttyS0"),
                     }));
}

void TstBusPiratePorts::connectByRecord_data() {
    QTest::addColumn<UsbIds>("ids");
    QTest::addColumn<bool>("refused");

    QTest::newRow("Bus Pirate 5/6: nothing sent") << UsbIds{0x1209, 0x7331} << true;
    QTest::newRow("hardware v4: connects") << UsbIds{0x04D8, 0xFB00} << false;
    QTest::newRow("hardware v3: connects") << UsbIds{0x0403, 0x6001} << false;
}

// The emulated device behind a port whose record carries `ids`, the window
// over the OS serial port, the port named through a link as a user's udev
// rule might name it.
void TstBusPiratePorts::connectByRecord() {
    QFETCH(UsbIds, ids);
    QFETCH(bool, refused);
    quorvane::sim::PtyDevice device(inBinaryMode());
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("buspirate"));
    QVERIFY(QFile::link(QString::fromStdString(device.portPath()), link));

    OsFormRig<> rig({}, Ports{BuiltIn, usbPort(device.portPath(), ids, "USB device")});
    TForm1& form = *rig.form;
    setPortName(form, link);
    click(form, "ButtonConnect");

    const QString reason = plainToolTip(linkPanel(form));
    if (refused) {
        QCOMPARE(linkText(form), CouldNotConnect);
        QVERIFY(!rig.connected());
        QCOMPARE(connectCaption(form), QStringLiteral("Connect"));
        QVERIFY2(reason.contains(QStringLiteral("is a Bus Pirate 5 or 6 (USB 1209:7331)")),
                 qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("does not offer\nthe v3 binary mode Quorvane "
                                                "speaks")),
                 qPrintable(reason));
        QCOMPARE(linkPanel(form).accessibleDescription(), reason);
        QVERIFY(device.byteLog().empty());
    } else {
        QCOMPARE(linkText(form), Connected);
        QVERIFY(rig.connected());
        QCOMPARE(reason, QString()); // Linux sets the chip's timer itself: no hint
        QVERIFY(!device.byteLog().empty());
    }
}

QTEST_MAIN(TstBusPiratePorts)
#include "tst_bus_pirate_ports.moc"
