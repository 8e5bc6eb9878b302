#include "sim/stream_signal.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <utility>

namespace quorvane::sim {

namespace {

constexpr double Middle = 512.0;
constexpr double Swing = 410.0;
constexpr double MinHertz = 0.01;
constexpr double MaxHertz = StreamSamplesPerSecond / 2.0;

// The wave's phase, 0 up to 1, at sample `number`. The cycles are rounded to
// a millionth, so that a wave whose period is a whole number of samples
// repeats exactly although neither its frequency nor the rate (40,000 in
// 7 s) is exact in binary.
double phaseAt(double hertz, std::uint64_t number) {
    constexpr double Steps = 1e6;
    const double cycles =
        std::round(hertz * static_cast<double>(number) / StreamSamplesPerSecond * Steps) / Steps;
    return cycles - std::floor(cycles);
}

std::optional<double> hertzOf(std::string_view text) {
    double hertz = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), hertz);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    if (!(hertz >= MinHertz && hertz <= MaxHertz))
        return std::nullopt;
    return hertz;
}

} // namespace

std::uint16_t streamSample(const StreamSignal& signal, std::uint64_t number, std::uint16_t probe) {
    switch (signal.kind) {
    case StreamSignal::Kind::Probe:
        return probe;
    case StreamSignal::Kind::Count:
        return static_cast<std::uint16_t>(number % 1024);
    case StreamSignal::Kind::Sine: {
        const double angle = 2.0 * std::numbers::pi * phaseAt(signal.hertz, number);
        return static_cast<std::uint16_t>(std::lround(Middle + Swing * std::sin(angle)));
    }
    case StreamSignal::Kind::Square:
        return static_cast<std::uint16_t>(
            std::lround(phaseAt(signal.hertz, number) < 0.5 ? Middle + Swing : Middle - Swing));
    }
    return probe;
}

std::optional<StreamSignal> parseStreamSignal(std::string_view text) {
    if (text == "adc")
        return StreamSignal{StreamSignal::Kind::Probe};
    if (text == "count")
        return StreamSignal{StreamSignal::Kind::Count};
    for (const auto& [prefix, kind] :
         {std::pair{std::string_view{"sine:"}, StreamSignal::Kind::Sine},
          std::pair{std::string_view{"square:"}, StreamSignal::Kind::Square}}) {
        if (text.starts_with(prefix)) {
            const auto hertz = hertzOf(text.substr(prefix.size()));
            if (!hertz)
                return std::nullopt;
            return StreamSignal{kind, *hertz};
        }
    }
    return std::nullopt;
}

} // namespace quorvane::sim
