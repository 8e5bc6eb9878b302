#pragma once

// PtyDevice: the emulated Bus Pirate served on a pseudo-terminal, so that the
// program (or a test) opens portPath() as it would open the device's USB serial
// port. One thread of its own answers the bytes as BusPirateModel says, with
// poll() for every wait and the reply delays as poll timeouts. Everything
// public is safe to call from any thread. The destructor stops the thread and
// closes the pseudo-terminal.

#include "sim/bus_pirate_model.h"
#include "sim/line_timing.h"
#include "sim/spi_flash_chip.h"
#include "sim/stream_signal.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::sim {

// Ways the device can misbehave; the defaults make a well-behaved device.
struct DeviceFaults {
    // Takes bytes but never answers (and never acts on them).
    bool silent = false;
    // Answers (and acts on) only the first N bytes received; then silent.
    std::optional<std::size_t> answerFirst;
    // Answers the bytes received after the first N with every reply byte
    // inverted (bitwise NOT): a device that answers, but wrongly.
    std::optional<std::size_t> garbleAfter;
    // Spaces every reply byte at least this long after the previous one.
    std::chrono::milliseconds byteGap{0};
    // Sent ahead of every reply (raw bytes).
    std::string stray;
    // Sends floodPattern over and over, at the line's speed of 11,429 bytes a
    // second, from the start until the device stops, with the replies mixed
    // in between.
    bool flood = false;
    std::string floodPattern = "0123456789ABCDEF";
    // After the N-th byte received, closes the port as a pulled USB adapter
    // would: the client's reads then see end of file / POLLHUP, its writes EIO.
    // 0 hangs up as soon as the device starts.
    std::optional<std::size_t> hangUpAfter;
    // The probe's stream falls silent after this many samples (the device
    // still takes the stop byte and answers the re-entry).
    std::optional<std::uint64_t> streamStallAfter;
    // Closes the port, as hangUpAfter does, once the stream has sent this
    // many samples.
    std::optional<std::uint64_t> streamHangUpAfter;
};

struct PtyDeviceOptions {
    StartState start = StartState::TextTerminal;
    // Above 0: starts in SPI mode with a write-then-read (0x04) that took its
    // lengths and waits for this many data bytes, as another program can
    // leave it; it then answers 0x01.
    std::size_t waitingData = 0;
    // The prompt's mode name at the start ("HiZ" as after power-up; any other
    // name lets the text terminal's power commands act). A reset returns to HiZ.
    std::string terminalMode = "HiZ";

    // Voltage probe: a fixed 10-bit value, or a slow triangle 0 -> 1023 -> 0
    // taking probeCycle, computed from the time since the start.
    std::uint16_t probeValue = 0;
    bool probeVaries = false;
    std::chrono::milliseconds probeCycle{4000};

    // Levels applied to the five pins (bits 4..0 AUX MOSI CLK MISO CS): fixed,
    // or a binary counter that steps by one every inputStep.
    std::uint8_t inputLevels = 0;
    bool inputsVary = false;
    std::chrono::milliseconds inputStep{500};

    // What the probe's stream (0x15) carries; it goes out at the wire's pace
    // (line.byteTime a byte) whether or not the other bytes are paced.
    StreamSignal streamSignal;

    DeviceFaults faults;
    // The firmware, the circuit on the pins, the self-test's findings and the
    // frequency on AUX.
    BitbangWorld bitbang;

    // A flash chip on the SPI pins (none: nothing there).
    std::optional<SpiFlashOptions> spiFlash;

    // Parts on the I2C bus (MOSI SDA, CLK SCL), and whether the bus has
    // pull-ups of its own; without, its lines read low unless the device's
    // pull-ups are on with the supplies.
    std::vector<I2cPartSpec> i2cParts;
    bool i2cPulledUp = true;

    // The wire's pace and the USB serial chip's batching (see LineTiming);
    // by default bytes cross at once, as the pseudo-terminal passes them.
    LineTimingOptions line;

    // Every byte in and out, one a line (format at PtyDevice::logLine); empty
    // for none. The file is created afresh.
    std::string logPath;
    // A file that always holds stateReport() of the device, rewritten (whole,
    // by a rename) after every byte it takes; empty for none.
    std::string statePath;
    // Whether byteLog() keeps the bytes; a long-running flood may want it off.
    bool keepByteLog = true;

    // Called once, on the device's thread, when it hangs up (hangUpAfter),
    // after the port is closed and before hungUp() turns true.
    std::function<void()> onHangUp;
};

struct LoggedByte {
    enum class Direction { In, Out };
    Direction direction = Direction::In;
    std::uint8_t value = 0;
    std::chrono::steady_clock::time_point at;
};

class PtyDevice {
public:
    using Options = PtyDeviceOptions;

    // Opens the pseudo-terminal and starts serving. Throws std::system_error
    // when the pseudo-terminal or the log file cannot be opened, and
    // std::invalid_argument for an I2C part that cannot be attached.
    explicit PtyDevice(Options options = {});
    ~PtyDevice();

    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // The path for the client to open, e.g. "/dev/pts/7".
    [[nodiscard]] const std::string& portPath() const;

    // A snapshot of the device, with the probe and pin inputs as of now.
    [[nodiscard]] DeviceState state() const;

    // Fix the probe value (clamped to 1023) or the pin inputs (low five bits);
    // either stops that input from varying.
    void setProbeValue(std::uint16_t value);
    void setInputLevels(std::uint8_t levels);

    // Bytes in and out so far, in the order they crossed the line.
    [[nodiscard]] std::vector<LoggedByte> byteLog() const;
    [[nodiscard]] std::string bytesReceived() const;
    [[nodiscard]] std::string bytesSent() const;

    // Blocks until `condition` holds for the device's state, or `timeout`
    // passes; returns whether it held. Re-checked after every byte in or out.
    bool waitForState(const std::function<bool(const DeviceState&)>& condition,
                      std::chrono::milliseconds timeout) const;
    // Block until at least `count` bytes have been received / sent in all.
    // (A client may read a reply a moment before it shows in the byte log.)
    bool waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForSent(std::size_t count, std::chrono::milliseconds timeout) const;

    // True once the device has hung up (hangUpAfter).
    [[nodiscard]] bool hungUp() const;
    bool waitForHangUp(std::chrono::milliseconds timeout) const;

    // One line of the log file: seconds since the start with six decimals,
    // "in" or "out", the byte as two hex digits, and for 0x21..0x7E the
    // character itself; e.g. "0.001234 out 42 B". No line end.
    [[nodiscard]] static std::string logLine(double seconds, LoggedByte::Direction direction,
                                             std::uint8_t value);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvane::sim
