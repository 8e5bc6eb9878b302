// The emulated device's bitbang world: pins driven against a circuit, the
// board's self-test with its echo loop, the frequency counter, and the
// firmware differences in identification text, counter and pin answers.

#include "sim/bus_pirate_model.h"
#include "sim/sim_command_line.h"
#include "tests/support/byte_values.h"

#include <QTest>

using namespace quorvane::sim;
using namespace std::chrono_literals;

using quorvane::testing::bytes;

namespace {

// What the model sent back for a whole input. The bytes of all outputs are joined, but only the
// final output's delay is kept; it stays zero when nothing was answered.
struct Reply {
    std::string bytes;
    std::chrono::milliseconds lastDelay{0};
};

Reply feedAll(BusPirateModel& model, const std::string& input) {
    Reply reply;
    // The model takes one byte at a time and may answer it with no output, one or several.
    for (const char c : input)
        for (const Output& output : model.feed(static_cast<std::uint8_t>(c))) {
            reply.bytes += output.bytes;
            // Overwritten by each output, so a test that wants the delay of one command must feed
            // that command last. The cast drops fractions of a millisecond.
            reply.lastDelay = std::chrono::duration_cast<std::chrono::milliseconds>(output.delay);
        }
    return reply;
}

// Sets the firmware alone; every other field keeps its default.
BitbangWorld world(Firmware firmware) {
    BitbangWorld w;
    w.firmware = firmware;
    return w;
}

} // namespace

Q_DECLARE_METATYPE(BitbangWorld)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::chrono::milliseconds)

class SimBitbangTest : public QObject {
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void boardTestLeavesEverythingOff();
    void countingStopsThePwm();
    void theLatchesDecideWhatANewOutputDrives_data();
    void theLatchesDecideWhatANewOutputDrives();
    void resetKeepsTheCircuitAndNamesTheFirmware_data();
    void resetKeepsTheCircuitAndNamesTheFirmware();
    void aResetThatStaysInBitbangMode();
    void fewerZerosLeaveTheTerminal();
    void commandLine_data();
    void commandLine();
};

