// The reasons for a failed open on Windows, from GetLastError() codes.

#include "open_failure.h"
#include "tblockserial.h"
#include "win32_line.h"

#include <algorithm>
#include <string_view>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvane::serial {

namespace {

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
}

// The port as the user typed it; the device path too when it differs in more
// than the "\\.\" a COM name gets.
std::string portShown(const std::string& portName, const std::string& path) {
    if (portName.empty())
        return "The empty port name";
    if (path.empty() || path == portName || path == "\\\\.\\" + portName)
        return portName;
    return portName + " (" + path + ")";
}

// The system's own sentence for `error`, in UTF-8, without its line end.
std::string systemText(int error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length),
                                               nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            text.resize(static_cast<std::size_t>(size));
            ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size,
                                  nullptr, nullptr);
        }
    }
    if (buffer != nullptr)
        ::LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "error " + std::to_string(error);
    return text;
}

} // namespace

std::string describeOpenFailure(int error, const std::string& portName, const PortFacts& facts) {
    // One line says what is wrong, the next what to do about it.
    const std::string port = portShown(portName, facts.path);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        if (isBlank(portName))
            return "No port name.\nType the port, e.g. COM3.";
        return "No such port: " + port +
               " does not exist.\n"
               "Check the name and the cable; the Device Manager lists the COM ports\n"
               "under \"Ports (COM & LPT)\" once the adapter is plugged in.";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // Windows does not say which program holds a port.
        return port + " is held by another program.\n"
                      "Close the other program (a terminal such as PuTTY,\n"
                      "or another Quorvane) and connect again.";
    case ERROR_PRIVILEGE_NOT_HELD:
        return "Permission denied on " + port +
               ".\n"
               "Ask the administrator for access to the port.";
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_SUPPORTED:
    case ERROR_DIRECTORY:
        return port + " is not a serial port.\n"
                      "Choose the COM port, e.g. COM3.";
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
        return port + " does not answer: no hardware behind the port,\n"
                      "or the device was just unplugged. Plug it in and connect again.";
    case ERROR_INVALID_PARAMETER:
        return port + " refused the line settings 115200 baud 8N1.\n"
                      "It is no serial port the Bus Pirate could be on.";
    case ErrTimeout:
        return port + " did not respond in time.\nCheck the cable and connect again.";
    case 0:
        return "Could not connect to " + port + ": unexpected error.\nConnect again.";
    default:
        return "Could not open " + port + ": " + systemText(error) + ".";
    }
}

PortFacts inspectPort(const std::string& portName) {
    PortFacts facts;
    if (const std::optional<std::string> path = win32PortPathFor(portName))
        facts.path = *path;
    return facts; // no owning group on Windows
}

std::string describeOpenFailure(int error, const std::string& portName) {
    return describeOpenFailure(error, portName, inspectPort(portName));
}

} // namespace quorvane::serial
