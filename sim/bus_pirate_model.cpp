#include "sim/bus_pirate_model.h"

#include "sim/i2c_mode.h"
#include "sim/spi_flash_chip.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quorvane::sim {

namespace {

constexpr std::string_view CrLf{"\r\n"};
constexpr std::string_view SafeModeName{"HiZ"};
constexpr std::string_view BitbangVersion{"BBIO1"};

constexpr std::uint8_t Cr = 0x0D;
constexpr std::uint8_t Lf = 0x0A;
constexpr std::uint8_t Ack = 0x01;
constexpr std::uint8_t Unknown = 0x00;

constexpr std::uint16_t ProbeMax = 1023;

std::string byteString(std::uint8_t byte) {
    return std::string(1, static_cast<char>(byte));
}

// One reply, sent at once.
std::vector<Output> now(std::string bytes) {
    return {Output{{}, std::move(bytes)}};
}
std::vector<Output> now(std::string_view bytes) {
    return now(std::string{bytes});
}
std::vector<Output> now(std::uint8_t byte) {
    return now(byteString(byte));
}

bool isPrintable(std::uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

// Commands of the form 0100wxyz: configure peripherals, in every binary
// protocol mode.
bool isConfigurePeripherals(std::uint8_t byte) {
    return (byte & 0xF0) == 0x40;
}

// " AUX=in MOSI=0 CLK=in MISO=in CS=1 levels=0x09 loop=off"
std::string pinsReport(const DeviceState& state) {
    static constexpr std::pair<std::uint8_t, std::string_view> Pins[] = {{pin::Aux, "AUX"},
                                                                         {pin::Mosi, "MOSI"},
                                                                         {pin::Clk, "CLK"},
                                                                         {pin::Miso, "MISO"},
                                                                         {pin::Cs, "CS"}};
    std::string report;
    for (const auto& [bit, name] : Pins) {
        report += ' ';
        report += name;
        if ((state.pinDirections & bit) != 0)
            report += "=in";
        else
            report += (state.outputLevels & bit) != 0 ? "=1" : "=0";
    }
    char levels[8];
    std::snprintf(levels, sizeof levels, "0x%02X", unsigned{state.pinLevels()});
    report += " levels=";
    report += levels;
    report += state.inTestLoop ? " loop=on" : " loop=off";
    return report;
}

} // namespace

std::string stateReport(const DeviceState& state) {
    const auto onOff = [](bool on) { return on ? std::string("on") : std::string("off"); };
    std::string report = "mode=";
    report += state.mode == DeviceMode::TextTerminal ? "terminal" : modeName(state.mode);
    report += " power=" + onOff(state.power) + " pull-ups=" + onOff(state.pullUps);
    report += " pwm=" + onOff(state.pwmOn);
    if (state.pwmOn)
        report += " prescaler=" + std::to_string(state.pwm.prescaler) +
                  " duty=" + std::to_string(state.pwm.duty()) +
                  " period=" + std::to_string(state.pwm.period());
    report += pinsReport(state);
    // Only where they differ from a device freshly plugged in.
    if (state.lineBaud != PowerUpBaud)
        report += " baud=" + std::to_string(state.lineBaud);
    if (state.overrun)
        report += " overrun";
    return report;
}

std::string_view modeName(DeviceMode mode) {
    switch (mode) {
    case DeviceMode::TextTerminal:
        return "text terminal";
    case DeviceMode::Bitbang:
        return "BBIO1";
    case DeviceMode::Spi:
        return "SPI1";
    case DeviceMode::I2c:
        return "I2C1";
    case DeviceMode::Uart:
        return "ART1";
    case DeviceMode::OneWire:
        return "1W01";
    case DeviceMode::RawWire:
        return "RAW1";
    case DeviceMode::ProbeStream:
        return "stream";
    case DeviceMode::LogicAnalyzer:
        return "1ALS";
    case DeviceMode::UartBridge:
        return "bridge";
    }
    return "?";
}

std::uint16_t PwmSetup::duty() const {
    return static_cast<std::uint16_t>((dutyHigh << 8) | dutyLow);
}

std::uint16_t PwmSetup::period() const {
    return static_cast<std::uint16_t>((periodHigh << 8) | periodLow);
}

std::uint8_t DeviceState::pinLevels() const {
    auto driven = static_cast<unsigned>(outputLevels);
    if (pwmOn)
        driven = pwm.duty() != 0 ? (driven | pin::Aux) : (driven & ~unsigned{pin::Aux});
    const unsigned inputs = pinDirections & pin::All;
    const unsigned outputs = ~unsigned{pinDirections} & pin::All;
    unsigned applied = inputLevels;
    if (i2cAttached) {
        constexpr unsigned BusLines = pin::Mosi | pin::Clk;
        applied = i2cLinesHigh() ? (applied | BusLines) : (applied & ~BusLines);
    }
    const unsigned own = (applied & inputs) | (driven & outputs);
    // What the circuit drives wins on the wire, over an output too.
    const unsigned circuit = circuitDriven & pin::All;
    return static_cast<std::uint8_t>((own & ~circuit) | (circuitLevels & circuit));
}

std::uint32_t baudForDivider(std::uint32_t divider) {
    constexpr std::uint32_t Clock = 16'000'000;
    return Clock / (4 * (divider + 1));
}

BusPirateModel::BusPirateModel(StartState start)
    : i2cMode_(std::make_unique<I2cMode>(*i2cBus_)) {
    switch (start) {
    case StartState::TextTerminal:
        break;
    case StartState::Bitbang:
        state_.mode = DeviceMode::Bitbang;
        break;
    case StartState::LogicAnalyzer:
        state_.mode = DeviceMode::LogicAnalyzer;
        break;
    case StartState::UartBridge:
        state_.mode = DeviceMode::UartBridge;
        break;
    case StartState::Overrun:
        state_.mode = DeviceMode::Bitbang;
        state_.overrun = true;
        break;
    }
}

void BusPirateModel::leaveWaitingForData(std::size_t writeBytes, std::size_t readBytes) {
    toSafeState();
    state_.mode = DeviceMode::Spi;
    pending_ = Pending::None;
    state_.dataOwed = writeBytes;
    state_.readBack = readBytes;
}

BusPirateModel::~BusPirateModel() = default;
BusPirateModel::BusPirateModel(BusPirateModel&&) noexcept = default;
BusPirateModel& BusPirateModel::operator=(BusPirateModel&&) noexcept = default;

bool BusPirateModel::attachI2cPart(const I2cPartSpec& wanted, std::string& why) {
    if (!i2cBus_->attach(wanted, why))
        return false;
    state_.i2cAttached = true;
    return true;
}

void BusPirateModel::setI2cPulledUp(bool pulledUp) {
    state_.i2cPulledUp = pulledUp;
}

void BusPirateModel::setProbeValue(std::uint16_t value) {
    state_.probeValue = std::min(value, ProbeMax);
}

void BusPirateModel::setInputLevels(std::uint8_t levels) {
    state_.inputLevels = static_cast<std::uint8_t>(levels & pin::All);
}

void BusPirateModel::overrun() {
    // The text terminal clears an overrun and goes on, the bytes lost.
    if (state_.mode != DeviceMode::TextTerminal) {
        state_.overrun = true;
        takenAfterOverrun_ = ReceiveBuffer;
    }
}

void BusPirateModel::setTerminalMode(std::string name) {
    state_.terminalMode = std::move(name);
}

void BusPirateModel::setBitbangWorld(const BitbangWorld& world) {
    world_ = world;
    state_.circuitDriven = static_cast<std::uint8_t>(world.circuitDriven & pin::All);
    state_.circuitLevels = static_cast<std::uint8_t>(world.circuitLevels & pin::All);
}

std::string BusPirateModel::identificationText(Firmware firmware) {
    switch (firmware) {
    case Firmware::V6_1:
        return "Bus Pirate v3.b\r\n"
               "Firmware v6.1 r1676  Bootloader v4.4\r\n"
               "DEVID:0x0447 REVID:0x3046 (24FJ64GA002 B8)\r\n";
    case Firmware::V7_1:
        return "Bus Pirate v4\r\n"
               "Community Firmware v7.1 - goo.gl/gCzQnW [HiZ 1-WIRE UART I2C SPI 2WIRE 3WIRE "
               "DIO] Bootloader v4.5\r\n"
               "DEVID:0x1019 REVID:0x0004 (24FJ256GB106 A5)\r\n";
    case Firmware::V5_10:
        break;
    }
    return "Bus Pirate v3.5\r\n"
           "Firmware v5.10 (r559)  Bootloader v4.4\r\n"
           "DEVID:0x0447 REVID:0x3046 (24FJ64GA002 B8)\r\n";
}

std::vector<Output> BusPirateModel::feed(std::uint8_t byte) {
    readsNothingFor_ = std::chrono::microseconds::zero();
    if (state_.overrun) {
        // Deaf, but for the bytes that were already in the receive buffer.
        if (takenAfterOverrun_ == 0)
            return {};
        --takenAfterOverrun_;
    }
    const std::uint8_t before = state_.pinLevels();
    std::vector<Output> replies = feedMode(byte);
    if (const std::uint8_t after = state_.pinLevels(); after != before)
        levelTrace_.push_back(after);
    return replies;
}

std::vector<Output> BusPirateModel::feedMode(std::uint8_t byte) {
    if (state_.dataOwed > 0)
        return feedWaitingData(byte);
    switch (state_.mode) {
    case DeviceMode::TextTerminal:
        return feedTerminal(byte);
    case DeviceMode::Bitbang:
        return feedBitbang(byte);
    case DeviceMode::RawWire:
        return feedRawWire(byte);
    case DeviceMode::Uart:
        return feedUart(byte);
    case DeviceMode::ProbeStream:
        return feedProbeStream(byte);
    case DeviceMode::LogicAnalyzer:
        return feedLogicAnalyzer(byte);
    case DeviceMode::UartBridge:
        return {}; // out on the UART pins; nothing comes back here
    case DeviceMode::Spi:
        return feedSpi(byte);
    case DeviceMode::I2c:
        return feedI2c(byte);
    case DeviceMode::OneWire:
        return feedProtocol(byte);
    }
    return {};
}

void BusPirateModel::attachSpiFlash(SpiFlashChip* chip) {
    spiFlash_ = chip;
    spi_.attach(chip);
}

// SPI mode's own commands go to SpiMode; leaving it writes the chip's image
// back where asked to.
std::vector<Output> BusPirateModel::feedSpi(std::uint8_t byte) {
    if (!spi_.awaitingData()) {
        if (byte == 0x00) {
            if (spiFlash_ != nullptr)
                spiFlash_->flush();
            return backToBitbang();
        }
        if (byte == 0x01 || isConfigurePeripherals(byte))
            return feedProtocol(byte);
    }
    return spi_.feed(byte, byteTime_, readsNothingFor_);
}

// ---- text terminal ----

std::string BusPirateModel::prompt() const {
    return state_.terminalMode + ">";
}

std::vector<Output> BusPirateModel::feedTerminal(std::uint8_t byte) {
    static constexpr int LogicAnalyzerZeros = 5;
    static constexpr std::uint8_t SumpId = 0x02;
    if (state_.speedQuestion != DeviceState::SpeedQuestion::None)
        return feedSpeedQuestion(byte);
    if (byte == 0x00) {
        // Every 0x00 since the last reset counts, whatever came between.
        if (++state_.zeroRun < world_.entryZeros)
            return {};
        state_.zeroRun = 0;
        state_.commandLine.clear();
        toSafeState();
        state_.mode = DeviceMode::Bitbang;
        return now(BitbangVersion);
    }
    if (byte == SumpId && state_.zeroRun >= LogicAnalyzerZeros) {
        state_.zeroRun = 0;
        state_.commandLine.clear();
        state_.mode = DeviceMode::LogicAnalyzer;
        return now(std::string_view{"1ALS"});
    }

    if (byte == Cr || byte == Lf) {
        const std::string line = std::exchange(state_.commandLine, {});
        std::string reply = std::string{CrLf} + runCommandLine(line);
        if (state_.speedQuestion == DeviceState::SpeedQuestion::None)
            reply += prompt();
        return now(std::move(reply));
    }
    if (isPrintable(byte) && state_.commandLine.size() < MaxCommandLine) {
        state_.commandLine.push_back(static_cast<char>(byte));
        return now(byte);
    }
    return {}; // other control characters: no echo, no effect
}

// Runs the commands of one line in turn, like the device's command parser:
// spaces and commas separate commands; an unknown command ends the line with
// a syntax error naming its position.
std::string BusPirateModel::runCommandLine(const std::string& line) {
    const bool safeMode = state_.terminalMode == SafeModeName;
    std::string reply;
    for (std::size_t i = 0; i < line.size(); ++i) {
        switch (line[i]) {
        case ' ':
        case ',':
            break;
        case 'W':
        case 'w':
            if (safeMode) {
                reply += "Command not used in this mode";
            } else {
                state_.power = line[i] == 'W';
                reply += state_.power ? "POWER SUPPLIES ON" : "POWER SUPPLIES OFF";
            }
            reply += CrLf;
            break;
        case 'i':
            reply += identificationText(world_.firmware);
            break;
        case 'b':
            // The rest of the line is the command's own.
            return reply + speedCommand(std::string_view{line}.substr(i + 1));
        default:
            reply += "Syntax error at char " + std::to_string(i + 1);
            reply += CrLf;
            return reply;
        }
    }
    return reply;
}

// ---- the line's speed ----

namespace {

// The `b` command's fixed choices, 1 to 9.
constexpr std::uint32_t SpeedChoices[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr unsigned RawDividerChoice = 10;

std::optional<std::uint32_t> parseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == ','))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == ','))
        text.remove_suffix(1);
    return text;
}

