#include "device/recovery.h"

#include "device/line_speed.h"
#include "device/protocol.h"

#include <algorithm>

namespace quorvane::device {

namespace {

constexpr std::string_view Bbio = protocol::BitbangReply;
// More bytes than any answer to one 0x00 but the stream's.
constexpr std::size_t MostAnswerBytes = 8;

bool hasBitbangReply(const std::string& heard) {
    return heard.find(Bbio) != std::string::npos;
}

int pollMs(Clock::duration wait) {
    return static_cast<int>(
        std::max<std::int64_t>(0, std::chrono::ceil<Milliseconds>(wait).count()));
}

struct Heard {
    std::string bytes;
    bool gone = false; // the port failed underneath
};

// What arrives until the line is quiet for `quiet`, "BBIO1" came or `most`
// passed.
Heard listen(serial::TBlockSerial& ser, Clock& clock, Clock::duration quiet, Clock::duration most) {
    Heard heard;
    const Clock::time_point end = clock.now() + most;
    for (;;) {
        const Clock::duration left = std::min(quiet, end - clock.now());
        if (left <= Clock::duration::zero())
            break;
        const std::string got = ser.RecvPacket(pollMs(left));
        if (got.empty()) {
            heard.gone = ser.LastError() != serial::ErrTimeout;
            break;
        }
        heard.bytes += got;
        if (hasBitbangReply(heard.bytes))
            break;
    }
    return heard;
}

Heard sendAndListen(serial::TBlockSerial& ser, Clock& clock, std::uint8_t byte,
                    Clock::duration wait = AnswerWait) {
    ser.SendByte(byte);
    if (ser.LastError() != 0)
        return {{}, true};
    return listen(ser, clock, wait, DrainMax);
}

} // namespace

std::optional<FoundState> probeBitbang(serial::TBlockSerial& ser, Clock& clock,
                                       Clock::duration wait) {
    ser.ClearRecvBuffer();
    const Heard first = sendAndListen(ser, clock, protocol::EnterBitbang, wait);
    if (first.gone)
        return std::nullopt;
    if (hasBitbangReply(first.bytes))
        return FoundState::Bitbang;
    if (first.bytes.size() > MostAnswerBytes) {
        // Samples until the 0x00 ended them: drained, then a 0x00 of its own.
        listen(ser, clock, DrainQuiet, DrainMax);
        if (hasBitbangReply(sendAndListen(ser, clock, protocol::EnterBitbang).bytes))
            return FoundState::Stream;
        return std::nullopt;
    }
    if (first.bytes.size() == 1) {
        // The echo loop answers every byte with itself plus its failures.
        const Heard second = sendAndListen(ser, clock, protocol::EnterBitbang);
        if (hasBitbangReply(second.bytes))
            return FoundState::Bitbang;
        if (second.bytes != first.bytes)
            return std::nullopt;
        const Heard left = sendAndListen(ser, clock, protocol::EchoLoopEnd);
        if (left.bytes != std::string(1, static_cast<char>(protocol::CommandAck)))
            return std::nullopt;
        if (hasBitbangReply(sendAndListen(ser, clock, protocol::EnterBitbang).bytes))
            return FoundState::EchoLoop;
    }
    return std::nullopt;
}

std::string_view describe(FoundState state) {
    switch (state) {
    case FoundState::Bitbang:
        return "in binary bitbang mode or a binary protocol mode: one 0x00 brought it back";
    case FoundState::Stream:
        return "streaming the probe: a 0x00 ended the stream and another brought it back";
    case FoundState::EchoLoop:
        return "in the self-test's echo loop: 0xFF ended it and a 0x00 brought it back";
    case FoundState::TextTerminal:
        return "at its text terminal (or the logic analyzer): zeros brought it back";
    case FoundState::WaitingForData:
        return "in a write-then-read waiting for its data: zeros as its data brought it back";
    case FoundState::NoAnswer:
        break;
    }
    return "not answering";
}

std::string Recovery::describe() const {
    if (portGone)
        return "the port went away";
    if (!recovered())
        return std::string{NoLongerAnswers};
    return "found the device at " + std::to_string(baud) + " baud " +
           std::string{device::describe(found)};
}

ZeroRun zerosUntilBitbang(serial::TBlockSerial& ser, Clock& clock, std::uint32_t baud,
                          std::size_t most, Clock::duration stepWait,
                          const std::function<bool()>& stopRequested) {
    std::string heard;
    int answersWithoutEntry = 0;
    // A write-then-read that answered in the last step leaves its mode at the
    // next step's 0x00.
    for (std::size_t sent = 0; sent < most || (answersWithoutEntry == 1 && sent < most + ZeroStep);
         sent += ZeroStep) {
        if (stopRequested && stopRequested())
            return ZeroRun::Silent;
        for (std::size_t i = 0; i < ZeroStep; ++i) {
            ser.SendByte(protocol::EnterBitbang);
            if (ser.LastError() != 0)
                return ZeroRun::Failed;
        }
        // The answer shows once the step crossed the wire and the USB chip
        // handed it over.
        ser.CanWrite(protocol::ReplyTimeout);
        const Clock::duration wait =
            std::max(stepWait, byteTimeAt(baud) * static_cast<int>(ZeroStep));
        const Heard step = listen(ser, clock, wait, wait);
        if (step.gone)
            return ZeroRun::Failed;
        heard += step.bytes;
        if (hasBitbangReply(heard)) {
            // The zeros after the entry answer "BBIO1" each.
            listen(ser, clock, DrainQuiet, DrainMax);
            ser.ClearRecvBuffer();
            return ZeroRun::Entered;
        }
        if (!step.bytes.empty()) {
            // A write-then-read's answer: its read bytes come, then the next
            // step's 0x00 leaves its mode (its "BBIO1" may come split over
            // two looks). Answers again without "BBIO1": a device in a binary
            // mode at another speed, that zeros here will not bring back.
            heard += listen(ser, clock, DrainQuiet, DrainMax).bytes;
            if (hasBitbangReply(heard)) {
                ser.ClearRecvBuffer();
                return ZeroRun::Entered;
            }
            if (++answersWithoutEntry > 1)
                return ZeroRun::AnsweredOtherwise;
        }
    }
    if (answersWithoutEntry > 0)
        return ZeroRun::AnsweredOtherwise;
    // An answer to the last steps may still be on its way (a USB chip that
    // held it back, a busy machine): one more look, and a write-then-read
    // that answered then gets the step whose 0x00 leaves its mode.
    const Heard late = listen(ser, clock, LateLookWait, DrainMax);
    if (late.gone || late.bytes.empty())
        return late.gone ? ZeroRun::Failed : ZeroRun::Silent;
    if (hasBitbangReply(late.bytes)) {
        listen(ser, clock, DrainQuiet, DrainMax);
        ser.ClearRecvBuffer();
        return ZeroRun::Entered;
    }
    for (std::size_t i = 0; i < ZeroStep; ++i)
        ser.SendByte(protocol::EnterBitbang);
    if (hasBitbangReply(listen(ser, clock, DrainQuiet, DrainMax).bytes)) {
        listen(ser, clock, DrainQuiet, DrainMax);
        ser.ClearRecvBuffer();
        return ZeroRun::Entered;
    }
    return ZeroRun::AnsweredOtherwise;
}

DeviceMode entryFrom(FoundState found, DeviceMode believed) {
    switch (found) {
    case FoundState::Bitbang:
        // Believed at the text terminal, it did not go there: a binary mode.
        return believed == DeviceMode::TextTerminal ? DeviceMode::Bitbang : believed;
    case FoundState::Stream:
        return DeviceMode::Streaming;
    case FoundState::EchoLoop:
        return DeviceMode::SelfTestLoop;
    case FoundState::TextTerminal:
        return DeviceMode::TextTerminal;
    case FoundState::WaitingForData:
        return DeviceMode::Spi;
    case FoundState::NoAnswer:
        break;
    }
    return DeviceMode::Unknown;
}

Recovery recoverBitbang(serial::TBlockSerial& ser, Clock& clock, DeviceState& state,
                        const std::function<bool()>& stopRequested) {
    // A port that failed underneath (a pulled cable) ends it at once.
    const auto gone = [&] {
        const std::string ignored = ser.RecvPacket(0);
        const int error = ser.LastError();
        return error != 0 && error != serial::ErrTimeout;
    };
    const auto stop = [&] { return (stopRequested && stopRequested()) || gone(); };
    const auto found = [&](FoundState what, std::uint32_t baud) {
        // Not where it was believed to be: nothing of what it held is known.
        state.forget();
        state.setLineBaud(baud);
        state.enteredBitbang(entryFrom(what, DeviceMode::Unknown));
        return Recovery{what, baud};
    };
    const auto atSpeed = [&](std::uint32_t baud) { return setPortSpeed(ser, baud) == 0; };

    // One 0x00 at every speed, the slowest first.
    for (const std::uint32_t baud : LineSpeeds) {
        if (stop())
            return Recovery{FoundState::NoAnswer, PowerUpBaud, gone()};
        if (!atSpeed(baud))
            continue;
        if (const auto answer = probeBitbang(ser, clock))
            return found(*answer, baud);
    }
    // The text terminal (or the analyzer) at the speed after power-up, then a
    // write-then-read's data there.
    if (stop() || !atSpeed(PowerUpBaud))
        return Recovery{FoundState::NoAnswer, PowerUpBaud, gone()};
    const ZeroRun terminal =
        zerosUntilBitbang(ser, clock, PowerUpBaud, TerminalZeros, AnswerWait, stopRequested);
    if (terminal == ZeroRun::Entered)
        return found(FoundState::TextTerminal, PowerUpBaud);
    if (stop())
        return Recovery{FoundState::NoAnswer, PowerUpBaud, gone()};
    // Answers that are not "BBIO1": a device at another speed, no write-then-read here.
    const ZeroRun data = terminal == ZeroRun::Silent
                             ? zerosUntilBitbang(ser, clock, PowerUpBaud, WaitingDataZeros,
                                                 DataStepWait, stopRequested)
                             : terminal;
    if (data == ZeroRun::Entered)
        return found(FoundState::WaitingForData, PowerUpBaud);
    // Answers without "BBIO1" may be a slow answer here after all: one long
    // look at 115200 before a byte from a faster port could reach a device
    // here in bitbang mode as a pin command.
    if (data == ZeroRun::AnsweredOtherwise) {
        if (stop() || !atSpeed(PowerUpBaud))
            return Recovery{FoundState::NoAnswer, PowerUpBaud, gone()};
        if (probeBitbang(ser, clock, LateLookWait))
            return found(terminal == ZeroRun::Silent ? FoundState::WaitingForData
                                                     : FoundState::TextTerminal,
                         PowerUpBaud);
    }
    // Zeros from a slower port reach a faster UART as zeros: a text terminal
    // at another speed counted them and answers there now.
    if (terminal == ZeroRun::AnsweredOtherwise) {
        for (const std::uint32_t baud : LineSpeeds) {
            if (baud == PowerUpBaud)
                continue;
            if (stop())
                return Recovery{FoundState::NoAnswer, PowerUpBaud, gone()};
            if (atSpeed(baud) && probeBitbang(ser, clock))
                return found(FoundState::TextTerminal, baud);
        }
    }
    atSpeed(PowerUpBaud);
    state.lost();
    Recovery none;
    none.portGone = gone();
    return none;
}

std::optional<Recovery> recoverAfterEntry(serial::TBlockSerial& ser, Clock& clock,
                                          DeviceState& state, const Outcome& entry,
                                          const std::function<bool()>& stopRequested) {
    if (entry.reply != Outcome::Reply::Missing)
        return std::nullopt;
    return recoverBitbang(ser, clock, state, stopRequested);
}

} // namespace quorvane::device
