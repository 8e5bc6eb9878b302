#pragma once

// Serial ports as the system lists them, with the USB device behind each, and
// which of them look like a Bus Pirate. The window's port box and quorvane-cli
// read the same records through a PortSource, so a test hands both the records
// a system would report, without USB hardware.
//
// The listing is per system (usb_ports_linux.cpp: sysfs; usb_ports_windows.cpp:
// the registry); the recognition here is pure.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::serial {

struct UsbIds {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    friend bool operator==(const UsbIds&, const UsbIds&) = default;
};

// Hardware v3 carries an FTDI FT232R in front of its microcontroller. The ids
// are FTDI's generic ones, which every FT232R cable shares: a match is a hint.
inline constexpr UsbIds BusPirateV3Ids{0x0403, 0x6001};
// Hardware v4 talks USB itself (CDC), product "Bus Pirate V4".
inline constexpr UsbIds BusPirateV4Ids{0x04D8, 0xFB00};
// Bus Pirate 5 and 6 (CDC): a different protocol, without the v3 binary mode.
inline constexpr UsbIds BusPirate5And6Ids{0x1209, 0x7331};

// What the system tells about one serial port.
struct PortRecord {
    std::string path;                  // what to open: "/dev/ttyUSB0", "COM7"
    std::string description;           // the USB product string or the driver's name
    std::string manufacturer;          // the USB manufacturer string, where there is one
    std::optional<UsbIds> usb;         // absent for ports not on USB
    std::optional<int> latencyTimerMs; // an FTDI chip's latency timer, where the system tells it
    std::string driver;                // the kernel's driver for it ("ftdi_sio"), where told
    std::string serialNumber = {};     // the USB serial number, where the system tells it
};

// The ports present now, in no particular order.
using PortSource = std::function<std::vector<PortRecord>()>;

// The system's serial ports, read now (sysfs on Linux, the registry on
// Windows). Reads the system's device list: call it from a user's action or a
// command, never in the middle of an exchange.
[[nodiscard]] std::vector<PortRecord> listSerialPorts();

// Which Bus Pirate a port's record says it is: the one answer both front ends
// give. Hardware v4 and the 5 and 6 have ids of their own. Hardware v3 is an
// FT232R under FTDI's generic ids, which every FT232R cable shares: it is a v3
// when its USB strings say "Bus Pirate", and only maybe one otherwise.
enum class BusPirateModel { None, V3, MaybeV3, V4, V5Or6 };

[[nodiscard]] BusPirateModel recognizeBusPirate(const PortRecord& port);
// "Bus Pirate v3", "maybe a Bus Pirate v3", "Bus Pirate v4", "Bus Pirate 5/6";
// "" for None.
[[nodiscard]] std::string_view modelName(BusPirateModel model);
// Whether Quorvane can talk to it: hardware v3 and v4 speak the v3 binary mode
// (a maybe-v3 is tried: a real v3 looks exactly like it).
[[nodiscard]] bool speaksBinaryMode(BusPirateModel model);
// "0403:6001": lower-case hex, as lsusb and udev write them.
[[nodiscard]] std::string idsText(UsbIds ids);
// The USB device behind a port for a person: "0403:6001 FT232R USB UART
// (FTDI)", its strings escaped (outside_text.h); "not a USB port" without one.
[[nodiscard]] std::string usbDeviceText(const PortRecord& port);

// The one port among `ports` that looks like a Bus Pirate Quorvane can talk
// to; nothing when there is none or more than one.
[[nodiscard]] std::optional<std::string> onlyBusPirate(const std::vector<PortRecord>& ports);
// The ports that look like a Bus Pirate of any kind, in the order given.
[[nodiscard]] std::vector<PortRecord> busPirateCandidates(const std::vector<PortRecord>& ports);

// Whether `name`, as a user typed it, is the port `path` lists under (the
// same device file after links are followed; the same COM number).
[[nodiscard]] bool namesPort(std::string_view name, std::string_view path);
// The record of the port `name` stands for, if `ports` lists it.
[[nodiscard]] std::optional<PortRecord> findPort(const std::vector<PortRecord>& ports,
                                                 std::string_view name);

// Whether the port `name` is there now: listed in `ports`, or on POSIX a
// device file or link of that name (a pseudo-terminal is not listed).
[[nodiscard]] bool portPresent(const std::vector<PortRecord>& ports, std::string_view name);
// The path of the port in `ports` whose USB serial number is `serialNumber`;
// nothing for an empty number or when no port or more than one has it.
[[nodiscard]] std::optional<std::string> portWithSerialNumber(const std::vector<PortRecord>& ports,
                                                              std::string_view serialNumber);

// Why Quorvane must not send anything to the port `name`, from its record:
// a Bus Pirate 5 or 6 has no binary mode to enter, and the 21 zeros that ask
// for it are no command it knows. Nothing when the port may be tried.
[[nodiscard]] std::optional<std::string> refusalToConnect(const std::vector<PortRecord>& ports,
                                                          std::string_view name);

// What a latency timer of `record` costs and how to set it to 1 ms, where the
// system leaves the timer as the user set it (Windows); nothing where the
// link's low-latency request sets it at open (Linux) or there is no timer.
[[nodiscard]] std::optional<std::string> latencyHint(const PortRecord& record);

// What quorvane-cli --verbose says about the port it opened, from the port's
// record read while the link holds it open: its USB ids, strings and driver,
// and for an FTDI chip its latency timer and whether the link's low-latency
// request took. Texts from the device are escaped (outside_text.h).
[[nodiscard]] std::string openPortDetails(const PortRecord& whileOpen);

#ifndef _WIN32
// The udev rules file that gives a Bus Pirate's port to the user at the
// machine's own seat, where this program's installation put it: beside the
// program as an installation lays them out (bin/ and lib/udev/rules.d/ under
// one prefix: /usr for the package, /usr/local for `cmake --install`), else
// where this build installs it.
[[nodiscard]] std::string udevRulesFile();
// The same for a program in `programFolder`.
[[nodiscard]] std::string udevRulesFileFor(const std::filesystem::path& programFolder);
#endif

} // namespace quorvane::serial
