// The pages that drive the pins, count the frequency and run the board test,
// as real widgets on the offscreen platform: what each asks the window for,
// and what it shows of the device's answers.

#include "app/pages/board_test_page.h"
#include "app/pages/frequency_page.h"
#include "app/pages/pins_page.h"
#include "device/texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using quorvane::app::BoardTestPage;
using quorvane::app::FrequencyPage;
using quorvane::app::PinsPage;
using quorvane::device::PinState;

Q_DECLARE_METATYPE(PinState)

namespace {

template <typename T> T* child(QWidget& page, const char* name) {
    T* found = page.findChild<T*>(name);
    if (found == nullptr)
        qFatal("no %s", name);
    return found;
}

} // namespace

class BitbangPagesTest : public QObject {
    Q_OBJECT

private slots:
    void pinRolesAskForTheWholeState_data();
    void pinRolesAskForTheWholeState();
    void aConflictIsMarked();
    void aResetShowsWhatTheDeviceHolds();
    void keyboardStepsAskOnlyForTheChoiceThatRests_data();
    void keyboardStepsAskOnlyForTheChoiceThatRests();
    void pinControlsHaveNamesAndKeys();
    void measureOnceAndRepeat();
    void noCounterNoOffer();
    void theBoardTestWaitsForTheConfirmation();
    void theBoardTestSaysWhatTheCountMeans_data();
    void theBoardTestSaysWhatTheCountMeans();
    void theDevicesTextsStandOnce_data();
    void theDevicesTextsStandOnce();
};

void BitbangPagesTest::pinRolesAskForTheWholeState_data() {
    QTest::addColumn<QString>("roleList");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("pullUps");
    QTest::addColumn<bool>("power");
    QTest::addColumn<int>("directionByte");
    QTest::addColumn<int>("levelByte");

    QTest::newRow("AUX high") << "PinRoleAUX" << int(PinsPage::High) << false << false << 0x4F
                              << 0x90;
    QTest::newRow("CS low, pull-ups on")
        << "PinRoleCS" << int(PinsPage::Low) << true << false << 0x5E << 0xA0;
    QTest::newRow("MISO high, supplies on")
        << "PinRoleMISO" << int(PinsPage::High) << false << true << 0x5D << 0xC2;
}

void BitbangPagesTest::pinRolesAskForTheWholeState() {
    QFETCH(QString, roleList);
    QFETCH(int, role);
    QFETCH(bool, pullUps);
    QFETCH(bool, power);
    QFETCH(int, directionByte);
    QFETCH(int, levelByte);

    PinsPage page;
    QSignalSpy asked(&page, &PinsPage::pinsRequested);
    child<QCheckBox>(page, "PinPullUps")->setChecked(pullUps);
    child<QCheckBox>(page, "PinSupplies")->setChecked(power);
    child<QComboBox>(page, roleList.toLatin1().constData())->setCurrentIndex(role);

    QVERIFY(!asked.isEmpty());
    const auto last = asked.last().at(0).value<PinState>();
    QCOMPARE(int{last.directionByte()}, directionByte);
    QCOMPARE(int{last.levelByte()}, levelByte);
    QCOMPARE(page.requested(), last);
}

void BitbangPagesTest::aConflictIsMarked() {
    PinsPage page;
    child<QComboBox>(page, "PinRoleCS")->setCurrentIndex(PinsPage::High);
    page.showLevels(0x40); // CS reads low
    QCOMPARE(child<QLabel>(page, "PinLevelCS")->text(), QString("0"));
    QVERIFY(child<QLabel>(page, "PinConflictCS")->text().contains("driven 1, reads 0"));
    QVERIFY(child<QLabel>(page, "PinConflictMISO")->text().isEmpty());
    page.showLevels(0x01);
    QVERIFY(child<QLabel>(page, "PinConflictCS")->text().isEmpty());
    // An input reads whatever the circuit gives it: never a conflict.
    child<QComboBox>(page, "PinRoleCS")->setCurrentIndex(PinsPage::Input);
    page.showLevels(0x00);
    QVERIFY(child<QLabel>(page, "PinConflictCS")->text().isEmpty());
}

