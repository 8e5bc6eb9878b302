#include "device/bus_pirate.h"

#include "device/line_speed.h"
#include "device/protocol.h"
#include "device/recovery.h"
#include "device/texts.h"

#include <algorithm>
#include <utility>

namespace quorvane::device {

namespace p = protocol;
using serial::ErrTimeout;

namespace {

// Bounds a read-until-silence loop by bytes and by time.
class CollectionBound {
public:
    explicit CollectionBound(const Clock& clock)
        : deadline_(clock, p::CollectMaxDuration) {}
    [[nodiscard]] bool reached(std::size_t collected) const {
        return collected >= p::CollectMaxBytes || deadline_.expired();
    }
    [[nodiscard]] serial::RecvBound forNextReceive(std::size_t collected) const {
        const std::size_t left =
            collected >= p::CollectMaxBytes ? 0 : p::CollectMaxBytes - collected;
        return serial::RecvBound{left, deadline_.remaining()};
    }

private:
    Deadline deadline_;
};

std::uint8_t lowByte(int position) {
    return static_cast<std::uint8_t>(position & 0xFF);
}

using Reply = Outcome::Reply;

// The reply a receive just delivered, against the one wanted.
Reply judge(const serial::TBlockSerial& ser, bool asWanted) {
    if (ser.LastError() != 0)
        return Reply::Missing;
    return asWanted ? Reply::Answered : Reply::Wrong;
}

// Receives one acknowledgement byte, 0x01.
void expectAck(serial::TBlockSerial& ser, Outcome& outcome, std::string_view awaited) {
    const std::uint8_t ack = ser.RecvByte(p::CommandAckTimeout);
    outcome.note(judge(ser, ack == p::CommandAck), awaited);
}

} // namespace

BusPirate::BusPirate(serial::TBlockSerial& ser, Clock& clock, StatusView& view)
    : ser_(ser)
    , clock_(clock)
    , view_(view) {}

int BusPirate::openLink(const std::string& portName) {
    ser_.Connect(portName);
    if (ser_.LastError() == 0)
        ser_.Config(115200, 8, 'N', 0, false, false);
    if (const int error = ser_.LastError(); error != 0) {
        closeLink(); // resets LastError, hence the copy
        return error;
    }
    connected_ = true;
    return 0;
}

void BusPirate::closeLink() {
    if (held_ != nullptr) {
        held_->lineLost();
        releaseHold();
    }
    ser_.CloseSocket();
    connected_ = false;
}

bool BusPirate::guard() {
    if (busy())
        return false; // the long exchange's page says what holds the link
    if (connected_)
        return true;
    view_.setMessage(texts::NotConnected);
    return false;
}

Outcome BusPirate::refused() const {
    Outcome outcome;
    if (busy())
        outcome.note(Reply::Busy, "the end of the exchange that holds the link");
    else
        outcome.note(Reply::Missing, "a link to the device");
    return outcome;
}

void BusPirate::setStopCheck(std::function<bool()> stopRequested) {
    stopRequested_ = std::move(stopRequested);
}

int BusPirate::BP_EnterBinMode() {
    return enterBinaryMode().answered() ? 1 : 0;
}

int BusPirate::BP_ExitBinMode() {
    return resetToTerminal().answered() ? 1 : 0;
}

bool BusPirate::standardEntry() {
    for (int attempt = 0; attempt < p::EntryAttempts; ++attempt) {
        if (attempt > 0 && stopRequested_ && stopRequested_())
            break;
        if (attempt > 0) { // the first try answers at once unless at the text terminal
            view_.showEntryTry(attempt + 1, p::EntryAttempts);
            view_.repaintStatus();
        }
        ser_.SendByte(p::EnterBitbang);
        clock_.sleepFor(p::EntryPause);
        if (ser_.RecvBufferStr(5, p::ReplyTimeout) == p::BitbangReply) {
            enteredAtFirstZero_ = attempt == 0;
            return true;
        }
    }
    return false;
}

bool BusPirate::quickEntry() {
    ser_.SendByte(p::EnterBitbang);
    if (ser_.LastError() != 0)
        return false;
    const auto firstLook = static_cast<int>(AnswerWait.count());
    if (ser_.RecvBufferStr(5, firstLook) == p::BitbangReply) {
        enteredAtFirstZero_ = true;
        return true;
    }
    // Not answered at once: its text terminal, which has counted that zero.
    return zerosUntilBitbang(ser_, clock_, state_.facts().lineBaud, TerminalZeros, AnswerWait,
                             stopRequested_) == ZeroRun::Entered;
}

Outcome BusPirate::enterBinaryMode() {
    if (!guard())
        return refused();
    view_.setMessage(texts::Switching);
    view_.repaintStatus();
    enteredAtFirstZero_ = false;
    if (entryPace_ == EntryPace::Quick ? quickEntry() : standardEntry()) {
        state_.enteredBitbang(entryFrom(enteredAtFirstZero_));
        view_.setMessage(texts::InBinaryMode);
        return {};
    }
    state_.lost();
    view_.setMessage(texts::FailedBinaryMode);
    Outcome outcome;
    outcome.note(Reply::Missing, "BBIO1 to 0x00");
    return outcome;
}

Outcome::Reply BusPirate::resetAcknowledgement(Milliseconds pause, int timeout) {
    if (state_.facts().lineBaud == PowerUpBaud) {
        clock_.sleepFor(pause);
        const std::uint8_t ack = ser_.RecvByte(timeout);
        return judge(ser_, ack == p::ResetAck);
    }
    // The acknowledgement comes at the line's speed, the reset's text at
    // 115200 as soon as the device has restarted: the acknowledgement is
    // taken at once, so that the port follows before the text comes.
    const std::uint8_t ack = ser_.RecvByte(timeout);
    const Reply reply = judge(ser_, ack == p::ResetAck);
    if (reply == Reply::Answered)
        followResetToPowerUpSpeed();
    return reply;
}

Outcome BusPirate::resetToTerminal() {
    if (!guard())
        return refused();
    view_.setMessage(texts::SwitchingOut);
    view_.repaintStatus();
    ser_.SendByte(p::Reset);
    Outcome outcome;
    outcome.note(resetAcknowledgement(p::ExitPause, p::AckTimeout), "0x01 to 0x0F");
    if (outcome.answered())
        state_.wasReset();
    else
        state_.lost();
    view_.setMessage(outcome.answered() ? texts::OutOfBinaryMode : texts::UnknownError);
    // The identification text the reset prints is of no use here; nothing of
    // it may be left for later reads.
    collectBytes(p::DrainTimeout);
    return outcome;
}

Outcome BusPirate::bitbangReentry() {
    if (!linkFree())
        return refused();
    ser_.SendByte(p::EnterBitbang);
    const std::string reply = ser_.RecvBufferStr(5, p::ReplyTimeout);
    Outcome outcome;
    outcome.note(judge(ser_, reply == p::BitbangReply), "BBIO1 to 0x00");
    if (outcome.answered())
        state_.enteredBitbang(entryFrom(true));
    else
        state_.lost();
    return outcome;
}

DeviceMode BusPirate::entryFrom(bool atFirstZero) const {
    if (!atFirstZero)
        return DeviceMode::TextTerminal; // it counted the zeros: it was there
    // Answered at once: a binary mode. Believed at the text terminal, it
    // did not go there (a v4 build that stays through a reset).
    const DeviceMode believed = state_.mode();
    return believed == DeviceMode::TextTerminal ? DeviceMode::Bitbang : believed;
}

bool BusPirate::ensureBitbang() {
    if (!linkFree())
        return false;
    if (state_.inBitbang())
        return true;
    if (state_.mode() == DeviceMode::TextTerminal)
        return enterBinaryMode().answered();
    return bitbangReentry().answered();
}

std::string BusPirate::collectBytes(int timeout) {
    std::string bytes;
    const CollectionBound bound(clock_);
    do {
        const std::uint8_t byte = ser_.RecvByte(timeout);
        if (ser_.LastError() != 0)
            break; // silence, or a port that cannot deliver
        bytes.push_back(static_cast<char>(byte));
    } while (!bound.reached(bytes.size()));
    return bytes;
}

std::string BusPirate::BP_GetInfo() {
    return readInfo().text;
}

InfoReading BusPirate::readInfo() {
    if (!guard())
        return {{}, refused()};
    InfoReading reading;
    Outcome& outcome = reading.outcome;
    if (enterBinaryMode().answered()) {
        view_.setMessage(texts::FetchingInfo);
        view_.repaintStatus();
        ser_.SendByte(p::Reset);
        // The 0x01 acknowledgement, never part of the text.
        outcome.note(resetAcknowledgement(p::InfoPause, p::InfoAckTimeout), "0x01 to 0x0F");
        if (!outcome.answered())
            state_.lost();
    } else {
        outcome.note(Reply::Missing, "BBIO1 to 0x00");
    }
    reading.text = collectBytes(p::InfoTextTimeout);
    if (reading.text.empty())
        outcome.note(Reply::Missing, "the identification text");
    const bool resetAcknowledged = outcome.answered();
    const bool backInBitbang = enterBinaryMode().answered();
    if (!backInBitbang)
        outcome.note(Reply::Missing, "BBIO1 to 0x00 after the identification text");
    // Answered at the first 0x00, a device that acknowledged the reset
    // stayed in bitbang mode as it was (some v4 builds): nothing was reset.
    if (resetAcknowledged && !(backInBitbang && enteredAtFirstZero_)) {
        state_.wasReset();
        if (backInBitbang)
            state_.enteredBitbang(DeviceMode::TextTerminal);
    }
    return reading;
}

void BusPirate::followResetToPowerUpSpeed() {
    // The acknowledgement came at the line's speed; the device restarts at
    // its power-up speed, and the identification text and all after it come
    // at that speed (hardware v4, on USB itself, takes either).
    if (state_.facts().lineBaud == PowerUpBaud)
        return;
    static_cast<void>(setPortSpeed(ser_, PowerUpBaud));
    state_.setLineBaud(PowerUpBaud);
}

Outcome BusPirate::rawWirePowerOn() {
    if (!linkFree())
        return refused();
    Outcome outcome;
    ser_.SendByte(p::EnterRawWire);
    const std::string id = ser_.RecvBufferStr(p::RawWireIdLength, p::ReplyTimeout);
    outcome.note(judge(ser_, id == p::RawWireReply), "RAW1 to 0x05");
    noteRawWireEntry(outcome);
    ser_.SendByte(p::RawPowerOnAuxCsHigh);
    expectAck(ser_, outcome, "0x01 to 0x4B");
    noteRawWireSupplies(outcome, true);
    // The device stays in raw-wire mode; the next exchange's 0x00 brings it back.
    return outcome;
}

Outcome BusPirate::rawWirePowerOff() {
    if (!linkFree())
        return refused();
    Outcome outcome;
    ser_.SendByte(p::EnterRawWire);
    const std::string id = ser_.RecvBufferStr(p::RawWireIdLength, p::ReplyTimeout);
    outcome.note(judge(ser_, id == p::RawWireReply), "RAW1 to 0x05");
    noteRawWireEntry(outcome);
    ser_.SendByte(p::RawAllOff);
    expectAck(ser_, outcome, "0x01 to 0x40");
    noteRawWireSupplies(outcome, false);
    const Outcome reentry = bitbangReentry();
    outcome.note(reentry.reply, reentry.awaited);
    return outcome;
}

void BusPirate::noteRawWireEntry(const Outcome& outcome) {
    if (outcome.answered())
        state_.enteredMode(DeviceMode::RawWire);
    else
        state_.lost();
}

void BusPirate::noteRawWireSupplies(const Outcome& outcome, bool on) {
    if (outcome.answered())
        state_.rawWireSupplies(on);
    else
        state_.lost();
}

Outcome BusPirate::bitbangPower(bool on) {
    if (!linkFree())
        return refused();
    if (!ensureBitbang())
        return notInBitbang();
    const std::uint8_t command = on ? p::PinCommand | p::PinCommandPower : p::PinCommand;
    ser_.SendByte(command);
    const std::uint8_t answer = ser_.RecvByte(p::CommandAckTimeout);
    Outcome outcome;
    outcome.note(judge(ser_, (answer & p::PinCommandAnswerMask) == command),
                 on ? "the pin levels to 0xC0" : "the pin levels to 0x80");
    if (outcome.answered())
        state_.pinByteAcknowledged(command, static_cast<std::uint8_t>(answer & p::AllPins));
    else
        state_.lost();
    return outcome;
}

bool BusPirate::BP_PowerOn() {
    return textPower(true).answered();
}

bool BusPirate::BP_PowerOff() {
    return textPower(false).answered();
}

Outcome BusPirate::textPower(bool on) {
    if (busy())
        return refused();
    Outcome outcome;
    if (!textPowerCommand(on ? p::TextPowerOn : p::TextPowerOff))
        outcome.note(Reply::Missing, "the port to take the command");
    return outcome;
}

bool BusPirate::textPowerCommand(std::string_view command) {
    bool sent = false;
    if (!connected_) {
        view_.setMessage(texts::NotConnected);
    } else if (!ser_.CanWrite(p::OutputIdleTimeout)) {
        view_.setMessage(texts::Busy);
    } else if (ser_.SendBlock(std::string(command)); ser_.LastError() != 0) {
        // The port refused the command (it failed underneath, or never took the
        // bytes): no reply will come, and the user must not read it as done.
        view_.setMessage(texts::UnknownError);
    } else {
        sent = true;
        // In a binary mode the text's bytes are commands the device takes
        // (in bitbang mode 'W' and 'w' set directions), their answers dropped.
        if (state_.mode() != DeviceMode::TextTerminal)
            state_.lost();
        std::string reply;
        const CollectionBound bound(clock_);
        for (;;) {
            reply += ser_.RecvString(p::TextReplyTimeout, bound.forNextReceive(reply.size()));
            if (ser_.LastError() != 0 || bound.reached(reply.size()))
                break;
        }
        // Whatever the reply left unterminated (the prompt, or a binary-mode
        // device's answers to these bytes) would shift every later exchange.
        ser_.ClearRecvBuffer();
        view_.setMessage(reply);
    }
    view_.repaintStatus();
    return sent;
}

Outcome BusPirate::pwmSetup(const PwmSetting& setting) {
    if (!linkFree())
        return refused();
    Outcome outcome = bitbangReentry();
    ser_.SendByte(p::PwmSetup);
    ser_.SendByte(lowByte(setting.prescaler));
    ser_.SendByte(lowByte(setting.dutyHigh));
    ser_.SendByte(lowByte(setting.dutyLow));
    ser_.SendByte(lowByte(setting.periodHigh));
    ser_.SendByte(lowByte(setting.periodLow));
    expectAck(ser_, outcome, "0x01 to the PWM setting");
    if (outcome.answered())
        state_.pwmChanged(true);
    const Outcome reentry = bitbangReentry();
    outcome.note(reentry.reply, reentry.awaited);
    return outcome;
}

Outcome BusPirate::pwmClear() {
    if (!linkFree())
        return refused();
    Outcome outcome = bitbangReentry();
    ser_.SendByte(p::PwmClear);
    expectAck(ser_, outcome, "0x01 to 0x13");
    if (outcome.answered())
        state_.pwmChanged(false);
    const Outcome reentry = bitbangReentry();
    outcome.note(reentry.reply, reentry.awaited);
    return outcome;
}

Outcome BusPirate::UpdateADC(const std::function<void(int)>& show) {
    return readVoltage(show).outcome;
}

VoltageReading BusPirate::readVoltage(const std::function<void(int)>& show) {
    if (!linkFree())
        return {0, refused()};
    Outcome outcome = bitbangReentry();
    ser_.SendByte(p::ReadVoltage);
    const int high = ser_.RecvByte(p::CommandAckTimeout);
    outcome.note(judge(ser_, high <= p::MaxReading / 256), "the reading's high byte to 0x14");
    const int low = ser_.RecvByte(p::CommandAckTimeout);
    outcome.note(judge(ser_, true), "the reading's low byte to 0x14");
    const int reading = high * 256 + low;
    if (show)
        show(reading);
    const Outcome reentry = bitbangReentry();
    outcome.note(reentry.reply, reentry.awaited);
    return {reading, outcome};
}

std::optional<std::uint8_t> BusPirate::UpdateStatus() {
    if (!linkFree())
        return std::nullopt;
    return readPins().levels;
}

PinReading BusPirate::readPins() {
    if (!linkFree())
        return {0, refused()};
    PinReading reading;
    const bool inBitbang = state_.inBitbang();
    ser_.SendByte(p::AllPinsInput);
    reading.levels = ser_.RecvByte(p::CommandAckTimeout);
    const auto form = static_cast<std::uint8_t>(reading.levels & p::PinAnswerMask);
    const bool pinAnswer = form == p::PinAnswerForm || form == p::BareLevelsForm;
    if (!inBitbang) {
        // Another mode's answer to this byte (raw-wire's 0x01) is no levels.
        reading.outcome.note(judge(ser_, false), "the pin levels to 0x5F, in bitbang mode");
        return reading;
    }
    reading.outcome.note(judge(ser_, pinAnswer), "the pin levels to 0x5F");
    if (reading.outcome.answered())
        state_.pinByteAcknowledged(p::AllPinsInput,
                                   static_cast<std::uint8_t>(reading.levels & p::AllPins));
    else
        state_.lost();
    return reading;
}

PinReading BusPirate::setDirections(std::uint8_t directionByte) {
    return pinCommand(directionByte, "the pin levels to the directions");
}

PinReading BusPirate::setLevels(std::uint8_t levelByte) {
    return pinCommand(levelByte, "the pin levels to the pin command");
}

PinReading BusPirate::applyPins(const PinState& wanted) {
    if (!linkFree())
        return {0, refused()};
    if (!ensureBitbang())
        return {0, notInBitbang()};
    const PinState now = state_.pins();
    PinState target = wanted;
    target.pwmOnAux = now.pwmOnAux;
    const auto letGo = static_cast<std::uint8_t>(~now.inputs & target.inputs & p::AllPins);
    const auto madeOutputs = static_cast<std::uint8_t>(now.inputs & ~target.inputs & p::AllPins);
    // First the levels, a pin let go still driving its own.
    PinState first = target;
    first.levels = static_cast<std::uint8_t>((target.levels & ~letGo) | (now.levels & letGo));
    PinReading reading = setLevels(first.levelByte());
    if (!reading.outcome.answered())
        return reading;
    reading = setDirections(target.directionByte());
    if (!reading.outcome.answered())
        return reading;
    // A new output other than CS drives what it read: now its level.
    auto latchedReadLevel = static_cast<std::uint8_t>(madeOutputs & ~pinBit(p::Pin::Cs));
    if (target.pwmOnAux)
        latchedReadLevel = static_cast<std::uint8_t>(latchedReadLevel & ~pinBit(p::Pin::Aux));
    if (latchedReadLevel != 0)
        reading = setLevels(target.levelByte());
    return reading;
}

Outcome BusPirate::notInBitbang() const {
    Outcome outcome;
    outcome.note(Reply::Missing, "BBIO1 to 0x00");
    return outcome;
}

PinReading BusPirate::pinCommand(std::uint8_t command, std::string_view awaited) {
    if (!linkFree())
        return {0, refused()};
    if (!ensureBitbang())
        return {0, notInBitbang()};
    ser_.SendByte(command);
    const std::uint8_t answer = ser_.RecvByte(p::CommandAckTimeout);
    const auto form = static_cast<std::uint8_t>(answer & p::PinCommandAnswerMask);
    const bool asAnswered =
        form == (command & p::PinCommandAnswerMask) || form == p::BareLevelsForm;
    PinReading reading;
    reading.levels = static_cast<std::uint8_t>(answer & p::AllPins);
    reading.outcome.note(judge(ser_, asAnswered), awaited);
    if (reading.outcome.answered())
        state_.pinByteAcknowledged(command, reading.levels);
    else
        state_.lost();
    return reading;
}

void BusPirate::absorbLateAnswer(Milliseconds limit) {
    if (!linkFree())
        return;
    const Deadline deadline(clock_, limit);
    std::string tail;
    while (!deadline.expired()) {
        const auto wait = std::chrono::ceil<Milliseconds>(deadline.remaining()).count();
        tail += ser_.RecvPacket(static_cast<int>(wait));
        if (const int error = ser_.LastError(); error != 0 && error != ErrTimeout)
            return;
        if (tail.find(p::BitbangReply) != std::string::npos)
            return;
        if (tail.size() > p::BitbangReply.size())
            tail.erase(0, tail.size() - p::BitbangReply.size());
    }
}

Outcome BusPirate::begin(LongExchange& exchange) {
    if (!guard())
        return refused();
    clearedPwmFirst_ = false;
    if (!ensureBitbang())
        return notInBitbang();
    if (exchange.takesAux() && state_.pins().pwmOnAux) {
        if (const Outcome cleared = pwmClear(); !cleared.answered())
            return cleared;
        clearedPwmFirst_ = true;
    }
    held_ = &exchange;
    sendToHeld(exchange.start(clock_.now()));
    if (exchange.finished()) { // the port failed under the first bytes
        releaseHold();
        return exchange.outcome();
    }
    return {};
}

LongExchange::Progress BusPirate::pump(Clock::duration wait) {
    if (held_ == nullptr)
        return LongExchange::Progress::Done;
    LongExchange& exchange = *held_;
    const auto waitMs = std::chrono::ceil<Milliseconds>(wait).count();
    const std::string bytes = ser_.RecvPacket(static_cast<int>(waitMs));
    const int error = ser_.LastError();
    bytesPumped_ += bytes.size();
    // What a failing port still delivered counts; then the port is gone.
    sendToHeld(exchange.feed(bytes, clock_.now()));
    if (error != 0 && error != ErrTimeout)
        exchange.lineLost();
    const LongExchange::Progress progress = exchange.progress();
    if (progress != LongExchange::Progress::Waiting)
        releaseHold();
    return progress;
}

void BusPirate::requestStop() {
    if (held_ != nullptr)
        sendToHeld(held_->stop(clock_.now()));
}

std::optional<Clock::time_point> BusPirate::leave(const std::function<bool()>& hurry) {
    if (held_ == nullptr)
        return std::nullopt;
    requestStop();
    const Deadline allowance(clock_, p::LeaveAllowance);
    while (busy() && !allowance.expired() && !(hurry && hurry()))
        pump(std::min<Clock::duration>(p::LeaveSlice, allowance.remaining()));
    if (!busy())
        return std::nullopt;
    const Clock::time_point settled = abandon();
    if (settled <= clock_.now())
        return std::nullopt;
    return settled;
}

Clock::time_point BusPirate::abandon() {
    const Clock::time_point now = clock_.now();
    if (held_ == nullptr)
        return now;
    const LongExchange::Abandoned left = held_->abandon(now);
    sendToHeld(left.send);
    // The host closes the port next, and a close discards what is still
    // queued: the bytes that settle the device must be on the wire first.
    if (!left.send.empty())
        static_cast<void>(ser_.CanWrite(p::AbandonDrainTimeout));
    releaseHold();
    return left.settledBy;
}

void BusPirate::sendToHeld(const std::string& bytes) {
    bytesSentToHeld_ += bytes.size();
    for (const char byte : bytes) {
        ser_.SendByte(static_cast<std::uint8_t>(byte));
        if (const int error = ser_.LastError(); error != 0) {
            held_->lineLost();
            return;
        }
    }
}

void BusPirate::releaseHold() {
    LongExchange* const ended = std::exchange(held_, nullptr);
    if (ended == nullptr)
        return;
    ended->settle(state_);
    if (ended->progress() != LongExchange::Progress::Done)
        state_.lost();
}

} // namespace quorvane::device
