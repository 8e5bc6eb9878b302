#pragma once

// What the emulated device's probe stream (0x15) carries: the probe's
// setting, a counting sequence (sample n reads n modulo 1024, so that a
// dropped or doubled sample shows) or a periodic wave for the scope. The
// stream has no time stamps; the line's pace is its clock, so the wave is
// computed from the sample's number at the line's 5,714 samples a second.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::sim {

// Samples a second at the device's 115200 setting: 114,286 baud, 11,429
// bytes, 2 a sample.
inline constexpr double StreamSamplesPerSecond = 16'000'000.0 / (4 * (34 + 1)) / 20.0;

struct StreamSignal {
    enum class Kind { Probe, Count, Sine, Square };
    Kind kind = Kind::Probe;
    double hertz = 50.0; // the wave's frequency (Sine, Square)

    friend bool operator==(const StreamSignal&, const StreamSignal&) = default;
};

// Sample `number`'s 10-bit reading; `probe` is the probe's present setting.
// The sine swings between 102 and 922 (about 0.66 V to 5.94 V), the square
// holds 922 in the first half of each period and 102 in the second.
[[nodiscard]] std::uint16_t streamSample(const StreamSignal& signal, std::uint64_t number,
                                         std::uint16_t probe);

// "adc", "count", "sine:HZ", "square:HZ" (HZ from 0.01 to 2857, half the
// sample rate); nullopt for anything else.
[[nodiscard]] std::optional<StreamSignal> parseStreamSignal(std::string_view text);

} // namespace quorvane::sim
