#include "device/device_version.h"

#include <cctype>
#include <charconv>

namespace quorvane::device {

namespace {

constexpr std::string_view HardwareMark = "Bus Pirate v";
constexpr std::string_view FirmwareMark = "Firmware v";
constexpr std::string_view CommunityMark = "Community Firmware";

// The line of `text` that holds `at`.
std::string_view lineAround(std::string_view text, std::size_t at) {
    const std::size_t begin = text.rfind('\n', at);
    const std::size_t from = begin == std::string_view::npos ? 0 : begin + 1;
    const std::size_t end = text.find_first_of("\r\n", at);
    return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

bool isVersionChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.';
}

// The digits at the start of `text`, moved past; nullopt when none.
std::optional<int> leadingNumber(std::string_view& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{})
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

std::optional<FirmwareVersion> firmwareAt(std::string_view text, std::size_t mark) {
    std::string_view rest = text.substr(mark + FirmwareMark.size());
    const std::optional<int> major = leadingNumber(rest);
    if (!major || rest.empty() || rest.front() != '.')
        return std::nullopt;
    rest.remove_prefix(1);
    const std::optional<int> minor = leadingNumber(rest);
    if (!minor)
        return std::nullopt;
    const std::string_view line = lineAround(text, mark);
    return FirmwareVersion{*major, *minor, line.find(CommunityMark) != std::string_view::npos};
}

} // namespace

std::string FirmwareVersion::text() const {
    return std::to_string(major) + '.' + std::to_string(minor);
}

std::optional<bool> DeviceVersion::hasFrequencyCounter() const {
    if (!firmware)
        return std::nullopt;
    return firmware->major >= 6;
}

std::string DeviceVersion::describe() const {
    std::string text =
        hardware.empty() ? "Bus Pirate (hardware not named)" : "Bus Pirate " + hardware;
    text += firmware ? ", firmware v" + firmware->text() : ", firmware not named";
    if (firmware && firmware->community)
        text += " (community)";
    return text;
}

DeviceVersion parseIdentification(std::string_view text) {
    DeviceVersion version;
    if (const std::size_t mark = text.find(HardwareMark); mark != std::string_view::npos) {
        std::size_t end = mark + HardwareMark.size();
        while (end < text.size() && isVersionChar(text[end]))
            ++end;
        if (end > mark + HardwareMark.size())
            version.hardware = "v" + std::string(text.substr(mark + HardwareMark.size(),
                                                             end - mark - HardwareMark.size()));
    }
    for (std::size_t mark = text.find(FirmwareMark); mark != std::string_view::npos;
         mark = text.find(FirmwareMark, mark + 1)) {
        if ((version.firmware = firmwareAt(text, mark)))
            break;
    }
    return version;
}

} // namespace quorvane::device