std::string speedList() {
    std::string list = "Set serial port speed: (bps)\r\n";
    for (std::size_t i = 0; i < std::size(SpeedChoices); ++i)
        list += " " + std::to_string(i + 1) + ". " + std::to_string(SpeedChoices[i]) + "\r\n";
    return list + "10. BRG raw value\r\n(9)>";
}

constexpr std::string_view DividerQuestion = "Enter raw value for BRG\r\n(34)>";

} // namespace

// "b", "b 9", "b 10", "b 10 3": a choice and, for 10, the divider.
std::string BusPirateModel::speedCommand(std::string_view arguments) {
    arguments = trimmed(arguments);
    const std::size_t gap = arguments.find_first_of(" ,");
    const std::string_view choiceText = arguments.substr(0, gap);
    const std::string_view dividerText =
        gap == std::string_view::npos ? std::string_view{} : trimmed(arguments.substr(gap));
    if (choiceText.empty()) {
        state_.speedQuestion = DeviceState::SpeedQuestion::Choice;
        return speedList();
    }
    const auto choice = parseDecimal(choiceText);
    if (choice && *choice >= 1 && *choice <= std::size(SpeedChoices))
        return switchSpeed(SpeedChoices[*choice - 1]);
    if (choice == RawDividerChoice) {
        if (dividerText.empty()) {
            state_.speedQuestion = DeviceState::SpeedQuestion::Divider;
            return std::string{DividerQuestion};
        }
        if (const auto divider = parseDecimal(dividerText); divider && *divider <= 0xFFFF)
            return switchSpeed(baudForDivider(*divider));
    }
    return "Invalid choice" + std::string{CrLf};
}

