// Which serial ports the port box offers: the ranking and labels over the
// serial layer's records, and the completer on a real line edit, with a port
// list the test controls instead of the machine's.

#include "app/port_candidates.h"
#include "app/port_completer.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>

using quorvane::app::PortCandidate;
using quorvane::app::PortCompleter;
using quorvane::app::rankPorts;
using quorvane::serial::BusPirateModel;
using quorvane::serial::PortRecord;

using Ports = std::vector<PortRecord>;
// Makes the list known to Qt's metatype system, through which addColumn<Ports> and QFETCH carry a
// whole port list from a data row to the test.
Q_DECLARE_METATYPE(Ports)

namespace {

// Leaves the USB ids and the manufacturer at their defaults; a record without ids is what the rows
// below expect to be ranked and labelled as a built-in port.
PortRecord builtIn(const std::string& path, const std::string& description = {}) {
    PortRecord port;
    port.path = path;
    port.description = description;
    return port;
}

// Adds ids to a plain record. The strings stay separate arguments because the ranking weighs both:
// the same ids with other strings can give another label and place.
PortRecord usb(const std::string& path, quint16 vendor, quint16 product,
               const std::string& description, const std::string& manufacturer = {}) {
    PortRecord port = builtIn(path, description);
    port.manufacturer = manufacturer;
    port.usb = quorvane::serial::UsbIds{vendor, product};
    return port;
}

// The description says nothing of a Bus Pirate, so the label "Bus Pirate v4" expected below can
// only come from the ids.
const PortRecord BusPirateV4 = usb("/dev/ttyACM0", 0x04D8, 0xFB00, "CDC Test");
// Has the same ids as PlainFt232r, so only the strings tell the two apart. Its path number is the
// higher one, so path order alone would put it second.
const PortRecord NamedV3 = usb("/dev/ttyUSB3", 0x0403, 0x6001, "Bus Pirate v3.6", "FTDI");
const PortRecord PlainFt232r = usb("/dev/ttyUSB1", 0x0403, 0x6001, "FT232R USB UART", "FTDI");
// Its path, ttyUSB0, comes before that of PlainFt232r, ttyUSB1, so a row that expects the FT232R
// first shows that the kind counts before the path.
const PortRecord Cp2102 =
    usb("/dev/ttyUSB0", 0x10C4, 0xEA60, "CP2102 USB to UART Bridge Controller", "Silicon Labs");
// Shares the vendor id with the FT232R but not the product id: the vendor alone must not earn the
// "maybe a Bus Pirate v3" label.
const PortRecord Ft2232 = usb("/dev/ttyUSB2", 0x0403, 0x6010, "Dual RS232", "FTDI");

} // namespace

// The table-driven ranking() checks rankPorts() on bare records, without widgets. The other tests
// drive a PortCompleter through focus and key events, each with a BoxRig of its own, so that scan
// counts start at zero.
class TstPortCandidates : public QObject {
    Q_OBJECT

private slots:
    void ranking_data();
    void ranking();

    void noScanUntilTheUserComesToTheBox();
    void focusOffersThePortsBestFirst();
    void typingFiltersAndInsertsThePath();
    void aPortPluggedInShowsOnTheNextVisit();
};

