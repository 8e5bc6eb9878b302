// The Pins, Frequency and Board test pages placed in the window, working the
// emulated device through the window's link: the bytes each request sends,
// what the pin poll sends once a pin is driven, what the pages show after the
// device was reset, and the long exchanges with the polls waiting.

#include "app/exchange_pump.h"
#include "app/pages/pages_area.h"
#include "app/pages/pins_page.h"
#include "device/texts.h"
#include "tests/support/handler_rig.h"

#include <QApplication>
#include <QComboBox>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <functional>

using namespace std::chrono_literals;
using namespace quorvane::testing;
using quorvane::app::PinsPage;
using quorvane::sim::BitbangWorld;
using quorvane::sim::Firmware;

namespace {

struct PagesRig {
    explicit PagesRig(const BitbangWorld& world = {}) {
        device.model.setBitbangWorld(world);
        device.inOrder = true;
        device.attach(*rig.line);
        showWindow(*rig.form);
        connectWindow(rig);
    }
    TForm1& form() { return *rig.form; }
    [[nodiscard]] std::string sent() const { return rig.line->sentBytes(); }
    void open(const char* key) { QVERIFY(rig.form->showPage(QString::fromLatin1(key))); }
    void setRole(const char* list, PinsPage::Role role) {
        control<QComboBox>(form(), list)->setCurrentIndex(role);
    }
    // Opens the Frequency page and clicks Measure, what went before forgotten.
    void measure(bool repeat) {
        open("frequency");
        control<QCheckBox>(form(), "FrequencyRepeat")->setChecked(repeat);
        rig.line->clearRecord();
        click(form(), "FrequencyMeasure");
    }
    // Lets the virtual clock run in small steps, the window pumping between
    // them, until `done` holds (or a generous limit passes).
    bool runUntil(const std::function<bool()>& done) {
        for (int step = 0; step < 200 && !done(); ++step) {
            rig.clock.advance(50ms);
            QTest::qWait(2 * quorvane::app::ExchangePump::IntervalMs);
        }
        return done();
    }

    FormRig<> rig;
    ModelDevice device;
};

// Firmware that counts, and 1000 Hz on AUX.
BitbangWorld countingWorld() {
    BitbangWorld world;
    world.firmware = Firmware::V6_1;
    world.frequency = 1000;
    return world;
}

QString labelText(const QObject& window, const char* name) {
    return control<QLabel>(window, name)->text();
}

} // namespace

class TstWindowPages : public QObject {
    Q_OBJECT

private slots:
    void placedAndOpenedByName_data();
    void placedAndOpenedByName();
    void aPinRequestSendsTheStateAndThePollKeepsIt_data();
    void aPinRequestSendsTheStateAndThePollKeepsIt();
    void aPinRequestWithoutALinkSendsNothing();
    void theDevicesResetsClearThePinsPage_data();
    void theDevicesResetsClearThePinsPage();
    void infoKeepsThePinsOfADeviceThatDidNotReset();
    void aCountRunsWhileThePollsWait();
    void thePollKeepsAuxAnOutputWhileThePwmRuns_data();
    void thePollKeepsAuxAnOutputWhileThePwmRuns();
    void aPinRequestWaitsForTheCount();
    void theIdentificationNamesTheVersions_data();
    void theIdentificationNamesTheVersions();
    void aCounterFoundMissingIsOfferedAfterTheLinkWentDown();
    void theBoardTestRunsAfterTheConfirmation_data();
    void theBoardTestRunsAfterTheConfirmation();
    void aPinRequestPutOffPastTheBoardTestIsShown();
    void afterPowerOnAPageReentersBitbangMode();
    void afterPowerOnAPinAnswerIsNoLevels();
    void noAcceleratorIsTakenTwice();
};

void TstWindowPages::placedAndOpenedByName_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("page");
    QTest::newRow("pins") << "pins"
                          << "Pins"
                          << "PinsPage";
    QTest::newRow("frequency") << "frequency"
                               << "Frequency"
                               << "FrequencyPage";
    QTest::newRow("board test") << "boardtest"
                                << "Board test"
                                << "BoardTestPage";
    QTest::newRow("flash") << "flash"
                           << "Flash"
                           << "FlashPage";
}

