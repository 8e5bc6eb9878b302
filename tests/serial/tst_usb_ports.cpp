// The serial ports as Linux lists them in sysfs, read from a tree laid out as
// the kernel lays it out, and which of them look like a Bus Pirate: the
// listing and recognition the window's port box and quorvane-cli share.

#include "serial/usb_ports.h"
#include "tests/support/fake_sysfs.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

using quorvane::serial::BusPirateModel;
using quorvane::serial::PortRecord;
using quorvane::testing::FakeSysfs;

using Build = std::function<void(FakeSysfs&)>;
// QTest keeps each data row's values as QVariant-like metatype data, so both types are declared
// here, at global scope as the macro requires. A row thus carries the recipe for a tree, not a
// tree: the function runs only when the test body hands it to Machine.
Q_DECLARE_METATYPE(Build)
Q_DECLARE_METATYPE(BusPirateModel)

namespace {

// The tty kinds a machine shows, each as its driver lays it out.
void busPirateV3(FakeSysfs& sys, const std::string& name = "ttyUSB0") {
    // The name goes in twice: first as the tty's name in sysfs, then as the device node's name
    // under /dev, which can differ (see the "bus/pirate0" row). The last argument is the latency
    // timer in milliseconds, which the listing reports as 16.
    sys.addUsbTty(name, name, 0x0403, 0x6001, "FT232R USB UART", "FTDI", 16);
}
void busPirateV4(FakeSysfs& sys, const std::string& name = "ttyACM0") {
    // No latency timer is passed, since a CDC port has none; the listing must then show "-" and
    // not a number.
    sys.addUsbTty(name, name, 0x04D8, 0xFB00, "Bus Pirate V4", "Dangerous Prototypes");
}
void busPirate5(FakeSysfs& sys, const std::string& name = "ttyACM1") {
    // Named ttyACM1 by default so that it can stand beside busPirateV4's ttyACM0 in one tree.
    sys.addUsbTty(name, name, 0x1209, 0x7331, "Bus Pirate 5", "Bus Pirate");
}
void ftdiCable(FakeSysfs& sys) { // an FT-X cable: FTDI, but not the v3's chip
    // Shares vendor id 0403, the "FTDI" maker string and a 16 ms timer with busPirateV3, so a
    // recogniser that looked at the vendor alone would wrongly accept it; the product id 6015
    // against 6001 tells them apart.
    sys.addUsbTty("ttyUSB1", "ttyUSB1", 0x0403, 0x6015, "TTL232RG-VREG3V3", "FTDI", 16);
}
void arduino(FakeSysfs& sys) { // CDC of another maker
    sys.addUsbTty("ttyACM2", "ttyACM2", 0x2341, 0x0043, "Arduino Uno", "Arduino (www.arduino.cc)");
}

// The listing with QUORVANE_SYSFS pointing at a fresh tree built by `build`.
class Machine {
public:
    // Builds the tree first and only then points the variable at it. The environment belongs to
    // the whole process, so two Machines alive at once would share one setting and the first to
    // end would clear it for both.
    explicit Machine(const Build& build)
        : sys_(std::filesystem::path(folder_.path().toStdString()) / "sys") {
        build(sys_);
        qputenv("QUORVANE_SYSFS", QByteArray::fromStdString(sys_.root().string()));
    }
    // The body runs before the members are destroyed, so the variable is gone before the folder it
    // names is.
    ~Machine() { qunsetenv("QUORVANE_SYSFS"); }
    // A copy would clear the variable when it died, while the original still relied on it.
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Lists afresh at each call, then sorts by path so that expected lists and indexes don't
    // depend on the order in which the folder is read. Paths compare as plain strings:
    // /dev/ttyACM0 comes before /dev/ttyS0, and that before /dev/ttyUSB0.
    [[nodiscard]] std::vector<PortRecord> ports() const {
        auto listed = quorvane::serial::listSerialPorts();
        std::sort(listed.begin(), listed.end(),
                  [](const PortRecord& a, const PortRecord& b) { return a.path < b.path; });
        return listed;
    }
    [[nodiscard]] std::filesystem::path folder() const { return folder_.path().toStdString(); }

private:
    // Must stay declared before sys_: members are initialised in this order, and sys_ takes its
    // root from this folder's path. Destruction goes the other way, so the folder outlasts sys_.
    QTemporaryDir folder_;
    FakeSysfs sys_;
};

// One port as one line, for comparison with the rows of listing_data(). Missing ids, timer or
// driver become "-", while an empty description or manufacturer shows as "[]": a plain ttyS0 gives
// "/dev/ttyS0 - [] [] - serial". The values go to a single arg() call, which fills all places in
// one pass, so a "%1" inside a device's string would stay as it is.
QString shown(const PortRecord& port) {
    return QStringLiteral("%1 %2 [%3] [%4] %5 %6")
        .arg(QString::fromStdString(port.path),
             port.usb ? QString::fromStdString(quorvane::serial::idsText(*port.usb))
                      : QStringLiteral("-"),
             QString::fromStdString(port.description), QString::fromStdString(port.manufacturer),
             port.latencyTimerMs ? QString::number(*port.latencyTimerMs) : QStringLiteral("-"),
             port.driver.empty() ? QStringLiteral("-") : QString::fromStdString(port.driver));
}

} // namespace

