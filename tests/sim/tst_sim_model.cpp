// The emulated device's model against the device's documented behaviour: the
// text terminal, binary bitbang mode, the protocol modes and their exits, the
// reset with its identification text, and what each command does to the
// hardware state.

#include "sim/bus_pirate_model.h"
#include "tests/support/byte_values.h"
#include "tests/support/qtest_printers.h"

#include <QTest>
#include <functional>

using namespace quorvane::sim;
using namespace std::chrono_literals;

using quorvane::testing::bytes;

namespace {

// Written out here from the device's description, not taken from the model.
const std::string IdText = "Bus Pirate v3.5\r\n"
                           "Firmware v5.10 (r559)  Bootloader v4.4\r\n"
                           "DEVID:0x0447 REVID:0x3046 (24FJ64GA002 B8)\r\n";

// The starting point of a table row. makeModel() turns it into a model; rows written as
// Setup{StartState::..., {}} rely on start and prelude being the first two fields, in that order.
struct Setup {
    StartState start = StartState::Bitbang;
    std::string prelude; // sent first; its replies are not checked
    // What command 0x14 reports, as two bytes with the high one first.
    std::uint16_t probe = 0;
    // Outside levels, one bit per pin: AUX 0x10, MOSI 0x08, CLK 0x04, MISO 0x02, CS 0x01. A pin
    // shows its bit here only while it is an input.
    std::uint8_t inputs = 0;
    // The name the prompt shows before ">". It also decides whether W and w are refused, which
    // they are in HiZ.
    std::string terminalMode = "HiZ";
};

Setup terminal(std::string prelude = {}) {
    return {StartState::TextTerminal, std::move(prelude)};
}
Setup bitbang(std::string prelude = {}) {
    return {StartState::Bitbang, std::move(prelude)};
}
// Takes and returns a copy, so one base such as `raw` can serve many rows and none of them changes
// it for the others.
Setup withInputs(Setup setup, std::uint8_t inputs) {
    setup.inputs = inputs;
    return setup;
}
Setup withProbe(Setup setup, std::uint16_t probe) {
    setup.probe = probe;
    return setup;
}
Setup inTerminalMode(Setup setup, std::string name) {
    setup.terminalMode = std::move(name);
    return setup;
}

// The setters run before the prelude because the prelude depends on them: a 0x80-range byte makes
// latches take the input levels, and "W\r" switches the power on only if the terminal has already
// left HiZ.
BusPirateModel makeModel(const Setup& setup) {
    BusPirateModel model(setup.start);
    model.setProbeValue(setup.probe);
    model.setInputLevels(setup.inputs);
    model.setTerminalMode(setup.terminalMode);
    for (const char c : setup.prelude)
        model.feed(static_cast<std::uint8_t>(c));
    return model;
}

// Everything sent in reply to `input`; `delayed` tells whether any of it was
// scheduled for later.
std::string feedAll(BusPirateModel& model, const std::string& input, bool* delayed = nullptr) {
    // Collects the bytes in the order the model returns them. Nothing is waited for: a delay is
    // only noted, so a late reply is joined straight onto an early one.
    std::string out;
    for (const char c : input) {
        for (const Output& output : model.feed(static_cast<std::uint8_t>(c))) {
            out += output.bytes;
            if (delayed != nullptr && output.delay != 0ms)
                *delayed = true;
        }
    }
    return out;
}

// Used for the failure message in effects(). It prints the same fields that sameDevice() compares,
// so a field added there belongs here too, or a mismatch would show two equal lines.
std::string describe(const DeviceState& s) {
    char text[256];
    // The temporary string around modeName() lives until the call ends, so its c_str() stays
    // valid. snprintf cuts the text at the buffer's size, so a long command line loses its tail
    // but cannot overflow.
    std::snprintf(text, sizeof text,
                  "mode %s, power %d, pull-ups %d, directions %02X, outputs %02X, pwm %d "
                  "[%02X %02X %02X %02X %02X], zeros %d, line '%s', prompt %s",
                  std::string(modeName(s.mode)).c_str(), s.power, s.pullUps,
                  unsigned{s.pinDirections}, unsigned{s.outputLevels}, s.pwmOn,
                  unsigned{s.pwm.prescaler}, unsigned{s.pwm.dutyHigh}, unsigned{s.pwm.dutyLow},
                  unsigned{s.pwm.periodHigh}, unsigned{s.pwm.periodLow}, s.zeroRun,
                  s.commandLine.c_str(), s.terminalMode.c_str());
    return text;
}

// Leaves out inputLevels and probeValue, which effects() compares with the setup by itself, and
// lineBaud, which the speed tests check. A difference in one of those goes unnoticed here.
bool sameDevice(const DeviceState& a, const DeviceState& b) {
    return a.mode == b.mode && a.terminalMode == b.terminalMode && a.commandLine == b.commandLine &&
           a.zeroRun == b.zeroRun && a.power == b.power && a.pullUps == b.pullUps &&
           a.pinDirections == b.pinDirections && a.outputLevels == b.outputLevels &&
           a.pwmOn == b.pwmOn && a.pwm == b.pwm;
}

using StateEdit = std::function<void(DeviceState&)>;

} // namespace

// Lets QVariant carry these types, which the data columns and QFETCH need. The macro has to stand
// at global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(DeviceMode)
Q_DECLARE_METATYPE(StateEdit)

class TestSimModel : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row
    // the latter adds.
    void replies_data();
    void replies();

    void effects_data();
    void effects();

    void pinLevels_data();
    void pinLevels();
    void stateReports_data();
    void stateReports();

    void resetAcknowledgesThenPrintsIdentification();
    void terminalLineIsBounded();

    void speedCommand_data();
    void speedCommand();
    void resetBringsThePowerUpSpeed();
    void overrunTakesWhatTheBufferHeld();
    void writeThenReadTakesItsData();
};

