#include "device/bus_pirate.h"

#include "device/protocol.h"
#include "device/texts.h"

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
    ser_.CloseSocket();
    connected_ = false;
}

bool BusPirate::guard() {
    if (connected_)
        return true;
    view_.setMessage(texts::NotConnected);
    return false;
}

int BusPirate::BP_EnterBinMode() {
    if (!guard())
        return 0;
    view_.setMessage(texts::Switching);
    view_.repaintStatus();
    for (int attempt = 0; attempt < p::EntryAttempts; ++attempt) {
        ser_.SendByte(p::EnterBitbang);
        clock_.sleepFor(p::EntryPause);
        if (ser_.RecvBufferStr(5, p::ReplyTimeout) == p::BitbangReply) {
            view_.setMessage(texts::InBinaryMode);
            return 1;
        }
    }
    view_.setMessage(texts::FailedBinaryMode);
    return 0;
}

int BusPirate::BP_ExitBinMode() {
    if (!guard())
        return 0;
    view_.setMessage(texts::SwitchingOut);
    view_.repaintStatus();
    ser_.SendByte(p::Reset);
    clock_.sleepFor(p::ExitPause);
    const std::uint8_t ack = ser_.RecvByte(p::AckTimeout);
    const bool acknowledged = ser_.LastError() == 0 && ack == p::ResetAck;
    view_.setMessage(acknowledged ? texts::OutOfBinaryMode : texts::UnknownError);
    // The identification text the reset prints is of no use here; nothing of
    // it may be left for later reads.
    collectBytes(p::DrainTimeout);
    return acknowledged ? 1 : 0;
}

void BusPirate::bitbangReentry() {
    ser_.SendByte(p::EnterBitbang);
    ser_.RecvBufferStr(5, p::ReplyTimeout);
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
    if (!guard())
        return {};
    if (BP_EnterBinMode() > 0) {
        view_.setMessage(texts::FetchingInfo);
        view_.repaintStatus();
        ser_.SendByte(p::Reset);
        clock_.sleepFor(p::InfoPause);
        ser_.RecvByte(p::InfoAckTimeout); // the 0x01 acknowledgement, never part of the text
    }
    std::string text = collectBytes(p::InfoTextTimeout);
    BP_EnterBinMode();
    return text;
}

void BusPirate::rawWirePowerOn() {
    if (!connected_)
        return;
    ser_.SendByte(p::EnterRawWire);
    ser_.RecvBufferStr(p::RawWireIdLength, p::ReplyTimeout);
    ser_.SendByte(p::RawPowerOnAuxCsHigh);
    ser_.RecvByte(p::CommandAckTimeout);
    // The device stays in raw-wire mode; the next exchange's 0x00 brings it back.
}

void BusPirate::rawWirePowerOff() {
    if (!connected_)
        return;
    ser_.SendByte(p::EnterRawWire);
    ser_.RecvBufferStr(p::RawWireIdLength, p::ReplyTimeout);
    ser_.SendByte(p::RawAllOff);
    ser_.RecvByte(p::CommandAckTimeout);
    bitbangReentry();
}

bool BusPirate::BP_PowerOn() {
    return textPowerCommand(p::TextPowerOn);
}

bool BusPirate::BP_PowerOff() {
    return textPowerCommand(p::TextPowerOff);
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

void BusPirate::pwmSetup(const PwmSetting& setting) {
    if (!connected_)
        return;
    bitbangReentry();
    ser_.SendByte(p::PwmSetup);
    ser_.SendByte(p::PwmPrescaler);
    ser_.SendByte(lowByte(setting.dutyHigh));
    ser_.SendByte(lowByte(setting.dutyLow));
    ser_.SendByte(lowByte(setting.periodHigh));
    ser_.SendByte(lowByte(setting.periodLow));
    ser_.RecvByte(p::CommandAckTimeout);
    bitbangReentry();
}

void BusPirate::pwmClear() {
    if (!connected_)
        return;
    bitbangReentry();
    ser_.SendByte(p::PwmClear);
    ser_.RecvByte(p::CommandAckTimeout);
    bitbangReentry();
}

void BusPirate::UpdateADC(const std::function<void(int)>& show) {
    if (!connected_)
        return;
    bitbangReentry();
    ser_.SendByte(p::ReadVoltage);
    const int high = ser_.RecvByte(p::CommandAckTimeout);
    const int low = ser_.RecvByte(p::CommandAckTimeout);
    show(high * 256 + low);
    bitbangReentry();
}

std::optional<std::uint8_t> BusPirate::UpdateStatus() {
    if (!connected_)
        return std::nullopt;
    ser_.SendByte(p::AllPinsInput);
    return ser_.RecvByte(p::CommandAckTimeout);
}

} // namespace quorvane::device