void BitbangPagesTest::aResetShowsWhatTheDeviceHolds() {
    PinsPage page;
    child<QComboBox>(page, "PinRoleAUX")->setCurrentIndex(PinsPage::High);
    child<QCheckBox>(page, "PinSupplies")->setChecked(true);
    page.showLevels(0x00);
    QSignalSpy asked(&page, &PinsPage::pinsRequested);

    page.showState(PinState{});

    QVERIFY(asked.isEmpty()); // showing is not asking
    QCOMPARE(child<QComboBox>(page, "PinRoleAUX")->currentIndex(), int(PinsPage::Input));
    QVERIFY(!child<QCheckBox>(page, "PinSupplies")->isChecked());
    QCOMPARE(child<QLabel>(page, "PinLevelAUX")->text(), QString("-"));
    QVERIFY(child<QLabel>(page, "PinConflictAUX")->text().isEmpty());
    QVERIFY(page.requested().isReset());
}

void BitbangPagesTest::keyboardStepsAskOnlyForTheChoiceThatRests_data() {
    QTest::addColumn<QString>("ending"); // what ends the steps: a key, the focus, a rest
    QTest::newRow("Enter") << "enter";
    QTest::newRow("the focus moves on") << "focus";
    QTest::newRow("the choice rests") << "rest";
}

void BitbangPagesTest::keyboardStepsAskOnlyForTheChoiceThatRests() {
    QFETCH(QString, ending);
    PinsPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* cs = child<QComboBox>(page, "PinRoleCS");
    cs->setFocus();
    QSignalSpy asked(&page, &PinsPage::pinsRequested);
    // input, low, high: "low" is passed over on the way.
    QTest::keyClick(cs, Qt::Key_Down);
    QTest::keyClick(cs, Qt::Key_Down);
    QCOMPARE(cs->currentIndex(), int(PinsPage::High));
    QVERIFY(asked.isEmpty());
    if (ending == "enter")
        QTest::keyClick(cs, Qt::Key_Return);
    else if (ending == "focus")
        child<QCheckBox>(page, "PinPullUps")->setFocus();
    QTRY_COMPARE(asked.size(), 1);
    const auto state = asked.first().at(0).value<PinState>();
    QCOMPARE(int{state.directionByte()}, 0x5E);
    QCOMPARE(int{state.levelByte()}, 0x81);
    // A real rest: the page's timer must not ask a second time.
    QTest::qWait(int(PinsPage::KeyboardSettle.count()) + 100);
    QCOMPARE(asked.size(), 1);
}

void BitbangPagesTest::pinControlsHaveNamesAndKeys() {
    PinsPage page;
    for (const char* pin : {"AUX", "MOSI", "CLK", "MISO", "CS"}) {
        auto* role = child<QComboBox>(page, qPrintable(QString("PinRole") + pin));
        QVERIFY(role->accessibleName().startsWith(pin));
        bool hasBuddy = false;
        for (const QLabel* label : page.findChildren<QLabel*>())
            if (label->buddy() == role && label->text().contains('&'))
                hasBuddy = true;
        QVERIFY2(hasBuddy, pin);
    }
    for (const char* name : {"PinPullUps", "PinSupplies"}) {
        QVERIFY(child<QCheckBox>(page, name)->text().contains('&'));
        QVERIFY(!child<QCheckBox>(page, name)->accessibleName().isEmpty());
    }
}

void BitbangPagesTest::measureOnceAndRepeat() {
    FrequencyPage page;
    QSignalSpy asked(&page, &FrequencyPage::measureRequested);
    auto* measure = child<QPushButton>(page, "FrequencyMeasure");
    QVERIFY(measure->text().contains('&'));
    measure->click();
    QCOMPARE(asked.count(), 1);
    page.setCounting(true);
    QVERIFY(!measure->isEnabled());
    measure->click(); // a count runs: nothing more is asked
    QCOMPARE(asked.count(), 1);
    page.showCount(1000);
    QCOMPARE(child<QLabel>(page, "FrequencyResult")->text(), QString("1000 Hz"));
    QVERIFY(measure->isEnabled());
    QTest::qWait(0);
    QCOMPARE(asked.count(), 1); // once: no repeat

    child<QCheckBox>(page, "FrequencyRepeat")->setChecked(true);
    page.showCount(0);
    QCOMPARE(child<QLabel>(page, "FrequencyResult")->text(), QString("0 Hz"));
    QTRY_COMPARE(asked.count(), 2);
    page.showCount(std::nullopt, "the device did not answer");
    QTest::qWait(0);
    QCOMPARE(asked.count(), 2); // no count: no repeat
    QCOMPARE(child<QLabel>(page, "FrequencyResult")->text(), QString("the device did not answer"));
}