void TstWindowPages::placedAndOpenedByName() {
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(QString, page);
    FormRig<> rig;
    showWindow(*rig.form);
    QVERIFY(rig.form->showPage(key));
    auto* pages = control<quorvane::app::PagesArea>(*rig.form, "Pages");
    QTRY_VERIFY(pages->isVisible());
    QCOMPARE(pages->currentWidget()->objectName(), page);
    QCOMPARE(pages->tabText(pages->currentIndex()), title);
    // After the history, in this order.
    QCOMPARE(pages->pageKeys(),
             (QStringList{"history", "pins", "frequency", "boardtest", "flash", "scope", "i2c"}));
}

void TstWindowPages::aPinRequestSendsTheStateAndThePollKeepsIt_data() {
    QTest::addColumn<QString>("control"); // a role list, or a switch when none
    QTest::addColumn<int>("role");
    // The levels, the directions, and the levels again where a pin other
    // than CS became an output (its latch held what it read).
    QTest::addColumn<QByteArray>("applied");
    QTest::addColumn<QByteArray>("polled");
    QTest::addColumn<QString>("level"); // the changed pin's level label, and what it reads
    QTest::addColumn<QString>("reads");
    QTest::addColumn<int>("readBefore"); // the levels the circuit gives the inputs
    QTest::newRow("AUX high") << "PinRoleAUX" << int{PinsPage::High} << QByteArray("\x90\x4F\x90")
                              << QByteArray("\x4F") << "PinLevelAUX"
                              << "1" << 0;
    QTest::newRow("CS low") << "PinRoleCS" << int{PinsPage::Low} << QByteArray("\x80\x5E")
                            << QByteArray("\x5E") << "PinLevelCS"
                            << "0" << 0;
    // CS pulled high by the circuit: made an output it stays high throughout.
    QTest::newRow("CS high from a pulled-up input")
        << "PinRoleCS" << int{PinsPage::High} << QByteArray("\x81\x5E") << QByteArray("\x5E")
        << "PinLevelCS"
        << "1" << 0x01;
    QTest::newRow("MOSI high") << "PinRoleMOSI" << int{PinsPage::High} << QByteArray("\x88\x57\x88")
                               << QByteArray("\x57") << "PinLevelMOSI"
                               << "1" << 0;
    // Nothing driven: the poll goes on sending 0x5F, which leaves the supplies.
    QTest::newRow("supplies") << "PinSupplies" << -1 << QByteArray("\xC0\x5F") << QByteArray("\x5F")
                              << "PinLevelAUX"
                              << "0" << 0;
}

void TstWindowPages::aPinRequestSendsTheStateAndThePollKeepsIt() {
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QByteArray, applied);
    QFETCH(QByteArray, polled);
    QFETCH(QString, level);
    QFETCH(QString, reads);
    QFETCH(int, readBefore);
    PagesRig pr;
    pr.device.model.setInputLevels(static_cast<std::uint8_t>(readBefore));
    pr.open("pins");
    pr.rig.line->clearRecord();
    pr.device.model.clearLevelTrace();
    if (role < 0)
        quorvane::testing::control<QCheckBox>(pr.form(), control)->setChecked(true);
    else
        quorvane::testing::control<QComboBox>(pr.form(), control)->setCurrentIndex(role);
    QCOMPARE(QByteArray::fromStdString(pr.sent()), applied);
    QCOMPARE(labelText(pr.form(), level.toLatin1().constData()), reads);
    // The pin went from the level it read to the level asked, nothing between.
    const auto bit = static_cast<std::uint8_t>(
        1U << static_cast<unsigned>(QStringList{"CS", "MISO", "CLK", "MOSI", "AUX"}.indexOf(
            level.mid(int{sizeof "PinLevel"} - 1))));
    int changes = 0;
    bool last = (readBefore & bit) != 0;
    for (const std::uint8_t levels : pr.device.model.levelTrace()) {
        const bool now = (levels & bit) != 0;
        changes += now != last ? 1 : 0;
        last = now;
    }
    QVERIFY(changes <= 1);
    QCOMPARE(last ? QStringLiteral("1") : QStringLiteral("0"), reads);

    pr.rig.line->clearRecord();
    emit timer1(pr.form()).timeout();
    QCOMPARE(QByteArray::fromStdString(pr.sent()), polled);
    // What the page set is still in force on the device.
    QCOMPARE(pr.device.model.state().pinDirections, static_cast<std::uint8_t>(polled[0] & 0x1F));
    QCOMPARE(pr.device.model.state().power, role < 0);
}

