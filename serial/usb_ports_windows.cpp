// Serial ports on Windows, from the registry. Plug and Play keeps each USB
// device's settings under HKLM\SYSTEM\CurrentControlSet\Enum: CDC ports (the
// usbser driver) under USB\VID_vvvv&PID_pppp\<instance>, FTDI ports under
// FTDIBUS\VID_vvvv+PID_pppp+<serial>\0000, each with a "Device Parameters"
// key holding PortName ("COM7") and, for FTDI, LatencyTimer in milliseconds.
// HARDWARE\DEVICEMAP\SERIALCOMM lists the ports present now.

#include "serial/com_name.h"
#include "serial/usb_ports.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <algorithm>
#include <cctype>
#include <map>
#include <windows.h>

namespace quorvane::serial {

namespace {

constexpr const wchar_t* EnumKey = L"SYSTEM\\CurrentControlSet\\Enum";
constexpr const wchar_t* PresentPortsKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The buses whose devices carry serial ports: USB CDC, and FTDI's own driver.
constexpr const wchar_t* SerialBuses[] = {L"USB", L"FTDIBUS"};

class RegistryKey {
public:
    RegistryKey(HKEY parent, const std::wstring& path) {
        if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_ != nullptr)
            ::RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    [[nodiscard]] explicit operator bool() const { return key_ != nullptr; }
    [[nodiscard]] HKEY get() const { return key_; }