// Each row gives a setup, the bytes sent, the whole reply expected and the mode afterwards. The
// values must have exactly the column types: Qt Test would store a bare literal as a QString, so
// literals are wrapped in std::string or joined to one.
void TestSimModel::replies_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<DeviceMode>("mode");

    const auto T = DeviceMode::TextTerminal;
    const auto BB = DeviceMode::Bitbang;
    // Built by count, because a string made from a plain literal would end at its first zero byte.
    const std::string zeros19(19, '\0');
    const std::string zeros20(20, '\0');
    const std::string zeros10(10, '\0');

    // Text terminal.
    QTest::newRow("printables echoed")
        << terminal() << std::string("ab ~") << std::string("ab ~") << T;
    QTest::newRow("CR ends a line")
        << terminal() << std::string("\r") << std::string("\r\nHiZ>") << T;
    QTest::newRow("LF ends a line")
        << terminal() << std::string("\n") << std::string("\r\nHiZ>") << T;
    // The pair is not joined: CR runs an empty line and LF runs another, so the prompt comes
    // twice.
    QTest::newRow("CR LF is two lines")
        << terminal() << std::string("\r\n") << std::string("\r\nHiZ>\r\nHiZ>") << T;
    QTest::newRow("W in HiZ refused")
        << terminal() << std::string("W\r")
        << std::string("W\r\nCommand not used in this mode\r\nHiZ>") << T;
    QTest::newRow("w in HiZ refused")
        << terminal() << std::string("w\n")
        << std::string("w\r\nCommand not used in this mode\r\nHiZ>") << T;
    // The same command as in the HiZ rows, now carried out; the prompt that follows carries the
    // new mode's name.
    QTest::newRow("W outside HiZ") << inTerminalMode(terminal(), "DIO") << std::string("W\r")
                                   << std::string("W\r\nPOWER SUPPLIES ON\r\nDIO>") << T;
    QTest::newRow("w outside HiZ") << inTerminalMode(terminal(), "DIO") << std::string("w\r")
                                   << std::string("w\r\nPOWER SUPPLIES OFF\r\nDIO>") << T;
    QTest::newRow("i prints identification")
        << terminal() << std::string("i\r") << "i\r\n" + IdText + "HiZ>" << T;
    QTest::newRow("unknown command") << terminal() << std::string("x\r")
                                     << std::string("x\r\nSyntax error at char 1\r\nHiZ>") << T;
    // A refused command does not stop the line. W stands at character 1, the space at 2 is
    // skipped, and q at 3 gives the error its number.
    QTest::newRow("commands run in turn")
        << terminal() << std::string("W q\r")
        << std::string("W q\r\nCommand not used in this mode\r\nSyntax error at char 3\r\nHiZ>")
        << T;
    // Bytes above 0x7E get no echo either. The echoed range runs from the space to the tilde, the
    // two ends used in the first row.
    QTest::newRow("control characters not echoed")
        << terminal() << bytes({0x01, 0x03, 0x08, 0x09, 0x1B, 0x7F, 0x80, 0xFF}) << std::string()
        << T;
    QTest::newRow("nineteen zeros: silence") << terminal() << zeros19 << std::string() << T;
    QTest::newRow("twentieth zero: BBIO1") << terminal() << zeros20 << std::string("BBIO1") << BB;
    // The letter is echoed at once and the zeros are not, so its echo stands directly before the
    // answer to the twentieth zero.
    QTest::newRow("twenty zeros after typing")
        << terminal() << "a" + zeros20 << std::string("aBBIO1") << BB;
    // Every zero since the reset counts, whatever came between.
    QTest::newRow("a printable between keeps the count")
        << terminal() << zeros10 + "a" + zeros10 << std::string("aBBIO1") << BB;
    QTest::newRow("a control character between keeps the count")
        << terminal() << zeros10 + "\x03" + zeros10 << std::string("BBIO1") << BB;
    // Ten zeros in the prelude and ten in the input make twenty, although two line ends and a
    // command lie between them.
    QTest::newRow("zeros of an earlier line count")
        << terminal(zeros10 + "\nW\n") << zeros10 << std::string("BBIO1") << BB;

    // The logic analyzer: five zeros or more, then 0x02.
    const auto LA = DeviceMode::LogicAnalyzer;
    QTest::newRow("five zeros and 0x02: logic analyzer")
        << terminal() << std::string(5, '\0') + "\x02" << std::string("1ALS") << LA;
    // One zero short, 0x02 is just another control character and gets no echo.
    QTest::newRow("four zeros and 0x02: still the terminal")
        << terminal() << std::string(4, '\0') + "\x02" << std::string() << T;
    QTest::newRow("logic analyzer: 0x02 asks the ID")
        << Setup{StartState::LogicAnalyzer, {}} << std::string("\x02") << std::string("1ALS") << LA;
    // Had 0xC0 not taken the four bytes as its parameters, the zeros would have led back to the
    // terminal and 0x02 would have drawn "1ALS". Silence and an unchanged mode show that they were
    // consumed.
    QTest::newRow("logic analyzer: a long command takes four bytes")
        << Setup{StartState::LogicAnalyzer, {}} << bytes({0xC0, 0x00, 0x00, 0x02, 0x00})
        << std::string() << LA;
    // The first zero leaves the analyzer and is not counted, so only nineteen are left for the
    // terminal: one too few for binary mode.
    QTest::newRow("logic analyzer: 0x00 back to the terminal, count afresh")
        << Setup{StartState::LogicAnalyzer, {}} << std::string(20, '\0') << std::string() << T;
    // One zero to leave and twenty to count, 21 in all.
    QTest::newRow("logic analyzer: 0x00 then twenty zeros")
        << Setup{StartState::LogicAnalyzer, {}} << std::string(21, '\0') << std::string("BBIO1")
        << BB;

    // States nothing but a power cycle ends.
    QTest::newRow("overrun: deaf to everything")
        << Setup{StartState::Overrun, {}} << bytes({0x00, 0x0F, 0xFF, 0x00}) << std::string() << BB;
    // 0x00 and 0x0F, which leave or reset other modes, are among the bytes sent, so the silence
    // covers the usual ways out.
    QTest::newRow("UART bridge: deaf to everything")
        << Setup{StartState::UartBridge, {}} << bytes({0x00, 0x0F, 0xFF, 0x00}) << std::string()
        << DeviceMode::UartBridge;
    // The 0x00 after it would leave UART mode with "BBIO1"; here it draws nothing because the
    // bridge has already taken over.
    QTest::newRow("uart 0x0F: the bridge")
        << bitbang(bytes({0x03})) << bytes({0x0F, 0x00}) << std::string() << DeviceMode::UartBridge;
    // At the terminal the length prefix is harmless: 0x03 and three zeros are silent, the first LF
    // runs an empty line, and W is then read as usual. The size 7 is given because the literal
    // contains zeros.
    QTest::newRow("length-prefixed power command in HiZ")
        << terminal() << std::string("\x03\0\0\0\nW\n", 7)
        << std::string("\r\nHiZ>W\r\nCommand not used in this mode\r\nHiZ>") << T;

    // Binary bitbang mode.
    QTest::newRow("bitbang 0x00") << bitbang() << bytes({0x00}) << std::string("BBIO1") << BB;
    QTest::newRow("bitbang 0x01 SPI")
        << bitbang() << bytes({0x01}) << std::string("SPI1") << DeviceMode::Spi;
    QTest::newRow("bitbang 0x02 I2C")
        << bitbang() << bytes({0x02}) << std::string("I2C1") << DeviceMode::I2c;
    QTest::newRow("bitbang 0x03 UART")
        << bitbang() << bytes({0x03}) << std::string("ART1") << DeviceMode::Uart;
    QTest::newRow("bitbang 0x04 1-Wire")
        << bitbang() << bytes({0x04}) << std::string("1W01") << DeviceMode::OneWire;
    QTest::newRow("bitbang 0x05 raw-wire")
        << bitbang() << bytes({0x05}) << std::string("RAW1") << DeviceMode::RawWire;
    // The command answers only once its fifth parameter has come. With four it stays silent, and
    // the next byte would still be data.
    QTest::newRow("bitbang 0x12 and four bytes: waiting")
        << bitbang() << bytes({0x12, 1, 2, 3, 4}) << std::string() << BB;
    QTest::newRow("bitbang 0x12 and five bytes")
        << bitbang() << bytes({0x12, 1, 2, 3, 4, 5}) << bytes({0x01}) << BB;
    // The parameters include 0x00, 0x0F, 0x05 and 0x14, each a bitbang command in its own right. A
    // single 0x01 and an unchanged mode show that none was carried out.
    QTest::newRow("bitbang PWM setup bytes are not commands")
        << bitbang() << bytes({0x12, 0x00, 0x0F, 0x05, 0x14, 0x00}) << bytes({0x01}) << BB;
    QTest::newRow("bitbang 0x13") << bitbang() << bytes({0x13}) << bytes({0x01}) << BB;
    QTest::newRow("bitbang 0x14 high byte first")
        << withProbe(bitbang(), 0x2A5) << bytes({0x14}) << bytes({0x02, 0xA5}) << BB;
    QTest::newRow("bitbang 0x14 full scale")
        << withProbe(bitbang(), 1023) << bytes({0x14}) << bytes({0x03, 0xFF}) << BB;
    // The low five bits 0x1F make every pin an input, so the answer carries the outside levels:
    // 0x40 | 0x15 = 0x55.
    QTest::newRow("bitbang 0x5F answers 0x40 | pins")
        << withInputs(bitbang(), 0x15) << bytes({0x5F}) << bytes({0x55}) << BB;
    QTest::newRow("bitbang 0x5F all pins high")
        << withInputs(bitbang(), 0x1F) << bytes({0x5F}) << bytes({0x5F}) << BB;
    // With all pins outputs the high levels outside no longer count. The latches are still 0, so
    // the answer is 0x40 with no pin bit set.
    QTest::newRow("bitbang 0x40 outputs read their levels")
        << withInputs(bitbang(), 0x1F) << bytes({0x40}) << bytes({0x40}) << BB;
    QTest::newRow("bitbang 0x80 answers with the pins")
        << withInputs(bitbang(), 0x0A) << bytes({0x80}) << bytes({0x8A}) << BB;
    // A level sent to an input is not kept (its latch takes what it reads),
    // except CS's, written last.
    QTest::newRow("bitbang 0x9F then all outputs")
        << bitbang() << bytes({0x9F, 0x40}) << bytes({0x80, 0x41}) << BB;
    // The prelude makes every pin an output, so levels 0x05 are kept whatever the outside says.
    // The power and pull-up bits, 0x60, come back in the answer as well: 0x80 | 0x60 | 0x05 =
    // 0xE5.
    QTest::newRow("bitbang 0xE5 levels on outputs")
        << withInputs(bitbang(bytes({0x40})), 0x1F) << bytes({0xE5}) << bytes({0xE5}) << BB;
    // The new outputs drive what their latches took from the levels read.
    QTest::newRow("bitbang mixed directions")
        << withInputs(bitbang(bytes({0x9C})), 0x0F) << bytes({0x4C}) << bytes({0x4E}) << BB;
    // 0x10 and 0x11 start the board test (tst_sim_bitbang), 0x15 the stream
    // (tst_sim_stream); 0x16 is unknown to 5.10.
    for (const int unknown : {0x06, 0x07, 0x08, 0x0E, 0x16, 0x20, 0x3F}) {
        // The byte is part of the row's name, so a failure tells which one was answered wrongly.
        QTest::addRow("bitbang unknown 0x%02X", unknown)
            << bitbang() << bytes({unknown}) << bytes({0x00}) << BB;
    }
    // 0x03 enters UART mode, the first 0x00 leaves it again.
    QTest::newRow("bitbang length-prefixed text command")
        << bitbang() << std::string("\x03\0\0\0\nW\n", 7)
        << "ART1BBIO1BBIO1BBIO1" + bytes({0x00, 0x40, 0x00}) << BB;

    // Raw-wire mode.
    const auto RW = DeviceMode::RawWire;
    // The "RAW1" that answers this 0x05 belongs to the prelude and is therefore missing from the
    // replies below.
    const Setup raw = bitbang(bytes({0x05}));
    QTest::newRow("raw 0x00 back to bitbang") << raw << bytes({0x00}) << std::string("BBIO1") << BB;
    QTest::newRow("raw 0x01 mode name") << raw << bytes({0x01}) << std::string("RAW1") << RW;
    QTest::newRow("raw 0x4B configure") << raw << bytes({0x4B}) << bytes({0x01}) << RW;
    QTest::newRow("raw 0x40 configure") << raw << bytes({0x40}) << bytes({0x01}) << RW;
    // Nine commands without parameters, nine acknowledgements. If one of them took the next byte
    // as data, the count would fall short.
    QTest::newRow("raw single operations")
        << raw << bytes({0x02, 0x03, 0x04, 0x05, 0x09, 0x0A, 0x0B, 0x0C, 0x0D})
        << std::string(9, '\x01') << RW;
    QTest::newRow("raw read byte low") << raw << bytes({0x06}) << bytes({0x00}) << RW;
    // A read byte is eight samples of the data line, here MOSI, bit 0x08. The line does not change
    // in between, so the result is 0x00 or 0xFF.
    QTest::newRow("raw read byte high")
        << withInputs(raw, 0x08) << bytes({0x06}) << bytes({0xFF}) << RW;
    QTest::newRow("raw read bit and peek")
        << withInputs(raw, 0x08) << bytes({0x07, 0x08}) << bytes({0x01, 0x01}) << RW;
    // 0x0D drives the data line high, and the bit read next is that level, although the outside
    // level is low.
    QTest::newRow("raw reads driven data line")
        << raw << bytes({0x0D, 0x07}) << bytes({0x01, 0x01}) << RW;
    // 0x0F resets the device from bitbang mode; here it is answered like an unknown command.
    QTest::newRow("raw 0x0F is no reset") << raw << bytes({0x0F}) << bytes({0x00}) << RW;
    // The low four bits hold the number of data bytes less one, so 0x11 takes two. The command and
    // each byte are acknowledged; a zero read as a command would have answered "BBIO1".
    QTest::newRow("raw bulk transfer takes its data")
        << raw << bytes({0x11, 0x00, 0x00}) << bytes({0x01, 0x01, 0x01}) << RW;
    QTest::newRow("raw bulk bits take one byte")
        << raw << bytes({0x30, 0x00}) << bytes({0x01, 0x01}) << RW;
    // 0x10 takes one byte. The first zero is that data, the second is a command again and leaves
    // the mode.
    QTest::newRow("raw after bulk data")
        << raw << bytes({0x10, 0x00, 0x00}) << bytes({0x01, 0x01}) + "BBIO1" << BB;
    // 0x60 and 0x63 are the ends of the speed range, 0x80 and 0x8F those of the configuration
    // range. The next row holds the bytes just past them, 0x64 and 0x90.
    QTest::newRow("raw clock ticks, speed, config")
        << raw << bytes({0x2F, 0x60, 0x63, 0x80, 0x8F}) << std::string(5, '\x01') << RW;
    QTest::newRow("raw unknown") << raw << bytes({0x0E, 0x50, 0x5F, 0x64, 0x7F, 0x90, 0xFF})
                                 << std::string(7, '\0') << RW;

    // UART mode.
    const auto U = DeviceMode::Uart;
    const Setup uart = bitbang(bytes({0x03}));
    QTest::newRow("uart 0x00 back to bitbang")
        << uart << bytes({0x00}) << std::string("BBIO1") << BB;
    QTest::newRow("uart 0x01 mode name") << uart << bytes({0x01}) << std::string("ART1") << U;
    QTest::newRow("uart 0x02 0x03") << uart << bytes({0x02, 0x03}) << bytes({0x01, 0x01}) << U;
    QTest::newRow("uart other low bytes")
        << uart << bytes({0x04, 0x05, 0x07, 0x0E}) << std::string(4, '\0') << U;
    // The zero is the one data byte of 0x10, so it is acknowledged and does not end UART mode.
    QTest::newRow("uart bulk write takes its data")
        << uart << bytes({0x10, 0x00}) << bytes({0x01, 0x01}) << U;
    // 0x6A and 0x9F are the last bytes accepted in their ranges; 0x6B and 0xA0 in the next row are
    // refused.
    QTest::newRow("uart configure, speed, setup")
        << uart << bytes({0x4C, 0x60, 0x6A, 0x80, 0x9F}) << std::string(5, '\x01') << U;
    QTest::newRow("uart unknown") << uart << bytes({0x20, 0x6B, 0xA0, 0xFF}) << std::string(4, '\0')
                                  << U;

    // SPI, I2C, 1-Wire.
    const struct {
        const char* name;
        int entry;
        DeviceMode mode;
        const char* version;
    } protocols[] = {{"spi", 0x01, DeviceMode::Spi, "SPI1"},
                     {"i2c", 0x02, DeviceMode::I2c, "I2C1"},
                     {"1-wire", 0x04, DeviceMode::OneWire, "1W01"}};
    // These three modes share their exit, name query and configuration, so the same four rows are
    // made for each, entered by its own bitbang command.
    for (const auto& p : protocols) {
        const Setup in = bitbang(bytes({p.entry}));
        QTest::addRow("%s 0x00 back to bitbang", p.name)
            << in << bytes({0x00}) << std::string("BBIO1") << BB;
        QTest::addRow("%s 0x01 mode name", p.name)
            << in << bytes({0x01}) << std::string(p.version) << p.mode;
        QTest::addRow("%s configure", p.name) << in << bytes({0x4F}) << bytes({0x01}) << p.mode;
        QTest::addRow("%s other", p.name) << in << bytes({0x0E}) << bytes({0x00}) << p.mode;
    }
}