// QTest runs each private slot as a test, once per row where a slot of the same name ending in
// _data exists. Tests of what is read from sysfs go through Machine; tests of the lookups by name,
// serial number or presence pass in PortRecords made by hand, so their odd cases need no tree.
class TstUsbPorts : public QObject {
    Q_OBJECT

private slots:
    void listing_data();
    void listing();
    void recognition_data();
    void recognition();
    void theOnlyBusPirate_data();
    void theOnlyBusPirate();
    void aNameFindsItsPortThroughLinks();
    void aBusPirate5Or6IsRefusedAndNothingElse();
    void theListingReadsTheSerialNumber();
    void aDeviceIsFoundAgainByItsSerialNumber_data();
    void aDeviceIsFoundAgainByItsSerialNumber();
    void aPortIsPresentListedOrAsAFile();
    void aMissingTreeListsNothing();
    void detailsOfAnOpenPort_data();
    void detailsOfAnOpenPort();
    void udevRulesWhereTheInstallationPutThem_data();
    void udevRulesWhereTheInstallationPutThem();
};

void TstUsbPorts::listing_data() {
    QTest::addColumn<Build>("build");
    QTest::addColumn<QStringList>("listed"); // path ids [description] [manufacturer] latency driver

    QTest::newRow("FTDI: ids of the USB device, latency of its port")
        << Build([](FakeSysfs& sys) { busPirateV3(sys); })
        << QStringList{"/dev/ttyUSB0 0403:6001 [FT232R USB UART] [FTDI] 16 ftdi_sio"};
    QTest::newRow("CDC: ids of the interface's parent, no timer")
        << Build([](FakeSysfs& sys) { busPirateV4(sys); })
        << QStringList{"/dev/ttyACM0 04d8:fb00 [Bus Pirate V4] [Dangerous Prototypes] - cdc_acm"};
    QTest::newRow("built-in port the firmware declares")
        << Build([](FakeSysfs& sys) { sys.addBuiltIn("ttyS0", "serial"); })
        << QStringList{"/dev/ttyS0 - [] [] - serial"};
    // Three ttys go into the tree and one comes out. The driver decides for the serial ports:
    // ttyS0 under "serial" is listed in the row above, ttyS3 under "serial8250" is not.
    QTest::newRow("legacy 8250 placeholders and virtual terminals left out")
        << Build([](FakeSysfs& sys) {
               sys.addBuiltIn("ttyS3", "serial8250");
               sys.addVirtual("tty1");
               busPirate5(sys);
           })
        << QStringList{"/dev/ttyACM1 1209:7331 [Bus Pirate 5] [Bus Pirate] - cdc_acm"};
    // The tty is ttyACM0 in sysfs but its node is bus/pirate0, and the path must be made from the
    // node's name, or it would name a file that can't be opened. The empty strings also show that
    // a device without them is still listed.
    QTest::newRow("the device node's name from the uevent") << Build([](FakeSysfs& sys) {
        sys.addUsbTty("ttyACM0", "bus/pirate0", 0x04D8, 0xFB00, "", "");
    }) << QStringList{"/dev/bus/pirate0 04d8:fb00 [] [] - cdc_acm"};
    QTest::newRow("no ports") << Build([](FakeSysfs&) {}) << QStringList{};
}

