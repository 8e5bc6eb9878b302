#pragma once

// The emulated Bus Pirate (hardware v3.5, firmware 5.10): what the device does
// with each byte it receives. No I/O and no clock: feed() takes one byte and
// returns the bytes the device sends in reply, each batch with its delay from
// the moment the byte was taken. PtyDevice puts this model on a pseudo-terminal.
//
// The byte values here are the device's own and are kept apart from the
// program's code on purpose: the emulator is the program's opposite number.
//
// Pin bits, in every pin byte of this file: bit 4 AUX, 3 MOSI, 2 CLK, 1 MISO,
// 0 CS.

#include "sim/i2c_parts.h"
#include "sim/spi_mode.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::sim {

enum class DeviceMode {
    TextTerminal,
    Bitbang, // binary bitbang mode, "BBIO1"
    Spi,     // "SPI1"
    I2c,     // "I2C1"
    Uart,    // "ART1"
    OneWire, // "1W01"
    RawWire, // "RAW1"
    // The probe streamed (0x15 in bitbang mode): PtyDevice sends the samples
    // at the line's pace; the next byte is swallowed and ends it.
    ProbeStream,
    // The logic analyzer ("1ALS", SUMP), entered from the text terminal by
    // five or more 0x00 and then 0x02; 0x00 leaves it for the text terminal.
    LogicAnalyzer,
    // UART mode's transparent bridge (0x0F there): nothing but a power cycle
    // ends it, and the device answers nothing.
    UartBridge,
};

[[nodiscard]] std::string_view modeName(DeviceMode mode);

enum class StartState {
    TextTerminal, // as after power-up: at the "HiZ>" prompt
    Bitbang,      // as if 20 × 0x00 had already been sent
    // States a device is found in after another program, or a killed run:
    LogicAnalyzer, // in the logic analyzer mode
    UartBridge,    // in UART mode's bridge
    Overrun,       // bitbang mode after a receive buffer overrun: deaf
};

// The line's speed after a reset or power-up, and the speeds the text
// terminal's `b` command makes: 16 MHz / (4 × (divider + 1)).
inline constexpr std::uint32_t PowerUpBaud = 115200;
[[nodiscard]] std::uint32_t baudForDivider(std::uint32_t divider);

namespace pin {
inline constexpr std::uint8_t Cs = 0x01;
inline constexpr std::uint8_t Miso = 0x02;
inline constexpr std::uint8_t Clk = 0x04;
inline constexpr std::uint8_t Mosi = 0x08;
inline constexpr std::uint8_t Aux = 0x10;
inline constexpr std::uint8_t All = 0x1F;
} // namespace pin

// The five PWM setup bytes of the bitbang command 0x12, in the order sent.
struct PwmSetup {
    std::uint8_t prescaler = 0;
    std::uint8_t dutyHigh = 0;
    std::uint8_t dutyLow = 0;
    std::uint8_t periodHigh = 0;
    std::uint8_t periodLow = 0;

    [[nodiscard]] std::uint16_t duty() const;
    [[nodiscard]] std::uint16_t period() const;
    friend bool operator==(const PwmSetup&, const PwmSetup&) = default;
};

// The firmware the device runs, as far as bitbang mode tells them apart: its
// identification text, whether 0x16 counts (6.0 and later) and whether the
// pin commands are answered with bits 5 to 7 clear (7.1 and later).
enum class Firmware {
    V5_10, // hardware v3.5, firmware 5.10: no counter
    V6_1,  // hardware v3.b, firmware 6.1
    V7_1,  // hardware v4, community firmware 7.1
};

// The circuit on the pins and what the board's own test finds: the outside
// world of bitbang mode's pin, self-test and counter commands.
struct BitbangWorld {
    Firmware firmware = Firmware::V5_10;
    // Pins the circuit drives, and to which levels: a driven output there
    // reads the circuit's level (a conflict on the wire).
    std::uint8_t circuitDriven = 0;
    std::uint8_t circuitLevels = 0;
    // Checks the short (0x10) and the long (0x11) self-test count as failed.
    std::uint8_t shortTestFailures = 0;
    std::uint8_t longTestFailures = 0;
    // The frequency on AUX, in hertz. The count takes one second in steps of
    // 256 Hz from 65,536 Hz up, and two seconds, exact to 1 Hz, below.
    std::uint32_t frequency = 0;
    // 0x00 bytes in a row that take the text terminal to binary mode. The
    // device needs 20, about ten seconds of a program's unanswered tries;
    // tests that only pass through the text terminal (after a reset) ask
    // for fewer.
    int entryZeros = 20;
    // Some v4 builds of 7.1: 0x0F is answered 0x01, but the device stays in
    // bitbang mode as it was, without a reset or its identification text.
    bool resetStaysInBitbang = false;
    // How long the self-test's checks take; empty: as on hardware v3, some
    // 200 ms for the short test and 300 ms for the long one.
    std::optional<std::chrono::milliseconds> testTime{};
};