void TstWindowPages::aPinRequestWithoutALinkSendsNothing() {
    FormRig<> rig;
    showWindow(*rig.form);
    QVERIFY(rig.form->showPage(QStringLiteral("pins")));
    control<QComboBox>(*rig.form, "PinRoleAUX")->setCurrentIndex(PinsPage::High);
    QVERIFY(rig.line->sentBytes().empty());
    QCOMPARE(messageText(*rig.form), qs(quorvane::device::texts::NotConnected));
    // The page shows what the device holds, not what was asked for.
    QCOMPARE(control<QComboBox>(*rig.form, "PinRoleAUX")->currentIndex(), int{PinsPage::Input});
}

void TstWindowPages::theDevicesResetsClearThePinsPage_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("Power ON") << "ButtonPowerON";
    QTest::newRow("Power OFF") << "ButtonPowerOFF";
    QTest::newRow("Info") << "ButtonInfo";
    QTest::newRow("Disconnect") << "ButtonConnect";
}

void TstWindowPages::theDevicesResetsClearThePinsPage() {
    QFETCH(QString, button);
    PagesRig pr;
    pr.open("pins");
    pr.setRole("PinRoleAUX", PinsPage::High);
    control<QCheckBox>(pr.form(), "PinPullUps")->setChecked(true);
    emit timer1(pr.form()).timeout(); // a level read back
    QCOMPARE(labelText(pr.form(), "PinLevelAUX"), QStringLiteral("1"));

    {
        const BoxCloser closer; // Info's box
        click(pr.form(), button.toLatin1().constData());
    }
    QCOMPARE(control<QComboBox>(pr.form(), "PinRoleAUX")->currentIndex(), int{PinsPage::Input});
    QVERIFY(!control<QCheckBox>(pr.form(), "PinPullUps")->isChecked());
    QCOMPARE(labelText(pr.form(), "PinLevelAUX"), QStringLiteral("-"));

    // Nothing is driven any more: the poll asks with 0x5F again.
    if (!pr.rig.connected())
        connectWindow(pr.rig);
    pr.rig.line->clearRecord();
    emit timer1(pr.form()).timeout();
    QCOMPARE(pr.sent(), std::string("\x5F"));
}

void TstWindowPages::infoKeepsThePinsOfADeviceThatDidNotReset() {
    BitbangWorld world;
    world.firmware = Firmware::V7_1;
    world.resetStaysInBitbang = true; // 0x0F answered 0x01, nothing reset
    PagesRig pr(world);
    pr.open("pins");
    pr.setRole("PinRoleAUX", PinsPage::High);
    {
        const BoxCloser closer;
        click(pr.form(), "ButtonInfo");
    }
    QCOMPARE(pr.device.model.state().pinDirections, std::uint8_t{0x0F});
    QCOMPARE(control<QComboBox>(pr.form(), "PinRoleAUX")->currentIndex(), int{PinsPage::High});
    // The poll keeps the pin the device still drives.
    pr.rig.line->clearRecord();
    emit timer1(pr.form()).timeout();
    QCOMPARE(pr.sent(), std::string("\x4F"));
}