void TstUsbPorts::listing() {
    QFETCH(Build, build);
    QFETCH(QStringList, listed);
    const Machine machine(build);
    QStringList got;
    for (const PortRecord& port : machine.ports())
        got << shown(port);
    // Compares order and length too, so a port too many fails as surely as one missing.
    QCOMPARE(got, listed);
}

void TstUsbPorts::recognition_data() {
    QTest::addColumn<Build>("build");
    QTest::addColumn<BusPirateModel>("model");
    QTest::addColumn<bool>("speaks");

    // The v3's FT232R under FTDI's generic ids: only its strings can name it.
    QTest::newRow("FT232R: maybe a v3")
        << Build([](FakeSysfs& sys) { busPirateV3(sys); }) << BusPirateModel::MaybeV3 << true;
    QTest::newRow("FT232R naming itself Bus Pirate: a v3") << Build([](FakeSysfs& sys) {
        sys.addUsbTty("ttyUSB0", "ttyUSB0", 0x0403, 0x6001, "Bus Pirate v3.6", "FTDI", 16);
    }) << BusPirateModel::V3 << true;
    // The product string is empty, so the maker's alone must suffice, and "buspirate" in lower
    // case without a space must count as well as "Bus Pirate" does in the row above.
    QTest::newRow("FT232R whose maker says BusPirate: a v3") << Build([](FakeSysfs& sys) {
        sys.addUsbTty("ttyUSB0", "ttyUSB0", 0x0403, 0x6001, "", "buspirate", 16);
    }) << BusPirateModel::V3 << true;
    QTest::newRow("v4") << Build([](FakeSysfs& sys) { busPirateV4(sys); }) << BusPirateModel::V4
                        << true;
    // Recognised, yet without the binary mode: a caller must not take "is a Bus Pirate" to mean
    // "can be connected to".
    QTest::newRow("5/6") << Build([](FakeSysfs& sys) { busPirate5(sys); }) << BusPirateModel::V5Or6
                         << false;
    QTest::newRow("generic FTDI cable") << Build(ftdiCable) << BusPirateModel::None << false;
    QTest::newRow("CDC device of another maker") << Build(arduino) << BusPirateModel::None << false;
    QTest::newRow("no USB") << Build([](FakeSysfs& sys) { sys.addBuiltIn("ttyS0", "serial"); })
                            << BusPirateModel::None << false;
}

void TstUsbPorts::recognition() {
    QFETCH(Build, build);
    QFETCH(BusPirateModel, model);
    QFETCH(bool, speaks);
    const Machine machine(build);
    const auto ports = machine.ports();
    // QCOMPARE leaves the function when it fails, so front() below is never called on an empty
    // list.
    QCOMPARE(ports.size(), std::size_t{1});
    QCOMPARE(quorvane::serial::recognizeBusPirate(ports.front()), model);
    QCOMPARE(quorvane::serial::speaksBinaryMode(model), speaks);
}

void TstUsbPorts::theOnlyBusPirate_data() {
    // The two results are checked apart because they differ: a 5/6 counts among the candidates but
    // is never picked. A v3 beside a 5/6 thus gives two candidates and still one choice, while a
    // v3 beside a v4 gives two candidates and no choice.
    QTest::addColumn<Build>("build");
    QTest::addColumn<QString>("only"); // empty: none to pick
    QTest::addColumn<int>("candidates");

    QTest::newRow("one v3 among other ports") << Build([](FakeSysfs& sys) {
        sys.addBuiltIn("ttyS0", "serial");
        ftdiCable(sys);
        arduino(sys);
        busPirateV3(sys);
    }) << QStringLiteral("/dev/ttyUSB0") << 1;
    QTest::newRow("one v4") << Build([](FakeSysfs& sys) { busPirateV4(sys); })
                            << QStringLiteral("/dev/ttyACM0") << 1;
    QTest::newRow("a v3 and a v4: the user chooses") << Build([](FakeSysfs& sys) {
        busPirateV3(sys);
        busPirateV4(sys);
    }) << QString() << 2;
    QTest::newRow("two v3") << Build([](FakeSysfs& sys) {
        busPirateV3(sys, "ttyUSB0");
        busPirateV3(sys, "ttyUSB5");
    }) << QString() << 2;
    QTest::newRow("a 5/6 is never the default") << Build([](FakeSysfs& sys) {
        busPirate5(sys, "ttyACM0");
        busPirate5(sys, "ttyACM1");
    }) << QString() << 2;
    QTest::newRow("a v3 beside a 5/6") << Build([](FakeSysfs& sys) {
        busPirate5(sys);
        busPirateV3(sys);
    }) << QStringLiteral("/dev/ttyUSB0")
                                       << 2;
    QTest::newRow("none") << Build([](FakeSysfs& sys) {
        ftdiCable(sys);
        arduino(sys);
    }) << QString() << 0;
}

