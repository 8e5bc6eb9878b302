/*
 * Checks and converts line speeds, and moves the device and the port together to a new one.
 * switchLineSpeed() blocks through the whole sequence: reset, identification at 115200, the speed
 * command where one is needed, the port's own change, then the entry into bitbang mode. Both ends
 * must change at matching moments, so the order of the steps matters. A step that fails marks the
 * device state lost and names what was missing.
 */
#include "device/line_speed.h"

#include "device/device_version.h"
#include "device/protocol.h"
#include "device/recovery.h"

#include <algorithm>
#include <charconv>

namespace quorvane::device {

namespace {

// The divider that makes `baud` exactly; -1 for a rate no divider makes.
constexpr int dividerFor(std::uint32_t baud) {
    // Ends at the first rate below `baud`, which relies on the rate falling as the divider grows.
    for (int divider = 0; divider <= 0xFFFF; ++divider) {
        const double made = protocol::lineBaudOf(divider);
        if (made == static_cast<double>(baud))
            return divider;
        if (made < static_cast<double>(baud))
            break;
    }
    return -1;
}
// Checked at compile time, so speedCommandLine() finds a divider for each listed speed but the
// power-up one, which has its own command. Pass it listed speeds only.
static_assert(std::ranges::all_of(LineSpeeds, [](std::uint32_t baud) {
    return baud == PowerUpBaud || dividerFor(baud) >= 0;
}));
constexpr std::string_view SpaceToContinue = "Space to continue\r\n";
constexpr std::string_view Prompt = ">";
constexpr int TerminalEntryZeros = 20;

// Reads until `end` came (kept) or the line is quiet for `timeout`.
std::string readUntil(serial::TBlockSerial& ser, std::string_view end, int timeout) {
    std::string text;
    while (text.find(end) == std::string::npos) {
        // The timeout starts anew with each packet. The text so far is returned even without
        // `end`, so a caller that depends on it must search for it again.
        const std::string got = ser.RecvPacket(timeout);
        if (got.empty())
            break;
        text += got;
    }
    return text;
}

} // namespace

std::optional<std::uint32_t> parseLineSpeed(std::string_view text) {
    if (text == "1M")
        return 1'000'000;
    if (text == "2M")
        return 2'000'000;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "115200x" stops before its end and is refused.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    if (std::ranges::find(LineSpeeds, value) == LineSpeeds.end())
        return std::nullopt;
    return value;
}

std::string speedCommandLine(std::uint32_t baud) {
    if (baud == PowerUpBaud)
        return "b 9\r";
    return "b 10 " + std::to_string(dividerFor(baud)) + "\r";
}

Clock::duration byteTimeAt(std::uint32_t baud) {
    constexpr std::int64_t BitsPerByte = 10;
    // Rounded up, so a byte's time is not understated: 115200 baud gives 86806 ns. The maximum
    // keeps a rate of 0 from dividing by zero.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds{
        (BitsPerByte * 1'000'000'000 + baud - 1) / std::max<std::uint32_t>(baud, 1)});
}

int setPortSpeed(serial::TBlockSerial& ser, std::uint32_t baud) {
    ser.Config(static_cast<int>(baud), 8, 'N', 0, false, false);
    return ser.LastError();
}

std::uint32_t fastestPortSpeed(serial::TBlockSerial& ser, std::uint32_t current) {
    std::uint32_t fastest = current;
    // Goes from the end of the list down, so the first speed the port takes is the fastest; this
    // needs LineSpeeds in ascending order. Nothing is sent to the device.
    for (auto speed = LineSpeeds.rbegin(); speed != LineSpeeds.rend() && *speed > current;
         ++speed) {
        if (setPortSpeed(ser, *speed) == 0) {
            fastest = *speed;
            break;
        }
    }
    // The trial left the port at the speed found, so it goes back to the one in use.
    if (fastest != current)
        static_cast<void>(setPortSpeed(ser, current));
    return fastest;
}

LineSpeedSwitch switchLineSpeed(serial::TBlockSerial& ser, DeviceState& state, std::uint32_t baud) {
    LineSpeedSwitch result;
    const std::uint32_t before = state.facts().lineBaud;
    const auto fail = [&](std::string what) {
        result.failure = std::move(what);
        state.lost();
        return result;
    };

    // The reset: its acknowledgement at the old speed, the text at 115200.
    ser.ClearRecvBuffer();
    ser.SendByte(protocol::Reset);
    const std::uint8_t ack = ser.RecvByte(protocol::AckTimeout);
    if (ser.LastError() != 0 || ack != protocol::ResetAck)
        return fail("0x01 to 0x0F");
    state.wasReset(false);
    if (before != PowerUpBaud && setPortSpeed(ser, PowerUpBaud) != 0)
        return fail("the port at 115200");
    const std::string identification = readUntil(ser, Prompt, SwitchTextTimeout);
    const DeviceVersion version = parseIdentification(identification);
    result.hardware = version.hardware;
    // A v4 gets no speed command and no space: only the port's setting changes.
    result.usbDirect = version.hardware.starts_with("v4");

    if (baud != PowerUpBaud && !result.usbDirect) {
        const std::string command = speedCommandLine(baud);
        for (const char c : command)
            ser.SendByte(static_cast<std::uint8_t>(c));
        // This text still comes at 115200, so the port may change only after it is in.
        if (readUntil(ser, SpaceToContinue, SwitchTextTimeout).find(SpaceToContinue) ==
            std::string::npos)
            return fail("\"Space to continue\" to " + command.substr(0, command.size() - 1));
    }
    if (setPortSpeed(ser, baud) != 0)
        return fail("the port at " + std::to_string(baud));
    state.setLineBaud(baud);
    if (baud != PowerUpBaud && !result.usbDirect) {
        // Sent at the new speed: the prompt coming back readable shows that both ends agree.
        ser.SendByte(' ');
        if (readUntil(ser, Prompt, SwitchTextTimeout).find(Prompt) == std::string::npos)
            return fail("the prompt at " + std::to_string(baud) + " baud");
    }
    // Every zero since the reset counts: the twentieth enters bitbang mode,
    // and the terminal takes them as fast as the line brings them.
    for (int i = 0; i < TerminalEntryZeros; ++i)
        ser.SendByte(protocol::EnterBitbang);
    if (readUntil(ser, protocol::BitbangReply, protocol::ReplyTimeout)
            .find(protocol::BitbangReply) == std::string::npos)
        return fail("BBIO1 to the zeros at " + std::to_string(baud) + " baud");
    state.enteredBitbang(DeviceMode::TextTerminal);
    result.switched = true;
    return result;
}

} // namespace quorvane::device
