// The pin monitor as the user drives it: the "Update Interval" list and the poll
// it starts, "Update Now", and the five boxes each answer of the device sets.
// The device is scripted on a virtual clock; the poll timer runs on real time,
// so the cases that watch it tick wait a few hundred milliseconds.

#include "app/pages/history_view.h"
#include "app/poll_timer.h"
#include "tests/support/handler_rig.h"
#include "tests/support/window_texts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

using namespace quorvane;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::string)

namespace {

// A connected window whose device answers the pin command with `answer`.
struct PinRig {
    explicit PinRig(const std::string& answer) {
        device = bitbangDevice();
        setAnswer(answer);
        device.attach(*rig.line);
        showWindow(*rig.form);
    }
    void setAnswer(const std::string& answer) {
        if (answer.empty())
            device.replies.erase(0x5F);
        else
            device.replies[0x5F] = answer;
    }
    [[nodiscard]] int pinReadings() const { return countOf(rig.line->sentBytes(), 0x5F); }

    ScriptedDevice device;
    FormRig<> rig;
};

void setAllPinBoxes(const TForm1& form, bool ticked) {
    for (int n = 1; n <= 10; ++n)
        control<QCheckBox>(form, qPrintable(QStringLiteral("Pin%1").arg(n)))->setChecked(ticked);
}

} // namespace

class TestPinMonitor : public QObject {
    Q_OBJECT

private slots:
    void intervalEntries_data();
    void intervalEntries();
    void notApplicableStopsAndKeepsInterval();
    void sameEntryLeavesRunningPeriodAlone();
    void ctrlKeepsTheChosenInterval_data();
    void ctrlKeepsTheChosenInterval();

    void boxesFromAnswers_data();
    void boxesFromAnswers();
    void pollFollowsThePins();
    void notConnectedReadsNothingUntilConnected();
};

void TestPinMonitor::intervalEntries_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing selected") << -1 << 20000 << "Update timer set to 20sec";
    QTest::newRow("0.1 sec") << 1 << 100 << "Update timer set to 100ms";
    QTest::newRow("0.25 sec") << 2 << 250 << "Update timer set to 250ms";
    QTest::newRow("0.5 sec") << 3 << 500 << "Update timer set to 500ms";
    QTest::newRow("1 sec") << 4 << 1000 << "Update timer set to 1sec";
    QTest::newRow("2 sec") << 5 << 2000 << "Update timer set to 2sec";
    QTest::newRow("5 sec") << 6 << 5000 << "Update timer set to 5sec";
    QTest::newRow("10 sec") << 7 << 10000 << "Update timer set to 10sec";
}

void TestPinMonitor::intervalEntries() {
    QFETCH(int, row);
    QFETCH(int, intervalMs);
    QFETCH(QString, message);

    PinRig pins(bytes({0x1F}));
    TForm1& form = *pins.rig.form;
    connectWindow(pins.rig);
    const MessagePaints paints(form);

    clickListRow(form, "ListBox1", row);
    QCOMPARE(updateIntervalIndex(form), row);
    QVERIFY(timer1(form).isEnabled());
    QCOMPARE(timer1(form).interval(), intervalMs);
    QCOMPARE(messageText(form), message);
    // The first text is painted at once; the final one waits for the event loop.
    QCOMPARE(paints.painted.value(0), SettingUpdateTime);
    QVERIFY(!paints.painted.contains(message));
    // Choosing sends nothing to the device.
    QVERIFY(pins.rig.line->sent().empty());
}

void TestPinMonitor::notApplicableStopsAndKeepsInterval() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    showWindow(form);

    clickListRow(form, "ListBox1", 3); // "0.5 sec"
    QVERIFY(timer1(form).isEnabled());

    clickListRow(form, "ListBox1", 0); // "N/A"
    QVERIFY(!timer1(form).isEnabled());
    QCOMPARE(timer1(form).interval(), 500);
    QCOMPARE(messageText(form), QStringLiteral("Update timer disabled"));

    clickListRow(form, "ListBox1", 0); // "N/A" while stopped: still stopped
    QVERIFY(!timer1(form).isEnabled());
    QCOMPARE(timer1(form).interval(), 500);

    clickListRow(form, "ListBox1", 5); // "2 sec"
    QVERIFY(timer1(form).isEnabled());
    QCOMPARE(timer1(form).interval(), 2000);
    QCOMPARE(messageText(form), QStringLiteral("Update timer set to 2sec"));
}