// Everything the device holds; a plain value, copied out as a snapshot.
struct DeviceState {
    DeviceMode mode = DeviceMode::TextTerminal;

    // Text terminal.
    std::string terminalMode = "HiZ"; // the name in the prompt
    std::string commandLine;          // printables collected, not yet run
    int zeroRun = 0;                  // 0x00 bytes since the last reset, at the terminal
    // The `b` command: asking for a choice (after "b" alone) or a divider
    // (after choice 10), then ignoring every byte until a space at the new speed.
    enum class SpeedQuestion { None, Choice, Divider, Space };
    SpeedQuestion speedQuestion = SpeedQuestion::None;
    std::uint32_t lineBaud = PowerUpBaud; // the UART's speed

    // Bytes a write-then-read still waits for before it runs, and how many
    // it then reads back.
    std::size_t dataOwed = 0;
    std::size_t readBack = 0;

    // Hardware.
    bool power = false;
    bool pullUps = false;
    std::uint8_t pinDirections = pin::All; // 1 = input
    std::uint8_t outputLevels = 0;         // levels driven where a pin is an output
    bool pwmOn = false;
    PwmSetup pwm;

    // What the outside world applies.
    std::uint16_t probeValue = 0;   // voltage probe, 10 bits
    std::uint8_t inputLevels = 0;   // levels seen on pins that are inputs
    std::uint8_t circuitDriven = 0; // pins the circuit drives, whatever their direction
    std::uint8_t circuitLevels = 0;

    // The board test's echo loop: every byte but 0xFF answered with itself
    // plus the failures; 0 when not in the loop.
    bool inTestLoop = false;
    std::uint8_t testFailures = 0;

    // An I2C bus on MOSI (SDA) and CLK (SCL): while one is attached those two
    // inputs read high only when the bus has pull-ups, its own or the
    // device's (switched on, with the supplies on to feed Vpu).
    bool i2cAttached = false;
    bool i2cPulledUp = true;
    [[nodiscard]] bool i2cLinesHigh() const { return i2cPulledUp || (pullUps && power); }

    // A fifth byte came while four waited in the receive buffer: in a binary
    // mode the device hears nothing more until it is unplugged.
    bool overrun = false;

    // The five levels the device reads back: an output reads its own level, an
    // input the level applied from outside. PWM drives AUX only while AUX is an
    // output (the PWM is routed to the AUX output driver); the model keeps no
    // waveform time, so a read then sees AUX high exactly when the duty value
    // is non-zero.
    [[nodiscard]] std::uint8_t pinLevels() const;
    [[nodiscard]] bool auxIsOutput() const { return (pinDirections & pin::Aux) == 0; }
    [[nodiscard]] bool auxLevel() const { return (pinLevels() & pin::Aux) != 0; }
};

// What lasts on the device, one line: "mode=BBIO1 power=on pull-ups=off
// pwm=on prescaler=0 duty=7999 period=15999 AUX=in MOSI=in CLK=in MISO=in
// CS=1 levels=0x01 loop=off" (mode as modeName gives it, with "text terminal"
// written "terminal"); the PWM values only while it runs; each pin "in" or
// the level it drives; the levels read back; the self-test's echo loop; and
// " overrun" at the end once the receive buffer overran.
[[nodiscard]] std::string stateReport(const DeviceState& state);

// One batch of bytes the device sends.
struct Output {
    std::chrono::microseconds delay{0}; // after the byte that caused it was taken
    std::string bytes;                  // raw bytes
    friend bool operator==(const Output&, const Output&) = default;
};

class BusPirateModel {
public:
    // How long the device takes to reset after 0x0F before its identification
    // text starts.
    static constexpr std::chrono::milliseconds ResetDelay{5};
    // Longest command line the text terminal collects; printables beyond it
    // are neither echoed nor kept.
    static constexpr std::size_t MaxCommandLine = 256;

    explicit BusPirateModel(StartState start = StartState::TextTerminal);
    ~BusPirateModel();
    BusPirateModel(BusPirateModel&&) noexcept;
    BusPirateModel& operator=(BusPirateModel&&) noexcept;

    // Takes one byte from the line; returns what the device sends in reply,
    // in order (empty when it stays quiet).
    std::vector<Output> feed(std::uint8_t byte);

    [[nodiscard]] const DeviceState& state() const { return state_; }
    // The five levels read back, each time a byte changed them, in order: a
    // pin's levels over time, so that a glitch shows.
    [[nodiscard]] const std::vector<std::uint8_t>& levelTrace() const { return levelTrace_; }
    void clearLevelTrace() { levelTrace_.clear(); }
    // True while a command still takes data bytes (0x12's setup, a bulk
    // transfer): the next byte is no command.
    [[nodiscard]] bool awaitingData() const {
        return pending_ != Pending::None || (state_.mode == DeviceMode::Spi && spi_.awaitingData());
    }
    // How long after the byte just fed the device reads nothing from the line
    // (the self-test's checks, a count, an SPI or I2C transfer): bytes sent meanwhile
    // wait in its receive buffer and are taken after. Zero for the other
    // commands.
    [[nodiscard]] std::chrono::microseconds readsNothingFor() const { return readsNothingFor_; }
    // The receive buffer overran (see DeviceState::overrun): the bytes that
    // waited in it are still taken, none after them (PtyDevice sees to it).
    void overrun();
    // The receive buffer's size on hardware v3: bytes that may wait while the
    // device reads nothing. A v4 speaks USB with flow control: no such limit.
    static constexpr std::size_t ReceiveBuffer = 4;

