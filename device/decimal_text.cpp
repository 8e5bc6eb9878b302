#include "device/decimal_text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace quorvane::device {

std::string decimalText(double value, int decimals) {
    // The largest double has 309 digits before the point: with at most 17
    // after it, every value fits, so to_chars (which never looks at the
    // locale) cannot run out of room.
    constexpr int MostDecimals = 17;
    std::array<char, 336> text{};
    const auto written =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed,
                      std::clamp(decimals, 0, MostDecimals));
    return {text.data(), written.ec == std::errc{} ? written.ptr : text.data()};
}

} // namespace quorvane::device
