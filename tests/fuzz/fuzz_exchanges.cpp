// libFuzzer target: runs the device exchanges, in an order the fuzzer picks,
// against a device whose every reply the fuzzer shapes: the emulated device's
// proper answer (on time, late, spaced out or behind stray bytes), silence,
// arbitrary bytes with arbitrary gaps, a flood at the line's pace, a line
// error or a pulled cable. Time is virtual, so a silent device's ten-second
// waits cost nothing.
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
//   - a voltage reading that counts as answered lies within 0 to 1023.
//
// Input layout, so that seeds can be written by hand: byte 0 is the length k
// of the step script, bytes 1..k are the steps, and the rest shapes the
// device's replies, consumed one reply per byte the program writes. A stream
// that runs out reads as zeros: no more steps, and a well-behaved device.

#include "device/bus_pirate.h"
#include "device/protocol.h"
#include "device/status_view.h"
#include "serial/tblockserial.h"
#include "sim/bus_pirate_model.h"
#include "tests/fuzz/fuzz_line.h"
#include "tests/support/scripted_line.h"
#include "tests/support/virtual_clock.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::Milliseconds;
using quorvane::device::BusPirate;
using quorvane::device::PwmSetting;
using quorvane::serial::SendTimeout;
using quorvane::serial::TBlockSerial;
using quorvane::sim::BusPirateModel;
using quorvane::sim::StartState;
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

const char* const StepNames[] = {
    "click Connect",  "enter binary mode", "exit binary mode", "bitbang re-entry",
    "info",           "Power ON button",   "Power OFF button", "power list ON",
    "power list OFF", "PWM setup",         "PWM clear",        "voltage reading",
    "pin reading",    "stall output",      "drain time",       "replug",
    "idle",           "pull cable"};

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
// says.
class FuzzDevice {
public:
    FuzzDevice(Stream& shape, const Clock& clock)
        : shape_(shape)
        , clock_(clock) {}

    void replug(StartState start) { model_ = BusPirateModel(start); }

    void answer(std::uint8_t byte, ScriptedLine& line) {
        switch (shape_.pick(9)) {
        case 0: // the proper answer, after a millisecond
            schedule(model_.feed(byte), line, 1ms, Milliseconds::zero());
            break;
        case 1: // silent; the device never saw the byte
            break;
        case 2: { // the proper answer, late and spaced out
            const Milliseconds first = shape_.millis(1500);
            const Milliseconds gap = shape_.millis(1200);
            schedule(model_.feed(byte), line, first, gap);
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
            schedule(model_.feed(byte), line, 1ms, Milliseconds::zero());
            break;
        case 5: // a flood at the line's pace
            flood(line);
            break;
        case 6: // the cable is pulled right after this byte
            line.hangUp();
            break;
        case 7: // a line error at the next wait, then the proper answer
            line.injectLineError(shape_.pick(2) == 0 ? EIO : EPROTO);
            schedule(model_.feed(byte), line, 1ms, Milliseconds::zero());
            break;
        default: // the proper answer cut short
            line.arrive(firstBytes(model_.feed(byte), 1 + shape_.pick(4)), 1ms);
            break;
        }
    }

private:
    static void schedule(const std::vector<quorvane::sim::Output>& outputs, ScriptedLine& line,
                         Milliseconds extra, Milliseconds gap) {
        for (const auto& out : outputs) {
            if (gap > Milliseconds::zero())
                line.arriveSpaced(out.bytes, out.delay + extra, gap);
            else
                line.arrive(out.bytes, out.delay + extra);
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

    Stream& shape_;
    const Clock& clock_;
    BusPirateModel model_{StartState::Bitbang};
    Clock::time_point floodUntil_{};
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
        ser = std::make_unique<TBlockSerial>(
            std::make_unique<BoundedQueueLine>(std::move(scripted),
                                               [](const std::string& buffer) {
                                                   if (buffer.size() > BufferBound)
                                                       violated(
                                                           "receive buffer beyond its bound",
                                                           static_cast<long long>(buffer.size()));
                                               }),
            clock);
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
        case Replug:
            device.replug(steps.pick(2) == 0 ? StartState::Bitbang : StartState::TextTerminal);
            return Clock::duration::zero();
        case Idle: {
            const Milliseconds pause = steps.millis(20000);
            clock.advance(pause);
            return pause;
        }
        default: // PullCable
            line->hangUp();
            return Clock::duration::zero();
        }
    }

    VirtualClock clock;
    CheckingView view;
    FuzzDevice device;
    ScriptedLine* line = nullptr; // owned through ser
    std::unique_ptr<TBlockSerial> ser;
    std::unique_ptr<BusPirate> bp;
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