void TstUsbPorts::theOnlyBusPirate() {
    QFETCH(Build, build);
    QFETCH(QString, only);
    QFETCH(int, candidates);
    const Machine machine(build);
    const auto ports = machine.ports();
    const auto picked = quorvane::serial::onlyBusPirate(ports);
    // No pick becomes an empty string, which is how the rows write it.
    QCOMPARE(picked ? QString::fromStdString(*picked) : QString(), only);
    QCOMPARE(static_cast<int>(quorvane::serial::busPirateCandidates(ports).size()), candidates);
}

void TstUsbPorts::aNameFindsItsPortThroughLinks() {
    QTemporaryDir folder;
    const std::filesystem::path node = folder.path().toStdString() + "/ttyACM9";
    const std::filesystem::path link = folder.path().toStdString() + "/buspirate";
    // An ordinary file does for the device node: the lookup needs only something that the link can
    // resolve to. The temporary stream closes at the end of the statement, so the file is complete
    // before the link is made.
    std::ofstream(node).put('\n');
    std::filesystem::create_symlink(node, link);
    const std::vector<PortRecord> ports{
        {"/dev/ttyS0", {}, {}, {}, {}, {}},
        {node.string(), "Bus Pirate 5", {}, {{0x1209, 0x7331}}, {}, {}}};

    const auto byLink = quorvane::serial::findPort(ports, link.string());
    QVERIFY(byLink);
    QCOMPARE(byLink->description, std::string("Bus Pirate 5"));
    QVERIFY(quorvane::serial::findPort(ports, node.string()));
    // Neither in the list nor on disk. The empty name below must not match either, not even a
    // record with empty fields.
    QVERIFY(!quorvane::serial::findPort(ports, folder.path().toStdString() + "/ttyACM8"));
    QVERIFY(!quorvane::serial::findPort(ports, ""));
    QVERIFY(!quorvane::serial::findPort({}, node.string()));
}

void TstUsbPorts::theListingReadsTheSerialNumber() {
    const Machine machine([](FakeSysfs& sys) {
        // Must come first: the path written to below holds this device's place on the bus, 1-1,
        // which goes to the first USB device added.
        busPirateV3(sys); // the first USB device: 1-1
        std::ofstream(sys.root() / "devices/pci0000:00/0000:00:14.0/usb1/1-1/serial")
            << "A6008isP\n";
        busPirateV4(sys); // one without a serial number
    });
    const auto ports = machine.ports();
    QCOMPARE(ports.size(), std::size_t{2});
    // The v4 was added second but sorts first, as "ttyACM0" comes before "ttyUSB0". Its empty
    // number shows that the v3's isn't carried over to another port, and the v3's must come back
    // without the file's trailing newline.
    QCOMPARE(ports[0].path, std::string("/dev/ttyACM0"));
    QCOMPARE(ports[0].serialNumber, std::string());
    QCOMPARE(ports[1].serialNumber, std::string("A6008isP"));
}

void TstUsbPorts::aDeviceIsFoundAgainByItsSerialNumber_data() {
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<QString>("found"); // "" for none
    QTest::newRow("one port has it") << "A6008isP"
                                     << "/dev/ttyUSB1";
    // The number does occur, but only in the record without a path, ports[4], so there is nothing
    // to return.
    QTest::newRow("no port has it") << "B7119jtQ"
                                    << "";
    // ports[2] and ports[3] both carry it. Returning either would be a guess that could open the
    // wrong device, so the answer is none.
    QTest::newRow("two ports say it") << "FT000001"
                                      << "";
    // ports[0] has an empty number too; an empty request must not match it.
    QTest::newRow("no number") << ""
                               << "";
}

