// The reasons for a failed open on Windows, from GetLastError() codes.

#include "serial/open_failure.h"
#include "serial/open_failure_words.h"
#include "serial/tblockserial.h"
#include "serial/win32_line.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvane::serial {

namespace {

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
    using namespace words;
    // One line says what is wrong, the next what to do about it. The path
    // shows only when it differs in more than the "\\.\" a COM name gets.
    const std::string& path = facts.path;
    const std::string port = portShown(portName, path,
                                       !portName.empty() && !path.empty() && path != portName &&
                                           path != "\\\\.\\" + portName);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        if (isBlank(portName))
            return noPortName("COM3");
        return noSuchPort(port,
                          "Check the name and the cable; the Device Manager lists the COM ports\n"
                          "under \"Ports (COM & LPT)\" once the adapter is plugged in.");
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // Windows does not say which program holds a port.
        return heldByAnotherProgram(port, "PuTTY");
    case ERROR_PRIVILEGE_NOT_HELD:
        return permissionDenied(port, "Ask the administrator for access to the port.");
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_SUPPORTED:
    case ERROR_DIRECTORY:
        return notASerialPort(port, "the COM port, e.g. COM3");
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
        return doesNotAnswer(port);
    case ERROR_INVALID_PARAMETER:
        return refusedLineSettings(port);
    case ErrTimeout:
        return timedOut(port);
    case 0:
        return unexpectedError(port);
    default:
        return couldNotOpen(port, systemText(error));
    }
}

PortFacts inspectPort(const std::string& portName) {
    PortFacts facts;
    if (const std::optional<std::string> path = win32PortPathFor(portName))
        facts.path = *path;
    return facts; // no owning group on Windows
}

} // namespace quorvane::serial