void TstWindowPages::aCountRunsWhileThePollsWait() {
    PagesRig pr(countingWorld());
    pr.measure(false);
    QCOMPARE(pr.sent(), std::string("\x16"));
    QCOMPARE(labelText(pr.form(), "FrequencyResult"), QStringLiteral("counting..."));

    emit timer1(pr.form()).timeout();
    emit timer2(pr.form()).timeout();
    QCOMPARE(pr.sent(), std::string("\x16")); // the polls skipped

    QVERIFY(pr.runUntil([&] { return labelText(pr.form(), "FrequencyResult") != "counting..."; }));
    QCOMPARE(labelText(pr.form(), "FrequencyResult"), QStringLiteral("1000 Hz"));
    QVERIFY(!labelText(pr.form(), "FrequencyNote").contains("stopped")); // no PWM ran
    emit timer1(pr.form()).timeout();                                    // the link is free again
    QCOMPARE(pr.sent(), std::string("\x16\x5F"));
}

void TstWindowPages::thePollKeepsAuxAnOutputWhileThePwmRuns_data() {
    QTest::addColumn<QString>("then"); // a control clicked after PWM ON, or none
    QTest::addColumn<QByteArray>("polled");
    QTest::addColumn<bool>("pwmRuns"); // on the device afterwards
    QTest::newRow("PWM ON alone") << "" << QByteArray("\x4F") << true;
    QTest::newRow("CS driven low from the Pins page") << "PinRoleCS" << QByteArray("\x4E") << true;
    QTest::newRow("PWM Off") << "ButtonPWMOFF" << QByteArray("\x5F") << false;
    QTest::newRow("a count takes the PWM's timer")
        << "FrequencyMeasure" << QByteArray("\x5F") << false;
    QTest::newRow("Info resets the device") << "ButtonInfo" << QByteArray("\x5F") << false;
    // The mode change makes every pin an input; the PWM runs on, and the
    // poll keeps AUX its output.
    QTest::newRow("Power OFF through raw-wire mode")
        << "ButtonPowerOFF" << QByteArray("\x4F") << true;
}

void TstWindowPages::thePollKeepsAuxAnOutputWhileThePwmRuns() {
    QFETCH(QString, then);
    QFETCH(QByteArray, polled);
    QFETCH(bool, pwmRuns);
    PagesRig pr(countingWorld());
    pr.open("pins");
    click(pr.form(), "ButtonPWM");
    QVERIFY(pr.device.model.state().pwmOn);
    pr.rig.line->clearRecord();
    emit timer1(pr.form()).timeout();
    QCOMPARE(pr.sent(), std::string("\x4F")); // AUX stays the PWM's output
    QCOMPARE(pr.device.model.state().pinDirections, std::uint8_t{0x0F});

    if (then == "FrequencyMeasure") {
        pr.measure(false);
        QVERIFY(pr.runUntil([&] { return labelText(pr.form(), "FrequencyResult") == "1000 Hz"; }));
        QCOMPARE(labelText(pr.form(), "FrequencyNote"),
                 QStringLiteral("The PWM output on AUX was cleared (0x13) before the count, "
                                "which takes AUX: it is off now."));
    } else if (then.startsWith("PinRole")) {
        pr.rig.line->clearRecord();
        pr.setRole(then.toLatin1().constData(), PinsPage::Low);
        // The levels first, then the directions, AUX kept an output.
        QCOMPARE(pr.sent(), std::string("\x80\x4E"));
    } else if (!then.isEmpty()) {
        const BoxCloser closer; // Info's box
        click(pr.form(), then.toLatin1().constData());
    }
    pr.rig.line->clearRecord();
    emit timer1(pr.form()).timeout();
    QCOMPARE(QByteArray::fromStdString(pr.sent()), polled);
    QCOMPARE(pr.device.model.state().pwmOn, pwmRuns);
    QCOMPARE(pr.device.model.state().pinDirections, static_cast<std::uint8_t>(polled[0] & 0x1F));
}