void TstUsbPorts::aDeviceIsFoundAgainByItsSerialNumber() {
    QFETCH(QString, serialNumber);
    QFETCH(QString, found);
    std::vector<PortRecord> ports(5);
    ports[0].path = "/dev/ttyS0"; // no number
    ports[1].path = "/dev/ttyUSB1";
    ports[1].serialNumber = "A6008isP";
    ports[2].path = "/dev/ttyUSB2";
    ports[2].serialNumber = "FT000001";
    ports[3].path = "/dev/ttyUSB3";
    ports[3].serialNumber = "FT000001";
    ports[4].serialNumber = "B7119jtQ"; // no path: nothing to open
    const auto path = quorvane::serial::portWithSerialNumber(ports, serialNumber.toStdString());
    QCOMPARE(path.value_or(""), found.toStdString());
}

void TstUsbPorts::aPortIsPresentListedOrAsAFile() {
    QTemporaryDir folder;
    const std::string pty = folder.path().toStdString() + "/pts7";
    std::ofstream(pty).put('\n');
    std::vector<PortRecord> ports(1);
    ports[0].path = "/dev/ttyUSB0";
    // Being in the list is enough: the test creates no such node. The pseudo-terminal below is the
    // opposite case, absent from the list but there as a file.
    QVERIFY(quorvane::serial::portPresent(ports, "/dev/ttyUSB0")); // listed
    QVERIFY(quorvane::serial::portPresent(ports, pty));            // not listed, but there
    QVERIFY(!quorvane::serial::portPresent(ports, folder.path().toStdString() + "/pts8"));
    QVERIFY(!quorvane::serial::portPresent(ports, ""));
}

