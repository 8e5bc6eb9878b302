#include "serial/win32_line.h"

#include "serial/com_name.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <string_view>
#include <utility>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvane::serial {

namespace {

constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;
constexpr DWORD QueueSize = 4096;

// GetLastError(), or `fallback` when a call failed without setting it.
DWORD lastErrorOr(DWORD fallback) {
    const DWORD code = ::GetLastError();
    return code != ERROR_SUCCESS ? code : fallback;
}

int asCode(DWORD code) {
    return static_cast<int>(code);
}

// Owns one kernel handle; closes it on destruction.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle)
        : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool valid() const { return handle_ != nullptr; }

    void reset(HANDLE handle = nullptr) {
        if (handle_ != nullptr)
            ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// UTF-8 to UTF-16 for the wide API. Empty on text that is not UTF-8.
std::wstring widen(const std::string& text) {
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX));
    const int wide =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide <= 0)
        return {};
    std::wstring result(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, result.data(), wide);
    return result;
}

// A DWORD number of milliseconds for a COMMTIMEOUTS field: rounded up so that
// a wait never ends before its time, and below MAXDWORD, which means "none".
DWORD timeoutMs(Clock::duration timeout) {
    if (timeout <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    return static_cast<DWORD>(std::min<decltype(ms)>(ms, MAXDWORD - 1));
}

std::optional<BYTE> parityFor(char parity) {
    switch (parity) {
    case 'N':
    case 'n':
        return BYTE{NOPARITY};
    case 'O':
    case 'o':
        return BYTE{ODDPARITY};
    case 'E':
    case 'e':
        return BYTE{EVENPARITY};
    case 'M':
    case 'm':
        return BYTE{MARKPARITY};
    case 'S':
    case 's':
        return BYTE{SPACEPARITY};
    default:
        return std::nullopt;
    }
}

// Fills `dcb` with `s` in binary mode. Returns 0 or ERROR_INVALID_PARAMETER for
// a value the DCB cannot hold.
DWORD toDcb(const LineSettings& s, DCB& dcb) {
    const std::optional<BYTE> parity = parityFor(s.parity);
    if (s.baud <= 0 || s.dataBits < 5 || s.dataBits > 8 || !parity || s.stopBitCode < 0 ||
        s.stopBitCode > 2)
        return ERROR_INVALID_PARAMETER;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    dcb.ByteSize = static_cast<BYTE>(s.dataBits);
    dcb.Parity = *parity;
    dcb.fParity = *parity != NOPARITY ? TRUE : FALSE;
    // ONESTOPBIT, ONE5STOPBITS and TWOSTOPBITS are 0, 1 and 2: the codes as given.
    dcb.StopBits = static_cast<BYTE>(s.stopBitCode);
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = s.hardFlow ? TRUE : FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = s.hardFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = s.softFlow ? TRUE : FALSE;
    dcb.fInX = s.softFlow ? TRUE : FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = Xon;
    dcb.XoffChar = Xoff;
    dcb.XonLim = QueueSize / 4;
    dcb.XoffLim = QueueSize / 4;
    // No byte replaced, none dropped, and a line error does not stop the port.
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.EofChar = 0;
    return ERROR_SUCCESS;
}

// Errors after which the port will not come back: the adapter was pulled out,
// or (under wine) the pseudo-terminal's far end closed.
bool meansGone(DWORD code) {
    switch (code) {
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
    case ERROR_IO_DEVICE:
    case ERROR_HANDLE_EOF:
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

// Share mode 0 excludes a second handle only where the driver asks for
// exclusive access, as Windows' own serial and USB modem drivers do. Wine's
// serial emulation does not, nor need a virtual COM port driver: two links, of
// this program or of two copies of it, would then both talk to the device and
// tear each other's exchanges apart. So the port is also claimed through a
// semaphore named after it, taken without a wait: the second link to the same
// port in this session fails as Windows itself fails it, with
// ERROR_ACCESS_DENIED. Where the driver excludes, CreateFileW has refused
// already and the claim costs one kernel object. A semaphore, not a mutex: a
// mutex lets its owning thread in again. The OS frees it with the last handle.
class PortClaim {
public:
    // 0, or the OS error that keeps `path` from being claimed.
    DWORD claim(const std::wstring& path) {
        release();
        std::wstring name = L"Local\\quorvane-port-";
        for (const wchar_t c : path)
            name.push_back(c == L'\\' ? L'/' : static_cast<wchar_t>(::towupper(c)));
        UniqueHandle semaphore{::CreateSemaphoreW(nullptr, 1, 1, name.c_str())};
        if (!semaphore.valid())
            return lastErrorOr(ERROR_ACCESS_DENIED);
        if (::WaitForSingleObject(semaphore.get(), 0) != WAIT_OBJECT_0)
            return ERROR_ACCESS_DENIED;
        semaphore_ = std::move(semaphore);
        return ERROR_SUCCESS;
    }
    void release() {
        if (semaphore_.valid())
            ::ReleaseSemaphore(semaphore_.get(), 1, nullptr);
        semaphore_.reset();
    }
    ~PortClaim() { release(); }
    PortClaim() = default;
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

private:
    UniqueHandle semaphore_;
};

bool isFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class Win32Line final : public LineBackend {
public:
    explicit Win32Line(const Clock& clock)
        : clock_(clock) {}
    ~Win32Line() override { close(); }

    Win32Line(const Win32Line&) = delete;
    Win32Line& operator=(const Win32Line&) = delete;

    int open(const std::string& name) override;
    void close() override;
    [[nodiscard]] bool isOpen() const override { return port_.valid(); }
    int configure(const LineSettings& settings) override;
    WaitResult waitAndRead(Clock::duration timeout, std::string& into) override;
    int write(std::string_view data, Clock::duration timeout, int timeoutCode) override;
    bool waitOutputDrained(Clock::duration timeout) override;

private:
    // Sets the port's timeouts unless they are set already.
    DWORD useTimeouts(const COMMTIMEOUTS& wanted);
    // One driver wait for input of at most `waitMs`; appends what came.
    DWORD readOnce(DWORD waitMs, std::string& into, DWORD& count);
    // Bytes waiting in the driver's input queue, or the error.
    DWORD queuedInput(DWORD& queued) const;

    const Clock& clock_;
    PortClaim claim_;
    UniqueHandle port_;
    COMMTIMEOUTS timeouts_{};
    bool timeoutsSet_ = false;
};

int Win32Line::open(const std::string& name) {
    close();
    const std::optional<std::string> path = win32PortPathFor(name);
    if (!path)
        return asCode(name.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
    const std::wstring widePath = widen(*path);
    if (widePath.empty())
        return asCode(ERROR_NO_UNICODE_TRANSLATION);

    // Share mode 0: nobody else may hold the port while this program does.
    UniqueHandle port{::CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr)};
    if (!port.valid()) {
        const DWORD code = lastErrorOr(ERROR_FILE_NOT_FOUND);
        // A folder is refused as "access denied", which reads like a port held
        // by another program; say what it is.
        if (code == ERROR_ACCESS_DENIED && *path == name && isFolder(widePath))
            return asCode(ERROR_DIRECTORY);
        return asCode(code);
    }
    // Only a serial port has a line state; a file or another device fails here.
    DCB probe{};
    probe.DCBlength = sizeof(DCB);
    if (::GetCommState(port.get(), &probe) == FALSE)
        return asCode(lastErrorOr(ERROR_INVALID_FUNCTION));
    if (const DWORD code = claim_.claim(widePath); code != ERROR_SUCCESS)
        return asCode(code);
    port_ = std::move(port);
    timeoutsSet_ = false;

    ::SetupComm(port_.get(), QueueSize, QueueSize);
    int code = configure(LineSettings{});
    if (code == 0 && ::PurgeComm(port_.get(), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT |
                                                  PURGE_TXCLEAR) == FALSE)
        code = asCode(lastErrorOr(ERROR_GEN_FAILURE));
    if (code != 0)
        close();
    return code;
}

void Win32Line::close() {
    if (!port_.valid())
        return;
    const HANDLE port = port_.get();
    // Purge first: closing a port with output pending waits for it.
    ::PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    // Pseudo-terminals under wine have no modem lines and refuse these; no matter.
    ::EscapeCommFunction(port, CLRDTR);
    ::EscapeCommFunction(port, CLRRTS);
    port_.reset();
    claim_.release();
}

int Win32Line::configure(const LineSettings& settings) {
    if (!port_.valid())
        return asCode(ERROR_INVALID_HANDLE);
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (::GetCommState(port_.get(), &dcb) == FALSE)
        return asCode(lastErrorOr(ERROR_INVALID_FUNCTION));
    if (const DWORD code = toDcb(settings, dcb); code != ERROR_SUCCESS)
        return asCode(code);
    // The DCB's DTR_CONTROL_ENABLE and RTS_CONTROL_ENABLE assert both lines.
    if (::SetCommState(port_.get(), &dcb) == FALSE)
        return asCode(lastErrorOr(ERROR_INVALID_PARAMETER));
    return 0;
}

DWORD Win32Line::useTimeouts(const COMMTIMEOUTS& wanted) {
    const auto same = [](const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
        return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
               a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
               a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
               a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
               a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
    };
    if (timeoutsSet_ && same(timeouts_, wanted))
        return ERROR_SUCCESS;
    COMMTIMEOUTS copy = wanted;
    if (::SetCommTimeouts(port_.get(), &copy) == FALSE)
        return lastErrorOr(ERROR_GEN_FAILURE);
    timeouts_ = wanted;
    timeoutsSet_ = true;
    return ERROR_SUCCESS;
}

DWORD Win32Line::readOnce(DWORD waitMs, std::string& into, DWORD& count) {
    // The waiting rule as the driver knows it: the read ends when a pause of
    // ReadIntervalTimeout follows the bytes that came, or empty after the
    // constant. A 1 ms interval ends it right after the first burst, with every
    // byte waiting taken. (The documented alternative, interval and multiplier
    // at MAXDWORD, ends at the first byte on Windows, but wine waits out the
    // whole constant with it.) No wait (0 ms): interval MAXDWORD alone, which
    // returns at once with what there is.
    COMMTIMEOUTS wanted = timeouts_;
    wanted.ReadIntervalTimeout = waitMs == 0 ? MAXDWORD : 1;
    wanted.ReadTotalTimeoutMultiplier = 0;
    wanted.ReadTotalTimeoutConstant = waitMs;
    if (const DWORD code = useTimeouts(wanted); code != ERROR_SUCCESS)
        return code;

    std::array<char, QueueSize> chunk{};
    count = 0;
    if (::ReadFile(port_.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &count, nullptr) ==
        FALSE)
        return lastErrorOr(ERROR_GEN_FAILURE);
    into.append(chunk.data(), count);
    return ERROR_SUCCESS;
}

DWORD Win32Line::queuedInput(DWORD& queued) const {
    DWORD errors = 0;
    COMSTAT status{};
    if (::ClearCommError(port_.get(), &errors, &status) == FALSE)
        return lastErrorOr(ERROR_GEN_FAILURE);
    queued = status.cbInQue;
    return ERROR_SUCCESS;
}

WaitResult Win32Line::waitAndRead(Clock::duration timeout, std::string& into) {
    if (!port_.valid())
        return {WaitOutcome::Gone, asCode(ERROR_INVALID_HANDLE)};
    const Deadline deadline(clock_, timeout);
    // A port that is gone says so here at once. (Under wine a read on a
    // pseudo-terminal whose far end closed does not fail: it waits out its
    // time and comes back empty, while the line's state gives ERROR_NOT_READY.)
    DWORD queued = 0;
    if (const DWORD code = queuedInput(queued); code != ERROR_SUCCESS)
        return {WaitOutcome::Gone, asCode(code)};
    for (;;) {
        DWORD count = 0;
        if (const DWORD code = readOnce(timeoutMs(deadline.remaining()), into, count);
            code != ERROR_SUCCESS)
            return {meansGone(code) ? WaitOutcome::Gone : WaitOutcome::LineError, asCode(code)};
        if (count > 0)
            break;
        if (const DWORD code = queuedInput(queued); code != ERROR_SUCCESS)
            return {WaitOutcome::Gone, asCode(code)};
        // The driver counts whole milliseconds; the deadline decides, so a
        // read that came back a moment early waits for the rest.
        if (deadline.expired())
            return {WaitOutcome::TimedOut, 0};
    }
    // Whatever else the driver holds already: taken without a wait.
    while (queuedInput(queued) == ERROR_SUCCESS && queued > 0) {
        DWORD count = 0;
        if (readOnce(0, into, count) != ERROR_SUCCESS || count == 0)
            break; // an error shows at the next wait
    }
    return {WaitOutcome::Data, 0};
}

int Win32Line::write(std::string_view data, Clock::duration timeout, int timeoutCode) {
    if (!port_.valid())
        return asCode(ERROR_INVALID_HANDLE);
    // The driver ends the write after WriteTotalTimeoutConstant in all.
    COMMTIMEOUTS wanted = timeouts_;
    wanted.WriteTotalTimeoutMultiplier = 0;
    wanted.WriteTotalTimeoutConstant = std::max<DWORD>(timeoutMs(timeout), 1);
    if (const DWORD code = useTimeouts(wanted); code != ERROR_SUCCESS)
        return asCode(code);
    const auto size = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAXDWORD));
    DWORD taken = 0;
    if (::WriteFile(port_.get(), data.data(), size, &taken, nullptr) == FALSE) {
        const DWORD code = lastErrorOr(ERROR_GEN_FAILURE);
        if (code != ERROR_SEM_TIMEOUT)
            return asCode(code);
    }
    if (taken < data.size()) {
        ::PurgeComm(port_.get(), PURGE_TXABORT | PURGE_TXCLEAR);
        return timeoutCode;
    }
    return 0;
}

bool Win32Line::waitOutputDrained(Clock::duration timeout) {
    if (!port_.valid())
        return false;
    DWORD errors = 0;
    COMSTAT status{};
    if (::ClearCommError(port_.get(), &errors, &status) == FALSE)
        return false;
    if (status.cbOutQue == 0)
        return true;
    // Writes here are synchronous, so what is queued is only what the UART
    // still shifts out: wait once for the time that takes at the line's rate
    // (ten bits a byte), within the limit, and look again.
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    const DWORD baud = ::GetCommState(port_.get(), &dcb) != FALSE && dcb.BaudRate > 0
                           ? dcb.BaudRate
                           : DWORD{115200};
    const auto needed = Milliseconds{1 + (status.cbOutQue * 10ULL * 1000ULL) / baud};
    ::Sleep(timeoutMs(std::min<Clock::duration>(needed, timeout)));
    if (::ClearCommError(port_.get(), &errors, &status) == FALSE)
        return false;
    return status.cbOutQue == 0;
}

} // namespace

std::optional<std::string> win32PortPathFor(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos)
        return std::nullopt;
    const ComName com = parseComName(name);
    switch (com.kind) {
    case ComName::Kind::Com:
        return "\\\\.\\COM" + std::to_string(com.number);
    case ComName::Kind::TooLarge:
        return std::nullopt;
    case ComName::Kind::Other:
        break;
    }
    return name;
}

std::unique_ptr<LineBackend> makeWin32Line() {
    return std::make_unique<Win32Line>(SteadyClock::instance());
}

std::unique_ptr<LineBackend> makeSystemLine() {
    return makeWin32Line();
}

} // namespace quorvane::serial