void TstPortCandidates::ranking_data() {
    QTest::addColumn<Ports>("ports");
    QTest::addColumn<QStringList>("labels"); // in the order offered

    QTest::newRow("no ports") << Ports{} << QStringList{};
    QTest::newRow("a Bus Pirate v4 before a built-in port")
        << Ports{builtIn("/dev/ttyS0"), BusPirateV4}
        << QStringList{"/dev/ttyACM0 \u2014 Bus Pirate v4", "/dev/ttyS0"};
    QTest::newRow("an FT232R naming itself Bus Pirate before a plain FT232R")
        << Ports{PlainFt232r, NamedV3}
        << QStringList{"/dev/ttyUSB3 \u2014 Bus Pirate v3.6",
                       "/dev/ttyUSB1 \u2014 FTDI FT232R, maybe a Bus Pirate v3"};
    QTest::newRow("other FTDI chips and other USB adapters after the FT232R")
        << Ports{Cp2102, Ft2232, PlainFt232r}
        << QStringList{"/dev/ttyUSB1 \u2014 FTDI FT232R, maybe a Bus Pirate v3",
                       "/dev/ttyUSB0 \u2014 CP2102 USB to UART Bridge Controller, USB 10c4:ea60",
                       "/dev/ttyUSB2 \u2014 Dual RS232, USB 0403:6010"};
    QTest::newRow("every kind, shuffled")
        << Ports{builtIn("/dev/ttyS1"), Cp2102, PlainFt232r, BusPirateV4, NamedV3}
        << QStringList{"/dev/ttyACM0 \u2014 Bus Pirate v4", "/dev/ttyUSB3 \u2014 Bus Pirate v3.6",
                       "/dev/ttyUSB1 \u2014 FTDI FT232R, maybe a Bus Pirate v3",
                       "/dev/ttyUSB0 \u2014 CP2102 USB to UART Bridge Controller, USB 10c4:ea60",
                       "/dev/ttyS1"};
    // Compared as plain strings, ttyS10 would come before ttyS2; the numbers have to be compared
    // as numbers to give 1, 2, 10.
    QTest::newRow("same kind: numbers in natural order")
        << Ports{builtIn("/dev/ttyS10"), builtIn("/dev/ttyS2"), builtIn("/dev/ttyS1")}
        << QStringList{"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10"};
    // The ids are printed as four hex digits with leading zeros kept, so product 0x0043 gives
    // 0043.
    QTest::newRow("a USB adapter without strings is named by its ids")
        << Ports{usb("/dev/ttyACM1", 0x2341, 0x0043, "")}
        << QStringList{"/dev/ttyACM1 \u2014 USB serial 2341:0043"};
    // The description is a single space, not an empty string: blank text has to count as missing
    // too.
    QTest::newRow("the manufacturer stands in for a missing description")
        << Ports{usb("/dev/ttyACM1", 0x2341, 0x0043, " ", "Arduino")}
        << QStringList{"/dev/ttyACM1 \u2014 Arduino, USB 2341:0043"};
    QTest::newRow("the manufacturer alone can name a Bus Pirate")
        << Ports{usb("/dev/ttyUSB0", 0x0403, 0x6001, "", "BusPirate")}
        << QStringList{"/dev/ttyUSB0 \u2014 Bus Pirate v3 (BusPirate)"};
    // The path is what goes into the box, so a record with an empty one has nothing to offer.
    QTest::newRow("a record without a path is left out")
        << Ports{builtIn(""), builtIn("/dev/ttyS0")} << QStringList{"/dev/ttyS0"};
    QTest::newRow("a built-in port keeps the driver's description")
        << Ports{builtIn("/dev/ttyAMA0", "PL011 UART")}
        << QStringList{"/dev/ttyAMA0 \u2014 PL011 UART"};
    // A device's strings are its own: an escape sequence in them shows as text.
    QTest::newRow("control characters in the strings are shown escaped")
        << Ports{usb("/dev/ttyACM1", 0x2341, 0x0043, "Uno\x1b]0;owned\x07\x1b[2J", "Arduino"),
                 usb("/dev/ttyUSB0", 0x0403, 0x6001,
                     "Bus Pirate\xc2\x9b"
                     "2J\tv3",
                     "FTDI")}
        << QStringList{"/dev/ttyUSB0 \u2014 Bus Pirate\\xc2\\x9b2J\\x09v3",
                       "/dev/ttyACM1 \u2014 Uno\\x1b]0;owned\\x07\\x1b[2J, USB 2341:0043"};
}

void TstPortCandidates::ranking() {
    QFETCH(Ports, ports);
    QFETCH(QStringList, labels);

    const QList<PortCandidate> ranked = rankPorts(ports);
    QStringList got;
    for (const PortCandidate& candidate : ranked) {
        got << candidate.label;
        // The label starts with the path that goes into the box.
        QVERIFY2(candidate.label.startsWith(candidate.path), qPrintable(candidate.label));
    }
    // Comparing the whole list checks order, wording and left-out records at once.
    QCOMPARE(got, labels);
}

namespace {

// A port box with the completer over a port list the test sets, counting scans.
struct BoxRig {
    // Declared before the line edits because members are initialized in this order and both take
    // the window as their parent, which also deletes them.
    QWidget window;
    QLineEdit* box = new QLineEdit(&window);
    QLineEdit* other = new QLineEdit(&window);
    Ports present;
    int scans = 0;
    // The callback captures the rig itself, so a change a test makes to `present` is seen by the
    // next scan, and a rig must stay where it was built.
    PortCompleter* completer = new PortCompleter(*box, [this] {
        ++scans;
        return present;
    });

    BoxRig() {
        box->setGeometry(8, 8, 88, 23);
        other->setGeometry(8, 40, 88, 23);
        box->setText(QStringLiteral("COM1"));
        window.resize(300, 200);
        window.show();
        // Starts the focus away from the box, so that a test's setFocus() on it is a real focus
        // change. Otherwise the box, first in the tab order, could take the focus when the window
        // becomes active.
        other->setFocus();
    }