void TestPinMonitor::sameEntryLeavesRunningPeriodAlone() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    showWindow(form);
    app::PollTimer& timer = timer1(form);

    clickListRow(form, "ListBox1", 7); // "10 sec"
    // Let part of the period pass on the real clock the timer counts on.
    QTest::qWait(200);
    const int remainingBefore = timer.remainingTime();
    QVERIFY2(remainingBefore <= 9850, qPrintable(QString::number(remainingBefore)));

    clickListRow(form, "ListBox1", 7); // the entry already in force
    QCOMPARE(messageText(form), QStringLiteral("Update timer set to 10sec"));
    QVERIFY(timer.isEnabled());
    const int remainingAfter = timer.remainingTime();
    QVERIFY2(remainingAfter <= remainingBefore,
             qPrintable(QStringLiteral("%1 -> %2").arg(remainingBefore).arg(remainingAfter)));

    clickListRow(form, "ListBox1", 6); // a new entry: a fresh period from the click
    QCOMPARE(timer.interval(), 5000);
    QVERIFY2(timer.remainingTime() > 4900, qPrintable(QString::number(timer.remainingTime())));
}

// Ctrl+click or Ctrl+Space on the chosen entry leaves it chosen: the poll
// keeps the entry's period (or stays stopped for "N/A") and never falls back to
// the 20 s of "nothing selected".
void TestPinMonitor::ctrlKeepsTheChosenInterval_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("byKeyboard"); // Ctrl+Space instead of Ctrl+click
    QTest::addColumn<bool>("polling");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QString>("message");

    const QString disabled = QStringLiteral("Update timer disabled");
    const QString halfSecond = QStringLiteral("Update timer set to 500ms");
    QTest::newRow("ctrl+click on N/A") << 0 << false << false << 1000 << disabled;
    QTest::newRow("ctrl+space on N/A") << 0 << true << false << 1000 << disabled;
    QTest::newRow("ctrl+click on 0.5 sec") << 3 << false << true << 500 << halfSecond;
    QTest::newRow("ctrl+space on 0.5 sec") << 3 << true << true << 500 << halfSecond;
}

void TestPinMonitor::ctrlKeepsTheChosenInterval() {
    QFETCH(int, row);
    QFETCH(bool, byKeyboard);
    QFETCH(bool, polling);
    QFETCH(int, intervalMs);
    QFETCH(QString, message);

    PinRig pins(bytes({0x1F}));
    TForm1& form = *pins.rig.form;
    connectWindow(pins.rig);
    auto* list = control<app::ClickListBox>(form, "ListBox1");
    auto* timer = form.findChild<app::PollTimer*>(QStringLiteral("Timer1"));
    auto* panel = control<QLabel>(form, "MessagePanel");

    clickListRow(form, "ListBox1", row);
    panel->clear();
    ctrlToggleListRow(form, "ListBox1", row, byKeyboard);

    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->row(list->selectedItems().first()), row);
    QCOMPARE(timer->isEnabled(), polling);
    QCOMPARE(timer->interval(), intervalMs);
    // A click runs the handler again; a key that changes nothing runs nothing.
    QCOMPARE(panel->text(), byKeyboard ? QString() : message);
    if (!polling) // a running poll may tick meanwhile; a stopped one sends nothing
        QVERIFY(pins.rig.line->sent().empty());
}

void TestPinMonitor::boxesFromAnswers_data() {
    QTest::addColumn<std::string>("answer");
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<bool>("kept"); // in the history: only an answer in a form the device gives

    // Firmware before 7.1 answers 010 and the levels; 7.1 and later the levels
    // alone (bits 5 to 7 clear). Any other top bits are no answer to 0x5F.
    const QStringList all{"Pin6", "Pin7", "Pin8", "Pin9", "Pin10"};
    QTest::newRow("0x1F: all five, as 7.1 answers") << bytes({0x1F}) << all << true;
    QTest::newRow("0xE0: none, bits 5 to 7 ignored") << bytes({0xE0}) << QStringList{} << false;
    QTest::newRow("0xFF: all five, in no form the device gives") << bytes({0xFF}) << all << false;
    QTest::newRow("0x01: CS, White") << bytes({0x01}) << QStringList{"Pin9"} << true;
    QTest::newRow("0x02: MISO, Black") << bytes({0x02}) << QStringList{"Pin10"} << true;
    QTest::newRow("0x04: CLK, Purple") << bytes({0x04}) << QStringList{"Pin7"} << true;
    QTest::newRow("0x08: MOSI, Gray") << bytes({0x08}) << QStringList{"Pin8"} << true;
    QTest::newRow("0x10: AUX, Blue") << bytes({0x10}) << QStringList{"Pin6"} << true;
    QTest::newRow("0x55: the device's answer to 0x5F with CS, CLK, AUX high")
        << bytes({0x55}) << QStringList{"Pin6", "Pin7", "Pin9"} << true;
    QTest::newRow("0x40: the device's answer with all five low")
        << bytes({0x40}) << QStringList{} << true;
    QTest::newRow("silence: all cleared") << std::string() << QStringList{} << false;
}