// The text goes out at the old speed; PtyDevice switches after it.
std::string BusPirateModel::switchSpeed(std::uint32_t baud) {
    state_.lineBaud = baud;
    state_.speedQuestion = DeviceState::SpeedQuestion::Space;
    return "Adjust your terminal" + std::string{CrLf} + "Space to continue" + std::string{CrLf};
}

std::vector<Output> BusPirateModel::feedSpeedQuestion(std::uint8_t byte) {
    using Question = DeviceState::SpeedQuestion;
    if (state_.speedQuestion == Question::Space) {
        if (byte != ' ')
            return {};
        state_.speedQuestion = Question::None;
        return now(std::string{CrLf} + prompt());
    }
    if (byte >= '0' && byte <= '9' && speedAnswer_.size() < 6) {
        speedAnswer_.push_back(static_cast<char>(byte));
        return now(byte);
    }
    if (byte != Cr && byte != Lf)
        return {};
    const std::string answer = std::exchange(speedAnswer_, {});
    const Question asked = std::exchange(state_.speedQuestion, Question::None);
    std::string reply{CrLf};
    if (asked == Question::Choice)
        reply += speedCommand(answer);
    else if (const auto divider = parseDecimal(answer); divider && *divider <= 0xFFFF)
        reply += switchSpeed(baudForDivider(*divider));
    else
        reply += "Invalid choice" + std::string{CrLf};
    if (state_.speedQuestion == Question::None)
        reply += prompt();
    return now(std::move(reply));
}