// Comparing the whole reply catches extra bytes as well as missing ones. The modes are compared as
// int so that a failure prints their numbers.
void TestSimModel::replies() {
    QFETCH(Setup, setup);
    QFETCH(std::string, input);
    QFETCH(std::string, reply);
    QFETCH(DeviceMode, mode);

    BusPirateModel model = makeModel(setup);
    bool delayed = false;
    QCOMPARE(feedAll(model, input, &delayed), reply);
    QCOMPARE(int(model.state().mode), int(mode));
    // The identification text after a reset does come late;
    // resetAcknowledgesThenPrintsIdentification() covers it, so no row here resets the device.
    QVERIFY2(!delayed, "the device answers these at once");
}

// The raw dividers in these rows follow 4000000 / (n + 1): 1 gives 2000000, 3 gives 1000000, 7
// gives 500000 and 15 gives 250000. The speed has already changed when the device begins to wait
// for the space.
void TestSimModel::speedCommand_data() {
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("waitsForSpace");

    // No prompt follows this text until a space arrives, so the replies that end with it are
    // complete.
    const std::string adjust = "Adjust your terminal\r\nSpace to continue\r\n";
    const std::string list = "Set serial port speed: (bps)\r\n 1. 300\r\n 2. 1200\r\n 3. 2400\r\n"
                             " 4. 4800\r\n 5. 9600\r\n 6. 19200\r\n 7. 38400\r\n 8. 57600\r\n"
                             " 9. 115200\r\n10. BRG raw value\r\n(9)>";
    QTest::newRow("b 9") << std::string("b 9\r") << "b 9\r\n" + adjust << 115200 << true;
    QTest::newRow("b 10 1: two megabaud")
        << std::string("b 10 1\r") << "b 10 1\r\n" + adjust << 2000000 << true;
    QTest::newRow("b 10 3") << std::string("b 10 3\r") << "b 10 3\r\n" + adjust << 1000000 << true;
    QTest::newRow("b 10 7") << std::string("b 10 7\r") << "b 10 7\r\n" + adjust << 500000 << true;
    QTest::newRow("b 10 15") << std::string("b 10 15\r") << "b 10 15\r\n" + adjust << 250000
                             << true;
    QTest::newRow("b 8") << std::string("b 8\r") << "b 8\r\n" + adjust << 57600 << true;
    // The list is a question too, but not the one a space answers, hence false; the speed stays as
    // it was.
    QTest::newRow("b alone lists") << std::string("b\r") << "b\r\n" + list << 115200 << false;
    // Each answer is typed as its own line and echoed, so "10" and "1" appear in the reply between
    // the questions.
    QTest::newRow("b, then 10, then the divider")
        << std::string("b\r10\r1\r")
        << "b\r\n" + list + "10\r\nEnter raw value for BRG\r\n(34)>1\r\n" + adjust << 2000000
        << true;
    // While the device waits, x, y, z and the zero byte are neither echoed nor answered; the space
    // alone brings the prompt. The size 12 keeps the zero and the space after it in the string.
    QTest::newRow("a space at the new speed: the prompt")
        << std::string("b 10 1\rxyz\0 ", 12) << "b 10 1\r\n" + adjust + "\r\nHiZ>" << 2000000
        << false;
    QTest::newRow("bad choice") << std::string("b 12\r")
                                << std::string("b 12\r\nInvalid choice\r\nHiZ>") << 115200 << false;
}

