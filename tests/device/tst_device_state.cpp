// What the device is believed to hold: the transitions that decide what
// resets what, and what each exchange leaves there, against the emulated
// device's model so that every mode answers as the device does.

#include "device/board_test.h"
#include "device/device_state.h"
#include "device/frequency_count.h"
#include "sim/bus_pirate_model.h"
#include "tests/support/device_rig.h"

#include <QTest>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvane::device::BusPirate;
using quorvane::device::DeviceFacts;
using quorvane::device::DeviceMode;
using quorvane::device::DeviceState;
using quorvane::device::Outcome;
using quorvane::device::PinState;
using quorvane::testing::bytes;
using quorvane::testing::DeviceRig;
using Pin = quorvane::device::protocol::Pin;

namespace {

using Transition = std::function<void(DeviceState&)>;
using Exchange = std::function<Outcome(BusPirate&)>;

// CS driven high, MOSI low, the pull-ups and supplies on, the PWM on AUX.
PinState drivenPins() {
    // Built from a default PinState, where AUX, MISO and CLK stay inputs. With CS as bit 0x01,
    // MISO 0x02, CLK 0x04, MOSI 0x08 and AUX 0x10, the input mask is 0x16 and the level mask 0x01;
    // the expectations in transitions_data() are worked out from these two numbers.
    PinState pins;
    pins.driveOutput(Pin::Cs, true);
    pins.driveOutput(Pin::Mosi, false);
    pins.pullUps = true;
    pins.power = true;
    pins.pwmOnAux = true;
    return pins;
}

// What is left of drivenPins() when the device changes modes but its PWM keeps running: no pin
// driven, no supplies, no pull-ups.
PinState pwmOnly() {
    PinState pins;
    pins.pwmOnAux = true;
    return pins;
}

// Takes the pins by value, so a row can edit a shared start such as `d` without altering it for
// the rows after it.
PinState with(PinState pins, const std::function<void(PinState&)>& edit) {
    edit(pins);
    return pins;
}

// The emulated device's model at the far end of the scripted line.
struct ModelRig {
    explicit ModelRig(quorvane::sim::StartState start = quorvane::sim::StartState::Bitbang)
        : model(start) {
        // Set before connect(), so that the model is already there to answer whatever connecting
        // sends. The lambda keeps `this`, so a ModelRig must stay where it was built: a copied or
        // moved one would leave the line answering through the old object.
        rig.line.setResponder([this](std::uint8_t byte, quorvane::testing::ScriptedLine& line) {
            if (silent)
                return;
            // Answers leave one after another, as on the emulator's line: one
            // made while an earlier one is due (the echo loop's 0x01 during the
            // board test) goes after it.
            for (const quorvane::sim::Output& out : model.feed(byte)) {
                // An answer takes at least 1 ms and is never due before the one ahead of it. If
                // one is due at 11 ms and the next, made at 2 ms without delay, would be due at 3
                // ms, the later one is put at 11 ms too.
                const auto due = std::max(line.now() + out.delay + 1ms, lastDue);
                line.arrive(out.bytes, due - line.now());
                lastDue = due;
            }
        });
        rig.connect();
    }

    DeviceRig rig;
    quorvane::sim::BusPirateModel model;
    // While set, the bytes sent do not reach the model at all, so the emulated device neither
    // answers nor changes its own pins or mode.
    bool silent = false;
    // Kept across bytes and not only within one feed(), since an answer to an earlier byte may
    // still be on its way when the next byte comes.
    quorvane::Clock::time_point lastDue{};
};

} // namespace

// Qt needs these declarations to carry the types through addColumn() and QFETCH, and they must
// stand outside any namespace. Transition and Exchange have different signatures, so they count as
// two distinct types here.
Q_DECLARE_METATYPE(Transition)
Q_DECLARE_METATYPE(Exchange)
Q_DECLARE_METATYPE(DeviceMode)
Q_DECLARE_METATYPE(PinState)

class DeviceStateTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row,
    // so the two names must change together.
    void transitions_data();
    void transitions();
    void observersHearChangesOnly();
    void exchanges_data();
    void exchanges();
    void anUnansweredPinRequestChangesNoPin();
    void longExchangesSettleTheState();
};

