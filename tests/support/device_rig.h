#pragma once

// A BusPirate over a scripted line on a virtual clock, with a view that records
// every status text and repaint, and a scripted device that answers command
// bytes after a short latency.

#include "device/bus_pirate.h"
#include "device/status_view.h"
#include "serial/tblockserial.h"
#include "tests/support/byte_values.h"
#include "tests/support/qtest_printers.h"
#include "tests/support/scripted_line.h"
#include "tests/support/virtual_clock.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::testing {

using namespace std::chrono_literals;

class RecordingView final : public device::StatusView {
public:
    void setMessage(std::string_view text) override {
        message = std::string(text);
        messages.push_back(message);
    }
    void repaintStatus() override { painted.push_back(message); }
    void showEntryTry(int attempt, int attempts) override {
        entryTries.push_back(attempt);
        entryAttempts = attempts;
    }

    std::string message;
    std::vector<int> entryTries;       // the entry's tries shown, in order
    int entryAttempts = 0;             // out of how many
    std::vector<std::string> messages; // every text set, in order
    std::vector<std::string> painted;  // the message panel at each synchronous repaint
};

// Answers single command bytes from a table; the five bytes after 0x12 are PWM
// setup values, answered by one acknowledgement after the fifth.
class ScriptedDevice {
public:
    std::map<std::uint8_t, std::string> replies;
    std::string pwmAck = std::string(1, '\x01');
    Clock::duration latency = 1ms;

    void attach(ScriptedLine& line) {
        line.setResponder([this](std::uint8_t byte, ScriptedLine& l) { answer(byte, l); });
    }

private:
    void answer(std::uint8_t byte, ScriptedLine& line) {
        if (pwmBytesLeft_ > 0) {
            if (--pwmBytesLeft_ == 0)
                line.arrive(pwmAck, latency);
            return;
        }
        if (byte == 0x12) {
            pwmBytesLeft_ = 5;
            return;
        }
        if (const auto reply = replies.find(byte); reply != replies.end())
            line.arrive(reply->second, latency);
    }
    int pwmBytesLeft_ = 0;
};

// A device in binary bitbang mode that answers what the program sends.
inline ScriptedDevice bitbangDevice() {
    ScriptedDevice device;
    device.replies = {{0x00, "BBIO1"}, {0x05, "RAW1"}, {0x4B, "\x01"},
                      {0x40, "\x01"},  {0x13, "\x01"}, {0x14, std::string("\x01\x2C", 2)},
                      {0x5F, "\x55"},  {0xC0, "\xD5"}, {0x80, "\x95"}};
    return device;
}

struct DeviceRig {
    DeviceRig()
        : lineOwner(std::make_unique<ScriptedLine>(clock))
        , line(*lineOwner)
        , ser(std::move(lineOwner), clock)
        , bp(ser, clock, view) {}

    // Opens the link and forgets what opening recorded. The scripted device
    // is in bitbang mode already, and the link knows it.
    void connect() {
        QCOMPARE(bp.openLink("COM1"), 0);
        bp.state().enteredBitbang(device::DeviceMode::Bitbang);
        line.clearRecord();
        view.messages.clear();
        view.painted.clear();
        startedAt = clock.now();
    }
    [[nodiscard]] Clock::duration sinceConnect() const { return clock.now() - startedAt; }

    VirtualClock clock;
    std::unique_ptr<ScriptedLine> lineOwner;
    ScriptedLine& line;
    serial::TBlockSerial ser;
    RecordingView view;
    device::BusPirate bp;
    ScriptedDevice device;
    Clock::time_point startedAt{};
};

} // namespace quorvane::testing