    // Outside world: the probe value (clamped to 10 bits) and the levels on
    // the five pins (low five bits used).
    void setProbeValue(std::uint16_t value);
    void setInputLevels(std::uint8_t levels);

    // The name in the text terminal's prompt until the next reset ("HiZ" after
    // power-up and after every reset). Outside HiZ the power commands work.
    void setTerminalMode(std::string name);

    // The circuit, the firmware and the self-test's findings.
    void setBitbangWorld(const BitbangWorld& world);

    // SPI mode with a write-then-read that has taken its lengths and waits
    // for `writeBytes` bytes of data; it then answers 0x01 and `readBytes`
    // bytes read (0xFF, an idle bus). As another program leaves it.
    void leaveWaitingForData(std::size_t writeBytes, std::size_t readBytes);
    // SPI mode's flash chip (none: nothing on the pins); must outlive this.
    void attachSpiFlash(SpiFlashChip* chip);
    // A part on the I2C bus (false, with `why`, for an unknown kind or an
    // address taken twice); whether the bus has pull-ups of its own.
    bool attachI2cPart(const I2cPartSpec& wanted, std::string& why);
    void setI2cPulledUp(bool pulledUp);
    [[nodiscard]] const I2cBus& i2cBus() const { return *i2cBus_; }
    // When the byte fed next is taken (an SPI transfer starts then, the I2C
    // parts' write cycles run on it).
    void setByteTime(std::chrono::steady_clock::time_point at) { byteTime_ = at; }

    // The identification text as printed after a reset: its lines, each
    // ended by CR LF, without the prompt.
    [[nodiscard]] static std::string identificationText(Firmware firmware = Firmware::V5_10);

private:
    std::vector<Output> feedMode(std::uint8_t byte);
    std::vector<Output> feedTerminal(std::uint8_t byte);
    std::vector<Output> feedBitbang(std::uint8_t byte);
    std::vector<Output> feedProtocol(std::uint8_t byte);
    std::vector<Output> feedRawWire(std::uint8_t byte);
    std::vector<Output> feedUart(std::uint8_t byte);
    std::vector<Output> feedProbeStream(std::uint8_t byte);
    std::vector<Output> feedLogicAnalyzer(std::uint8_t byte);
    std::vector<Output> feedWaitingData(std::uint8_t byte);
    std::vector<Output> feedSpeedQuestion(std::uint8_t byte);
    std::string speedCommand(std::string_view arguments);
    std::string switchSpeed(std::uint32_t baud);
    std::vector<Output> feedSpi(std::uint8_t byte);
    std::vector<Output> feedI2c(std::uint8_t byte);

    std::string runCommandLine(const std::string& line);
    std::string prompt() const;
    std::vector<Output> enterProtocolMode(DeviceMode mode);
    std::vector<Output> backToBitbang();
    std::vector<Output> reset();
    void toSafeState();
    void configurePeripherals(std::uint8_t command);
    void drivePin(std::uint8_t pinBit, bool level);
    void writeLatches(std::uint8_t asked);
    [[nodiscard]] std::string pinAnswer(std::uint8_t command) const;
    // Bitbang mode's pin, self-test and counter commands; empty when `byte`
    // is none of them.
    [[nodiscard]] std::optional<std::vector<Output>> feedBitbangPins(std::uint8_t byte);
    std::vector<Output> startBoardTest(bool longTest);
    std::vector<Output> feedTestLoop(std::uint8_t byte);
    std::vector<Output> countFrequency();

    DeviceState state_;
    BitbangWorld world_;

    // Bytes still owed to a command that takes data after its command byte
    // (0x12's five setup bytes, a bulk transfer's data).
    enum class Pending { None, PwmSetup, BulkData, BulkBits };
    Pending pending_ = Pending::None;
    int pendingCount_ = 0;
    std::vector<std::uint8_t> pwmBytes_;
    std::string speedAnswer_;   // digits typed at the `b` command's questions
    int logicAnalyzerSkip_ = 0; // argument bytes of a long SUMP command

    SpiMode spi_;
    SpiFlashChip* spiFlash_ = nullptr;
    std::chrono::microseconds readsNothingFor_{0};
    std::vector<std::uint8_t> levelTrace_;
    // After an overrun, the bytes still taken from the receive buffer.
    std::size_t takenAfterOverrun_ = 0;

    std::unique_ptr<I2cBus> i2cBus_ = std::make_unique<I2cBus>();
    std::unique_ptr<class I2cMode> i2cMode_;
    std::chrono::steady_clock::time_point byteTime_{};
};

} // namespace quorvane::sim