void DeviceStateTest::transitions_data() {
    // Each row starts from drivenPins() at 1000000 baud, set in transitions(); a row chooses only
    // the mode before. The values streamed into a row must follow the order and the types of these
    // columns.
    QTest::addColumn<DeviceMode>("modeBefore");
    QTest::addColumn<Transition>("transition");
    QTest::addColumn<DeviceMode>("mode");
    QTest::addColumn<PinState>("pins");
    QTest::addColumn<int>("baud");

    const auto B = DeviceMode::Bitbang;
    const PinState d = drivenPins();
    QTest::newRow("from the text terminal every pin is reset, the PWM off")
        << B << Transition([](DeviceState& s) { s.enteredBitbang(DeviceMode::TextTerminal); }) << B
        << PinState{} << 1000000;
    // Here the PWM survives, where the row above loses it: only the mode the device came from
    // differs, which is why enteredBitbang() is told that mode.
    QTest::newRow("from raw-wire mode the pins are reset, the PWM runs on")
        << DeviceMode::RawWire
        << Transition([](DeviceState& s) { s.enteredBitbang(DeviceMode::RawWire); }) << B
        << pwmOnly() << 1000000;
    QTest::newRow("0x00 in bitbang mode changes nothing")
        << B << Transition([](DeviceState& s) { s.enteredBitbang(DeviceMode::Bitbang); }) << B << d
        << 1000000;
    QTest::newRow("from a mode not known the pins are as last known")
        << DeviceMode::Unknown
        << Transition([](DeviceState& s) { s.enteredBitbang(DeviceMode::Unknown); }) << B << d
        << 1000000;
    QTest::newRow("a protocol mode resets the pins, the PWM runs on")
        << B << Transition([](DeviceState& s) { s.enteredMode(DeviceMode::Spi); })
        << DeviceMode::Spi << pwmOnly() << 1000000;
    // Only the supplies change; the pull-ups and the pin directions stay as they were.
    QTest::newRow("raw-wire supplies off")
        << DeviceMode::RawWire << Transition([](DeviceState& s) { s.rawWireSupplies(false); })
        << DeviceMode::RawWire << with(d, [](PinState& p) { p.power = false; }) << 1000000;
    QTest::newRow("a reset: the text terminal, everything off, the line at 115200")
        << B << Transition([](DeviceState& s) { s.wasReset(); }) << DeviceMode::TextTerminal
        << PinState{} << 115200;
    // With `true` the device is taken never to have left bitbang mode, so neither the pins nor the
    // line speed may be reset, although the mode was unknown before.
    QTest::newRow("a reset answered by a device that stays in bitbang mode")
        << DeviceMode::Unknown << Transition([](DeviceState& s) { s.wasReset(true); }) << B << d
        << 1000000;
    // 0x8F has the supply bit 0x40 and the pull-up bit 0x20 clear, so both go off. Its level bits
    // are 0x0F, but just CS and MOSI are outputs, which leaves 0x01 | 0x08 = 0x09; CLK and MISO
    // are inputs and record no level.
    QTest::newRow("a level byte: outputs take their levels, inputs none")
        << B << Transition([](DeviceState& s) { s.pinByteAcknowledged(0x8F, 0x0F); }) << B
        << with(d,
                [](PinState& p) {
                    p.power = false;
                    p.pullUps = false;
                    p.levels = 0x09;
                })
        << 1000000;
    // 0x54 is 0x40 with the input mask 0x14, so MISO (0x02) turns from input to output. The answer
    // 0x06 reads MISO and CLK high: MISO takes its level from it, while CLK is still an input and
    // takes none. With CS this gives 0x03.
    QTest::newRow("a direction byte: new outputs drive what they read")
        << B << Transition([](DeviceState& s) { s.pinByteAcknowledged(0x54, 0x06); }) << B
        << with(d,
                [](PinState& p) {
                    p.inputs = 0x14;
                    p.levels = 0x03; // CS kept high, MISO made an output reading high
                })
        << 1000000;
    // 0x46 carries the input mask 0x06, with the AUX bit 0x10 clear. While the PWM runs the state
    // does not follow that bit and keeps the mask at 0x16.
    QTest::newRow("AUX sent as an output for the PWM stays an input")
        << B << Transition([](DeviceState& s) { s.pinByteAcknowledged(0x46, 0x1F); }) << B << d
        << 1000000;
    QTest::newRow("a count makes AUX an input and stops the PWM")
        << B << Transition([](DeviceState& s) { s.auxTakenByCount(); }) << B
        << with(d, [](PinState& p) { p.pwmOnAux = false; }) << 1000000;
    QTest::newRow("the board test leaves everything off in bitbang mode")
        << DeviceMode::SelfTestLoop << Transition([](DeviceState& s) { s.boardTestRan(); }) << B
        << PinState{} << 1000000;
    // Compare with the next row: a missing answer puts only the mode in doubt, while a link that
    // is down also drops the pins and puts the line speed back to 115200.
    QTest::newRow("an answer missing: the mode unknown, the pins as last known")
        << B << Transition([](DeviceState& s) { s.lost(); }) << DeviceMode::Unknown << d << 1000000;
    QTest::newRow("the link down: nothing known")
        << B << Transition([](DeviceState& s) { s.forget(); }) << DeviceMode::Unknown << PinState{}
        << 115200;
}