void TstWindowPages::aPinRequestWaitsForTheCount() {
    PagesRig pr(countingWorld());
    pr.measure(true);
    pr.open("pins");
    pr.setRole("PinRoleAUX", PinsPage::High);
    // The count is asked to end (0x00), and nothing else goes out meanwhile.
    QCOMPARE(pr.sent(), std::string("\x16\x00", 2));
    QCOMPARE(messageText(pr.form()),
             QStringLiteral("Waiting for the exchange on the page below to end..."));

    QVERIFY(pr.runUntil([&] { return pr.sent().size() > 2; }));
    // The count left AUX an input: the level, the direction, the level again.
    QCOMPARE(pr.sent(), std::string("\x16\x00\x90\x4F\x90", 5));
    QCOMPARE(pr.device.model.state().pinDirections, std::uint8_t{0x0F});
    // The count that came is kept, and the repeats ended with it.
    QCOMPARE(labelText(pr.form(), "FrequencyResult"), QStringLiteral("1000 Hz"));
    QVERIFY(!control<QCheckBox>(pr.form(), "FrequencyRepeat")->isChecked());
}

void TstWindowPages::theIdentificationNamesTheVersions_data() {
    QTest::addColumn<int>("firmwareRow"); // a sim::Firmware
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("counts");
    QTest::newRow("5.10") << static_cast<int>(Firmware::V5_10) << "Bus Pirate v3.5, firmware v5.10"
                          << false;
    QTest::newRow("6.1") << static_cast<int>(Firmware::V6_1) << "Bus Pirate v3.b, firmware v6.1"
                         << true;
    QTest::newRow("community 7.1")
        << static_cast<int>(Firmware::V7_1) << "Bus Pirate v4, firmware v7.1 (community)" << true;
}

void TstWindowPages::theIdentificationNamesTheVersions() {
    QFETCH(int, firmwareRow);
    QFETCH(QString, named);
    QFETCH(bool, counts);
    const auto firmware = static_cast<Firmware>(firmwareRow);
    BitbangWorld world;
    world.firmware = firmware;
    PagesRig pr(world);
    pr.open("frequency");
    BoxCloser closer;
    click(pr.form(), "ButtonInfo");
    // The box keeps the device's own text.
    QCOMPARE(closer.texts().size(), 1);
    QVERIFY(closer.texts().first().contains(
        qs(quorvane::sim::BusPirateModel::identificationText(firmware))));
    QCOMPARE(labelText(pr.form(), "PinsDeviceVersion"), named);
    QCOMPARE(labelText(pr.form(), "BoardTestDeviceVersion"), named);
    QCOMPARE(control<QPushButton>(pr.form(), "FrequencyMeasure")->isEnabled(), counts);
    QCOMPARE(labelText(pr.form(), "FrequencyNote").contains(named), !counts);

    // A count where there is no counter is not even sent.
    pr.rig.line->clearRecord();
    click(pr.form(), "FrequencyMeasure");
    QCOMPARE(pr.sent().empty(), !counts);

    // Once the link is down the device is no longer known: the next one may
    // be another, so no page names a version or withholds the count.
    click(pr.form(), "ButtonConnect"); // Disconnect, once the count is done
    QVERIFY(pr.runUntil([&pr] { return !pr.rig.connected(); }));
    QCOMPARE(labelText(pr.form(), "PinsDeviceVersion"), QString());
    QCOMPARE(labelText(pr.form(), "BoardTestDeviceVersion"), QString());
    QVERIFY(control<QPushButton>(pr.form(), "FrequencyMeasure")->isEnabled());
    QVERIFY(!labelText(pr.form(), "FrequencyNote").contains(named));
}

// A count that found no counter withholds the next one, until the link goes
// down: the device connected next may count.
void TstWindowPages::aCounterFoundMissingIsOfferedAfterTheLinkWentDown() {
    BitbangWorld world;
    world.firmware = Firmware::V5_10;
    PagesRig pr(world);
    pr.measure(false);
    QVERIFY(pr.runUntil([&] { return labelText(pr.form(), "FrequencyResult") != "counting..."; }));
    QVERIFY(!control<QPushButton>(pr.form(), "FrequencyMeasure")->isEnabled());

    click(pr.form(), "ButtonConnect"); // Disconnect
    connectWindow(pr.rig);
    QVERIFY(control<QPushButton>(pr.form(), "FrequencyMeasure")->isEnabled());
}

