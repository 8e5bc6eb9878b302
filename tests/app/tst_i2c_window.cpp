// The I2C page in the window, over the OS serial port against the emulated
// device with parts on its bus: the scan's grid with its marks and names, the
// register view read in one go and written cell by cell, an EEPROM read to a
// file and written from one, Cancel mid-way, and a bus without pull-ups.

#include "app/pages/i2c_page.h"
#include "sim/pty_device.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_controls.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <random>

using namespace std::chrono_literals;
using namespace quorvane::testing;
using quorvane::app::I2cPage;
using quorvane::sim::DeviceMode;
using quorvane::sim::DeviceState;
using quorvane::sim::PtyDevice;

namespace {

// The same size and seed give the same bytes on each call, so a test can work out again what a
// part was loaded with instead of keeping a copy.
std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    // The cast keeps the low eight bits of each 32-bit draw.
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// QByteArray copies the bytes here, so the result outlives a temporary vector passed in, as the
// comparisons below need.
QByteArray asBytes(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// Both EEPROM images come from fixed seeds, 1 and 2. A test that compares a dump must call
// randomBytes with the same size and seed.
PtyDevice::Options withParts(bool pulledUp = true) {
    PtyDevice::Options options;
    options.start = quorvane::sim::StartState::Bitbang;
    options.keepByteLog = false;
    options.i2cParts = {{0x20, "registers", {}},
                        {0x50, "24C02", randomBytes(256, 1)},
                        {0x51, "24C256", randomBytes(32768, 2)}};
    options.i2cPulledUp = pulledUp;
    return options;
}

// Waits up to two seconds for the mode instead of looking once, since the device may still be
// settling when the page reports that it is done.
bool inBitbang(const PtyDevice& device) {
    return device.waitForState(
        [](const DeviceState& state) { return state.mode == DeviceMode::Bitbang; }, 2000ms);
}

// Connects a window to the device and opens the I2C page. The page belongs to the form inside rig,
// so the pointer is good only as long as this object lives.
struct I2cWindow {
    explicit I2cWindow(const PtyDevice& device) {
        setPortName(*rig.form, QString::fromStdString(device.portPath()));
        rig.form->show();
        click(*rig.form, "ButtonConnect");
        QTRY_VERIFY(rig.connected());
        QVERIFY(rig.form->showPage(QStringLiteral("i2c")));
        page = rig.form->findChild<I2cPage*>(QStringLiteral("I2cPage"));
        QVERIFY(page != nullptr);
    }
    // Searches below the page only, and gives null when no child has both this name and this type.
    template <class T> T* find(const char* name) const {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    // Clicking a disabled button does nothing in Qt, so the state is checked first; otherwise a
    // test would go on as if the action had started.
    void press(const char* name) const {
        QPushButton* button = find<QPushButton>(name);
        QVERIFY(button != nullptr && button->isEnabled());
        button->click();
    }
    // The name must match an entry's text exactly: findText gives -1 for an unknown one, which
    // leaves no part selected.
    void setPart(const QString& name, int address) const {
        find<QSpinBox>("I2cAddress")->setValue(address);
        QComboBox* part = find<QComboBox>("I2cEepromPart");
        part->setCurrentIndex(part->findText(name));
    }
    OsFormRig<> rig;
    I2cPage* page = nullptr;
};

} // namespace

class I2cWindowTest : public QObject {
    Q_OBJECT

private slots:
    void scanMarksAndNamesEachCell();
    void registersReadInOneGoAndWrittenByCell();
    void eepromReadToAFileAndWrittenFromOne();
    void cancelReleasesTheBus();
    void aBusWithoutPullUpsIsNamed();
};

void I2cWindowTest::scanMarksAndNamesEachCell() {
    PtyDevice device(withParts());
    I2cWindow window(device);
    window.press("I2cScan");
    // The scan goes on after the click returns; the QTRY below runs the event loop that lets it
    // finish.
    QVERIFY(window.page->busy());
    QTRY_VERIFY(!window.page->busy());
    QCOMPARE(window.page->statusText(), QStringLiteral("3 addresses answer."));
    const QTableWidget* grid = window.find<QTableWidget>("I2cGrid");
    // Eight rows of sixteen cover the 128 seven-bit addresses: the row is the high digit and the
    // column the low one, so 0x50 is at (5, 0).
    QCOMPARE(grid->rowCount(), 8);
    QCOMPARE(grid->columnCount(), 16);
    QCOMPARE(grid->item(5, 0)->text(), QStringLiteral("50"));
    QCOMPARE(grid->item(5, 0)->data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("0x50: answers"));
    QCOMPARE(grid->item(5, 2)->text(), QStringLiteral("--"));
    QCOMPARE(grid->item(5, 2)->data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("0x52: no answer"));
    // An address left out of the scan has an empty cell, distinct from the "--" of one that was
    // tried and stayed silent.
    QCOMPARE(grid->item(0, 3)->text(), QString());
    QCOMPARE(grid->item(0, 3)->data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("0x03: not scanned"));
    // 0x20 has a part and 0x21 has none, so their colours must differ.
    QVERIFY(grid->item(2, 0)->background() != grid->item(2, 1)->background());
    QVERIFY(window.page->findChild<QWidget*>(QStringLiteral("I2cGridKey")) != nullptr);
    QVERIFY(inBitbang(device));
}

void I2cWindowTest::registersReadInOneGoAndWrittenByCell() {
    PtyDevice device(withParts());
    I2cWindow window(device);
    window.find<QSpinBox>("I2cAddress")->setValue(0x20);
    window.press("I2cReadRegisters");
    QTRY_VERIFY(!window.page->busy());
    QTableWidget* registers = window.find<QTableWidget>("I2cRegisters");
    // A cell's register is row * 16 + column: (1, 2) is 0x12, and the emulated part starts with
    // that same value in it.
    QCOMPARE(registers->item(1, 2)->text(), QStringLiteral("12"));
    QCOMPARE(registers->item(15, 15)->text(), QStringLiteral("ff"));
    // Changing the cell's text is what starts the write, so the page must be busy as soon as
    // setText returns.
    registers->item(1, 2)->setText(QStringLiteral("ab"));
    QVERIFY(window.page->busy());
    QTRY_VERIFY(!window.page->busy());
    QCOMPARE(window.page->statusText(), QStringLiteral("Register written."));
    // A read-only register refuses, and the page names the byte.
    registers->item(15, 14)->setText(QStringLiteral("00"));
    QTRY_VERIFY(!window.page->busy());
    QVERIFY2(window.page->statusText().contains(QStringLiteral("did not acknowledge byte 2")),
             qPrintable(window.page->statusText()));
    // Reading again shows what the part holds, not what was typed: the accepted "ab" stays, while
    // the refused "00" gives way to "fe".
    window.press("I2cReadRegisters");
    QTRY_VERIFY(!window.page->busy());
    QCOMPARE(registers->item(1, 2)->text(), QStringLiteral("ab"));
    QCOMPARE(registers->item(15, 14)->text(), QStringLiteral("fe"));
}

void I2cWindowTest::eepromReadToAFileAndWrittenFromOne() {
    PtyDevice device(withParts());
    I2cWindow window(device);
    QTemporaryDir folder;
    window.setPart(QStringLiteral("24C02"), 0x50);
    const QString dump = folder.filePath(QStringLiteral("dump.bin"));
    window.page->readEepromTo(dump);
    QTRY_VERIFY(!window.page->busy());
    QFile read(dump);
    QVERIFY(read.open(QIODevice::ReadOnly));
    QCOMPARE(read.readAll(), asBytes(randomBytes(256, 1)));

    const QString image = folder.filePath(QStringLiteral("image.bin"));
    QFile written(image);
    QVERIFY(written.open(QIODevice::WriteOnly));
    // Seed 9 differs from the part's seed 1, so the last comparison cannot pass on the old
    // contents.
    written.write(asBytes(randomBytes(256, 9)));
    // Closing flushes the buffered bytes, so that the page finds the whole image on disk.
    written.close();
    window.page->writeEepromFrom(image);
    QTRY_VERIFY_WITH_TIMEOUT(!window.page->busy(), 10000);
    QCOMPARE(window.page->statusText(), QStringLiteral("Written and verified: %1.").arg(image));
    // A separate read checks the part's contents without relying on the page's own verification.
    window.page->readEepromTo(dump);
    QTRY_VERIFY(!window.page->busy());
    QFile again(dump);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), asBytes(randomBytes(256, 9)));
    // A file of another size is refused before anything is sent.
    window.setPart(QStringLiteral("24C04"), 0x50);
    // The image has 256 bytes and the chosen part 512. The page must be idle right after the call,
    // with no turn of the event loop in between.
    window.page->writeEepromFrom(image);
    QVERIFY(!window.page->busy());
    QVERIFY(window.page->statusText().contains(QStringLiteral("a 24C04 holds 512")));
}

