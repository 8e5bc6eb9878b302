// The Flash page in the window, over the OS serial port against the emulated
// device with a flash chip on its SPI pins: identify, read to a file (whole,
// or nothing on a cancel), verify, write (asked first, naming the chip and the
// file; a no leaves the chip alone), erase; the bar shows the rate and the
// time left, the window keeps its controls, and the device is back in
// bitbang mode after each.

#include "app/pages/flash_page.h"
#include "sim/pty_device.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_controls.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace quorvane::testing;
using quorvane::app::FlashPage;
using quorvane::sim::DeviceMode;
using quorvane::sim::DeviceState;
using quorvane::sim::PtyDevice;

namespace {

// Each byte is a function of its offset, so misplaced data shows up. The factor 11 is odd, so a
// 256-byte page holds every value once. The i / 256 term shifts each page by one: byte 0 is 0,
// while byte 256 gives 2816 + 1, which masks to 1. Without it all pages would be alike.
QByteArray pattern(int length) {
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 11 + i / 256) & 0xFF);
    return bytes;
}

// Options for a device that starts in bitbang mode with a flash chip loaded from the given image
// path. Only the cancel test asks for paced bytes, so that its read is still going on when it
// presses Cancel.
PtyDevice::Options withChip(const QString& image, bool paced = false) {
    PtyDevice::Options options;
    options.start = quorvane::sim::StartState::Bitbang;
    options.keepByteLog = false;
    quorvane::sim::SpiFlashOptions chip;
    chip.model = "GD25Q80"; // 1 MiB: a whole read in a few seconds
    chip.imagePath = image.toStdString();
    chip.busyScale = 0.01;
    options.spiFlash = chip;
    options.line.paceBytes = paced;
    return options;
}

// Waits up to two seconds instead of looking once, because the device runs on its own thread and
// may change mode slightly after the window has its answer.
bool inBitbang(const PtyDevice& device) {
    return device.waitForState(
        [](const DeviceState& state) { return state.mode == DeviceMode::Bitbang; }, 2000ms);
}

// A connected window already showing the Flash page, with the file and confirmation dialogs
// replaced by the fields below. The device has to outlive it, so the tests declare the device
// first. The callbacks hold this object's address, so it must stay where it was built.
struct FlashWindow {
    explicit FlashWindow(const PtyDevice& device) {
        setPortName(*rig.form, QString::fromStdString(device.portPath()));
        rig.form->show();
        click(*rig.form, "ButtonConnect");
        QTRY_VERIFY(rig.connected());
        QVERIFY(rig.form->showPage(QStringLiteral("flash")));
        page = rig.form->findChild<FlashPage*>(QStringLiteral("FlashPage"));
        // The callbacks read file and answer when they are called, not when they are set, so a
        // test can change either between two presses. One path serves reading, verifying and
        // writing alike.
        page->setFileChooser([this](FlashPage::Action, bool) { return file; });
        page->setConfirmer([this](const QString& question) {
            questions << question;
            return answer;
        });
    }
    // A click on a disabled button does nothing in Qt, so the check reports that here instead of
    // as a timeout in a later wait.
    void press(const char* name) {
        auto* button = page->findChild<QPushButton*>(name);
        QVERIFY(button->isEnabled());
        button->click();
    }
    QString result() const { return page->findChild<QLabel*>("FlashResult")->text(); }
    // Asks for both the end of the job and an enabled Identify button, so that the next press
    // finds the page ready.
    bool finished() const {
        return !page->running() && page->findChild<QPushButton*>("FlashIdentify")->isEnabled();
    }

    OsFormRig<> rig;
    FlashPage* page = nullptr;
    QString file;
    bool answer = true;
    QStringList questions;
};

} // namespace