void TestSimModel::speedCommand() {
    QFETCH(std::string, input);
    QFETCH(std::string, reply);
    QFETCH(int, baud);
    QFETCH(bool, waitsForSpace);

    BusPirateModel model;
    QCOMPARE(feedAll(model, input), reply);
    QCOMPARE(model.state().lineBaud, std::uint32_t(baud));
    // Compared as a bool, so a row says only whether the device waits for the space, not which
    // other question may be open.
    QCOMPARE(model.state().speedQuestion == DeviceState::SpeedQuestion::Space, waitsForSpace);
    QCOMPARE(int(model.state().mode), int(DeviceMode::TextTerminal));
}

void TestSimModel::resetBringsThePowerUpSpeed() {
    BusPirateModel model;
    // The space after the CR is needed: while the device waits for it other bytes are ignored, so
    // the twenty zeros would not lead to bitbang mode.
    feedAll(model, "b 10 1\r " + std::string(20, '\0'));
    QCOMPARE(int(model.state().mode), int(DeviceMode::Bitbang));
    QCOMPARE(model.state().lineBaud, std::uint32_t{2000000});
    // The speed is the last item of the report and is left out at the power-up speed, as the rows
    // of stateReports() show.
    QCOMPARE(stateReport(model.state()).ends_with(" baud=2000000"), true);
    feedAll(model, bytes({0x0F}));
    QCOMPARE(model.state().lineBaud, PowerUpBaud);
    QCOMPARE(int(model.state().mode), int(DeviceMode::TextTerminal));
}