void I2cWindowTest::cancelReleasesTheBus() {
    PtyDevice::Options options = withParts();
    // Pacing, with the slow bus speed below, keeps the read running long enough to be cancelled.
    options.line.paceBytes = true;
    PtyDevice device(options);
    I2cWindow window(device);
    window.setPart(QStringLiteral("24C256"), 0x51);
    window.find<QComboBox>("I2cSpeed")->setCurrentIndex(0); // 5 kHz: minutes for the part
    QTemporaryDir folder;
    const QString dump = folder.filePath(QStringLiteral("stopped.bin"));
    window.page->readEepromTo(dump);
    QTRY_VERIFY(window.find<QPushButton>("I2cCancel")->isEnabled());
    // Lets the read get under way, so that Cancel comes in the middle of it.
    QTest::qWait(300);
    window.press("I2cCancel");
    // Half a second is far too short for 32768 bytes at this speed, so only the cancel can have
    // ended the read.
    QTRY_VERIFY_WITH_TIMEOUT(!window.page->busy(), 500);
    QCOMPARE(window.page->statusText(), QStringLiteral("Cancelled; the bus released."));
    // A cancelled read must leave no partial dump behind.
    QVERIFY(!QFile::exists(dump));
    QVERIFY(inBitbang(device));
}

void I2cWindowTest::aBusWithoutPullUpsIsNamed() {
    PtyDevice device(withParts(false));
    I2cWindow window(device);
    window.press("I2cScan");
    QTRY_VERIFY(!window.page->busy());
    QVERIFY(window.page->statusText().contains(QStringLiteral("no pull-ups")));
    // The part at 0x50 is still fitted, but without pull-ups its cell stays empty: the scan claims
    // neither an answer nor a silence.
    QCOMPARE(window.find<QTableWidget>("I2cGrid")->item(5, 0)->text(), QString());
}

// The window's widgets need the QApplication this macro creates. The .moc include follows because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(I2cWindowTest)
#include "tst_i2c_window.moc"