class FlashWindowTest : public QObject {
    Q_OBJECT

private slots:
    // One chip goes through all the steps in order, and later ones rely on what earlier ones left:
    // the write expects the pattern still on the chip, and the second verify expects the write to
    // have happened.
    void identifyReadVerifyWriteErase() {
        QTemporaryDir dir;
        const QString image = dir.filePath("chip.bin");
        const QByteArray contents = pattern(64 * 1024);
        {
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        PtyDevice device(withChip(image));
        FlashWindow window(device);

        window.press("FlashIdentify");
        QTRY_VERIFY_WITH_TIMEOUT(window.finished(), 5000);
        QVERIFY2(window.result().contains("C84014 GigaDevice GD25Q80"),
                 qPrintable(window.result()));
        QVERIFY(window.result().contains("1048576 bytes"));
        QVERIFY(inBitbang(device));

        window.file = dir.filePath("read.bin");
        window.press("FlashRead");
        QTRY_VERIFY_WITH_TIMEOUT(window.finished(), 20000);
        QFile read(window.file);
        QVERIFY2(read.open(QIODevice::ReadOnly), qPrintable(window.result()));
        // The image fills only the first 64 KiB of the 1 MiB chip. The read must still bring all
        // 1048576 bytes, but only the part with known contents is compared.
        QCOMPARE(read.size(), qint64{1 << 20});
        QCOMPARE(read.read(contents.size()), contents);
        // The bar and the rate are read after the job has ended, so both must keep their last
        // figures instead of being cleared.
        QCOMPARE(window.page->findChild<QProgressBar*>("FlashProgress")->value(), 1000);
        QVERIFY(window.page->findChild<QLabel*>("FlashRate")->text().contains("KiB/s"));

        // The file to verify is the 64 KiB image itself, shorter than the chip, and it still has
        // to count as equal.
        window.file = image;
        window.press("FlashVerify");
        QTRY_VERIFY_WITH_TIMEOUT(window.finished(), 5000);
        QVERIFY2(window.result().contains("equals"), qPrintable(window.result()));

        // A write asks first, naming the chip and the file; a no writes nothing.
        QByteArray changed = contents.left(4096);
        // The pattern has 1100 & 0xFF = 76 at this offset. Going to 0 only clears bits, which
        // flash can do without an erase, and it alters one 256-byte page out of the sixteen in the
        // file. Hence the single page programmed that is expected below.
        changed[100] = 0;
        window.file = dir.filePath("changed.bin");
        {
            QFile file(window.file);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(changed);
        }
        window.answer = false;
        window.press("FlashWrite");
        // The question may come some time after the press, so the wait includes it; last() on an
        // empty list would be an error.
        QTRY_VERIFY_WITH_TIMEOUT(window.finished() && !window.questions.isEmpty(), 5000);
        QVERIFY(window.questions.last().contains(window.file));
        QVERIFY(window.questions.last().contains("GD25Q80"));
        QVERIFY(window.result().contains("Nothing written"));
        window.answer = true;
        window.press("FlashWrite");
        // The earlier refusal left its own text in the result, so waiting for "Wrote" keeps the
        // wait from ending on that old state.
        QTRY_VERIFY_WITH_TIMEOUT(window.finished() && window.result().startsWith("Wrote"), 5000);
        QVERIFY2(window.result().contains("1 pages programmed"), qPrintable(window.result()));
        // The chosen file is still changed.bin, so this compares the chip with what was just
        // written.
        window.press("FlashVerify");
        QTRY_VERIFY_WITH_TIMEOUT(window.finished() && window.result().contains("equals"), 5000);

        window.press("FlashErase");
        // Erasing asks for confirmation too, and answer is still true from the write.
        QTRY_VERIFY_WITH_TIMEOUT(window.finished() && window.result().startsWith("Erased"), 20000);
        QVERIFY(window.questions.last().contains("Erase all of"));
        QVERIFY(inBitbang(device));
    }

    // Cancel mid-read: nothing written, the device back in bitbang mode.
    void cancelMidRead() {
        QTemporaryDir dir;
        PtyDevice device(withChip({}, true));
        FlashWindow window(device);
        window.file = dir.filePath("cancelled.bin");
        window.press("FlashRead");
        // Cancelling only after the bar has moved makes sure that part of the answer has already
        // arrived, which is the case where a partial file could be left behind.
        QTRY_VERIFY_WITH_TIMEOUT(
            window.page->findChild<QProgressBar*>("FlashProgress")->value() > 0, 5000);
        // The window keeps taking input: its own controls still answer.
        QVERIFY(window.rig.form->isEnabled());
        window.press("FlashCancel");
        QTRY_VERIFY_WITH_TIMEOUT(window.finished(), 2000);
        QVERIFY2(window.result().startsWith("Cancelled"), qPrintable(window.result()));
        QVERIFY(!QFile::exists(window.file));
        // The whole directory is listed, so a temporary file under another name would be caught as
        // well.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{});
        QVERIFY(inBitbang(device));
    }

    // Builds the page alone, with no window or device, which is also how it gets a page without a
    // link.
    void controlsHaveNames() {
        FlashPage page;
        for (const char* name : {"FlashIdentify", "FlashRead", "FlashVerify", "FlashWrite",
                                 "FlashErase", "FlashCancel", "FlashSpiSpeed", "FlashPower",
                                 "FlashPullUps", "FlashProgress", "FlashResult"}) {
            auto* widget = page.findChild<QWidget*>(name);
            QVERIFY2(widget != nullptr, name);
            QVERIFY2(!widget->accessibleName().isEmpty(), name);
        }
        // Without a link nothing is offered.
        QVERIFY(!page.findChild<QPushButton*>("FlashRead")->isEnabled());
    }
};

QTEST_MAIN(FlashWindowTest)
#include "tst_flash_window.moc"