void DeviceStateTest::transitions() {
    QFETCH(DeviceMode, modeBefore);
    QFETCH(Transition, transition);
    QFETCH(DeviceMode, mode);
    QFETCH(PinState, pins);
    QFETCH(int, baud);
    DeviceState state;
    DeviceFacts before;
    before.mode = modeBefore;
    before.pins = drivenPins();
    before.lineBaud = 1000000;
    // restore() puts the whole starting state in place at once, so that the transition under test
    // is the single step whose effect is compared.
    state.restore(before);
    transition(state);
    QCOMPARE(state.mode(), mode);
    QVERIFY(state.pins() == pins);
    QCOMPARE(int(state.facts().lineBaud), baud);
}

void DeviceStateTest::observersHearChangesOnly() {
    DeviceState state;
    std::vector<DeviceMode> heard;
    const int id = state.observe([&](const DeviceFacts& facts) { heard.push_back(facts.mode); });
    state.enteredBitbang(DeviceMode::TextTerminal);
    state.enteredBitbang(DeviceMode::Bitbang); // no change: not told
    state.lost();
    state.unobserve(id);
    // Comes after unobserve(), so whatever it changes must not add a third entry to `heard`.
    state.forget();
    QCOMPARE(heard, (std::vector<DeviceMode>{DeviceMode::Bitbang, DeviceMode::Unknown}));
}

void DeviceStateTest::exchanges_data() {
    QTest::addColumn<DeviceMode>("modeBefore");
    QTest::addColumn<Exchange>("exchange");
    // Only the start of what was sent is compared, so a row may leave out bytes that follow, such
    // as the five PWM settings after 0x12.
    QTest::addColumn<std::string>("sentPrefix");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<DeviceMode>("mode");
    QTest::addColumn<PinState>("pins");

    const auto B = DeviceMode::Bitbang;
    const auto R = DeviceMode::RawWire;
    PinState suppliesOn;
    suppliesOn.power = true;
    // 0x05 enters raw-wire mode and the next byte sets its supplies: 0x4B turns them on. Power
    // OFF, in the next row, goes the same way with 0x40 and then needs 0x00 to come back to
    // bitbang mode.
    QTest::newRow("Power ON: raw-wire mode, its supplies on")
        << B << Exchange([](BusPirate& bp) { return bp.rawWirePowerOn(); }) << bytes({0x05, 0x4B})
        << true << R << suppliesOn;
    QTest::newRow("Power OFF: back in bitbang mode, everything off")
        << B << Exchange([](BusPirate& bp) { return bp.rawWirePowerOff(); })
        << bytes({0x05, 0x40, 0x00}) << true << B << PinState{};
    // Raw-wire mode answers 0x5F with 0x01: no pin levels, and nothing
    // re-entered, so that the window's monitor shows what came.
    QTest::newRow("a read in raw-wire mode is no levels")
        << R << Exchange([](BusPirate& bp) { return bp.readPins().outcome; }) << bytes({0x5F})
        << false << R << PinState{};
    // 0x00 has to go first because 0xC0 is a pin command in bitbang mode only. 0xC0 is 0x80 with
    // the supply bit 0x40, hence the supplies on and nothing else.
    QTest::newRow("a pin command re-enters bitbang mode first")
        << R << Exchange([](BusPirate& bp) { return bp.setLevels(0xC0).outcome; })
        << bytes({0x00, 0xC0}) << true << B << suppliesOn;
    // The levels go out before the directions: 0x81 is 0x80 with CS high, and 0x5E is 0x40 with
    // the input mask 0x1E, in which CS alone is an output.
    QTest::newRow("the whole pins re-enter bitbang mode first") << R << Exchange([](BusPirate& bp) {
        return bp.applyPins(PinState{0x1E, 0x01, false, false, false}).outcome;
    }) << bytes({0x00, 0x81, 0x5E}) << true << B << PinState{0x1E, 0x01, false, false, false};
    QTest::newRow("the PWM on") << B << Exchange([](BusPirate& bp) {
        return bp.pwmSetup({0, 0x40, 0, 0x7F, 0x3E});
    }) << bytes({0x00, 0x12}) << true
                                << B << pwmOnly();
    QTest::newRow("a reset to the text terminal")
        << B << Exchange([](BusPirate& bp) { return bp.resetToTerminal(); }) << bytes({0x0F})
        << true << DeviceMode::TextTerminal << PinState{};
}

