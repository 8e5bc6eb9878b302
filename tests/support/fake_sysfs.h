#pragma once

// A sysfs tree in a folder of the test's own, laid out as Linux lays out the
// ttys of USB serial adapters, built-in ports and virtual terminals, so that
// the serial layer's listing reads real files and links (QUORVANE_SYSFS names
// the folder) without USB hardware. No Qt.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorvane::testing {

class FakeSysfs {
public:
    explicit FakeSysfs(std::filesystem::path root)
        : root_(std::move(root)) {
        std::filesystem::create_directories(root_ / "class" / "tty");
    }

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // A USB serial port `name` whose device node is /dev/`devName` (a test may
    // point it at a pseudo-terminal: "pts/7"). With a latency timer it is laid
    // out as the FTDI driver does (a usb-serial port between interface and
    // tty, holding latency_timer, driven by ftdi_sio), else as a CDC ACM port
    // (the interface driven by cdc_acm).
    void addUsbTty(const std::string& name, const std::string& devName, std::uint16_t vendor,
                   std::uint16_t product, const std::string& productText,
                   const std::string& manufacturer, std::optional<int> latencyTimer = {}) {
        const std::string usbName = "1-" + std::to_string(++usbDevices_);
        const auto usb = root_ / "devices/pci0000:00/0000:00:14.0/usb1" / usbName;
        std::filesystem::create_directories(usb);
        write(usb / "idVendor", hex(vendor));
        write(usb / "idProduct", hex(product));
        if (!productText.empty())
            write(usb / "product", productText);
        if (!manufacturer.empty())
            write(usb / "manufacturer", manufacturer);
        const auto interface = usb / (usbName + ":1.0");
        auto device = interface;
        if (latencyTimer) {
            device = interface / name;
            std::filesystem::create_directories(device);
            write(device / "latency_timer", std::to_string(*latencyTimer));
            linkDriver(device, "bus/usb-serial/drivers/ftdi_sio");
        } else {
            std::filesystem::create_directories(device);
            linkDriver(device, "bus/usb/drivers/cdc_acm");
        }
        addTty(device, name, devName);
    }

    // A port on the mainboard: `driver` "serial" for one the firmware
    // declares, "serial8250" for the legacy driver's possible ports.
    void addBuiltIn(const std::string& name, const std::string& driver) {
        const auto device = root_ / "devices/pnp0" / ("00:0" + std::to_string(++builtIns_));
        std::filesystem::create_directories(device);
        linkDriver(device, "bus/platform/drivers/" + driver);
        addTty(device, name, name);
    }

    // A virtual terminal (tty1): no device behind it.
    void addVirtual(const std::string& name) {
        const auto tty = root_ / "devices/virtual/tty" / name;
        std::filesystem::create_directories(tty);
        write(tty / "uevent", "MAJOR=4\nMINOR=1\nDEVNAME=" + name + "\n");
        std::filesystem::create_directory_symlink(
            std::filesystem::relative(tty, root_ / "class/tty"), root_ / "class/tty" / name);
    }

private:
    // DEVICE/driver, linking to the driver's folder as the kernel links it.
    void linkDriver(const std::filesystem::path& device, const std::string& driverFolder) {
        const auto folder = root_ / driverFolder;
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(std::filesystem::relative(folder, device),
                                        device / "driver");
    }

    static std::string hex(std::uint16_t id) {
        char text[8];
        std::snprintf(text, sizeof text, "%04x", unsigned{id});
        return text;
    }

    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text << '\n';
    }

    // DEVICE/tty/NAME with its uevent and `device` link, and class/tty/NAME
    // linking to it, as the kernel makes them.
    void addTty(const std::filesystem::path& device, const std::string& name,
                const std::string& devName) {
        const auto tty = device / "tty" / name;
        std::filesystem::create_directories(tty);
        write(tty / "uevent", "MAJOR=188\nMINOR=0\nDEVNAME=" + devName + "\n");
        std::filesystem::create_directory_symlink(std::filesystem::relative(device, tty),
                                                  tty / "device");
        std::filesystem::create_directory_symlink(
            std::filesystem::relative(tty, root_ / "class/tty"), root_ / "class/tty" / name);
    }

    std::filesystem::path root_;
    int usbDevices_ = 0;
    int builtIns_ = 0;
};

} // namespace quorvane::testing
