// Serial ports on Linux, from sysfs: every tty under class/tty with a device
// behind it, and for one on USB the USB device's ids and strings (the parent
// of its interface), and an FTDI port's latency timer.
//
// QUORVANE_SYSFS, when set, names the folder to read instead of /sys: a
// container's or a test's copy of the tree, read exactly as the real one.

#include "serial/outside_text.h"
#include "serial/usb_ports.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace quorvane::serial {

namespace {

namespace fs = std::filesystem;

fs::path sysfsRoot() {
    const char* root = std::getenv("QUORVANE_SYSFS");
    return root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/sys");
}

// A sysfs file's text (attributes are at most a page). Plain read(2), not a
// file stream: the window lists the ports as it starts, and a stream would
// bring up the C++ locale machinery for these few bytes.
std::optional<std::string> fileText(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            ::close(fd);
            return got == 0 ? std::optional<std::string>(std::move(text)) : std::nullopt;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// A sysfs attribute's first line, without its line end; nothing when absent.
std::optional<std::string> attribute(const fs::path& file) {
    auto text = fileText(file);
    if (!text || text->empty())
        return std::nullopt;
    std::string line = text->substr(0, text->find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::optional<std::uint16_t> hexId(const fs::path& file) {
    const auto text = attribute(file);
    if (!text || text->empty() || text->size() > 4)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text->c_str(), &end, 16);
    if (*end != '\0')
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The device node's name from the tty's uevent ("DEVNAME=ttyUSB0"); the
// entry's own name when the uevent does not say.
std::string deviceNodeName(const fs::path& tty) {
    const std::string uevent = fileText(tty / "uevent").value_or("");
    for (std::size_t start = 0; start < uevent.size();) {
        const std::size_t end = std::min(uevent.find('\n', start), uevent.size());
        const std::string_view line(uevent.data() + start, end - start);
        if (line.starts_with("DEVNAME=") && line.size() > 8)
            return std::string(line.substr(8));
        start = end + 1;
    }
    return tty.filename().string();
}

// The USB device a tty sits on: the first folder up from its device (the
// interface for CDC, the usb-serial port for FTDI) that has idVendor.
std::optional<fs::path> usbDevice(const fs::path& device) {
    fs::path at = device;
    for (int level = 0; level < 4 && at.has_relative_path(); ++level, at = at.parent_path()) {
        std::error_code error;
        if (fs::exists(at / "idVendor", error))
            return at;
    }
    return std::nullopt;
}

std::optional<PortRecord> readPort(const fs::path& tty) {
    std::error_code error;
    const fs::path device = fs::canonical(tty / "device", error);
    if (error)
        return std::nullopt; // a virtual terminal: no device behind it
    PortRecord port;
    port.driver = fs::read_symlink(device / "driver", error).filename().string();
    // The legacy 8250 driver lists every possible ISA port, present or not.
    if (port.driver == "serial8250")
        return std::nullopt;
    port.path = "/dev/" + deviceNodeName(tty);
    if (const auto usb = usbDevice(device)) {
        const auto vendor = hexId(*usb / "idVendor");
        const auto product = hexId(*usb / "idProduct");
        if (vendor && product)
            port.usb = UsbIds{*vendor, *product};
        port.description = attribute(*usb / "product").value_or("");
        port.manufacturer = attribute(*usb / "manufacturer").value_or("");
        port.serialNumber = attribute(*usb / "serial").value_or("");
    }
    if (const auto latency = attribute(device / "latency_timer"))
        port.latencyTimerMs = std::atoi(latency->c_str());
    return port;
}

// A path with its links followed, where it exists.
std::string resolved(std::string_view name) {
    std::error_code error;
    const fs::path real = fs::canonical(fs::path(name), error);
    return error ? std::string(name) : real.string();
}

} // namespace

std::vector<PortRecord> listSerialPorts() {
    std::vector<PortRecord> ports;
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(sysfsRoot() / "class" / "tty", error))
        if (auto port = readPort(entry.path()))
            ports.push_back(std::move(*port));
    return ports;
}

bool namesPort(std::string_view name, std::string_view path) {
    return name == path || resolved(name) == resolved(path);
}

std::optional<std::string> latencyHint(const PortRecord&) {
    // The link asks the driver for low latency at every open, which sets an
    // FTDI chip's timer to 1 ms for as long as the port is open.
    return std::nullopt;
}

std::string openPortDetails(const PortRecord& whileOpen) {
    const std::string port = escapedControls(whileOpen.path);
    std::string text = port + ": " + (whileOpen.usb ? "USB " : "") + usbDeviceText(whileOpen);
    if (!whileOpen.driver.empty())
        text += ", driver " + escapedControls(whileOpen.driver);
    if (const auto timer = whileOpen.latencyTimerMs) {
        // The FTDI driver takes the link's low-latency request by setting the
        // timer to 1 ms; a timer still above that means the request did not take.
        text += "\n" + port + ": latency timer " + std::to_string(*timer) + " ms" +
                (*timer <= 1 ? ": low latency is on"
                             : ": the low-latency request did not take; every reply may wait "
                               "that long");
    }
    return text;
}

std::string udevRulesFileFor(const std::filesystem::path& programFolder) {
    if (programFolder.empty())
        return QUORVANE_UDEV_RULES_INSTALLED;
    const fs::path beside = (programFolder / QUORVANE_UDEV_RULES_FROM_BINDIR).lexically_normal();
    std::error_code error;
    return fs::exists(beside, error) ? beside.string() : std::string(QUORVANE_UDEV_RULES_INSTALLED);
}

std::string udevRulesFile() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return udevRulesFileFor(error ? fs::path() : program.parent_path());
}

} // namespace quorvane::serial
