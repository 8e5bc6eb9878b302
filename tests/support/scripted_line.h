#pragma once

// A serial line whose far end is a script on a virtual clock. Bytes the program
// writes are recorded with their time and handed to a responder, which schedules
// the device's answers. Waits advance the virtual clock exactly as a real port's
// poll() would take, so the timing rules of TBlockSerial and of the device
// exchanges can be checked to the millisecond without sleeping.

#include "serial/line_backend.h"
#include "tests/support/virtual_clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvane::testing {

class ScriptedLine final : public serial::LineBackend {
public:
    struct Sent {
        Clock::time_point at;
        std::uint8_t byte;
    };
    using Responder = std::function<void(std::uint8_t byte, ScriptedLine& line)>;

    explicit ScriptedLine(VirtualClock& clock)
        : clock_(clock) {}

    // --- the far end ---------------------------------------------------
    // Bytes that arrive `after` from now (0: at once).
    void arrive(std::string bytes, Clock::duration after = Clock::duration::zero());
    // Each byte of `bytes` arrives `gap` after the one before, the first `first`
    // from now.
    void arriveSpaced(const std::string& bytes, Clock::duration first, Clock::duration gap);
    // The far end stops sending: whatever was to arrive later than `after`
    // from now never comes.
    void withdrawAfter(Clock::duration after);
    // Called for every byte written, at the virtual time it was written.
    void setResponder(Responder responder) { responder_ = std::move(responder); }
    // What the program's side makes of bytes as they arrive (a UART reading
    // at another speed than the far end's): each delivered byte is replaced
    // by what the filter returns for it. None: the bytes as they are.
    using ReceiveFilter = std::function<std::uint8_t(std::uint8_t byte)>;
    void setReceiveFilter(ReceiveFilter filter) { receiveFilter_ = std::move(filter); }
    // From now on waits report the port gone and writes fail with EIO.
    void hangUp() { gone_ = true; }
    // The next wait reports this line error (after delivering due bytes).
    void injectLineError(int code) { pendingLineError_ = code; }
    // Writes are not taken by the port (a stalled line).
    void stallOutput(bool stalled) { outputStalled_ = stalled; }
    // Output stays queued for this long after each write (for CanWrite).
    void setDrainTime(Clock::duration d) { drainTime_ = d; }
    // Open fails with this OS error code (0: opens).
    void failOpenWith(int code) { openError_ = code; }
    void failConfigureWith(int code) { configureError_ = code; }
    // Settings faster than `baud` are refused with EINVAL, as a USB serial
    // chip's driver refuses rates it cannot make.
    void refuseBaudAbove(int baud) { fastestBaud_ = baud; }

    // The line's virtual time, for a far end that schedules its own answers.
    [[nodiscard]] Clock::time_point now() const { return clock_.now(); }

    // --- what the program did ----------------------------------------------
    [[nodiscard]] const std::vector<Sent>& sent() const { return sent_; }
    [[nodiscard]] std::string sentBytes() const;
    [[nodiscard]] const std::vector<Clock::duration>& waits() const { return waits_; }
    [[nodiscard]] const std::string& openedName() const { return openedName_; }
    [[nodiscard]] const serial::LineSettings& settings() const { return settings_; }
    [[nodiscard]] int openCount() const { return openCount_; }
    [[nodiscard]] bool pendingInput() const { return !arrivals_.empty(); }
    // A line error still to be reported, or the cable pulled.
    [[nodiscard]] bool faultPending() const { return pendingLineError_ != 0 || gone_; }
    void clearRecord() {
        sent_.clear();
        waits_.clear();
    }

    // --- LineBackend -----------------------------------------------------
    int open(const std::string& name) override;
    void close() override;
    [[nodiscard]] bool isOpen() const override { return open_; }
    int configure(const serial::LineSettings& settings) override;
    serial::WaitResult waitAndRead(Clock::duration timeout, std::string& into) override;
    int write(std::string_view data, Clock::duration timeout, int timeoutCode) override;
    bool waitOutputDrained(Clock::duration timeout) override;

private:
    bool takeDue(std::string& into);

    VirtualClock& clock_;
    std::multimap<Clock::time_point, std::string> arrivals_;
    Responder responder_;
    ReceiveFilter receiveFilter_;
    std::vector<Sent> sent_;
    std::vector<Clock::duration> waits_;
    std::string openedName_;
    serial::LineSettings settings_{};
    Clock::time_point drainedAt_{};
    Clock::duration drainTime_{};
    int openError_ = 0;
    int configureError_ = 0;
    int fastestBaud_ = 0; // 0: any
    int pendingLineError_ = 0;
    int openCount_ = 0;
    bool open_ = false;
    bool gone_ = false;
    bool outputStalled_ = false;
};

} // namespace quorvane::testing