void BitbangPagesTest::noCounterNoOffer() {
    FrequencyPage page;
    QSignalSpy asked(&page, &FrequencyPage::measureRequested);
    page.setCounterAvailable(false, "Bus Pirate v3.5, firmware v5.10");
    QVERIFY(!child<QPushButton>(page, "FrequencyMeasure")->isEnabled());
    QVERIFY(child<QLabel>(page, "FrequencyNote")->text().contains("firmware v6.0 and later"));
    child<QPushButton>(page, "FrequencyMeasure")->click();
    QCOMPARE(asked.count(), 0);
    page.setCounterAvailable(std::nullopt, {}); // not known: offered
    QVERIFY(child<QPushButton>(page, "FrequencyMeasure")->isEnabled());
}

void BitbangPagesTest::theBoardTestWaitsForTheConfirmation() {
    BoardTestPage page;
    QSignalSpy asked(&page, &BoardTestPage::runRequested);
    auto* run = child<QPushButton>(page, "BoardTestRun");
    QVERIFY(!run->isEnabled());
    run->click();
    QCOMPARE(asked.count(), 0);
    child<QRadioButton>(page, "BoardTestLong")->setChecked(true);
    child<QCheckBox>(page, "BoardTestConfirm")->setChecked(true);
    QVERIFY(run->isEnabled());
    run->click();
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.last().at(0).toBool(), true);
    // The confirmation is for one run.
    QVERIFY(!child<QCheckBox>(page, "BoardTestConfirm")->isChecked());
    QVERIFY(!run->isEnabled());
}

void BitbangPagesTest::theBoardTestSaysWhatTheCountMeans_data() {
    QTest::addColumn<int>("failed"); // -1: no count
    QTest::addColumn<QString>("shown");
    QTest::newRow("a pass") << 0 << "0 checks failed: the board passed.";
    QTest::newRow("one") << 1 << "1 check failed: the board did not pass.";
    QTest::newRow("six") << 6 << "6 checks failed: the board did not pass.";
    QTest::newRow("no answer") << -1 << "no answer";
}

void BitbangPagesTest::theBoardTestSaysWhatTheCountMeans() {
    QFETCH(int, failed);
    QFETCH(QString, shown);
    BoardTestPage page;
    page.setRunning(true);
    page.showResult(failed < 0 ? std::nullopt : std::optional<int>(failed));
    QCOMPARE(child<QLabel>(page, "BoardTestResult")->text(), shown);
}

// What the board test needs and how long a count takes have one home
// (device/texts.h): the pages show those texts, and the user guide quotes them.
void BitbangPagesTest::theDevicesTextsStandOnce_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    const auto text = [](std::string_view t) {
        return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    };
    using namespace quorvane::device::texts;
    QTest::newRow("the count's timing") << text(CountTiming) << "FrequencyNote";
    QTest::newRow("the count and the PWM") << text(CountClearsPwm) << "FrequencyNote";
    QTest::newRow("the jumpers") << text(BoardTestJumpers) << "BoardTestJumpers";
    QTest::newRow("the circuit") << text(BoardTestDrivesPins) << "BoardTestWarning";
    QTest::newRow("the EEPROM") << text(BoardTestEeprom) << "BoardTestWarning";
}

void BitbangPagesTest::theDevicesTextsStandOnce() {
    QFETCH(QString, text);
    QFETCH(QString, label);

    FrequencyPage frequency;
    BoardTestPage boardTest;
    QWidget& page = label.startsWith("Frequency") ? static_cast<QWidget&>(frequency) : boardTest;
    QVERIFY2(child<QLabel>(page, label.toLatin1().constData())->text().contains(text),
             qPrintable(text));

    QFile guide(QStringLiteral(QUORVANE_SOURCE_DIR "/docs/user-guide.md"));
    QVERIFY(guide.open(QIODevice::ReadOnly | QIODevice::Text));
    // As written there, wrapped at any space.
    const QString prose =
        QString::fromUtf8(guide.readAll())
            .replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    QVERIFY2(prose.contains(text), qPrintable(text));
}

QTEST_MAIN(BitbangPagesTest)
#include "tst_bitbang_pages.moc"