// The four bytes that waited in the receive buffer are still taken, none
// after them; the state report says so, after the speed.
void TestSimModel::overrunTakesWhatTheBufferHeld() {
    BusPirateModel model;
    feedAll(model, "b 10 1\r " + std::string(20, '\0'));
    model.overrun();
    QCOMPARE(feedAll(model, std::string(4, '\0')), std::string("BBIO1BBIO1BBIO1BBIO1"));
    // 0x0F would have reset the device in bitbang mode; its silence shows that input is no longer
    // taken at all.
    QCOMPARE(feedAll(model, bytes({0x00, 0x0F})), std::string());
    QVERIFY(stateReport(model.state()).ends_with(" baud=2000000 overrun"));
}

// Zeros are data to it: it answers once the last came, then 0x00 leaves.
void TestSimModel::writeThenReadTakesItsData() {
    BusPirateModel model;
    // Puts the model in the middle of an SPI write-then-read: 4096 bytes still to come, 2 to be
    // read back.
    model.leaveWaitingForData(4096, 2);
    QCOMPARE(feedAll(model, std::string(4095, '\0')), std::string());
    QCOMPARE(int(model.state().mode), int(DeviceMode::Spi));
    // The last data byte brings the acknowledgement 0x01 and the two bytes read, both 0xFF. From
    // here on a zero is a command again.
    QCOMPARE(feedAll(model, std::string(1, '\0')), bytes({0x01, 0xFF, 0xFF}));
    QCOMPARE(feedAll(model, std::string(1, '\0')), std::string("BBIO1"));
}

