#pragma once

// The emulated device's own model behind the scripted line, on its virtual
// clock: each byte reaches the model as its UART reads it at the port's
// speed, each reply the port as the program's UART reads it when it comes.
// For the suites that check what the program does with a device in any
// state it can be left in, at any speed.

#include "sim/bus_pirate_model.h"
#include "sim/line_timing.h"
#include "tests/support/scripted_line.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace quorvane::testing {

// What the program sent at one speed, in order.
struct AtSpeed {
    std::uint32_t baud = 0;
    std::string bytes;
    friend bool operator==(const AtSpeed&, const AtSpeed&) = default;
};
using Sends = std::vector<AtSpeed>;

// The emulated device's model behind the scripted line. Replies leave after
// a millisecond (a USB serial chip in low-latency mode) at the device's pace;
// the probe's stream, while it runs, is a run of samples already on its way.
class ModelOnLine {
public:
    sim::BusPirateModel model;
    Sends sends;
    bool hasUart = true; // hardware v4 speaks USB: no speed to get wrong

    void attach(ScriptedLine& line) {
        line.setResponder([this](std::uint8_t byte, ScriptedLine& l) { take(byte, l); });
        // The program's UART reads each byte at the port's speed as it comes.
        line.setReceiveFilter([this, &line](std::uint8_t byte) {
            const std::uint32_t sentAt = speeds_.empty() ? 0 : speeds_.front();
            if (!speeds_.empty())
                speeds_.pop_front();
            const auto read =
                sim::readAtSpeed(byte, sentAt, static_cast<std::uint32_t>(line.settings().baud));
            return read.framingError ? std::uint8_t{0} : read.value;
        });
    }
    // A stream running for a while: samples on their way, and more behind.
    void startStream(ScriptedLine& line) {
        model.feed(0x15);
        send(line, std::string(100, '\x01'), Clock::duration::zero(), model.state().lineBaud);
    }

private:
    [[nodiscard]] std::uint32_t speedOf(std::uint32_t deviceBaud, std::uint32_t host) const {
        return hasUart ? deviceBaud : host;
    }

    void take(std::uint8_t byte, ScriptedLine& line) {
        const auto host = static_cast<std::uint32_t>(line.settings().baud);
        if (sends.empty() || sends.back().baud != host)
            sends.push_back({host, {}});
        sends.back().bytes.push_back(static_cast<char>(byte));
        const std::uint32_t before = speedOf(model.state().lineBaud, host);
        const auto replies = model.feed(sim::readAtSpeed(byte, host, before).value);
        for (const sim::Output& reply : replies) {
            const std::uint32_t speed = reply.delay > std::chrono::milliseconds::zero()
                                            ? speedOf(model.state().lineBaud, host)
                                            : before;
            send(line, reply.bytes, std::chrono::milliseconds{1} + reply.delay, speed);
        }
    }

    // One after another on the wire, behind what is still going out.
    void send(ScriptedLine& line, const std::string& bytes, Clock::duration after,
              std::uint32_t speed) {
        const auto gap = sim::wireByteTime(speed);
        const auto start = std::max(line.now() + after, outputFree_);
        line.arriveSpaced(bytes, start - line.now(), gap);
        outputFree_ = start + gap * static_cast<int>(bytes.size());
        speeds_.insert(speeds_.end(), bytes.size(), speed);
    }

    Clock::time_point outputFree_{};
    std::deque<std::uint32_t> speeds_; // each byte's speed, in the order they arrive
};

} // namespace quorvane::testing