// ---- the logic analyzer ----

// SUMP: 0x00 resets it, which here ends the mode for the text terminal, its
// count of zeros started afresh; 0x02 asks for the ID; the long commands
// (0x80 and up) carry four bytes of arguments. Captures are not emulated.
std::vector<Output> BusPirateModel::feedLogicAnalyzer(std::uint8_t byte) {
    static constexpr int LongCommandArguments = 4;
    if (logicAnalyzerSkip_ > 0) {
        --logicAnalyzerSkip_;
        return {};
    }
    if (byte == 0x00) {
        state_.mode = DeviceMode::TextTerminal;
        state_.zeroRun = 0;
        return {};
    }
    if (byte == 0x02)
        return now(std::string_view{"1ALS"});
    if ((byte & 0x80) != 0)
        logicAnalyzerSkip_ = LongCommandArguments;
    return {};
}

// ---- a write-then-read left waiting for its data ----

std::vector<Output> BusPirateModel::feedWaitingData(std::uint8_t /*data*/) {
    if (--state_.dataOwed > 0)
        return {};
    return now(byteString(Ack) + std::string(std::exchange(state_.readBack, 0), '\xFF'));
}

// ---- binary bitbang mode ----

std::string BusPirateModel::pinAnswer(std::uint8_t command) const {
    if (world_.firmware == Firmware::V7_1)
        return byteString(state_.pinLevels());
    return byteString(static_cast<std::uint8_t>((command & ~pin::All) | state_.pinLevels()));
}