// A row names only what the input changes. effects() applies the edit to the state after the
// prelude, so every other field sameDevice() compares must stay as it was, and an empty edit means
// no change.
void TestSimModel::effects_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<std::string>("input");
    QTest::addColumn<StateEdit>("expected"); // applied to the state before `input`

    // What entering or leaving a protocol mode does to the pins and supplies. The PWM is left out
    // on purpose of the check: its settings must survive.
    const auto safe = [](DeviceState& s) {
        s.power = false;
        s.pullUps = false;
        s.pinDirections = 0x1F;
        s.outputLevels = 0;
    };

    // Every pin an input reading low: only CS's latch keeps the level sent.
    QTest::newRow("0x80 range: power, pull-ups, output levels")
        << bitbang() << bytes({0xE5}) << StateEdit([](DeviceState& s) {
               s.power = true;
               s.pullUps = true;
               s.outputLevels = 0x01;
           });
    // The prelude has switched everything on, so each field has something to lose.
    QTest::newRow("0x80 range: all off")
        << bitbang(bytes({0xFF})) << bytes({0x80}) << StateEdit([](DeviceState& s) {
               s.power = false;
               s.pullUps = false;
               s.outputLevels = 0;
           });
    // A set bit makes its pin an input. 0x4A leaves MOSI and MISO as inputs, 0x0A, and makes AUX,
    // CLK and CS outputs.
    QTest::newRow("0x40 range: directions")
        << bitbang() << bytes({0x4A}) << StateEdit([](DeviceState& s) { s.pinDirections = 0x0A; });
    QTest::newRow("0x12: PWM on with its five values")
        << bitbang() << bytes({0x12, 0x01, 0x64, 0x80, 0xFF, 0x10})
        << StateEdit([](DeviceState& s) {
               s.pwmOn = true;
               s.pwm = PwmSetup{0x01, 0x64, 0x80, 0xFF, 0x10};
           });
    QTest::newRow("0x12 incomplete: nothing yet")
        << bitbang() << bytes({0x12, 0x01, 0x02}) << StateEdit([](DeviceState&) {});
    // Only the flag changes; the five values set before are expected to remain.
    QTest::newRow("0x13: PWM off") << bitbang(bytes({0x12, 1, 2, 3, 4, 5})) << bytes({0x13})
                                   << StateEdit([](DeviceState& s) { s.pwmOn = false; });
    QTest::newRow("0x00 in bitbang changes nothing")
        << bitbang(bytes({0xE5, 0x4A})) << bytes({0x00}) << StateEdit([](DeviceState&) {});
    // The edits that use `safe` capture it by value, because they run in effects(), long after
    // this function and its locals are gone.
    QTest::newRow("entering raw-wire resets the hardware")
        << bitbang(bytes({0xE5, 0x40})) << bytes({0x05}) << StateEdit([=](DeviceState& s) {
               safe(s);
               s.mode = DeviceMode::RawWire;
           });
    // The low four bits switch power 0x08, pull-ups 0x04, AUX 0x02 and CS 0x01. AUX and CS become
    // outputs, leaving 0x0E as inputs, and both are high: 0x10 | 0x01 = 0x11.
    QTest::newRow("raw-wire 0x4B: power, AUX and CS high")
        << bitbang(bytes({0x05})) << bytes({0x4B}) << StateEdit([](DeviceState& s) {
               s.power = true;
               s.pullUps = false;
               s.pinDirections = 0x0E;
               s.outputLevels = 0x11;
           });
    // AUX and CS are driven even when their bits are clear, so the directions change here too,
    // with both pins low.
    QTest::newRow("raw-wire 0x44: pull-ups only")
        << bitbang(bytes({0x05})) << bytes({0x44}) << StateEdit([](DeviceState& s) {
               s.pullUps = true;
               s.pinDirections = 0x0E;
           });
    // The directions are not mentioned because the prelude has already set them to 0x0E; AUX and
    // CS stay outputs and go low.
    QTest::newRow("raw-wire 0x40 after 0x4B: all off")
        << bitbang(bytes({0x05, 0x4B})) << bytes({0x40}) << StateEdit([](DeviceState& s) {
               s.power = false;
               s.outputLevels = 0;
           });
    // CS high, clock high, data low: all three become outputs, leaving 0x1F & ~0x0D = 0x12 as
    // inputs. CS 0x01 and CLK 0x04 give levels 0x05; the data bit 0x08 stays clear.
    QTest::newRow("raw-wire CS, clock and data lines")
        << bitbang(bytes({0x05})) << bytes({0x05, 0x0B, 0x0C}) << StateEdit([](DeviceState& s) {
               s.pinDirections = 0x1F & ~0x0D;
               s.outputLevels = 0x05;
           });
    // The prelude starts the PWM before it enters and configures the mode. `safe` does not touch
    // the PWM, so each row also requires it to keep running after the exit.
    for (const auto& [name, entry] :
         {std::pair{"raw-wire", 0x05}, std::pair{"SPI", 0x01}, std::pair{"I2C", 0x02},
          std::pair{"UART", 0x03}, std::pair{"1-Wire", 0x04}}) {
        QTest::addRow("%s exit resets the hardware", name)
            << bitbang(bytes({0x12, 1, 2, 3, 4, 5, entry, 0x4F})) << bytes({0x00})
            << StateEdit([=](DeviceState& s) {
                   safe(s);
                   s.mode = DeviceMode::Bitbang;
               });
    }
    QTest::newRow("PWM keeps running across modes")
        << bitbang(bytes({0x12, 1, 2, 3, 4, 5})) << bytes({0x05, 0x00})
        << StateEdit([](DeviceState&) {});
    // Unlike 0x13, a reset clears the PWM's five values along with its flag, since the whole state
    // is expected to equal a new one.
    QTest::newRow("reset: power-up state")
        << bitbang(bytes({0xE5, 0x4A, 0x12, 1, 2, 3, 4, 5})) << bytes({0x0F})
        << StateEdit([](DeviceState& s) { s = DeviceState{}; });
    QTest::newRow("reset returns to HiZ") << inTerminalMode(bitbang(), "DIO") << bytes({0x0F})
                                          << StateEdit([](DeviceState& s) { s = DeviceState{}; });
    QTest::newRow("W outside HiZ: power on")
        << inTerminalMode(terminal(), "DIO") << std::string("W\r")
        << StateEdit([](DeviceState& s) { s.power = true; });
    // makeModel() sets DIO before it sends the prelude, so the first "W\r" really turns the power
    // on and there is something to switch off.
    QTest::newRow("w outside HiZ: power off")
        << inTerminalMode(terminal("W\r"), "DIO") << std::string("w\r")
        << StateEdit([](DeviceState& s) { s.power = false; });
    QTest::newRow("W in HiZ changes nothing")
        << terminal() << std::string("W\r") << StateEdit([](DeviceState&) {});
    QTest::newRow("printables collected")
        << terminal() << std::string("ab")
        << StateEdit([](DeviceState& s) { s.commandLine = "ab"; });
    QTest::newRow("line end clears the line")
        << terminal("ab") << std::string("\r")
        << StateEdit([](DeviceState& s) { s.commandLine.clear(); });
    QTest::newRow("zeros counted")
        << terminal() << std::string(19, '\0') << StateEdit([](DeviceState& s) { s.zeroRun = 19; });
    // The count of 19 is still there after the line end, so one more zero would enter binary mode.
    QTest::newRow("other bytes keep the count")
        << terminal(std::string(19, '\0')) << std::string("\n") << StateEdit([](DeviceState&) {});
    // The edit does not mention zeroRun, which was 0 before the input, so the twentieth zero must
    // also clear the count. The terminal mode stays DIO.
    QTest::newRow("binary entry drops the line and starts safe")
        << inTerminalMode(terminal("W\rab"), "DIO") << std::string(20, '\0')
        << StateEdit([](DeviceState& s) {
               s.mode = DeviceMode::Bitbang;
               s.commandLine.clear();
               s.power = false;
           });
}

