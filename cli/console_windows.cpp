#include "cli/command_line.h"
#include "cli/console.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

namespace quorvane::cli {

namespace {

// Set by the console's handler thread, read by the run; the event wakes the
// waiting WaitForSingleObject. `runEnded` tells a handler that must hold the
// process (a closing console) that the run has given back the port.
std::atomic<int> stopStatus{0};
std::atomic<int> stopCount{0};
std::atomic<bool> closing{false};
HANDLE wakeEvent = nullptr;
HANDLE runEnded = nullptr;

// How long a closing console's handler holds the process for the run to end:
// Windows ends it after about five seconds in any case.
constexpr DWORD ClosingGrace = 4500;

BOOL WINAPI noteStop(DWORD event) {
    const bool consoleGoes =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    const int status = event == CTRL_C_EVENT ? ExitInterrupted
                       : consoleGoes         ? ExitHungUp
                                             : ExitTerminated;
    int none = 0;
    stopStatus.compare_exchange_strong(none, status);
    ++stopCount;
    if (consoleGoes)
        closing = true;
    if (wakeEvent != nullptr)
        SetEvent(wakeEvent);
    // The process ends when this handler returns from a close, logoff or
    // shutdown: hold it until the run has closed the port.
    if (consoleGoes && runEnded != nullptr)
        WaitForSingleObject(runEnded, ClosingGrace);
    return TRUE; // handled: the run ends itself
}

std::string systemWords(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string words = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
        words.pop_back();
    return words;
}

} // namespace

StopRequests::StopRequests() {
    stopStatus = 0;
    stopCount = 0;
    closing = false;
    wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr); // auto-reset
    runEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(noteStop, TRUE);
}

StopRequests::~StopRequests() {
    // The port is closed by now (the run's link is made after this object
    // and goes before it): a closing console's handler may let the process go.
    if (runEnded != nullptr)
        SetEvent(runEnded);
    SetConsoleCtrlHandler(noteStop, FALSE);
    if (wakeEvent != nullptr)
        CloseHandle(wakeEvent);
    wakeEvent = nullptr;
}

int StopRequests::status() const {
    return stopStatus.load();
}

bool StopRequests::urgent() const {
    return stopCount.load() >= 2 || closing.load();
}

void StopRequests::sleepUnlessStopped(int timeoutMs) const {
    if (wakeEvent != nullptr)
        WaitForSingleObject(wakeEvent, static_cast<DWORD>(timeoutMs));
    else
        Sleep(static_cast<DWORD>(timeoutMs)); // no event: a stop waits for the deadline
}

OutputResult writeStandardOutput(std::string_view bytes, StopRequests& stops) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        if (stops.status() != 0)
            return {OutputResult::Kind::Stopped, {}};
        DWORD written = 0;
        if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            const DWORD code = GetLastError();
            // The reader's end closed, or closing.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA ||
                code == ERROR_PIPE_NOT_CONNECTED)
                return {OutputResult::Kind::Closed, {}};
            return {OutputResult::Kind::Failed, systemWords(code)};
        }
        if (written == 0)
            return {OutputResult::Kind::Failed, "the output took no bytes"};
        bytes.remove_prefix(written);
    }
    return {};
}

void useBinaryStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace quorvane::cli