void TstWindowPages::theBoardTestRunsAfterTheConfirmation_data() {
    QTest::addColumn<bool>("longTest");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short, a pass") << false << 0 << "0 checks failed: the board passed.";
    QTest::newRow("long without jumpers")
        << true << 6 << "6 checks failed: the board did not pass.";
}

void TstWindowPages::theBoardTestRunsAfterTheConfirmation() {
    QFETCH(bool, longTest);
    QFETCH(int, failures);
    QFETCH(QString, shown);
    BitbangWorld world;
    world.shortTestFailures = static_cast<std::uint8_t>(failures);
    world.longTestFailures = static_cast<std::uint8_t>(failures);
    PagesRig pr(world);
    pr.open("pins");
    pr.setRole("PinRoleAUX", PinsPage::High);
    pr.open("boardtest");
    pr.rig.line->clearRecord();

    click(pr.form(), "BoardTestRun"); // not confirmed: nothing
    QVERIFY(pr.sent().empty());
    control<QRadioButton>(pr.form(), longTest ? "BoardTestLong" : "BoardTestShort")
        ->setChecked(true);
    control<QCheckBox>(pr.form(), "BoardTestConfirm")->setChecked(true);
    click(pr.form(), "BoardTestRun");
    // The 0xFF that leaves the echo loop goes with the command, and nothing after.
    const std::string command{longTest ? '\x11' : '\x10', '\xFF'};
    QCOMPARE(pr.sent(), command);

    QVERIFY(pr.runUntil([&] { return labelText(pr.form(), "BoardTestResult") != "testing..."; }));
    QCOMPARE(labelText(pr.form(), "BoardTestResult"), shown);
    QCOMPARE(pr.sent(), command);
    QVERIFY(!pr.device.model.state().inTestLoop);
    // The test left every pin an input: the page and the poll say so.
    QCOMPARE(control<QComboBox>(pr.form(), "PinRoleAUX")->currentIndex(), int{PinsPage::Input});
    pr.rig.line->clearRecord();
    emit timer1(pr.form()).timeout();
    QCOMPARE(pr.sent(), std::string("\x5F"));
}

void TstWindowPages::aPinRequestPutOffPastTheBoardTestIsShown() {
    PagesRig pr;
    pr.open("boardtest");
    control<QCheckBox>(pr.form(), "BoardTestConfirm")->setChecked(true);
    pr.rig.line->clearRecord();
    click(pr.form(), "BoardTestRun");
    pr.open("pins");
    pr.setRole("PinRoleAUX", PinsPage::High);
    QCOMPARE(pr.sent().find('\x4F'), std::string::npos); // put off

    // The test ends (resetting the pins), then the request goes out.
    QVERIFY(pr.runUntil([&] { return pr.sent().find("\x4F\x90") != std::string::npos; }));
    QCOMPARE(pr.device.model.state().pinDirections, std::uint8_t{0x0F});
    QCOMPARE(control<QComboBox>(pr.form(), "PinRoleAUX")->currentIndex(), int{PinsPage::High});
}