void SimBitbangTest::replies_data() {
    QTest::addColumn<BitbangWorld>("world");
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<std::chrono::milliseconds>("lastDelay");

    // Rows with a braced world give its fields in order: firmware, pins the circuit drives, their
    // levels, short and long self-test failures, frequency. In the pin masks 0x01 is CS, 0x04 CLK,
    // 0x08 MOSI and 0x10 AUX.
    BitbangWorld csHeldLow = world(Firmware::V5_10);
    csHeldLow.circuitDriven = 0x01;
    // A clear direction bit makes an output, so 0x5E turns CS alone into one. The answer carries
    // the command's upper bits and the levels read back: 0x40 while CS is low, then 0x81 once it
    // is high.
    QTest::newRow("CS an output high, nothing else on it")
        << world(Firmware::V5_10) << bytes({0x5E, 0x81}) << bytes({0x40, 0x81}) << 0ms;
    // The circuit wins over the device's own output: 0x81 asks for CS high, yet the answer 0x80
    // shows it low.
    QTest::newRow("CS an output high, the circuit holds it low")
        << csHeldLow << bytes({0x5E, 0x81}) << bytes({0x40, 0x80}) << 0ms;
    QTest::newRow("an input reads the circuit")
        << BitbangWorld{Firmware::V5_10, 0x10, 0x10, 0, 0, 0} << bytes({0x5F}) << bytes({0x50})
        << 0ms;
    // 0x7E acts on the pins as 0x5E does, but the answer keeps bit 5: 0x60 instead of 0x40. 0x7F
    // makes CS an input again, and with nothing driving it CS reads low.
    QTest::newRow("0x60 to 0x7F set the directions too: bit 5 is ignored")
        << world(Firmware::V5_10) << bytes({0x7E, 0x81, 0x7F}) << bytes({0x60, 0x81, 0x60}) << 0ms;
    // The same kind of commands as above, answered without the command's upper bits. 0xC1 also
    // switches the supplies on, which doesn't show in the answer.
    QTest::newRow("7.1: the levels alone")
        << world(Firmware::V7_1) << bytes({0x5E, 0xC1, 0x5F}) << bytes({0x00, 0x01, 0x00}) << 0ms;
    // Inside the loop 0x41 comes back as itself because the test counted no failures. The final
    // 0x00 shows that 0xFF led back to bitbang mode; it is also the last output, so the
    // self-test's own delay doesn't appear here.
    QTest::newRow("short self-test, a pass, the loop echoes, 0xFF leaves")
        << world(Firmware::V5_10) << bytes({0x10, 0x41, 0xFF, 0x00})
        << bytes({0x00, 0x41, 0x01}) + "BBIO1" << 0ms;
    QTest::newRow("long self-test, six failures")
        << BitbangWorld{Firmware::V6_1, 0, 0, 0, 6, 0} << bytes({0x11}) << bytes({0x06}) << 300ms;
    // 0x05 comes back as 0x05 + 2 = 0x07. The long test's count of 6 is set as well, to show that
    // it plays no part after 0x10.
    QTest::newRow("the loop adds the short test's own count")
        << BitbangWorld{Firmware::V6_1, 0, 0, 2, 6, 0} << bytes({0x10, 0x05}) << bytes({0x02, 0x07})
        << 0ms;
    // 0x80 would set levels outside the loop; here it is only a number, answered as 0x80 plus the
    // one failure.
    QTest::newRow("the loop answers a pin command as an echo")
        << BitbangWorld{Firmware::V6_1, 0, 0, 1, 0, 0} << bytes({0x10, 0x80}) << bytes({0x01, 0x81})
        << 0ms;
    // A second through the 1:256 prescaler; under 256 prescaled edges (below
    // 65,536 Hz) a second one without it, exact to 1 Hz.
    QTest::newRow("1 kHz, counted twice: exact, after two seconds")
        << BitbangWorld{Firmware::V6_1, 0, 0, 0, 0, 1000} << bytes({0x16})
        << bytes({0, 0, 0x03, 0xE8}) << 2000ms;
    // 65,535 / 256 gives 255 whole prescaled edges, one short of the limit, so the second count
    // follows. The answer is four bytes, highest first.
    QTest::newRow("65,535 Hz, the last exact count")
        << BitbangWorld{Firmware::V7_1, 0, 0, 0, 0, 65535} << bytes({0x16})
        << bytes({0, 0, 0xFF, 0xFF}) << 2000ms;
    // Exactly 256 prescaled edges are enough: 256 * 256 = 65,536 = 0x00010000, and no second count
    // is made.
    QTest::newRow("65,536 Hz, prescaled, after one second")
        << BitbangWorld{Firmware::V7_1, 0, 0, 0, 0, 65536} << bytes({0x16})
        << bytes({0, 0x01, 0, 0}) << 1000ms;
    // 100,000 / 256 gives 390 whole edges, and 390 * 256 = 99,840 = 0x00018600. The remaining 160
    // Hz are lost.
    QTest::newRow("100 kHz, in steps of 256 Hz")
        << BitbangWorld{Firmware::V6_1, 0, 0, 0, 0, 100'000} << bytes({0x16})
        << bytes({0, 0x01, 0x86, 0x00}) << 1000ms;
    // Zero edges are under 256 too, so silence also costs the second count.
    QTest::newRow("no signal") << world(Firmware::V6_1) << bytes({0x16}) << bytes({0, 0, 0, 0})
                               << 2000ms;
    // The command gets a single 0x00 in place of four count bytes, even with a signal present. The
    // 0x00 sent after it is answered as usual, so the model isn't waiting for anything more.
    QTest::newRow("5.10 has no counter") << BitbangWorld{Firmware::V5_10, 0, 0, 0, 0, 1000}
                                         << bytes({0x16, 0x00}) << bytes({0x00}) + "BBIO1" << 0ms;
}

void SimBitbangTest::replies() {
    QFETCH(BitbangWorld, world);
    QFETCH(std::string, input);
    QFETCH(std::string, reply);
    QFETCH(std::chrono::milliseconds, lastDelay);

    // Starting in bitbang mode spares each row the zeros that lead out of the terminal.
    BusPirateModel model(StartState::Bitbang);
    model.setBitbangWorld(world);
    const Reply got = feedAll(model, input);
    QCOMPARE(got.bytes, reply);
    QCOMPARE(got.lastDelay, lastDelay);
}

void SimBitbangTest::boardTestLeavesEverythingOff() {
    BusPirateModel model(StartState::Bitbang);
    model.setBitbangWorld(world(Firmware::V6_1));
    // 0x40 makes all pins outputs, 0xFF sets them high with supplies and pull-ups on, and 0x12
    // with its five parameter bytes starts the PWM.
    feedAll(model, bytes({0x40, 0xFF, 0x12, 0, 0, 1, 0, 2}));
    // Without this the later checks for power and PWM being off would pass even if the set-up had
    // done nothing.
    QVERIFY(model.state().power && model.state().pwmOn);
    // The short test's default time, against 300 ms for the long one in the table above.
    QCOMPARE(feedAll(model, bytes({0x10})).lastDelay, 200ms);
    QVERIFY(model.state().inTestLoop);
    QCOMPARE(feedAll(model, bytes({0xFF})).bytes, bytes({0x01}));
    // Taken after the byte that leaves the loop, so the checks below describe the state back in
    // bitbang mode.
    const DeviceState& after = model.state();
    QVERIFY(!after.inTestLoop);
    QVERIFY(!after.power);
    QVERIFY(!after.pullUps);
    QVERIFY(!after.pwmOn);
    // All five direction bits set: every pin is an input, though 0x40 had made them outputs before
    // the test.
    QCOMPARE(int{after.pinDirections}, 0x1F);
    QCOMPARE(after.mode, DeviceMode::Bitbang);
}

void SimBitbangTest::countingStopsThePwm() {
    BusPirateModel model(StartState::Bitbang);
    model.setBitbangWorld(world(Firmware::V6_1));
    feedAll(model, bytes({0x12, 0, 0, 1, 0, 2}));
    QVERIFY(model.state().pwmOn);
    feedAll(model, bytes({0x16}));
    QVERIFY(!model.state().pwmOn);
    QVERIFY(!model.state().auxIsOutput()); // the counter's input now

    // Counted while the PWM held AUX: nothing reaches the counter.
    BusPirateModel held(StartState::Bitbang);
    BitbangWorld signal = world(Firmware::V6_1);
    signal.frequency = 1000;
    held.setBitbangWorld(signal);
    // The baseline for the next two lines: 0x4F has made AUX a plain output, and the counter still
    // sees the full 1000 (0x03E8). A zero further down is therefore due to the PWM alone.
    QCOMPARE(feedAll(held, bytes({0x4F, 0x16})).bytes, bytes({0x40, 0, 0, 0x03, 0xE8}));
    QCOMPARE(feedAll(held, bytes({0x12, 0, 0, 1, 0, 2})).bytes, bytes({0x01}));
    QCOMPARE(feedAll(held, bytes({0x16})).bytes, bytes({0, 0, 0, 0}));

    // No world is set, so this model runs the default firmware. 0x16 follows the five PWM
    // parameters directly and must leave the PWM running.
    BusPirateModel old(StartState::Bitbang); // no counter: nothing stops
    feedAll(old, bytes({0x12, 0, 0, 1, 0, 2, 0x16}));
    QVERIFY(old.state().pwmOn);
}

// Each row sends level (0x80 and up) and direction (0x40 to 0x5F) commands in some order. The
// trace gets an entry only when the levels change, so an empty one means that the pins never
// moved.
void SimBitbangTest::theLatchesDecideWhatANewOutputDrives_data() {
    QTest::addColumn<int>("reads"); // the levels the pins read as inputs
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<std::string>("trace"); // the levels after each change
    QTest::addColumn<int>("driven");        // the outputs' levels at the end
    // CS reads high (a pull-up on the circuit) and is asked high.
    QTest::newRow("CS: directions first drive the old latch low for a round trip")
        << 0x01 << bytes({0x5E, 0x81}) << bytes({0x00, 0x01}) << 0x01;
    // CS differs from MOSI below: asked high while still an input, it keeps that request, and 0x5E
    // then drives it high with no dip in between.
    QTest::newRow("CS: levels first, its latch written last keeps the level")
        << 0x01 << bytes({0x81, 0x5E}) << std::string() << 0x01;
    QTest::newRow("CS low from high: one step")
        << 0x01 << bytes({0x80, 0x5E}) << bytes({0x00}) << 0x00;
    // MOSI reads low, asked high: its latch takes what it read.
    QTest::newRow("MOSI: levels then directions drive what it read")
        << 0x00 << bytes({0x88, 0x57}) << std::string() << 0x00;
    // Once MOSI is an output, the repeated 0x88 reaches the pin. Levels, directions, levels is
    // thus an order that gets it high without an intermediate step.
    QTest::newRow("MOSI: the levels again make it high, in one step")
        << 0x00 << bytes({0x88, 0x57, 0x88}) << bytes({0x08}) << 0x08;
    // AUX and MOSI read high with the pull-ups: made outputs they drive high.
    QTest::newRow("0xE0 then 0x40 leave the pins driving what they read")
        << 0x1E << bytes({0xE0, 0x40}) << std::string() << 0x1E;
}

void SimBitbangTest::theLatchesDecideWhatANewOutputDrives() {
    QFETCH(int, reads);
    QFETCH(std::string, sent);
    QFETCH(std::string, trace);
    QFETCH(int, driven);
    BusPirateModel model(StartState::Bitbang);
    model.setInputLevels(static_cast<std::uint8_t>(reads));
    // Setting the input levels may itself leave entries, and the expected traces cover only what
    // `sent` causes.
    model.clearLevelTrace();
    feedAll(model, sent);
    const std::vector<std::uint8_t>& seen = model.levelTrace();
    QCOMPARE(std::string(seen.begin(), seen.end()), trace);
    // A set direction bit means input, so the complement gives the outputs: directions 0x17 leave
    // 0x08, MOSI. The mask removes the higher bits that the complement sets.
    const unsigned outputs = ~unsigned{model.state().pinDirections} & pin::All;
    // Inputs are masked out, since a pin the circuit holds high would otherwise count as driven by
    // the device.
    QCOMPARE(int(model.state().pinLevels() & outputs), driven);
}

// Only the start of the text is given. The firmware choice also decides which hardware name is
// announced in the first line.
void SimBitbangTest::resetKeepsTheCircuitAndNamesTheFirmware_data() {
    QTest::addColumn<BitbangWorld>("world");
    QTest::addColumn<std::string>("firstLines");
    QTest::newRow("5.10") << world(Firmware::V5_10)
                          << std::string("Bus Pirate v3.5\r\nFirmware v5.10 (r559)");
    QTest::newRow("6.1") << world(Firmware::V6_1)
                         << std::string("Bus Pirate v3.b\r\nFirmware v6.1 r1676");
    QTest::newRow("7.1") << world(Firmware::V7_1)
                         << std::string("Bus Pirate v4\r\nCommunity Firmware v7.1 ");
}

void SimBitbangTest::resetKeepsTheCircuitAndNamesTheFirmware() {
    QFETCH(BitbangWorld, world);
    QFETCH(std::string, firstLines);
    // Added to every row's world: the circuit holds CLK high, which the last check looks for after
    // the reset.
    world.circuitDriven = 0x04;
    world.circuitLevels = 0x04;
    BusPirateModel model(StartState::Bitbang);
    model.setBitbangWorld(world);
    const Reply reset = feedAll(model, bytes({0x0F}));
    // The acknowledging 0x01 comes before the text, and the text has to end in the terminal's
    // prompt.
    QVERIFY2(reset.bytes.starts_with(bytes({0x01}) + firstLines), reset.bytes.c_str());
    QVERIFY(reset.bytes.ends_with("HiZ>"));
    // All pins are inputs after the reset, so a level of 0x04 can only come from the circuit.
    QCOMPARE(int{model.state().pinLevels()}, 0x04);
}

void SimBitbangTest::aResetThatStaysInBitbangMode() {
    BitbangWorld stays = world(Firmware::V7_1);
    // With this set, 0x0F is acknowledged but changes nothing: mode, PWM, supplies and directions
    // are checked below to be as they were.
    stays.resetStaysInBitbang = true;
    BusPirateModel model(StartState::Bitbang);
    model.setBitbangWorld(stays);
    feedAll(model, bytes({0x12, 0, 0, 1, 0, 2, 0x5E, 0xC1}));     // PWM, CS driven high, supplies
    QCOMPARE(feedAll(model, bytes({0x0F})).bytes, bytes({0x01})); // no text follows
    const DeviceState& state = model.state();
    QCOMPARE(state.mode, DeviceMode::Bitbang);
    QVERIFY(state.pwmOn);
    QVERIFY(state.power);
    QCOMPARE(int{state.pinDirections}, 0x1E);
    // One zero is answered at once, which confirms from the outside that the model never went back
    // to the terminal.
    QCOMPARE(feedAll(model, bytes({0x00})).bytes, std::string("BBIO1"));
}

void SimBitbangTest::fewerZerosLeaveTheTerminal() {
    BitbangWorld quick;
    quick.entryZeros = 3;
    BusPirateModel model(StartState::TextTerminal);
    model.setBitbangWorld(quick);
    // Two of the three zeros must stay unanswered; the third, fed separately, brings the mode's
    // name. Feeding them apart shows which zero got the answer.
    QCOMPARE(feedAll(model, bytes({0x00, 0x00})).bytes, std::string());
    QCOMPARE(feedAll(model, bytes({0x00})).bytes, std::string("BBIO1"));
    // After a reset the same count again.
    feedAll(model, bytes({0x0F}));
    // The count has to start again from nothing here. If it carried on from before the reset, one
    // of the next two zeros would already be answered.
    QCOMPARE(model.state().mode, DeviceMode::TextTerminal);
    QCOMPARE(feedAll(model, bytes({0x00, 0x00})).bytes, std::string());
    QCOMPARE(feedAll(model, bytes({0x00})).bytes, std::string("BBIO1"));
}

void SimBitbangTest::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<BitbangWorld>("world");

    QTest::newRow("defaults") << QStringList{} << true << BitbangWorld{};
    // Mixes the `--name value` and `--name=value` forms and a hexadecimal number. CS=1,MOSI=0
    // drives both pins, mask 0x01 | 0x08 = 0x09, with only CS high, levels 0x01.
    QTest::newRow("everything") << QStringList{"--firmware",
                                               "7.1",
                                               "--circuit=CS=1,MOSI=0",
                                               "--frequency",
                                               "0x100",
                                               "--selftest-failures",
                                               "2",
                                               "--long-selftest-failures=6",
                                               "--entry-zeros",
                                               "2",
                                               "--reset-stays"}
                                << true
                                << BitbangWorld{Firmware::V7_1, 0x09, 0x01, 2, 6, 256, 2, true};
    // Set by name because the test time isn't among the eight values that the braced worlds list.
    BitbangWorld slowTest;
    slowTest.testTime = std::chrono::milliseconds{1500};
    QTest::newRow("a slow self-test") << QStringList{"--selftest-ms", "1500"} << true << slowTest;
    // In this and the other refused rows the world is a mere placeholder: the test returns before
    // comparing it.
    QTest::newRow("a self-test that takes no time")
        << QStringList{"--selftest-ms", "0"} << false << BitbangWorld{};
    QTest::newRow("an unknown firmware")
        << QStringList{"--firmware", "8"} << false << BitbangWorld{};
    QTest::newRow("a lower-case pin")
        << QStringList{"--circuit", "cs=1"} << false << BitbangWorld{};
    QTest::newRow("a pin without level")
        << QStringList{"--circuit", "CS"} << false << BitbangWorld{};
    QTest::newRow("a level 2") << QStringList{"--circuit", "AUX=2"} << false << BitbangWorld{};
    QTest::newRow("a trailing comma")
        << QStringList{"--circuit", "AUX=1,"} << false << BitbangWorld{};
    // The device answers its failure count in one byte, which ends at 255.
    QTest::newRow("too many failures")
        << QStringList{"--selftest-failures", "256"} << false << BitbangWorld{};
    QTest::newRow("a negative frequency")
        << QStringList{"--frequency", "-1"} << false << BitbangWorld{};
    // One 0x00 answered would pass for a device that was in binary mode already.
    QTest::newRow("one zero to leave the terminal")
        << QStringList{"--entry-zeros", "1"} << false << BitbangWorld{};
    QTest::newRow("more zeros than the device needs")
        << QStringList{"--entry-zeros", "21"} << false << BitbangWorld{};
    QTest::newRow("a reset that stays takes no value")
        << QStringList{"--reset-stays=yes"} << false << BitbangWorld{};
}