std::optional<std::vector<Output>> BusPirateModel::feedBitbangPins(std::uint8_t byte) {
    if ((byte & 0x80) != 0) { // 1 power, pull-ups, five output levels
        state_.power = (byte & 0x40) != 0;
        state_.pullUps = (byte & 0x20) != 0;
        writeLatches(static_cast<std::uint8_t>(byte & pin::All));
        return now(pinAnswer(byte));
    }
    if ((byte & 0xC0) == 0x40) { // 01, bit 5 ignored, and five pin directions
        state_.pinDirections = static_cast<std::uint8_t>(byte & pin::All);
        return now(pinAnswer(byte));
    }
    switch (byte) {
    case 0x10:
    case 0x11:
        return startBoardTest(byte == 0x11);
    case 0x16:
        return countFrequency();
    default:
        return std::nullopt;
    }
}

// The levels are written one pin after another (AUX, MOSI, CLK, MISO, CS),
// each a read-modify-write of the whole port: every write sets the latch of
// each input to the level it reads. So an output's latch takes the level
// asked, an input's the level it reads, except CS's, written last, which
// keeps the level asked. A pin made an output later drives its latch.
void BusPirateModel::writeLatches(std::uint8_t asked) {
    const unsigned inputs = state_.pinDirections & pin::All;
    const unsigned reads = state_.pinLevels();
    const unsigned keptAsAsked = ~inputs | pin::Cs;
    state_.outputLevels =
        static_cast<std::uint8_t>(((asked & keptAsAsked) | (reads & ~keptAsAsked)) & pin::All);
}

