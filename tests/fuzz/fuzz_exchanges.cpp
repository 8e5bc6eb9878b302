// libFuzzer target: runs the device exchanges, in an order the fuzzer picks,
// against a device whose every reply the fuzzer shapes: the emulated device's
// proper answer (on time, late, spaced out or behind stray bytes), silence,
// arbitrary bytes with arbitrary gaps, a flood at the line's pace, a line
// error or a pulled cable. Time is virtual, so a silent device's ten-second
// waits cost nothing. The long exchanges (the frequency count, the board's
// self-test, the probe's stream) are pumped as the front ends pump them, at a
// pace and with a stop request the fuzzer picks.
//
// Checked after every step, aborting on a violation:
//   - the step ended within the virtual time its algorithm allows: the sum of
//     its receive limits (a receive of n bytes waits at most n times its
//     timeout), its pauses, 30 s for each write to a stalled port, and for the
//     read-until-silence loops their 10 s bound plus one last read;
//   - connected() is true exactly while the port is open;
//   - without a link a step sends nothing and takes no time;
//   - the receive buffer (checked after every wait, mid-exchange too) never
//     holds more than the collection bound plus one operating-system queue;
//   - the identification text and the texts shown stay within the collection
//     bound;
//   - a voltage reading that counts as answered lies within 0 to 1023;
//   - a long exchange ends within the bound its deadlines give, however the
//     line behaves, and the link is free afterwards; while it runs every
//     blocking exchange refuses at once and sends nothing;
//   - every streamed sample lies within 0 to 1023 and each is numbered once,
//     in order; the count's hertz come from four bytes that did arrive;
//   - where the device answered every byte properly on a quiet line, each
//     exchange read exactly what the device holds: the pin levels, the count
//     (or no counter on old firmware), the self-test's failures, and every
//     streamed sample in order, none lost.
//
// Input layout, so that seeds can be written by hand: byte 0 is the length k
// of the step script, bytes 1..k are the steps, and the rest shapes the
// device's replies, consumed one reply per byte the program writes. A stream
// that runs out reads as zeros: no more steps, and a well-behaved device.

#include "chips/i2c_scan.h"
#include "device/board_test.h"
#include "device/bus_pirate.h"
#include "device/frequency_count.h"
#include "device/i2c_session.h"
#include "device/probe_stream.h"
#include "device/protocol.h"
#include "device/spi_flash_exchange.h"
#include "device/status_view.h"
#include "serial/tblockserial.h"
#include "sim/bus_pirate_model.h"
#include "sim/stream_signal.h"
#include "tests/fuzz/fuzz_line.h"
#include "tests/support/scripted_line.h"
#include "tests/support/virtual_clock.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::Milliseconds;
using quorvane::device::BoardTest;
using quorvane::device::BusPirate;
using quorvane::device::FrequencyCount;
using quorvane::device::LongExchange;
using quorvane::device::Outcome;
using quorvane::device::ProbeStream;
using quorvane::device::PwmSetting;
using quorvane::device::SpiFlashExchange;
using quorvane::serial::SendTimeout;
using quorvane::serial::TBlockSerial;
using quorvane::sim::BitbangWorld;
using quorvane::sim::BusPirateModel;
using quorvane::sim::DeviceMode;
using quorvane::sim::Firmware;
using quorvane::sim::StartState;
using quorvane::sim::StreamSignal;
using quorvane::testing::BoundedQueueLine;
using quorvane::testing::ScriptedLine;
using quorvane::testing::VirtualClock;
namespace p = quorvane::device::protocol;

namespace {

constexpr std::size_t MaxSteps = 48;
constexpr std::size_t BufferBound = p::CollectMaxBytes + BoundedQueueLine::QueueBytes;
// 115200 baud, ten bits a byte: 11.52 bytes a millisecond; a flood arrives in
// slices of this many bytes every FloodSlice.
constexpr Milliseconds FloodSlice{5};
constexpr std::size_t FloodSliceBytes = 57;
constexpr Milliseconds LongestFlood{30000};
// The probe's stream: 5.76 samples a millisecond, sent in whole samples every
// FloodSlice, for at most LongestStream unless a byte ends it sooner.
constexpr double StreamSamplesPerMs = quorvane::sim::StreamSamplesPerSecond / 1000.0;
constexpr Milliseconds LongestStream{20000};
// The front ends' pace: the longest wait of one pump, and the latest stop request.
constexpr int LongestPumpWaitMs = 40;
constexpr int LatestStopMs = 4000;
// Small enough that a long stream wraps it.
constexpr std::size_t StreamRingSamples = 4096;

const char* const StepNames[] = {"click Connect",
                                 "enter binary mode",
                                 "exit binary mode",
                                 "bitbang re-entry",
                                 "info",
                                 "Power ON button",
                                 "Power OFF button",
                                 "power list ON",
                                 "power list OFF",
                                 "PWM setup",
                                 "PWM clear",
                                 "voltage reading",
                                 "pin reading",
                                 "stall output",
                                 "drain time",
                                 "replug",
                                 "idle",
                                 "pull cable",
                                 "pin directions",
                                 "pin levels",
                                 "pin directions and levels",
                                 "frequency count",
                                 "board test",
                                 "probe stream",
                                 "I2C scan"};

[[noreturn]] void violated(const char* what, long long detail = 0) {
    std::fprintf(stderr, "invariant violated: %s (%lld)\n", what, detail);
    std::abort();
}

[[noreturn]] void violatedIn(int step, const char* what, long long detail = 0) {
    std::fprintf(stderr, "in step \"%s\": ", StepNames[step]);
    violated(what, detail);
}

// Reads a byte stream front to back; past its end every read gives zeros.
class Stream {
public:
    Stream(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size) {}

