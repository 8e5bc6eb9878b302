// Recognising a Bus Pirate by its port's USB ids and strings; the same on
// every system.

#include "serial/usb_ports.h"

#include "serial/outside_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace quorvane::serial {

namespace {

// Works out from port records which ports look like a Bus Pirate and which of them a user's name
// or a serial number means. The classification is made in one place, recognizeBusPirate, and the
// port selection, the candidate list and the refusal to connect all follow its answer. Typed names
// are resolved through findPort, which both the presence check and the refusal use. No state is
// kept between calls, so an answer is only as fresh as the records passed in.
bool containsCaseless(std::string_view text, std::string_view part) {
    // std::tolower is undefined for negative values other than EOF, so a plain char holding a byte
    // above 0x7F must go through unsigned char first.
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

// Whether the USB strings name a Bus Pirate, as an FT232R programmed so does.
bool namesBusPirate(const PortRecord& port) {
    // Each string is searched on its own, so a name split between the description and the
    // manufacturer does not match.
    for (const std::string& text : {port.description, port.manufacturer})
        if (containsCaseless(text, "Bus Pirate") || containsCaseless(text, "BusPirate"))
            return true;
    return false;
}

} // namespace

BusPirateModel recognizeBusPirate(const PortRecord& port) {
    if (!port.usb)
        return BusPirateModel::None;
    // Only this id pair needs the strings: 0403:6001 described as "FT232R USB UART" gives MaybeV3,
    // while "BusPirate" in either string gives V3.
    if (*port.usb == BusPirateV3Ids)
        return namesBusPirate(port) ? BusPirateModel::V3 : BusPirateModel::MaybeV3;
    if (*port.usb == BusPirateV4Ids)
        return BusPirateModel::V4;
    if (*port.usb == BusPirate5And6Ids)
        return BusPirateModel::V5Or6;
    return BusPirateModel::None;
}

std::string_view modelName(BusPirateModel model) {
    switch (model) {
    case BusPirateModel::V3:
        return "Bus Pirate v3";
    case BusPirateModel::MaybeV3:
        return "maybe a Bus Pirate v3";
    case BusPirateModel::V4:
        return "Bus Pirate v4";
    case BusPirateModel::V5Or6:
        return "Bus Pirate 5/6";
    case BusPirateModel::None:
        break;
    }
    return {};
}

bool speaksBinaryMode(BusPirateModel model) {
    return model == BusPirateModel::V3 || model == BusPirateModel::MaybeV3 ||
           model == BusPirateModel::V4;
}

std::string idsText(UsbIds ids) {
    // Four hex digits, a colon, four more and the terminating NUL fill the 10 bytes exactly; a
    // 16-bit id never needs more digits.
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", unsigned{ids.vendor}, unsigned{ids.product});
    return text;
}

std::string usbDeviceText(const PortRecord& port) {
    if (!port.usb)
        return "not a USB port";
    std::string text = idsText(*port.usb);
    if (!port.description.empty())
        text += " " + escapedControls(port.description);
    if (!port.manufacturer.empty())
        text += " (" + escapedControls(port.manufacturer) + ")";
    return text;
}
std::optional<std::string> onlyBusPirate(const std::vector<PortRecord>& ports) {
    std::optional<std::string> found;
    for (const PortRecord& port : ports) {
        // A model 5 or 6 is skipped before the count, so one beside a single v4 leaves the v4 as
        // the answer. A maybe-v3 counts fully: a v4 plus a plain FT232R cable gives nothing.
        if (port.path.empty() || !speaksBinaryMode(recognizeBusPirate(port)))
            continue;
        if (found)
            return std::nullopt; // several: the user chooses
        found = port.path;
    }
    return found;
}

std::vector<PortRecord> busPirateCandidates(const std::vector<PortRecord>& ports) {
    std::vector<PortRecord> candidates;
    std::copy_if(
        ports.begin(), ports.end(), std::back_inserter(candidates),
        [](const PortRecord& port) { return recognizeBusPirate(port) != BusPirateModel::None; });
    return candidates;
}

std::optional<PortRecord> findPort(const std::vector<PortRecord>& ports, std::string_view name) {
    if (name.empty())
        return std::nullopt;
    const auto found = std::find_if(ports.begin(), ports.end(), [name](const PortRecord& port) {
        return !port.path.empty() && namesPort(name, port.path);
    });
    if (found == ports.end())
        return std::nullopt;
    return *found;
}

bool portPresent(const std::vector<PortRecord>& ports, std::string_view name) {
    if (findPort(ports, name))
        return true;
#ifdef _WIN32
    return false; // a COM port is there when the system lists it
#else
    // With the error_code overload, a failed lookup yields false instead of throwing.
    std::error_code error;
    return !name.empty() && std::filesystem::exists(std::filesystem::path(name), error);
#endif
}

std::optional<std::string> portWithSerialNumber(const std::vector<PortRecord>& ports,
                                                std::string_view serialNumber) {
    if (serialNumber.empty())
        return std::nullopt;
    std::optional<std::string> found;
    for (const PortRecord& port : ports) {
        // Records without a path are passed over before the duplicate check, so they cannot make a
        // serial number ambiguous.
        if (port.path.empty() || port.serialNumber != serialNumber)
            continue;
        if (found)
            return std::nullopt; // two devices say the same: neither is sure
        found = port.path;
    }
    return found;
}

std::optional<std::string> refusalToConnect(const std::vector<PortRecord>& ports,
                                            std::string_view name) {
    const std::optional<PortRecord> port = findPort(ports, name);
    // A name that is not in the list is not refused. Past this check port->usb is set, since V5Or6
    // is only given to a record with ids.
    if (!port || recognizeBusPirate(*port) != BusPirateModel::V5Or6)
        return std::nullopt;
    return escapedControls(name) + " is a Bus Pirate 5 or 6 (USB " + idsText(*port->usb) +
           "): this device does not offer\nthe v3 binary mode Quorvane speaks. Nothing was sent "
           "to it.";
}

} // namespace quorvane::serial