// The checks drive every pin and the supplies; the device answers the
// failures once they ran and stays in the echo loop, everything off. It
// reads nothing from the line while the checks run.
std::vector<Output> BusPirateModel::startBoardTest(bool longTest) {
    static constexpr std::chrono::milliseconds ShortTestTime{200};
    static constexpr std::chrono::milliseconds LongTestTime{300};
    toSafeState();
    state_.pwmOn = false;
    state_.inTestLoop = true;
    state_.testFailures = longTest ? world_.longTestFailures : world_.shortTestFailures;
    readsNothingFor_ = world_.testTime.value_or(longTest ? LongTestTime : ShortTestTime);
    return {Output{readsNothingFor_, byteString(state_.testFailures)}};
}

std::vector<Output> BusPirateModel::feedTestLoop(std::uint8_t byte) {
    if (byte == 0xFF) {
        state_.inTestLoop = false;
        return now(Ack);
    }
    return now(static_cast<std::uint8_t>(byte + state_.testFailures));
}

// Edges on AUX for a second through a 1:256 prescaler: 256 or more of them
// (above some 65.5 kHz) answer that count times 256; fewer count a second
// time without the prescaler, exact to 1 Hz. The count takes the PWM's timer,
// and the device reads nothing from the line meanwhile. Firmware before 6.0
// does not know the command.
std::vector<Output> BusPirateModel::countFrequency() {
    static constexpr std::chrono::milliseconds Gate{1000};
    static constexpr std::uint32_t Prescaler = 256;
    if (world_.firmware == Firmware::V5_10)
        return now(Unknown);
    // AUX becomes the counter's input. A PWM routed there stops but holds
    // the pin: nothing else reaches the counter.
    state_.pinDirections = static_cast<std::uint8_t>(state_.pinDirections | pin::Aux);
    const bool pwmHeldAux = state_.pwmOn;
    state_.pwmOn = false;
    const std::uint32_t signal = pwmHeldAux ? 0 : world_.frequency;
    const std::uint32_t prescaled = signal / Prescaler;
    const bool fast = prescaled >= Prescaler;
    const std::uint32_t hertz = fast ? prescaled * Prescaler : signal;
    std::string count;
    for (int shift = 24; shift >= 0; shift -= 8)
        count += byteString(static_cast<std::uint8_t>(hertz >> shift));
    readsNothingFor_ = fast ? Gate : 2 * Gate;
    return {Output{readsNothingFor_, count}};
}

std::vector<Output> BusPirateModel::feedBitbang(std::uint8_t byte) {
    if (pending_ == Pending::PwmSetup) {
        pwmBytes_.push_back(byte);
        if (pwmBytes_.size() < 5)
            return {};
        state_.pwm = PwmSetup{pwmBytes_[0], pwmBytes_[1], pwmBytes_[2], pwmBytes_[3], pwmBytes_[4]};
        state_.pwmOn = true;
        pending_ = Pending::None;
        return now(Ack);
    }

    if (state_.inTestLoop)
        return feedTestLoop(byte);
    if (auto replies = feedBitbangPins(byte))
        return *std::move(replies);

    switch (byte) {
    case 0x00:
        return now(BitbangVersion);
    case 0x01:
        return enterProtocolMode(DeviceMode::Spi);
    case 0x02:
        return enterProtocolMode(DeviceMode::I2c);
    case 0x03:
        return enterProtocolMode(DeviceMode::Uart);
    case 0x04:
        return enterProtocolMode(DeviceMode::OneWire);
    case 0x05:
        return enterProtocolMode(DeviceMode::RawWire);
    case 0x0F:
        if (world_.resetStaysInBitbang)
            return now(Ack);
        return reset();
    case 0x12:
        pending_ = Pending::PwmSetup;
        pwmBytes_.clear();
        return {};
    case 0x13:
        state_.pwmOn = false;
        return now(Ack);
    case 0x14: {
        const std::uint16_t value = state_.probeValue;
        return now(byteString(static_cast<std::uint8_t>(value >> 8)) +
                   byteString(static_cast<std::uint8_t>(value & 0xFF)));
    }
    case 0x15:
        state_.mode = DeviceMode::ProbeStream;
        return {};
    default:
        return now(Unknown);
    }
}

// All five pins inputs, power supplies and pull-ups off. The PWM is left
// running: the device keeps it across mode changes; only a reset stops it.
void BusPirateModel::toSafeState() {
    state_.pinDirections = pin::All;
    state_.outputLevels = 0;
    state_.power = false;
    state_.pullUps = false;
}