void TestSimModel::effects() {
    QFETCH(Setup, setup);
    QFETCH(std::string, input);
    QFETCH(StateEdit, expected);

    BusPirateModel model = makeModel(setup);
    // A copy taken after the prelude and before the input; the edit then turns it into the state
    // expected at the end.
    DeviceState want = model.state();
    expected(want);
    feedAll(model, input);
    QVERIFY2(sameDevice(model.state(), want),
             ("got " + describe(model.state()) + "\nwant " + describe(want)).c_str());
    // No command may alter what the outside world supplies. sameDevice() does not look at these
    // two values, so they are checked here.
    QCOMPARE(model.state().inputLevels, setup.inputs);
    QCOMPARE(model.state().probeValue, setup.probe);
}

// Per pin: an input shows the outside level, an output its own level, and AUX as an output under
// PWM follows the duty instead.
void TestSimModel::pinLevels_data() {
    QTest::addColumn<int>("directions");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<int>("inputs");
    QTest::addColumn<int>("pwmDuty"); // -1: PWM off
    QTest::addColumn<int>("levels");

    QTest::newRow("all inputs read the outside") << 0x1F << 0x1F << 0x0A << -1 << 0x0A;
    QTest::newRow("all outputs read their levels") << 0x00 << 0x15 << 0x0A << -1 << 0x15;
    // AUX is the one output and is high, the other four read 0x05 from outside: 0x10 | 0x05 =
    // 0x15.
    QTest::newRow("mixed") << 0x0F << 0x10 << 0x05 << -1 << 0x15;
    // Duty 0x0100 has a low byte of zero, so this row fails if the high byte is not looked at.
    QTest::newRow("PWM on AUX output, duty set") << 0x0F << 0x00 << 0x00 << 0x0100 << 0x10;
    // The output level of AUX is high, yet a PWM with zero duty holds the pin low.
    QTest::newRow("PWM on AUX output, zero duty") << 0x0F << 0x10 << 0x00 << 0 << 0x00;
    QTest::newRow("PWM with AUX an input") << 0x1F << 0x00 << 0x00 << 0x0100 << 0x00;
}