    // Reads completionModel(), which holds just the rows matching the typed text, whereas the
    // completer's model() holds the full list.
    [[nodiscard]] QStringList offeredPaths() const {
        QStringList paths;
        QAbstractItemModel* model = completer->completer().completionModel();
        for (int row = 0; row < model->rowCount(); ++row)
            paths << model->index(row, 0).data(PortCompleter::PathRole).toString();
        return paths;
    }
};

} // namespace

void TstPortCandidates::noScanUntilTheUserComesToTheBox() {
    BoxRig rig;
    rig.present = {BusPirateV4};
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.box->setText(QStringLiteral("/dev/ttyUSB0")); // the program's edit, as --port does
    // Covers building the completer, showing the window and a setText() from code: none of them
    // may scan.
    QCOMPARE(rig.scans, 0);
    QVERIFY(rig.completer->candidates().isEmpty());
}

void TstPortCandidates::focusOffersThePortsBestFirst() {
    BoxRig rig;
    rig.present = {builtIn("/dev/ttyS0"), PlainFt232r, BusPirateV4};
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.box->setFocus();
    // Focus arrives only once the window is active, which takes event processing, hence the
    // retrying check before the scan is counted.
    QTRY_VERIFY(rig.box->hasFocus());
    QCOMPARE(rig.scans, 1);
    QCOMPARE(rig.box->completer(), &rig.completer->completer());

    QCompleter& completer = rig.completer->completer();
    const QAbstractItemModel* model = completer.model();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->index(0, 0).data(Qt::DisplayRole).toString(),
             QStringLiteral("/dev/ttyACM0 \u2014 Bus Pirate v4"));
    QCOMPARE(model->index(0, 0).data(PortCompleter::PathRole).toString(),
             QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(model->index(2, 0).data(PortCompleter::PathRole).toString(),
             QStringLiteral("/dev/ttyS0"));
    QCOMPARE(rig.box->text(), QStringLiteral("COM1")); // focus alone changes nothing
}

void TstPortCandidates::typingFiltersAndInsertsThePath() {
    BoxRig rig;
    rig.present = {builtIn("/dev/ttyS0"), Cp2102, BusPirateV4, NamedV3};
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.box->setFocus();
    QTRY_VERIFY(rig.box->hasFocus());
    // With the text selected, typing replaces "COM1"; otherwise the filter would be "COM1usb",
    // which matches no port.
    rig.box->selectAll();
    // Real key events are needed: QLineEdit reports them as user edits, which setText() does not,
    // and the completer reacts to those.
    QTest::keyClicks(rig.box, QStringLiteral("usb"));

    // Matched anywhere in the path, case aside; the Bus Pirate still first.
    QAbstractItemView* popup = rig.completer->completer().popup();
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(rig.offeredPaths(), (QStringList{"/dev/ttyUSB3", "/dev/ttyUSB0"}));

    // Nothing is selected in the popup yet, so Down moves to the first row, ttyUSB3, and Return
    // accepts it.
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(rig.box->text(), QStringLiteral("/dev/ttyUSB3")); // the path, not the label
}

void TstPortCandidates::aPortPluggedInShowsOnTheNextVisit() {
    BoxRig rig;
    rig.present = {builtIn("/dev/ttyS0")};
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.box->setFocus();
    QTRY_VERIFY(rig.box->hasFocus());
    QCOMPARE(rig.completer->candidates().size(), 1);

    rig.present.insert(rig.present.begin(), BusPirateV4); // plugged in while the user is elsewhere
    // The box has to lose the focus first, or setting it again would be no new visit.
    rig.other->setFocus();
    QTRY_VERIFY(rig.other->hasFocus());
    QCOMPARE(rig.completer->candidates().size(), 1); // leaving does not scan
    rig.box->setFocus();
    QTRY_VERIFY(rig.box->hasFocus());
    // One scan for each visit to the box, none for leaving it.
    QCOMPARE(rig.scans, 2);
    QCOMPARE(rig.completer->candidates().size(), 2);
    QCOMPARE(rig.completer->candidates().first().model, BusPirateModel::V4);

    rig.box->selectAll();
    // Only the newly plugged port contains "acm", so the popup must be filtering the refreshed
    // list, not the one from the first visit.
    QTest::keyClicks(rig.box, QStringLiteral("acm"));
    QTRY_VERIFY(rig.completer->completer().popup()->isVisible());
    QCOMPARE(rig.offeredPaths(), QStringList{"/dev/ttyACM0"});
}

// Supplies main() with the application object that widgets need, then runs the private slots, with
// ranking() once for each row of ranking_data().
QTEST_MAIN(TstPortCandidates)
#include "tst_port_candidates.moc"
