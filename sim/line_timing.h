#pragma once

// LineTiming: the timing that the serial wire and a USB serial chip such as
// the FT232 on hardware v3 add to the bytes between the program and the
// device, which a pseudo-terminal hands over at once.
//
//   - On the wire every byte takes ten bit times: 87.5 us at the device's
//     115200 setting, which its divider makes 114,286 baud. The
//     device has a byte from the host only once it has crossed the wire, and
//     its reply bytes leave one after another at that pace.
//   - The chip does not pass each byte from the wire to the host as it comes:
//     it gathers them and hands a batch over when 62 bytes have gathered (one
//     USB packet's payload) or when its latency timer runs out, counted from
//     the first byte of the batch, whichever comes first. The timer is 16 ms
//     by default; a port in low-latency mode sets it to 1 ms.
//
// Pure arithmetic on time points, so that it is tested on a virtual clock;
// PtyDevice applies it to the bytes it receives and sends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace quorvane::sim {

using LineClock = std::chrono::steady_clock;

// 10 bits (start, 8 data, stop) at the device's 115200 setting: its UART
// runs at 16 MHz / (4 x (34 + 1)) = 114,286 baud, so a byte takes 87.5 us.
constexpr std::chrono::nanoseconds wireByteTimeAt(double baud) {
    return std::chrono::nanoseconds{static_cast<std::int64_t>(10.0e9 / baud + 0.5)};
}
inline constexpr std::chrono::nanoseconds WireByteTime115200 =
    wireByteTimeAt(16'000'000.0 / (4 * (34 + 1)));
// Payload of one full-speed USB packet of the FT232 (64 bytes less two status bytes).
inline constexpr std::size_t UsbBatchBytes = 62;

struct LineTimingOptions {
    // Every byte takes byteTime on the wire, in both directions.
    bool paceBytes = false;
    std::chrono::nanoseconds byteTime = WireByteTime115200;
    // The chip's latency timer; empty: every byte is handed to the host as soon
    // as it is off the wire (no chip in between, or none that holds bytes).
    std::optional<std::chrono::microseconds> latencyTimer;
    std::size_t batchBytes = UsbBatchBytes;
};

// A reply byte and the moment it reaches the host.
struct ScheduledByte {
    LineClock::time_point due;
    std::uint8_t value;
};

class LineTiming {
public:
    explicit LineTiming(LineTimingOptions options = {});

    [[nodiscard]] const LineTimingOptions& options() const { return options_; }

    // When the device has whole a byte that the host wrote at `written`: after
    // its time on the wire, behind the bytes written before it.
    [[nodiscard]] LineClock::time_point arrival(LineClock::time_point written);

    // Appends reply bytes to `queue`: none goes on the wire before `earliest`
    // or before the byte ahead of it, and each is due when the chip hands it
    // over. A byte that fills a batch hands the whole batch over at once, so
    // bytes already queued in that batch may fall due sooner. `queue` holds
    // only bytes queued here, oldest first (bytes may have left its front).
    void queue(std::deque<ScheduledByte>& queue, std::string_view bytes,
               LineClock::time_point earliest);

private:
    // When the chip hands over a byte that is off the wire at `offWire`.
    LineClock::time_point handOver(std::deque<ScheduledByte>& queue, LineClock::time_point offWire);

    LineTimingOptions options_;
    LineClock::time_point inputFree_ = LineClock::time_point::min();  // host to device
    LineClock::time_point outputFree_ = LineClock::time_point::min(); // device to host
    // The chip's batch being gathered: how many bytes, and when it goes.
    std::size_t batchCount_ = 0;
    LineClock::time_point batchDue_ = LineClock::time_point::min();
};

} // namespace quorvane::sim