void TestSimModel::pinLevels() {
    QFETCH(int, directions);
    QFETCH(int, outputs);
    QFETCH(int, inputs);
    QFETCH(int, pwmDuty);
    QFETCH(int, levels);

    DeviceState state;
    state.pinDirections = static_cast<std::uint8_t>(directions);
    state.outputLevels = static_cast<std::uint8_t>(outputs);
    state.inputLevels = static_cast<std::uint8_t>(inputs);
    // The -1 of a row without PWM is caught here; the max() below keeps it from being split into
    // duty bytes.
    state.pwmOn = pwmDuty >= 0;
    state.pwm.dutyHigh = static_cast<std::uint8_t>(std::max(pwmDuty, 0) >> 8);
    state.pwm.dutyLow = static_cast<std::uint8_t>(std::max(pwmDuty, 0) & 0xFF);
    QCOMPARE(int(state.pinLevels()), levels);

    // The same through the device: 0x5F would change the directions, so the
    // answer to a 0x80-range byte that keeps the output levels is checked.
    BusPirateModel model(StartState::Bitbang);
    model.setInputLevels(static_cast<std::uint8_t>(inputs));
    // Levels first, then directions. While the pins are inputs most levels are not kept, which is
    // why the levels byte is sent again below, once the outputs exist.
    feedAll(model, bytes({0x80 | outputs, 0x40 | directions}));
    if (pwmDuty >= 0)
        feedAll(model, bytes({0x12, 0, pwmDuty >> 8, pwmDuty & 0xFF, 0, 0}));
    // Power and pull-ups are off, as bits 0x60 are clear, so the answer holds nothing but 0x80 and
    // the pins.
    QCOMPARE(feedAll(model, bytes({0x80 | outputs})), bytes({0x80 | levels}));
}

void TestSimModel::resetAcknowledgesThenPrintsIdentification() {
    BusPirateModel model(StartState::Bitbang);
    const std::vector<Output> outputs = model.feed(0x0F);
    // Has to come before the indexing: a failed QCOMPARE returns from the test, so outputs[1] is
    // not read when it does not exist.
    QCOMPARE(outputs.size(), std::size_t{2});
    QCOMPARE(outputs[0].delay, 0ms);
    QCOMPARE(outputs[0].bytes, bytes({0x01}));
    // "Within a few milliseconds" of the acknowledgement.
    QVERIFY(outputs[1].delay > 0ms);
    QVERIFY(outputs[1].delay <= 10ms);
    QCOMPARE(outputs[1].bytes, IdText + "HiZ>");
    QCOMPARE(int(model.state().mode), int(DeviceMode::TextTerminal));

    // Back at the terminal: 0x0F is now just a control character, and the
    // way into binary mode is twenty zeros again.
    QVERIFY(model.feed(0x0F).empty());
    // Nineteen stay silent and one more answers, so the count started from zero at the reset.
    QCOMPARE(feedAll(model, std::string(19, '\0')), std::string());
    QCOMPARE(feedAll(model, std::string(1, '\0')), std::string("BBIO1"));
}

void TestSimModel::terminalLineIsBounded() {
    BusPirateModel model;
    // The 50 letters past the limit must be neither echoed nor stored; the line before them stays
    // intact.
    const std::string longLine(BusPirateModel::MaxCommandLine + 50, 'a');
    QCOMPARE(feedAll(model, longLine), std::string(BusPirateModel::MaxCommandLine, 'a'));
    QCOMPARE(model.state().commandLine.size(), BusPirateModel::MaxCommandLine);
    const std::string reply = feedAll(model, "\r");
    // The stored line is still run. Only the start and the end of the reply are checked, so the
    // test does not fix how many errors such a line gives.
    QVERIFY(reply.starts_with("\r\nSyntax error at char 1\r\n"));
    QVERIFY(reply.ends_with("HiZ>"));
}

void TestSimModel::stateReports_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("report");

    // All pins inputs, reading low. An input is shown as "in", an output as its level; levels=
    // gives all pins together.
    const std::string allInputs = " AUX=in MOSI=in CLK=in MISO=in CS=in levels=0x00 loop=off";
    QTest::newRow("at power-up") << terminal() << std::string()
                                 << "mode=terminal power=off pull-ups=off pwm=off" + allInputs;
    QTest::newRow("pin command: power and pull-ups")
        << bitbang() << bytes({0xE0}) << "mode=BBIO1 power=on pull-ups=on pwm=off" + allInputs;
    // The duty is 0x1F3F = 7999 and the period 0x3E7F = 15999, each sent high byte first. The
    // final 0x00 enters bitbang mode again and must leave the PWM running.
    QTest::newRow("PWM 1 kHz at 50 %, then a re-entry")
        << bitbang() << bytes({0x12, 0x00, 0x1F, 0x3F, 0x3E, 0x7F, 0x00})
        << "mode=BBIO1 power=off pull-ups=off pwm=on prescaler=0 duty=7999 period=15999" +
               allInputs;
    // 0x48 sets the power bit alone, yet AUX and CS become outputs and are therefore shown as 0
    // instead of "in".
    QTest::newRow("raw-wire power")
        << bitbang() << bytes({0x05, 0x48})
        << std::string("mode=RAW1 power=on pull-ups=off pwm=off AUX=0 MOSI=in CLK=in MISO=in "
                       "CS=0 levels=0x00 loop=off");
    // 0x4A makes MOSI and MISO inputs and 0x95 sends levels 0x15 to the outputs. MISO reads high
    // from outside, so the levels are 0x15 | 0x02 = 0x17.
    QTest::newRow("driven pins and their levels")
        << withInputs(bitbang(), 0x02) << bytes({0x4A, 0x95})
        << std::string("mode=BBIO1 power=off pull-ups=off pwm=off AUX=1 MOSI=in CLK=1 "
                       "MISO=in CS=1 levels=0x17 loop=off");
    // Cutting the last three characters removes the "off" of loop=off, so allInputs has to keep
    // ending with that word.
    QTest::newRow("the self-test's echo loop")
        << bitbang() << bytes({0x10, 0x33})
        << "mode=BBIO1 power=off pull-ups=off pwm=off" + allInputs.substr(0, allInputs.size() - 3) +
               "on";
}

// What lasts on the device, in the one line quorvane-sim --state writes.
void TestSimModel::stateReports() {
    QFETCH(Setup, setup);
    QFETCH(std::string, input);
    QFETCH(std::string, report);

    BusPirateModel model = makeModel(setup);
    feedAll(model, input);
    QCOMPARE(stateReport(model.state()), report);
}

// No application object is needed: feed() returns its replies, delays included, directly, so
// nothing depends on an event loop.
QTEST_APPLESS_MAIN(TestSimModel)
#include "tst_sim_model.moc"