void TestPinMonitor::boxesFromAnswers() {
    QFETCH(std::string, answer);
    QFETCH(QStringList, ticked);
    QFETCH(bool, kept);

    PinRig pins(answer);
    TForm1& form = *pins.rig.form;
    connectWindow(pins.rig);
    messagePanel(form).setText(QStringLiteral("before"));

    for (const bool before : {false, true}) {
        setAllPinBoxes(form, before);
        const auto start = pins.rig.clock.now();
        click(form, "Button1");

        QCOMPARE(pins.rig.line->sentBytes(), bytes({0x5F}));
        for (const char* name : {"Pin6", "Pin7", "Pin8", "Pin9", "Pin10"})
            QVERIFY2(control<QCheckBox>(form, name)->isChecked() ==
                         ticked.contains(QString::fromLatin1(name)),
                     name);
        // The other five boxes are never the program's business.
        for (const char* name : {"Pin1", "Pin2", "Pin3", "Pin4", "Pin5"})
            QCOMPARE(control<QCheckBox>(form, name)->isChecked(), before);
        QCOMPARE(messageText(form), QStringLiteral("before"));
        // A silent device holds the window for the 100 ms the answer may take.
        QCOMPARE(pins.rig.clock.now() - start,
                 answer.empty() ? Clock::duration(100ms) : Clock::duration(1ms));
        pins.rig.line->clearRecord();
    }
    // The history keeps an answer of the device's form, never a byte that
    // timed out or came garbled.
    const auto& ring = form.readings();
    if (!kept) {
        QVERIFY(ring.empty());
        return;
    }
    QCOMPARE(ring.size(), std::size_t(2));
    for (std::size_t i = 0; i < ring.size(); ++i)
        QCOMPARE(ring[i],
                 (device::RingEntry{ring[i].sinceFirst, static_cast<std::uint8_t>(answer.front()),
                                    device::ReadingKind::Pins, false}));
}

void TestPinMonitor::pollFollowsThePins() {
    PinRig pins(bytes({0x03}));
    TForm1& form = *pins.rig.form;
    connectWindow(pins.rig);

    clickListRow(form, "ListBox1", 1); // "0.1 sec"
    QTRY_COMPARE(tickedPins(form), 0x03);
    pins.setAnswer(bytes({0x18}));
    QTRY_COMPARE(tickedPins(form), 0x18);

    clickListRow(form, "ListBox1", 0); // "N/A"
    const int readings = pins.pinReadings();
    // Stopped, the poll has no tick left to come (tst_poll_timer shows a
    // stopped timer ticks no more); whatever was queued has run now.
    QVERIFY(!timer1(form).isEnabled());
    QCOMPARE(timer1(form).remainingTime(), -1);
    QCoreApplication::processEvents();
    QCOMPARE(pins.pinReadings(), readings);
}

void TestPinMonitor::notConnectedReadsNothingUntilConnected() {
    PinRig pins(bytes({0x05}));
    TForm1& form = *pins.rig.form;
    setAllPinBoxes(form, true);

    clickListRow(form, "ListBox1", 1); // "0.1 sec", with no link
    QCOMPARE(messageText(form), QStringLiteral("Update timer set to 100ms"));
    QVERIFY(timer1(form).isEnabled());
    click(form, "Button1");
    for (int tick = 0; tick < 3; ++tick)
        emit timer1(form).timeout(); // the running poll's ticks, without the wait
    QVERIFY(pins.rig.line->sent().empty());
    QCOMPARE(tickedPins(form), 0x1F);
    QCOMPARE(messageText(form), QStringLiteral("Update timer set to 100ms"));

    // Once the link is up the running poll reads the pins with no further click.
    click(form, "ButtonConnect");
    QVERIFY(pins.rig.connected());
    QTRY_COMPARE(tickedPins(form), 0x05);
}

QTEST_MAIN(TestPinMonitor)
#include "tst_pin_monitor.moc"
