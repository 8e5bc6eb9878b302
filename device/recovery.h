#pragma once

// Getting the device back to binary bitbang mode from any state it can be
// left in, by this program, another one or a run that was killed. Each step
// ends as soon as "BBIO1" came. The rules every step keeps:
//   - never more bytes ahead of an answer than the device's 4-byte receive
//     buffer holds while it may not be reading (an overrun on hardware v3
//     makes it deaf until unplugged): zeros go in steps of four, each once
//     the answer to the one before would have shown;
//   - nothing but 0x00 until the state is known, and 0xFF only to a device
//     that answered two zeros as the self-test's echo loop does (0xFF in
//     bitbang mode switches the supplies on);
//   - the speeds are looked at from the slowest up: a byte from a faster port
//     reaches a slower UART as the idle line, 0xFF or near it, and a device
//     in bitbang mode at a slower speed has answered by then.
//
// The order: one 0x00 at each speed (bitbang and protocol modes answer it;
// the stream ends at it and is drained; the echo loop answers it with one
// byte); then zeros for the text terminal and the logic analyzer (0x00 leaves
// it for the terminal) in steps of four, up to 24; then zeros in steps of four
// for a write-then-read waiting for up to 4 + 4096 bytes of data, at 115200.
// A text terminal at a faster speed reads those zeros as zeros too, enters
// bitbang mode there and answers garbled: one 0x00 at each faster speed then
// finds it. What never answers (a v3
// whose buffer overran, UART mode's bridge) only a power cycle brings back.

#include "device/device_state.h"
#include "device/outcome.h"
#include "serial/clock.h"
#include "serial/tblockserial.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvane::device {

// The states recovery tells apart, by what brought the device back.
enum class FoundState {
    Bitbang,        // answered 0x00 with "BBIO1": bitbang or a protocol mode
    Stream,         // sent samples until 0x00 ended them
    EchoLoop,       // answered each 0x00 with one byte; 0xFF ended it
    TextTerminal,   // answered only after zeros: the text terminal or the logic analyzer
    WaitingForData, // answered after up to 4100 zeros: a write-then-read's data
    NoAnswer,       // nothing brought it back
};

[[nodiscard]] std::string_view describe(FoundState state);

// The mode "BBIO1" came from, for DeviceState::enteredBitbang, by what
// brought the device back and the mode it was believed in.
[[nodiscard]] DeviceMode entryFrom(FoundState found, DeviceMode believed);

// Timing of the steps. A USB serial chip holds bytes back up to its latency
// timer (16 ms by default, 1 ms in low-latency mode): an answer shows within
// AnswerWait. In the long run of zeros for a write-then-read each step waits
// DataStepWait (the port asks for low latency), some 1.3 s for 4100 zeros at
// 115200.
inline constexpr Milliseconds AnswerWait{20};
inline constexpr Milliseconds DataStepWait{1};
inline constexpr Milliseconds DrainQuiet{50};
// A last look after a run of zeros, and before the faster speeds after
// answers without "BBIO1": an answer held back longer than AnswerWait.
inline constexpr Milliseconds LateLookWait{250};
inline constexpr Milliseconds DrainMax{2000};
inline constexpr std::size_t ZeroStep = 4;
inline constexpr std::size_t TerminalZeros = 24; // one to leave the analyzer, 20 to enter, spare
inline constexpr std::size_t WaitingDataZeros = 4100; // 4 length bytes and 4096 of data

// Zeros in steps of ZeroStep, each step once the one before has crossed the
// wire and AnswerWait (or `stepWait`) passed, until "BBIO1" came or `most`
// zeros went. The zeros after the entry are answered in bitbang mode and
// drained. The text terminal enters with it well under a second, however
// many zeros it counted before.
enum class ZeroRun {
    Entered,           // "BBIO1" came
    Silent,            // nothing came
    AnsweredOtherwise, // answers without "BBIO1" twice: a binary mode at another speed
    Failed,            // the port failed
};
// `stopRequested`, asked between steps, ends it as Silent.
[[nodiscard]] ZeroRun zerosUntilBitbang(serial::TBlockSerial& ser, Clock& clock, std::uint32_t baud,
                                        std::size_t most, Clock::duration stepWait = AnswerWait,
                                        const std::function<bool()>& stopRequested = {});

// One 0x00 and what it tells at the port's speed, answering what it finds
// (the stream drained, the echo loop left); nothing when it did not come
// back within `wait` of each step.
[[nodiscard]] std::optional<FoundState> probeBitbang(serial::TBlockSerial& ser, Clock& clock,
                                                     Clock::duration wait = AnswerWait);

struct Recovery {
    FoundState found = FoundState::NoAnswer;
    std::uint32_t baud = 115200; // the speed it answered at (the port is left there)
    bool portGone = false;       // the port failed underneath: a pulled cable
    [[nodiscard]] bool recovered() const { return found != FoundState::NoAnswer; }
    // "found in the text terminal at 115200 baud: 20 zeros brought it back"
    [[nodiscard]] std::string describe() const;
};

// What a Connect does after its own entry: only a device that gave no
// answer at all is looked for further (one that answers wrongly is not
// stuck). Nothing when the entry's outcome stands as it is.
[[nodiscard]] std::optional<Recovery>
recoverAfterEntry(serial::TBlockSerial& ser, Clock& clock, DeviceState& state, const Outcome& entry,
                  const std::function<bool()>& stopRequested = {});

// The words for a device nothing brings back.
inline constexpr std::string_view NoLongerAnswers =
    "the Bus Pirate no longer answers: unplug it and plug it in again";

// Works through the states above; `state` learns the mode and the speed,
// and forgets what it believed the device held.
// `stopRequested`, asked between steps, ends it early as NoAnswer.
[[nodiscard]] Recovery recoverBitbang(serial::TBlockSerial& ser, Clock& clock, DeviceState& state,
                                      const std::function<bool()>& stopRequested = {});

} // namespace quorvane::device