void TstWindowPages::noAcceleratorIsTakenTwice() {
    FormRig<> rig;
    showWindow(*rig.form);
    QVERIFY(rig.form->showPage(QStringLiteral("pins")));
    auto* pages = control<quorvane::app::PagesArea>(*rig.form, "Pages");
    // Qt leaves a hidden widget's Alt+letter alone, so only the shown page's
    // keys are live: a letter may serve on two pages, but never twice on one
    // page, nor on a page and among the window's own controls.
    const auto pageOf = [pages](const QWidget* widget) -> const QWidget* {
        for (int i = 0; i < pages->count(); ++i)
            if (pages->widget(i)->isAncestorOf(widget))
                return pages->widget(i);
        return nullptr; // the window's own
    };
    const QRegularExpression mnemonic(QStringLiteral("&([^&])"));
    QMap<const QWidget*, QMap<QChar, QStringList>> owners;
    int found = 0;
    for (const QWidget* widget : rig.form->findChildren<QWidget*>()) {
        QString text;
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            text = button->text();
        else if (const auto* label = qobject_cast<const QLabel*>(widget); label && label->buddy())
            text = label->text();
        const auto match = mnemonic.match(text);
        if (match.hasMatch()) {
            owners[pageOf(widget)][match.captured(1).at(0).toUpper()] << text;
            ++found;
        }
    }
    QVERIFY(found >= 10); // the pages' keys were found at all
    const QMap<QChar, QStringList> windowOwn = owners.value(nullptr);
    for (auto page = owners.cbegin(); page != owners.cend(); ++page) {
        for (auto it = page.value().cbegin(); it != page.value().cend(); ++it) {
            QVERIFY2(it.value().size() == 1, qPrintable(it.value().join(QStringLiteral(", "))));
            if (page.key() != nullptr)
                QVERIFY2(!windowOwn.contains(it.key()), qPrintable(it.value().first()));
        }
    }
    // And the live key is the shown page's: Alt+L, the Pins page's CLK and the
    // scope's level, reaches the Pins page.
    rig.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.form.get()));
    QTest::keyClick(rig.form.get(), Qt::Key_L, Qt::AltModifier);
    QVERIFY(QApplication::focusWidget() != nullptr);
    QVERIFY(pages->currentWidget()->isAncestorOf(QApplication::focusWidget()));
}

void TstWindowPages::afterPowerOnAPageReentersBitbangMode() {
    PagesRig pr;
    click(pr.form(), "ButtonPowerON");
    QCOMPARE(pr.device.model.state().mode, quorvane::sim::DeviceMode::RawWire);
    pr.open("boardtest");
    control<QCheckBox>(pr.form(), "BoardTestConfirm")->setChecked(true);
    pr.rig.line->clearRecord();
    click(pr.form(), "BoardTestRun");
    // 0x00 leaves raw-wire mode (the supplies go off, and the window says
    // so); only then the test.
    QCOMPARE(pr.sent().substr(0, 2), std::string("\x00\x10", 2));
    QCOMPARE(messageText(pr.form()), qs(quorvane::device::texts::SuppliesOffByReentry));
    QVERIFY(pr.runUntil([&] { return labelText(pr.form(), "BoardTestResult") != "testing..."; }));
    QCOMPARE(labelText(pr.form(), "BoardTestResult"),
             QStringLiteral("0 checks failed: the board passed."));
    QVERIFY(!pr.device.model.state().inTestLoop);
}

void TstWindowPages::afterPowerOnAPinAnswerIsNoLevels() {
    PagesRig pr(countingWorld());
    pr.open("pins");
    click(pr.form(), "ButtonPowerON");
    pr.rig.line->clearRecord();
    click(pr.form(), "Button1"); // Update Now, in raw-wire mode
    // The monitor shows what came, but the page takes no levels from an
    // answer of raw-wire mode.
    QCOMPARE(pr.sent(), std::string("\x5F"));
    QCOMPARE(labelText(pr.form(), "PinLevelCS"), QStringLiteral("-"));
    // A count re-enters bitbang mode; the poll after it reads levels again.
    pr.measure(false);
    QCOMPARE(pr.sent().substr(0, 2), std::string("\x00\x16", 2));
    QVERIFY(pr.runUntil([&] { return labelText(pr.form(), "FrequencyResult").contains("Hz"); }));
    pr.open("pins");
    click(pr.form(), "Button1");
    QCOMPARE(tickedPins(pr.form()), 0x00);
    QCOMPARE(labelText(pr.form(), "PinLevelCS"), QStringLiteral("0"));
}

QTEST_MAIN(TstWindowPages)
#include "tst_window_pages.moc"