    [[nodiscard]] std::vector<std::wstring> subkeys() const {
        std::vector<std::wstring> names;
        wchar_t name[256];
        for (DWORD index = 0; key_ != nullptr; ++index) {
            DWORD length = 256;
            if (::RegEnumKeyExW(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        return names;
    }

    [[nodiscard]] std::optional<std::wstring> text(const wchar_t* value) const {
        wchar_t data[512] = {};
        DWORD type = 0;
        DWORD size = sizeof data - sizeof(wchar_t); // room for a terminator
        if (key_ == nullptr ||
            ::RegQueryValueExW(key_, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        return std::wstring(data); // stops at the first terminator
    }

    [[nodiscard]] std::optional<DWORD> number(const wchar_t* value) const {
        DWORD data = 0;
        DWORD type = 0;
        DWORD size = sizeof data;
        if (key_ == nullptr ||
            ::RegQueryValueExW(key_, value, nullptr, &type, reinterpret_cast<BYTE*>(&data),
                               &size) != ERROR_SUCCESS ||
            type != REG_DWORD)
            return std::nullopt;
        return data;
    }

    // Every value's text data, for SERIALCOMM's "\Device\VCP0" = "COM7". A
    // value whose name or data outgrows the buffers (no port name is that
    // long) is skipped; only the end of the values, or a failing key, ends
    // the list.
    [[nodiscard]] std::vector<std::wstring> textValues() const {
        std::vector<std::wstring> values;
        for (DWORD index = 0; key_ != nullptr; ++index) {
            wchar_t name[256];
            DWORD nameLength = 256;
            wchar_t data[256] = {};
            DWORD size = sizeof data - sizeof(wchar_t);
            DWORD type = 0;
            const LSTATUS status = ::RegEnumValueW(key_, index, name, &nameLength, nullptr, &type,
                                                   reinterpret_cast<BYTE*>(data), &size);
            if (status == ERROR_MORE_DATA)
                continue;
            if (status != ERROR_SUCCESS)
                break;
            if (type == REG_SZ)
                values.emplace_back(data);
        }
        return values;
    }

private:
    HKEY key_ = nullptr;
};

std::string narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size, nullptr, nullptr);
    return result;
}

// A driver's text may be "@oem12.inf,%desc%;USB Serial Port": the part after
// the last ';' is what Device Manager shows.
std::string shownText(const std::optional<std::wstring>& text) {
    if (!text)
        return {};
    const std::size_t semicolon = text->rfind(L';');
    return narrow(semicolon == std::wstring::npos ? *text : text->substr(semicolon + 1));
}

// "VID_0403+PID_6001+A1B2C3D4A" or "VID_04D8&PID_FB00&MI_00": the ids, in any case.
std::optional<UsbIds> idsFromDeviceKey(const std::wstring& name) {
    std::string upper = narrow(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto hexAfter = [&upper](std::string_view tag) -> std::optional<std::uint16_t> {
        const std::size_t at = upper.find(tag);
        if (at == std::string::npos || upper.size() < at + tag.size() + 4)
            return std::nullopt;
        const std::string digits = upper.substr(at + tag.size(), 4);
        if (!std::all_of(digits.begin(), digits.end(),
                         [](unsigned char c) { return std::isxdigit(c) != 0; }))
            return std::nullopt;
        return static_cast<std::uint16_t>(std::stoul(digits, nullptr, 16));
    };
    const auto vendor = hexAfter("VID_");
    const auto product = hexAfter("PID_");
    if (!vendor || !product)
        return std::nullopt;
    return UsbIds{*vendor, *product};
}

// What tells this device from others of its kind, for finding it again after
// a replug: FTDI's bus names it in the device key ("VID_0403+PID_6001+A1B2C3D4A":
// the chip's serial number and the port's letter); on the USB bus the instance
// is the device's serial number, unless Windows made one up (with '&' in it).
std::string serialFromKeys(const std::wstring& device, const std::wstring& instance) {
    const std::size_t plus = device.rfind(L'+');
    if (plus != std::wstring::npos && device.find(L'+') != plus)
        return narrow(device.substr(plus + 1));
    if (device.find(L'+') == std::wstring::npos && instance.find(L'&') == std::wstring::npos)
        return narrow(instance);
    return {};
}

std::string upperComName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

// Every USB serial port Plug and Play has seen, by upper-case port name.
std::map<std::string, PortRecord> usbPortsSeen() {
    std::map<std::string, PortRecord> seen;
    for (const wchar_t* bus : SerialBuses) {
        const std::wstring busPath = std::wstring(EnumKey) + L"\\" + bus;
        for (const std::wstring& device : RegistryKey(HKEY_LOCAL_MACHINE, busPath).subkeys()) {
            const std::wstring devicePath = busPath + L"\\" + device;
            for (const std::wstring& instance :
                 RegistryKey(HKEY_LOCAL_MACHINE, devicePath).subkeys()) {
                const std::wstring instancePath = devicePath + L"\\" + instance;
                const RegistryKey parameters(HKEY_LOCAL_MACHINE,
                                             instancePath + L"\\Device Parameters");
                const auto portName = parameters.text(L"PortName");
                if (!portName || parseComName(narrow(*portName)).kind != ComName::Kind::Com)
                    continue;
                const RegistryKey about(HKEY_LOCAL_MACHINE, instancePath);
                PortRecord port;
                port.path = upperComName(narrow(*portName));
                port.usb = idsFromDeviceKey(device);
                port.description = shownText(about.text(L"DeviceDesc"));
                port.manufacturer = shownText(about.text(L"Mfg"));
                port.serialNumber = serialFromKeys(device, instance);
                if (const auto latency = parameters.number(L"LatencyTimer"))
                    port.latencyTimerMs = static_cast<int>(*latency);
                seen.insert_or_assign(port.path, std::move(port));
            }
        }
    }
    return seen;
}

// Whether the system has a device named `comName` now.
bool present(const std::string& comName) {
    wchar_t target[512];
    const std::wstring name(comName.begin(), comName.end());
    return ::QueryDosDeviceW(name.c_str(), target, 512) != 0;
}

} // namespace

std::vector<PortRecord> listSerialPorts() {
    std::map<std::string, PortRecord> seen = usbPortsSeen();
    std::map<std::string, PortRecord> ports;
    for (const std::wstring& value :
         RegistryKey(HKEY_LOCAL_MACHINE, PresentPortsKey).textValues()) {
        const std::string name = upperComName(narrow(value));
        const auto known = seen.find(name);
        PortRecord port;
        port.path = name;
        ports.insert_or_assign(name, known != seen.end() ? known->second : port);
    }
    // A USB port Plug and Play remembers is listed while it is there, also
    // where SERIALCOMM is not kept (wine).
    for (auto& [name, port] : seen)
        if (!ports.contains(name) && present(name))
            ports.emplace(name, std::move(port));
    std::vector<PortRecord> list;
    for (auto& [name, port] : ports)
        list.push_back(std::move(port));
    return list;
}

bool namesPort(std::string_view name, std::string_view path) {
    const auto strip = [](std::string_view text) {
        return text.starts_with("\\\\.\\") ? text.substr(4) : text;
    };
    const ComName a = parseComName(strip(name));
    const ComName b = parseComName(strip(path));
    if (a.kind == ComName::Kind::Com && b.kind == ComName::Kind::Com)
        return a.number == b.number;
    return upperComName(std::string(name)) == upperComName(std::string(path));
}

std::optional<std::string> latencyHint(const PortRecord& record) {
    if (!record.latencyTimerMs || *record.latencyTimerMs <= 1)
        return std::nullopt;
    const std::string ms = std::to_string(*record.latencyTimerMs);
    return record.path + ": the FTDI chip holds every reply for its latency timer, " + ms +
           " ms,\nwhich blocks the window most of the time while it polls the probe and the "
           "pins.\nSet it to 1 ms: Device Manager, the port's Properties, Port Settings, "
           "Advanced,\nLatency Timer (msec): 1; then connect again.";
}

std::string openPortDetails(const PortRecord& whileOpen) {
    // Windows keeps an FTDI chip's timer as Device Manager sets it (latencyHint).
    std::string text =
        whileOpen.path + ": " + (whileOpen.usb ? "USB " : "") + usbDeviceText(whileOpen);
    if (whileOpen.latencyTimerMs)
        text += "\n" + whileOpen.path + ": latency timer " +
                std::to_string(*whileOpen.latencyTimerMs) + " ms, as Device Manager sets it";
    return text;
}

} // namespace quorvane::serial