    [[nodiscard]] bool done() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // 0 .. count-1.
    int pick(int count) { return byte() % count; }
    std::uint16_t word() {
        const auto high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }
    Milliseconds millis(int max) { return Milliseconds{word() % (max + 1)}; }
    std::string text(std::size_t length) {
        std::string bytes;
        while (bytes.size() < length && pos_ < size_)
            bytes.push_back(static_cast<char>(data_[pos_++]));
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Checks the texts the exchanges show; nothing is drawn.
class CheckingView final : public quorvane::device::StatusView {
public:
    void setMessage(std::string_view text) override {
        if (text.size() > p::CollectMaxBytes)
            violated("message panel text beyond the collection bound",
                     static_cast<long long>(text.size()));
    }
    void repaintStatus() override {}
};

// The far end: every byte the program writes is answered as the device stream
// says. Proper answers keep their order, as a device answers one byte after
// another (the count's 0x00 after the count it interrupts).
class FuzzDevice {
public:
    FuzzDevice(Stream& shape, const Clock& clock)
        : shape_(shape)
        , clock_(clock) {}

    void replug(StartState start, const BitbangWorld& world) {
        model_ = BusPirateModel(start);
        model_.setBitbangWorld(world);
        world_ = world;
        allProper_ = false;
    }

    [[nodiscard]] const BusPirateModel& model() const { return model_; }
    [[nodiscard]] const BitbangWorld& world() const { return world_; }

    // Whether every byte since watchAnswers() was answered properly and on
    // time, and the stream (if one ran) carried every sample whole.
    void watchAnswers() { allProper_ = true; }
    [[nodiscard]] bool answeredProperly() const { return allProper_; }

    // The samples the device sent in its last stream, up to the byte that
    // ended it, and what they read.
    [[nodiscard]] std::uint64_t streamedSamples() const { return streamedSamples_; }
    [[nodiscard]] std::uint16_t streamedSample(std::uint64_t number) const {
        return quorvane::sim::streamSample(signal_, number, model_.state().probeValue);
    }

    void answer(std::uint8_t byte, ScriptedLine& line) {
        const int shape = shape_.pick(9);
        if (shape != 0)
            allProper_ = false;
        switch (shape) {
        case 0: // the proper answer, after a millisecond
            schedule(feedModel(byte, line), line, 1ms, Milliseconds::zero());
            break;
        case 1: // silent; the device never saw the byte
            break;
        case 2: { // the proper answer, late and spaced out
            const Milliseconds first = shape_.millis(1500);
            const Milliseconds gap = shape_.millis(1200);
            schedule(feedModel(byte, line), line, first, gap);
            break;
        }
        case 3: { // arbitrary bytes, arbitrary gaps
            const auto length = static_cast<std::size_t>(shape_.pick(33));
            const Milliseconds first = shape_.millis(1500);
            const Milliseconds gap = shape_.millis(1500);
            line.arriveSpaced(shape_.text(length), first, gap);
            break;
        }
        case 4: // stray bytes ahead of the proper answer
            line.arrive(shape_.text(static_cast<std::size_t>(1 + shape_.pick(8))), 1ms);
            schedule(feedModel(byte, line), line, 1ms, Milliseconds::zero());
            break;
        case 5: // a flood at the line's pace
            flood(line);
            break;
        case 6: // the cable is pulled right after this byte
            line.hangUp();
            break;
        case 7: // a line error at the next wait, then the proper answer
            line.injectLineError(shape_.pick(2) == 0 ? EIO : EPROTO);
            schedule(feedModel(byte, line), line, 1ms, Milliseconds::zero());
            break;
        default: // the proper answer cut short
            line.arrive(firstBytes(feedModel(byte, line), 1 + shape_.pick(4)), 1ms);
            break;
        }
    }

private:
    // The model takes the byte; the stream it starts or ends is the line's.
    std::vector<quorvane::sim::Output> feedModel(std::uint8_t byte, ScriptedLine& line) {
        const bool wasStreaming = model_.state().mode == DeviceMode::ProbeStream;
        std::vector<quorvane::sim::Output> outputs = model_.feed(byte);
        if (wasStreaming)
            endStream(line);
        else if (model_.state().mode == DeviceMode::ProbeStream)
            startStream(line);
        return outputs;
    }

    void schedule(const std::vector<quorvane::sim::Output>& outputs, ScriptedLine& line,
                  Milliseconds extra, Milliseconds gap) {
        const Clock::time_point now = clock_.now();
        for (const auto& out : outputs) {
            if (out.bytes.empty())
                continue;
            const Clock::time_point first = std::max(now + out.delay + extra, properUntil_);
            if (gap > Milliseconds::zero())
                line.arriveSpaced(out.bytes, first - now, gap);
            else
                line.arrive(out.bytes, first - now);
            const auto spread = static_cast<Clock::duration::rep>(out.bytes.size() - 1);
            properUntil_ = first + gap * spread;
        }
    }

    static std::string firstBytes(const std::vector<quorvane::sim::Output>& outputs, int count) {
        std::string bytes;
        for (const auto& out : outputs)
            bytes += out.bytes;
        return bytes.substr(0, static_cast<std::size_t>(count));
    }

    void flood(ScriptedLine& line) {
        std::string pattern = shape_.text(static_cast<std::size_t>(1 + shape_.pick(8)));
        if (pattern.empty())
            pattern = "U";
        const Milliseconds length = shape_.millis(static_cast<int>(LongestFlood.count()));
        std::string slice;
        for (std::size_t i = 0; i < FloodSliceBytes; ++i)
            slice.push_back(pattern[i % pattern.size()]);
        // One line, one pace: a flood asked for while one runs carries on
        // after it instead of doubling the rate.
        const Clock::time_point now = clock_.now();
        const Clock::time_point end = now + length;
        for (Clock::time_point at = std::max(now + 1ms, floodUntil_); at <= end; at += FloodSlice)
            line.arrive(slice, at - now);
        floodUntil_ = std::max(floodUntil_, end);
    }

    // The samples of the chosen signal in whole-sample slices at the line's
    // pace, after any answer still on its way; maybe with one byte lost.
    void startStream(ScriptedLine& line) {
        signal_.kind = static_cast<StreamSignal::Kind>(shape_.pick(4));
        signal_.hertz = 1 + shape_.word() % 2880;
        const Milliseconds length = shape_.millis(static_cast<int>(LongestStream.count()));
        const std::uint16_t lostChoice = shape_.word(); // top bit set: none lost
        const std::optional<std::uint64_t> lostByte =
            (lostChoice & 0x8000U) != 0 ? std::nullopt : std::optional<std::uint64_t>(lostChoice);
        const Clock::time_point now = clock_.now();
        const Clock::time_point from = std::max(now + 1ms, properUntil_);
        slices_.clear();
        std::uint64_t samples = 0;
        std::uint64_t bytes = 0;
        for (Milliseconds at{0}; at <= length; at += FloodSlice) {
            const auto due = static_cast<std::uint64_t>(
                static_cast<double>((at + FloodSlice).count()) * StreamSamplesPerMs);
            std::string slice;
            for (; samples < due; ++samples) {
                const std::uint16_t sample = streamedSample(samples);
                slice.push_back(static_cast<char>(sample >> 8));
                slice.push_back(static_cast<char>(sample & 0xFF));
            }
            const std::size_t sliceBytes = slice.size();
            if (lostByte && *lostByte >= bytes && *lostByte < bytes + sliceBytes) {
                slice.erase(*lostByte - bytes, 1);
                allProper_ = false;
            }
            bytes += sliceBytes;
            line.arrive(slice, from + at - now);
            slices_.push_back({from + at, samples});
        }
        properUntil_ = std::max(properUntil_, from + length);
        streamedSamples_ = samples;
    }

    // The device sees a byte: it finishes the slice on its way and sends no more.
    void endStream(ScriptedLine& line) {
        const Clock::time_point last = clock_.now() + FloodSlice;
        line.withdrawAfter(FloodSlice);
        streamedSamples_ = 0;
        for (const StreamSlice& slice : slices_)
            if (slice.at <= last)
                streamedSamples_ = slice.samples;
        slices_.clear();
        properUntil_ = std::min(properUntil_, last);
        floodUntil_ = std::min(floodUntil_, last);
    }

    struct StreamSlice {
        Clock::time_point at;
        std::uint64_t samples; // sent by the end of this slice
    };

    Stream& shape_;
    const Clock& clock_;
    BusPirateModel model_{StartState::Bitbang};
    BitbangWorld world_;
    Clock::time_point floodUntil_{};
    Clock::time_point properUntil_{};
    bool allProper_ = false;
    StreamSignal signal_;
    std::vector<StreamSlice> slices_;
    std::uint64_t streamedSamples_ = 0;
};

// The device plugged in, from one byte: bit 0 its start state, bits 1 and 2
// its firmware, bit 3 a circuit that holds MOSI high and CS low, bits 4 and 5
// the frequency on AUX, bits 6 and 7 what the self-test finds.
struct Plugged {
    StartState start;
    BitbangWorld world;

    static Plugged from(std::uint8_t choice) {
        static constexpr Firmware Firmwares[] = {Firmware::V5_10, Firmware::V6_1, Firmware::V7_1,
                                                 Firmware::V6_1};
        static constexpr std::uint32_t Frequencies[] = {0, 100, 1000, 4000000};
        static constexpr std::uint8_t Failures[] = {0, 1, 3, 255};
        Plugged plugged{(choice & 1U) == 0 ? StartState::Bitbang : StartState::TextTerminal, {}};
        BitbangWorld& world = plugged.world;
        world.firmware = Firmwares[(choice >> 1U) & 3U];
        if ((choice & 8U) != 0) {
            world.circuitDriven = quorvane::sim::pin::Mosi | quorvane::sim::pin::Cs;
            world.circuitLevels = quorvane::sim::pin::Mosi;
        }
        world.frequency = Frequencies[(choice >> 4U) & 3U];
        world.shortTestFailures = Failures[(choice >> 6U) & 3U];
        world.longTestFailures = static_cast<std::uint8_t>(world.shortTestFailures / 2);
        return plugged;
    }
};

// The longest each step may take, from the algorithms' receive limits and
// pauses; `write` is what one write may cost (30 s on a stalled port).
struct Limits {
    Clock::duration write;

    [[nodiscard]] static Clock::duration receive(int bytes, int timeoutMs) {
        return Milliseconds{bytes * timeoutMs};
    }
    [[nodiscard]] static Clock::duration collection(int timeoutMs) {
        return p::CollectMaxDuration + Milliseconds{timeoutMs};
    }
    [[nodiscard]] Clock::duration reentry() const { return write + receive(5, p::ReplyTimeout); }
    [[nodiscard]] Clock::duration enter() const {
        return p::EntryAttempts * (write + p::EntryPause + receive(5, p::ReplyTimeout));
    }
    [[nodiscard]] Clock::duration exit() const {
        return write + p::ExitPause + receive(1, p::AckTimeout) + collection(p::DrainTimeout);
    }
    [[nodiscard]] Clock::duration info() const {
        return enter() + write + p::InfoPause + receive(1, p::InfoAckTimeout) +
               collection(p::InfoTextTimeout) + enter();
    }
    [[nodiscard]] Clock::duration rawOn() const {
        return write + receive(p::RawWireIdLength, p::ReplyTimeout) + write +
               receive(1, p::CommandAckTimeout);
    }
    [[nodiscard]] Clock::duration rawOff() const { return rawOn() + reentry(); }
    [[nodiscard]] Clock::duration textPower() const {
        // The reply collection's every wait is cut to what is left of its 10 s.
        return Milliseconds{p::OutputIdleTimeout} + 2 * write + p::CollectMaxDuration;
    }
    [[nodiscard]] Clock::duration pwmSetup() const {
        return reentry() + 6 * write + receive(1, p::CommandAckTimeout) + reentry();
    }
    [[nodiscard]] Clock::duration pwmClear() const {
        return reentry() + write + receive(1, p::CommandAckTimeout) + reentry();
    }
    [[nodiscard]] Clock::duration voltage() const {
        return reentry() + write + receive(2, p::CommandAckTimeout) + reentry();
    }
    [[nodiscard]] Clock::duration pins() const { return write + receive(1, p::CommandAckTimeout); }
    // A pin command first re-enters bitbang mode, or enters it from the text
    // terminal, where the device may have left it.
    [[nodiscard]] Clock::duration toBitbang() const { return std::max(enter(), reentry()); }

    // The long exchanges, pumped with waits of at most `pump` and asked to
    // stop at `stopAt`: each deadline is checked at the pump after it, and
    // each of the three bytes one may write can meet a stalled port.
    // What a long exchange's begin may send first: the entry from the text
    // terminal or a re-entry where the device is not known to be in bitbang
    // mode, a PWM cleared before a count.
    [[nodiscard]] Clock::duration beginning() const {
        return toBitbang() + write + receive(1, p::CommandAckTimeout);
    }
    [[nodiscard]] Clock::duration count(Clock::duration stopAt, Clock::duration pump) const {
        return beginning() + 3 * (write + pump) + stopAt + p::CountPatience + p::ResyncPatience;
    }
    [[nodiscard]] Clock::duration boardTest(Clock::duration pump) const {
        return beginning() + 2 * (write + pump) + p::BoardTestPatience + p::EchoLoopPatience;
    }
    // SPI mode's entry, its three settings and the identification's three
    // transfers, each with its patience, and the way back (after a slip, the
    // search for "BBIO1" over what still comes).
    [[nodiscard]] Clock::duration flash(Clock::duration pump) const {
        return 10 * (write + pump) + 40s;
    }
    // An I2C session: each of its answers may take its patience after the
    // one before (the line check, the entry, the speed and peripherals, four
    // answers a scanned address, the stop and "BBIO1"), and each write and
    // pump its own time.
    [[nodiscard]] Clock::duration i2cScan(int addresses, Clock::duration pump) const {
        const int answers = 2 + 4 + 2 + 4 * addresses + 6;
        return (answers + 8) * (write + pump + Milliseconds{500});
    }
    [[nodiscard]] Clock::duration stream(Clock::duration stopAt, Clock::duration pump) const {
        return beginning() + 3 * (write + pump) + stopAt + p::StreamDrainMax +
               p::StreamResyncTimeout;
    }
};

// A front end's pace, from the step script: the longest wait of one pump and
// when it asks a long exchange to stop.
struct Pacing {
    Milliseconds pump;
    Milliseconds stopAt;

    static Pacing from(Stream& steps) {
        const Milliseconds pump{1 + steps.pick(LongestPumpWaitMs)};
        return {pump, steps.millis(LatestStopMs)};
    }
};

enum Step : int {
    ClickConnect, // the window's Connect/Disconnect button
    Enter,
    Exit,
    Reentry,
    Info,
    RawPowerOn,
    RawPowerOff,
    TextPowerOn,
    TextPowerOff,
    Pwm,
    PwmClear,
    Voltage,
    Pins,
    ToggleStall,
    SetDrainTime,
    Replug,
    Idle,
    PullCable,
    Directions,
    Levels,
    DirectionsAndLevels,
    Count,
    SelfTest,
    FlashId,
    StreamProbe,
    I2cScan,
    StepCount
};

int openErrorFrom(std::uint8_t choice) {
    switch (choice % 8) {
    case 1:
        return ENOENT;
    case 2:
        return EBUSY;
    case 3:
        return EACCES;
    default:
        return 0;
    }
}

struct Harness {
    explicit Harness(Stream& shape)
        : device(shape, clock) {
        auto scripted = std::make_unique<ScriptedLine>(clock);
        line = scripted.get();
        auto bounded =
            std::make_unique<BoundedQueueLine>(std::move(scripted), [](const std::string& buffer) {
                if (buffer.size() > BufferBound)
                    violated("receive buffer beyond its bound",
                             static_cast<long long>(buffer.size()));
            });
        queue = bounded.get();
        ser = std::make_unique<TBlockSerial>(std::move(bounded), clock);
        bp = std::make_unique<BusPirate>(*ser, clock, view);
        line->setResponder([this](std::uint8_t byte, ScriptedLine& l) { device.answer(byte, l); });
    }

    // The window's click: disconnect when connected, else connect and enter
    // binary mode; a failed open leaves the port closed and the link down.
    void clickConnect(Stream& steps) {
        if (bp->connected()) {
            bp->BP_ExitBinMode();
            bp->closeLink();
            return;
        }
        line->failOpenWith(openErrorFrom(steps.byte()));
        line->failConfigureWith(openErrorFrom(steps.byte()) != 0 ? EINVAL : 0);
        if (const int error = bp->openLink("COM1"); error != 0) {
            if (ser->isOpen() || bp->connected())
                violated("the port stayed open after a failed open", error);
            return;
        }
        bp->BP_EnterBinMode();
    }

    // Nothing on its way, no fault pending, the device in bitbang mode
    // waiting for a command: an exchange the device answers properly must
    // then read exactly what the device holds.
    [[nodiscard]] bool quietLine() const {
        const auto& state = device.model().state();
        return bp->connected() && !stalled && !line->pendingInput() && !line->faultPending() &&
               ser->bufferedCount() == 0 && state.mode == DeviceMode::Bitbang &&
               !state.inTestLoop && !device.model().awaitingData();
    }

    // A pin command: whatever came, the levels are five bits; answered
    // properly on a quiet line, they are the levels the device reads.
    Clock::duration runPinCommand(int step, Clock::duration limit,
                                  const std::function<quorvane::device::PinReading()>& command) {
        const bool quiet = quietLine();
        device.watchAnswers();
        const quorvane::device::PinReading reading = command();
        if (reading.levels > p::AllPins)
            violatedIn(step, "pin levels beyond the five pins", reading.levels);
        if (quiet && device.answeredProperly()) {
            if (!reading.outcome.answered())
                violatedIn(step, "a proper pin answer was not taken as answered");
            const auto held =
                static_cast<std::uint8_t>(device.model().state().pinLevels() & p::AllPins);
            if (reading.levels != held)
                violatedIn(step, "pin levels differ from the device's", reading.levels);
        }
        return limit;
    }

    // While a long exchange holds the link, a blocking one is refused at once
    // and sends nothing.
    void checkRefusal(int step) {
        const std::size_t sentBefore = line->sent().size();
        const Clock::time_point at = clock.now();
        const Outcome refusal = bp->readPins().outcome;
        if (refusal.reply != Outcome::Reply::Busy)
            violatedIn(step, "a blocking exchange was not refused while the link was held");
        if (line->sent().size() != sentBefore || clock.now() != at)
            violatedIn(step, "a refused exchange sent bytes or took time");
    }

    // Whether the line is quiet now; the device's answers are watched from here.
    bool watchFromQuiet() {
        const bool quiet = quietLine();
        device.watchAnswers();
        return quiet;
    }

    // Begins a long exchange, noting whether the link could only refuse it:
    // a begin first re-enters bitbang mode where the device may have left it
    // and clears a PWM before a count, and a device (or a stalled port) that
    // does not answer those steps is no refusal on a free link; only "busy"
    // would be.
    void begin(LongExchange& exchange) {
        const Outcome outcome = bp->begin(exchange);
        refusalExplained_ = !outcome.answered() && outcome.reply != Outcome::Reply::Busy;
    }

    // Pumps the held exchange as a front end does, at the pacing's waits, and
    // asks it to stop at the pacing's time from `start`, until the link is free.
    void pumpToEnd(int step, const LongExchange& exchange, Clock::time_point start,
                   const Pacing& pacing, Clock::duration limit,
                   const std::function<void()>& afterPump = {}) {
        if (!bp->busy() && !exchange.finished()) { // never begun
            if (bp->connected() && !refusalExplained_)
                violatedIn(step, "a long exchange refused on a free link");
            return;
        }
        bool stopAsked = false;
        if (bp->busy())
            checkRefusal(step);
        while (bp->busy()) {
            if (clock.now() - start > limit)
                violatedIn(step, "a long exchange outlasted its bound, ms",
                           std::chrono::duration_cast<Milliseconds>(clock.now() - start).count());
            if (!stopAsked && clock.now() - start >= pacing.stopAt) {
                bp->requestStop();
                stopAsked = true;
            }
            bp->pump(pacing.pump);
            if (afterPump)
                afterPump();
        }
        if (!exchange.finished())
            violatedIn(step, "the link was freed before its exchange ended");
        if (exchange.progress() == LongExchange::Progress::Done && !exchange.outcome().answered())
            violatedIn(step, "an exchange ended as done with a reply missing or wrong");
    }

    Clock::duration runCount(int step, Stream& steps, const Limits& limits) {
        const Pacing pacing = Pacing::from(steps);
        const Clock::duration limit = limits.count(pacing.stopAt, pacing.pump);
        const bool quiet = watchFromQuiet();
        // Bytes the link holds already count as arrived.
        const std::size_t deliveredBefore = queue->delivered() - ser->bufferedCount();
        const Clock::time_point start = clock.now();
        FrequencyCount count;
        begin(count);
        pumpToEnd(step, count, start, pacing, limit);
        if (count.hertz() && queue->delivered() - deliveredBefore < p::CountBytes)
            violatedIn(step, "hertz read from fewer than four bytes");
        if (quiet && device.answeredProperly()) {
            if (device.world().firmware == Firmware::V5_10) {
                if (!count.unsupported() || count.hertz())
                    violatedIn(step, "a count on firmware without the counter");
            } else if (count.progress() != LongExchange::Progress::Done ||
                       count.hertz() != device.world().frequency) {
                violatedIn(step, "a proper count misread, hertz",
                           count.hertz() ? static_cast<long long>(*count.hertz()) : -1);
            }
        }
        return limit;
    }

    Clock::duration runBoardTest(int step, Stream& steps, const Limits& limits) {
        const bool longTest = steps.pick(2) != 0;
        const Pacing pacing = Pacing::from(steps);
        const Clock::duration limit = limits.boardTest(pacing.pump);
        const bool quiet = watchFromQuiet();
        const Clock::time_point start = clock.now();
        BoardTest test(longTest ? BoardTest::Length::Long : BoardTest::Length::Short);
        begin(test);
        pumpToEnd(step, test, start, pacing, limit);
        if (quiet && device.answeredProperly()) {
            const int found =
                longTest ? device.world().longTestFailures : device.world().shortTestFailures;
            if (test.progress() != LongExchange::Progress::Done || test.failedChecks() != found ||
                device.model().state().inTestLoop)
                violatedIn(step, "a proper board test misread or left the echo loop running");
        }
        return limit;
    }

    // A flash chip identified through SPI mode; the emulated device has none
    // on its pins, so a proper device answers an ID of FFFFFF.
    Clock::duration runFlashId(int step, Stream& steps, const Limits& limits) {
        const Pacing pacing = Pacing::from(steps);
        const Clock::duration limit = limits.flash(pacing.pump);
        const bool quiet = watchFromQuiet();
        const Clock::time_point start = clock.now();
        quorvane::chips::SpiFlashJob job({});
        SpiFlashExchange exchange(job, {});
        begin(exchange);
        pumpToEnd(step, exchange, start, pacing, limit);
        if (quiet && device.answeredProperly() &&
            (exchange.progress() != LongExchange::Progress::Done ||
             job.failure() != quorvane::chips::SpiFlashJob::Failure::NoChip ||
             device.model().state().mode != quorvane::sim::DeviceMode::Bitbang))
            violatedIn(step, "a proper SPI identification misread or left SPI mode");
        return limit;
    }

    // A scan of a few addresses through I2C mode: whatever the device does,
    // it ends within its bound; against a proper device it ends done, back
    // in bitbang mode, having found nobody (the model's bus is empty).
    Clock::duration runI2cScan(int step, Stream& steps, const Limits& limits) {
        const Pacing pacing = Pacing::from(steps);
        const auto first = static_cast<std::uint8_t>(steps.pick(0x7C));
        const int addresses = 1 + steps.pick(3);
        const Clock::duration limit = limits.i2cScan(addresses, pacing.pump);
        const bool quiet = watchFromQuiet();
        const Clock::time_point start = clock.now();
        quorvane::chips::I2cScan scan(first, static_cast<std::uint8_t>(first + addresses - 1));
        quorvane::device::I2cSession session(scan, {});
        begin(session);
        pumpToEnd(step, session, start, pacing, limit);
        if (quiet && device.answeredProperly()) {
            const bool lines = session.lineLevels().has_value() && !session.noPullUps();
            if (session.progress() != LongExchange::Progress::Done ||
                (lines && device.model().state().mode != DeviceMode::Bitbang) ||
                scan.answering().any())
                violatedIn(step, "a proper I2C scan failed or left I2C mode");
        }
        return limit;
    }

    Clock::duration runStream(int step, Stream& steps, const Limits& limits) {
        const Pacing pacing = Pacing::from(steps);
        const Clock::duration limit = limits.stream(pacing.stopAt, pacing.pump);
        const bool quiet = watchFromQuiet();
        const Clock::time_point start = clock.now();
        ProbeStream stream(StreamRingSamples);
        std::uint64_t next = 0;
        bool asSent = true; // every sample read is the one the device sent under its number
        const auto takeSamples = [&] {
            const quorvane::device::SampleView samples = stream.since(next);
            if (samples.first != next + samples.missed)
                violatedIn(step, "stream samples numbered out of order");
            asSent = asSent && samples.missed == 0;
            samples.forEach([&](std::uint64_t number, std::uint16_t reading) {
                if (reading > 1023)
                    violatedIn(step, "a streamed sample above 1023", reading);
                asSent = asSent && reading == device.streamedSample(number);
            });
            next = samples.end();
        };
        begin(stream);
        pumpToEnd(step, stream, start, pacing, limit, takeSamples);
        takeSamples();
        if (quiet && device.answeredProperly()) {
            const bool endedAsExpected = stream.ending() == ProbeStream::Ending::Stopped
                                             ? stream.progress() == LongExchange::Progress::Done
                                             : stream.ending() == ProbeStream::Ending::FellSilent;
            if (!stream.inStep() || !endedAsExpected)
                violatedIn(step, "a proper stream did not end in step");
            if (!asSent || stream.slips() != 0 || stream.received() != device.streamedSamples())
                violatedIn(step, "a proper stream lost, doubled or misread samples, received",
                           static_cast<long long>(stream.received()));
        }
        return limit;
    }

    // Runs one step and returns the longest it may take.
    Clock::duration run(int step, Stream& steps) {
        const Limits limits{stalled ? Clock::duration{SendTimeout} : Clock::duration::zero()};
        switch (step) {
        case ClickConnect: {
            const bool wasConnected = bp->connected();
            clickConnect(steps);
            return wasConnected ? limits.exit() : limits.enter();
        }
        case Enter:
            bp->BP_EnterBinMode();
            return limits.enter();
        case Exit:
            bp->BP_ExitBinMode();
            return limits.exit();
        case Reentry:
            bp->bitbangReentry();
            return limits.reentry();
        case Info: {
            const std::string text = bp->BP_GetInfo();
            if (text.size() > p::CollectMaxBytes)
                violated("identification text beyond the collection bound",
                         static_cast<long long>(text.size()));
            return limits.info();
        }
        case RawPowerOn:
            bp->rawWirePowerOn();
            return limits.rawOn();
        case RawPowerOff:
            bp->rawWirePowerOff();
            return limits.rawOff();
        case TextPowerOn:
            bp->BP_PowerOn();
            return limits.textPower();
        case TextPowerOff:
            bp->BP_PowerOff();
            return limits.textPower();
        case Pwm: {
            // Positions beyond the sliders' ranges too: only the low byte goes out.
            const auto position = [&steps] { return static_cast<std::int16_t>(steps.word()); };
            bp->pwmSetup(PwmSetting{position(), position(), position(), position()});
            return limits.pwmSetup();
        }
        case PwmClear:
            bp->pwmClear();
            return limits.pwmClear();
        case Voltage: {
            const quorvane::device::VoltageReading voltage = bp->readVoltage([](int shown) {
                if (shown < 0 || shown > 0xFFFF)
                    violated("voltage shown outside two bytes", shown);
            });
            // The converter has ten bits: anything above is no answer.
            if (voltage.outcome.answered() && (voltage.reading < 0 || voltage.reading > 1023))
                violated("answered voltage reading outside 0 to 1023", voltage.reading);
            return limits.voltage();
        }
        case Pins:
            bp->UpdateStatus();
            return limits.pins();
        case ToggleStall:
            stalled = !stalled;
            line->stallOutput(stalled);
            return Clock::duration::zero();
        case SetDrainTime:
            line->setDrainTime(steps.millis(3000));
            return Clock::duration::zero();
        case Replug: {
            const Plugged plugged = Plugged::from(steps.byte());
            device.replug(plugged.start, plugged.world);
            return Clock::duration::zero();
        }
        case Idle: {
            const Milliseconds pause = steps.millis(20000);
            clock.advance(pause);
            return pause;
        }
        case PullCable:
            line->hangUp();
            return Clock::duration::zero();
        case Directions: {
            const auto directions = static_cast<std::uint8_t>(0x40 | (steps.byte() & p::AllPins));
            // A pin command re-enters bitbang mode first where the device
            // may have left it.
            return runPinCommand(step, limits.toBitbang() + limits.pins(),
                                 [&] { return bp->setDirections(directions); });
        }
        case Levels: {
            const auto levels = static_cast<std::uint8_t>(0x80 | (steps.byte() & 0x7F));
            return runPinCommand(step, limits.toBitbang() + limits.pins(),
                                 [&] { return bp->setLevels(levels); });
        }
        case DirectionsAndLevels: {
            const auto directions = static_cast<std::uint8_t>(0x40 | (steps.byte() & p::AllPins));
            const auto levels = static_cast<std::uint8_t>(0x80 | (steps.byte() & 0x7F));
            return runPinCommand(step, limits.toBitbang() + 3 * limits.pins(), [&] {
                return bp->applyPins(quorvane::device::PinState{
                    static_cast<std::uint8_t>(directions & p::AllPins),
                    static_cast<std::uint8_t>(levels & ~directions & p::AllPins),
                    (levels & 0x20) != 0, (levels & 0x40) != 0, false});
            });
        }
        case Count:
            return runCount(step, steps, limits);
        case SelfTest:
            return runBoardTest(step, steps, limits);
        case FlashId:
            return runFlashId(step, steps, limits);
        case I2cScan:
            return runI2cScan(step, steps, limits);
        default: // StreamProbe
            return runStream(step, steps, limits);
        }
    }

    VirtualClock clock;
    CheckingView view;
    FuzzDevice device;
    ScriptedLine* line = nullptr;      // owned through ser
    BoundedQueueLine* queue = nullptr; // owned through ser
    std::unique_ptr<TBlockSerial> ser;
    std::unique_ptr<BusPirate> bp;
    bool refusalExplained_ = false;
    bool stalled = false;
};

bool isDeviceExchange(int step) {
    return step != ToggleStall && step != SetDrainTime && step != Replug && step != Idle &&
           step != PullCable;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t scriptLength = std::min<std::size_t>(data[0], size - 1);
    Stream steps(data + 1, scriptLength);
    Stream shape(data + 1 + scriptLength, size - 1 - scriptLength);

    Harness h(shape);
    for (std::size_t n = 0; n < MaxSteps && !steps.done(); ++n) {
        const int step = steps.pick(StepCount);

        const bool linked = h.bp->connected();
        const std::size_t sentBefore = h.line->sent().size();
        const Clock::time_point start = h.clock.now();

        const Clock::duration limit = h.run(step, steps);

        const Clock::duration took = h.clock.now() - start;
        if (took > limit)
            violatedIn(step, "took longer than its algorithm allows, ms over",
                       std::chrono::duration_cast<Milliseconds>(took - limit).count());
        if (h.bp->connected() != h.ser->isOpen())
            violatedIn(step, "connected() differs from the port's state");
        if (!linked && step != ClickConnect && isDeviceExchange(step)) {
            if (h.line->sent().size() != sentBefore)
                violatedIn(step, "sent bytes without a link");
            if (took != Clock::duration::zero())
                violatedIn(step, "took time without a link");
        }
        if (h.ser->bufferedCount() > BufferBound)
            violatedIn(step, "receive buffer beyond its bound",
                       static_cast<long long>(h.ser->bufferedCount()));
    }
    return 0;
}