void TstUsbPorts::aBusPirate5Or6IsRefusedAndNothingElse() {
    const Machine machine([](FakeSysfs& sys) {
        busPirateV3(sys);
        busPirateV4(sys);
        busPirate5(sys);
        arduino(sys);
        sys.addBuiltIn("ttyS0", "serial");
    });
    const auto ports = machine.ports();
    // ttyACM1 is busPirate5's default name, so this is the one port of the five that must be
    // refused.
    const auto refusal = quorvane::serial::refusalToConnect(ports, "/dev/ttyACM1");
    QVERIFY(refusal);
    QVERIFY2(refusal->find("/dev/ttyACM1 is a Bus Pirate 5 or 6 (USB 1209:7331)") !=
                 std::string::npos,
             refusal->c_str());
    QVERIFY(refusal->find("does not offer\nthe v3 binary mode Quorvane speaks") !=
            std::string::npos);
    // Besides the other four listed ports these include an unlisted one, an empty name and a name
    // of another platform. A name that can't be matched gets no refusal here.
    for (const char* other :
         {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyACM2", "/dev/ttyS0", "/dev/ttyUSB7", "", "COM3"})
        QVERIFY2(!quorvane::serial::refusalToConnect(ports, other), other);
}

void TstUsbPorts::aMissingTreeListsNothing() {
    // Set by hand, since Machine would build a tree and this test needs a root that doesn't exist.
    qputenv("QUORVANE_SYSFS", "/nonexistent/sys");
    QVERIFY(quorvane::serial::listSerialPorts().empty());
    qunsetenv("QUORVANE_SYSFS");
}

// What --verbose says about the port it opened, from the sysfs tree as the
// kernel shows it while the link holds the port.
void TstUsbPorts::detailsOfAnOpenPort_data() {
    QTest::addColumn<Build>("build");
    QTest::addColumn<QString>("details");

    QTest::newRow("FTDI, low latency on")
        << Build([](FakeSysfs& sys) {
               sys.addUsbTty("ttyUSB0", "ttyUSB0", 0x0403, 0x6001, "FT232R USB UART", "FTDI", 1);
           })
        << QStringLiteral("/dev/ttyUSB0: USB 0403:6001 FT232R USB UART (FTDI), driver ftdi_sio\n"
                          "/dev/ttyUSB0: latency timer 1 ms: low latency is on");
    // Differs from the row above only in the timer, 16 in place of 1, so the second line's wording
    // must follow from the value read back and not from the request having been made.
    QTest::newRow("FTDI, the request did not take")
        << Build([](FakeSysfs& sys) {
               sys.addUsbTty("ttyUSB0", "ttyUSB0", 0x0403, 0x6001, "FT232R USB UART", "FTDI", 16);
           })
        << QStringLiteral("/dev/ttyUSB0: USB 0403:6001 FT232R USB UART (FTDI), driver ftdi_sio\n"
                          "/dev/ttyUSB0: latency timer 16 ms: the low-latency request did not "
                          "take; every reply may wait that long");
    QTest::newRow("CDC: no timer") << Build([](FakeSysfs& sys) { busPirateV4(sys); })
                                   << QStringLiteral("/dev/ttyACM0: USB 04d8:fb00 Bus Pirate V4 "
                                                     "(Dangerous Prototypes), driver cdc_acm");
    QTest::newRow("built-in port")
        << Build([](FakeSysfs& sys) { sys.addBuiltIn("ttyS0", "serial"); })
        << QStringLiteral("/dev/ttyS0: not a USB port, driver serial");
    // The product and maker hold real escape (0x1b) and bell (0x07) bytes, which a terminal would
    // obey if they were printed raw. Expected are their visible spellings: the doubled backslash
    // in the literal stands for one backslash followed by "x1b".
    QTest::newRow("the device's strings escaped")
        << Build([](FakeSysfs& sys) {
               sys.addUsbTty("ttyACM0", "ttyACM0", 0x2341, 0x0043, "Uno\x1b[2J", "\x1b]0;x\x07");
           })
        << QStringLiteral("/dev/ttyACM0: USB 2341:0043 Uno\\x1b[2J (\\x1b]0;x\\x07), "
                          "driver cdc_acm");
}

void TstUsbPorts::detailsOfAnOpenPort() {
    QFETCH(Build, build);
    QFETCH(QString, details);
    const Machine machine(build);
    const auto ports = machine.ports();
    QCOMPARE(ports.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(quorvane::serial::openPortDetails(ports.front())), details);
}

// An installation lays out bin/ and lib/udev/rules.d/ under one prefix: the
// package under /usr, `cmake --install` under its --prefix. A program that is
// not installed (the build tree) names where this build installs the rules.
void TstUsbPorts::udevRulesWhereTheInstallationPutThem_data() {
    QTest::addColumn<QString>("programFolder"); // under the test's folder
    QTest::addColumn<QString>("rulesFile");     // made there; empty: none
    QTest::addColumn<QString>("named");         // "@" stands for the test's folder

    // The rules are looked for beside the program's folder: from usr/bin up to usr, then down to
    // lib/udev/rules.d. The next row moves both under opt/q, so a fixed /usr would fail it.
    QTest::newRow("installed") << "usr/bin"
                               << "usr/lib/udev/rules.d/60-quorvane.rules"
                               << "@/usr/lib/udev/rules.d/60-quorvane.rules";
    QTest::newRow("installed under another prefix") << "opt/q/bin"
                                                    << "opt/q/lib/udev/rules.d/60-quorvane.rules"
                                                    << "@/opt/q/lib/udev/rules.d/60-quorvane.rules";
    QTest::newRow("not installed") << "build/cli"
                                   << "" << QStringLiteral(QUORVANE_TEST_RULES_FILE);
    // The folder looks installed, but the rules file isn't there. The name must then fall back to
    // the path compiled in, as for the build tree, and not point at a missing file.
    QTest::newRow("installed without the rules") << "usr/bin"
                                                 << "" << QStringLiteral(QUORVANE_TEST_RULES_FILE);
}

void TstUsbPorts::udevRulesWhereTheInstallationPutThem() {
    QFETCH(QString, programFolder);
    QFETCH(QString, rulesFile);
    QFETCH(QString, named);
    QTemporaryDir folder;
    const std::filesystem::path root = folder.path().toStdString();
    std::filesystem::create_directories(root / programFolder.toStdString());
    // An empty name means that no file is made, which leaves the two fallback rows with nothing to
    // find under the prefix.
    if (!rulesFile.isEmpty()) {
        const std::filesystem::path rules = root / rulesFile.toStdString();
        std::filesystem::create_directories(rules.parent_path());
        std::ofstream(rules) << "# rules\n";
    }
    const std::string found =
        quorvane::serial::udevRulesFileFor(root / programFolder.toStdString());
    // The temporary folder's path is known only now, so "@" is replaced here and not in the table.
    QCOMPARE(QString::fromStdString(found), QString(named).replace('@', folder.path()));
}

// Runs under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TstUsbPorts)
#include "tst_usb_ports.moc"
