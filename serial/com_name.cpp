#include "serial/com_name.h"

#include <algorithm>
#include <charconv>

namespace quorvane::serial {

namespace {

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool startsWithComIgnoringCase(std::string_view name) {
    constexpr std::string_view Com{"COM"};
    if (name.size() < Com.size())
        return false;
    return std::equal(Com.begin(), Com.end(), name.begin(), [](char upper, char c) {
        return c == upper || c == static_cast<char>(upper - 'A' + 'a');
    });
}

} // namespace

ComName parseComName(std::string_view name) {
    if (!startsWithComIgnoringCase(name))
        return {};
    const std::string_view digits = name.substr(3);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isAsciiDigit))
        return {};
    std::uint32_t number = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (parsed.ec == std::errc::result_out_of_range)
        return {ComName::Kind::TooLarge};
    if (number == 0)
        return {}; // COM0 is no COM name
    return {ComName::Kind::Com, number};
}

} // namespace quorvane::serial