std::vector<Output> BusPirateModel::enterProtocolMode(DeviceMode mode) {
    toSafeState();
    if (mode == DeviceMode::Spi)
        spi_.enter();
    if (mode == DeviceMode::I2c)
        i2cMode_->enter(world_.firmware);
    state_.mode = mode;
    pending_ = Pending::None;
    return now(modeName(mode));
}

std::vector<Output> BusPirateModel::backToBitbang() {
    toSafeState();
    state_.mode = DeviceMode::Bitbang;
    pending_ = Pending::None;
    return now(BitbangVersion);
}

// The acknowledgement goes out at once; the identification text follows once
// the device has restarted. Only the outside world survives the reset.
std::vector<Output> BusPirateModel::reset() {
    DeviceState fresh;
    fresh.probeValue = state_.probeValue;
    fresh.inputLevels = state_.inputLevels;
    fresh.circuitDriven = state_.circuitDriven;
    fresh.circuitLevels = state_.circuitLevels;
    state_ = fresh;
    pending_ = Pending::None;
    speedAnswer_.clear();
    logicAnalyzerSkip_ = 0;
    return {Output{{}, byteString(Ack)},
            Output{ResetDelay, identificationText(world_.firmware) + prompt()}};
}

// ---- the probe's stream ----

// Any byte ends the stream and is swallowed; the sample on its way is
// finished by PtyDevice, which sends the samples.
std::vector<Output> BusPirateModel::feedProbeStream(std::uint8_t) {
    state_.mode = DeviceMode::Bitbang;
    return {};
}

// ---- binary protocol modes ----

void BusPirateModel::drivePin(std::uint8_t pinBit, bool level) {
    state_.pinDirections = static_cast<std::uint8_t>(state_.pinDirections & ~pinBit);
    state_.outputLevels = static_cast<std::uint8_t>(level ? (state_.outputLevels | pinBit)
                                                          : (state_.outputLevels & ~pinBit));
}

// 0100wxyz: w power supplies, x pull-ups, y AUX level, z CS level. AUX and CS
// become outputs driving the levels given.
void BusPirateModel::configurePeripherals(std::uint8_t command) {
    state_.power = (command & 0x08) != 0;
    state_.pullUps = (command & 0x04) != 0;
    drivePin(pin::Aux, (command & 0x02) != 0);
    drivePin(pin::Cs, (command & 0x01) != 0);
}

// SPI, I2C and 1-Wire: the way back, the mode name and configure peripherals.
// Their bus operations are not emulated; the device answers them like unknown
// commands.
std::vector<Output> BusPirateModel::feedProtocol(std::uint8_t byte) {
    if (byte == 0x00)
        return backToBitbang();
    if (byte == 0x01)
        return now(modeName(state_.mode));
    if (isConfigurePeripherals(byte)) {
        configurePeripherals(byte);
        return now(Ack);
    }
    return now(Unknown);
}

// I2C mode: a command that still takes data takes every byte; else the way
// back, the name and the peripherals as in the other modes, and the bus
// commands (sim/i2c_mode.h).
std::vector<Output> BusPirateModel::feedI2c(std::uint8_t byte) {
    i2cBus_->setPulledUp(state_.i2cLinesHigh());
    if (!i2cMode_->awaitingData() && (byte == 0x00 || byte == 0x01 || isConfigurePeripherals(byte)))
        return feedProtocol(byte);
    std::vector<Output> replies = i2cMode_->feed(byte, byteTime_);
    // Each reply comes once the bus work behind it is done, and the device
    // reads nothing from the line meanwhile.
    for (const Output& reply : replies)
        readsNothingFor_ = std::max(readsNothingFor_, reply.delay);
    return replies;
}