void SimBitbangTest::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    QFETCH(BitbangWorld, world);

    std::vector<std::string> args;
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    const SimCommandLineResult result = parseSimCommandLine(args);
    // `valid` has to match in both directions: a bad line that is accepted fails here just as a
    // good one that is refused.
    QCOMPARE(result.commandLine.has_value(), valid);
    // Returning here also keeps the code below from dereferencing an empty optional.
    if (!valid) {
        QVERIFY(!result.error.empty());
        return;
    }
    const BitbangWorld& got = result.commandLine->device.bitbang;
    // Compared field by field, so a failure names the one that differs. A field added to
    // BitbangWorld goes unchecked until it gets a line here.
    QCOMPARE(got.firmware, world.firmware);
    QCOMPARE(int{got.circuitDriven}, int{world.circuitDriven});
    QCOMPARE(int{got.circuitLevels}, int{world.circuitLevels});
    QCOMPARE(int{got.shortTestFailures}, int{world.shortTestFailures});
    QCOMPARE(int{got.longTestFailures}, int{world.longTestFailures});
    QCOMPARE(got.testTime, world.testTime);
    QCOMPARE(got.frequency, world.frequency);
    QCOMPARE(got.entryZeros, world.entryZeros);
    QCOMPARE(got.resetStaysInBitbang, world.resetStaysInBitbang);
}

QTEST_GUILESS_MAIN(SimBitbangTest)
#include "tst_sim_bitbang.moc"
