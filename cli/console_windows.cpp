#include "cli/command_line.h"
#include "cli/console.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace quorvane::cli {

namespace {

// Set by the console's handler thread, read by the run; the event wakes the
// waiting WaitForSingleObject.
std::atomic<int> stopStatus{0};
HANDLE wakeEvent = nullptr;

BOOL WINAPI noteStop(DWORD event) {
    const int status = event == CTRL_C_EVENT ? ExitInterrupted : ExitTerminated;
    int none = 0;
    stopStatus.compare_exchange_strong(none, status);
    if (wakeEvent != nullptr)
        SetEvent(wakeEvent);
    return TRUE; // handled: the run ends itself
}

} // namespace

StopRequests::StopRequests() {
    stopStatus = 0;
    wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(noteStop, TRUE);
}

StopRequests::~StopRequests() {
    SetConsoleCtrlHandler(noteStop, FALSE);
    if (wakeEvent != nullptr)
        CloseHandle(wakeEvent);
    wakeEvent = nullptr;
}

int StopRequests::status() const {
    return stopStatus.load();
}

void StopRequests::sleepUnlessStopped(int timeoutMs) {
    if (wakeEvent != nullptr)
        WaitForSingleObject(wakeEvent, static_cast<DWORD>(timeoutMs));
    else
        Sleep(static_cast<DWORD>(timeoutMs)); // no event: a stop waits for the deadline
}

void useBinaryStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace quorvane::cli