// Raw-wire mode. The data line is MOSI (2-wire); reads sample its level.
//   0x00 back to bitbang ("BBIO1"), 0x01 "RAW1"
//   0x02/0x03 start/stop bit, 0x09 one clock tick               -> 0x01
//   0x04/0x05 CS low/high, 0x0A/0x0B CLK low/high,
//   0x0C/0x0D MOSI low/high (the pin becomes an output)        -> 0x01
//   0x06 read byte -> 0x00 or 0xFF; 0x07 read bit, 0x08 peek  -> 0x00 or 0x01
//   0x1n bulk transfer of n+1 bytes: 0x01, then 0x01 per data byte
//   0x2n bulk clock ticks -> 0x01
//   0x3n bulk bits: 0x01, then 0x01 for the data byte that follows
//   0x4n configure peripherals -> 0x01
//   0x60..0x63 speed, 0x80..0x8F wire configuration -> 0x01
//   anything else (0x0E, 0x0F, 0x5n, 0x64..0x7F, 0x90..0xFF) -> 0x00, unknown
std::vector<Output> BusPirateModel::feedRawWire(std::uint8_t byte) {
    if (pending_ == Pending::BulkData || pending_ == Pending::BulkBits) {
        if (--pendingCount_ <= 0)
            pending_ = Pending::None;
        return now(Ack);
    }

    const bool dataHigh = (state_.pinLevels() & pin::Mosi) != 0;
    switch (byte) {
    case 0x00:
        return backToBitbang();
    case 0x01:
        return now(modeName(DeviceMode::RawWire));
    case 0x02:
    case 0x03:
    case 0x09:
        return now(Ack);
    case 0x04:
    case 0x05:
        drivePin(pin::Cs, byte == 0x05);
        return now(Ack);
    case 0x06:
        return now(static_cast<std::uint8_t>(dataHigh ? 0xFF : 0x00));
    case 0x07:
    case 0x08:
        return now(static_cast<std::uint8_t>(dataHigh ? 1 : 0));
    case 0x0A:
    case 0x0B:
        drivePin(pin::Clk, byte == 0x0B);
        return now(Ack);
    case 0x0C:
    case 0x0D:
        drivePin(pin::Mosi, byte == 0x0D);
        return now(Ack);
    default:
        break;
    }

    switch (byte & 0xF0) {
    case 0x10:
        pending_ = Pending::BulkData;
        pendingCount_ = (byte & 0x0F) + 1;
        return now(Ack);
    case 0x20:
        return now(Ack);
    case 0x30:
        pending_ = Pending::BulkBits;
        pendingCount_ = 1;
        return now(Ack);
    case 0x40:
        configurePeripherals(byte);
        return now(Ack);
    case 0x80:
        return now(Ack);
    default:
        break;
    }
    if (byte >= 0x60 && byte <= 0x63)
        return now(Ack);
    return now(Unknown);
}

// UART mode.
//   0x00 back to bitbang ("BBIO1"), 0x01 "ART1", 0x02/0x03 echo on/off -> 0x01
//   0x0F: the transparent bridge, left only by a power cycle
//   other bytes below 0x10 -> 0x00 (manual baud rate not emulated)
//   0x1n bulk write of n+1 bytes: 0x01, then 0x01 per data byte
//   0x4n configure peripherals, 0x60..0x6A speed, 0x80..0x9F line setup -> 0x01
//   anything else -> 0x00
std::vector<Output> BusPirateModel::feedUart(std::uint8_t byte) {
    if (pending_ == Pending::BulkData) {
        if (--pendingCount_ <= 0)
            pending_ = Pending::None;
        return now(Ack);
    }
    if (byte == 0x00)
        return backToBitbang();
    if (byte == 0x01)
        return now(modeName(DeviceMode::Uart));
    if (byte == 0x02 || byte == 0x03)
        return now(Ack);
    if (byte == 0x0F) {
        state_.mode = DeviceMode::UartBridge;
        return {};
    }
    if ((byte & 0xF0) == 0x10) {
        pending_ = Pending::BulkData;
        pendingCount_ = (byte & 0x0F) + 1;
        return now(Ack);
    }
    if (isConfigurePeripherals(byte)) {
        configurePeripherals(byte);
        return now(Ack);
    }
    if ((byte >= 0x60 && byte <= 0x6A) || (byte >= 0x80 && byte <= 0x9F))
        return now(Ack);
    return now(Unknown);
}

} // namespace quorvane::sim