void DeviceStateTest::exchanges() {
    QFETCH(DeviceMode, modeBefore);
    QFETCH(Exchange, exchange);
    QFETCH(std::string, sentPrefix);
    QFETCH(bool, answered);
    QFETCH(DeviceMode, mode);
    QFETCH(PinState, pins);
    ModelRig mr;
    // The byte goes straight to the model and its answer is dropped, so neither shows on the line
    // and the sent record still begins with the exchange's own bytes. Any other modeBefore than
    // raw-wire leaves the rig in bitbang mode.
    if (modeBefore == DeviceMode::RawWire) { // the device and its state in raw-wire mode
        static_cast<void>(mr.model.feed(0x05));
        mr.rig.bp.state().enteredMode(DeviceMode::RawWire);
    }
    const Outcome outcome = exchange(mr.rig.bp);
    QCOMPARE(outcome.answered(), answered);
    QCOMPARE(mr.rig.line.sentBytes().substr(0, sentPrefix.size()), sentPrefix);
    QCOMPARE(mr.rig.bp.state().mode(), mode);
    QVERIFY(mr.rig.bp.state().pins() == pins);
}

void DeviceStateTest::anUnansweredPinRequestChangesNoPin() {
    ModelRig mr;
    mr.silent = true;
    const auto reading = mr.rig.bp.applyPins(PinState{0x1E, 0x01, false, false, false});
    QCOMPARE(reading.outcome.reply, Outcome::Reply::Missing);
    // The missing answer makes the mode unknown, and the requested CS output is not recorded,
    // since pins change only on an acknowledgement.
    QCOMPARE(mr.rig.bp.state().mode(), DeviceMode::Unknown);
    QVERIFY(mr.rig.bp.state().pins().isReset());
    // Answering again at its first 0x00, the device is taken to hold what it
    // last acknowledged: CS an input.
    mr.silent = false;
    QVERIFY(mr.rig.bp.ensureBitbang());
    QVERIFY(mr.rig.bp.state().pins().isReset());
}

void DeviceStateTest::longExchangesSettleTheState() {
    // A count while the PWM runs clears it first, and leaves AUX an input.
    quorvane::sim::BitbangWorld world;
    // The world must be given to the model before the count begins; its 1000 Hz is the figure the
    // count has to return below.
    world.firmware = quorvane::sim::Firmware::V6_1;
    world.frequency = 1000;
    ModelRig mr;
    mr.model.setBitbangWorld(world);
    // AUX is made an output first, so that the count has something to undo: the reset pins checked
    // at the end would otherwise prove nothing about AUX.
    QVERIFY(mr.rig.bp.applyPins(with({}, [](PinState& p) { p.driveOutput(Pin::Aux, true); }))
                .outcome.answered());
    QVERIFY(mr.rig.bp.pwmSetup({0, 0x1F, 0x40, 0x3E, 0x7F}).answered());
    mr.rig.line.clearRecord();
    quorvane::device::FrequencyCount count;
    QVERIFY(mr.rig.bp.begin(count).answered());
    QVERIFY(mr.rig.bp.clearedPwmFirst());
    // The whole record is compared here, not a prefix: 0x13 clears the PWM and 0x16 starts the
    // count, each after its own 0x00.
    QCOMPARE(mr.rig.line.sentBytes(), bytes({0x00, 0x13, 0x00, 0x16}));
    while (mr.rig.bp.busy())
        static_cast<void>(mr.rig.bp.pump(50ms));
    QCOMPARE(count.hertz(), std::optional<std::uint32_t>{1000});
    QVERIFY(mr.rig.bp.state().pins().isReset());
    // Asks the model itself, so that the believed state and the emulated device are shown to
    // agree.
    QVERIFY(!mr.model.state().auxIsOutput());

    // A board test after Power ON runs in bitbang mode: it is re-entered.
    QVERIFY(mr.rig.bp.rawWirePowerOn().answered());
    mr.rig.line.clearRecord();
    quorvane::device::BoardTest test(quorvane::device::BoardTest::Length::Short);
    QVERIFY(mr.rig.bp.begin(test).answered());
    // 0x00 leaves raw-wire mode before 0x10 starts the short test.
    QCOMPARE(mr.rig.line.sentBytes().substr(0, 2), bytes({0x00, 0x10}));
    while (mr.rig.bp.busy())
        static_cast<void>(mr.rig.bp.pump(50ms));
    // Zero and no value are different answers here: an empty optional would fail the comparison,
    // so the test must have come to a result.
    QCOMPARE(test.failedChecks(), std::optional<int>{0});
    QCOMPARE(mr.rig.bp.state().mode(), DeviceMode::Bitbang);
    // Covers the supplies as well, which Power ON had switched on before the test.
    QVERIFY(mr.rig.bp.state().pins().isReset());
}

QTEST_GUILESS_MAIN(DeviceStateTest)
#include "tst_device_state.moc"
