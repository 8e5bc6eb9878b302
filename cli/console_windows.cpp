#include "cli/command_line.h"
#include "cli/console.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <windows.h>

namespace quorvane::cli {

namespace {

// A handle that closes itself.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr)
        : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    [[nodiscard]] HANDLE get() const { return handle_; }
    void reset(HANDLE handle = nullptr) {
        if (handle_ != nullptr)
            CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

// Set by the console's handler thread, read by the run; the event wakes the
// waiting WaitForSingleObject. `runEnded` tells a handler that must hold the
// process (a closing console) that the run has given back the port. The
// handler runs on a thread of its own at any time, the destructor's closing
// too: both events are touched only under `eventsLock`.
std::atomic<int> stopStatus{0};
std::atomic<int> stopCount{0};
std::atomic<bool> closing{false};
SRWLOCK eventsLock = SRWLOCK_INIT;
UniqueHandle wakeEvent;
UniqueHandle runEnded;

class EventsLock {
public:
    EventsLock() { AcquireSRWLockExclusive(&eventsLock); }
    ~EventsLock() { ReleaseSRWLockExclusive(&eventsLock); }
    EventsLock(const EventsLock&) = delete;
    EventsLock& operator=(const EventsLock&) = delete;
};

// How long a closing console's handler holds the process for the run to end:
// Windows ends it after about five seconds in any case.
constexpr DWORD ClosingGrace = 4500;

// Holds a closing console's handler until the run has ended, on a handle of
// its own: the run's may be closed meanwhile.
void waitForRunEnd() {
    UniqueHandle ended;
    {
        const EventsLock lock;
        HANDLE copy = nullptr;
        if (runEnded.get() != nullptr &&
            DuplicateHandle(GetCurrentProcess(), runEnded.get(), GetCurrentProcess(), &copy,
                            SYNCHRONIZE, FALSE, 0))
            ended.reset(copy);
    }
    if (ended.get() != nullptr)
        WaitForSingleObject(ended.get(), ClosingGrace);
}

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
    {
        const EventsLock lock;
        if (wakeEvent.get() != nullptr)
            SetEvent(wakeEvent.get());
    }
    // The process ends when this handler returns from a close, logoff or
    // shutdown: hold it until the run has closed the port.
    if (consoleGoes)
        waitForRunEnd();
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
    {
        const EventsLock lock;
        wakeEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr)); // auto-reset
        runEnded.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    SetConsoleCtrlHandler(noteStop, TRUE);
}

StopRequests::~StopRequests() {
    SetConsoleCtrlHandler(noteStop, FALSE);
    // The port is closed by now (the run's link is made after this object
    // and goes before it): a closing console's handler may let the process go.
    const EventsLock lock;
    if (runEnded.get() != nullptr)
        SetEvent(runEnded.get());
    runEnded.reset();
    wakeEvent.reset();
}

int StopRequests::status() const {
    return stopStatus.load();
}

bool StopRequests::urgent() const {
    return stopCount.load() >= 2 || closing.load();
}

// The run's own thread reads `wakeEvent` without the lock: only the
// constructor and destructor, on this same thread, change it.
void StopRequests::sleepUnlessStopped(int timeoutMs) const {
    if (wakeEvent.get() != nullptr)
        WaitForSingleObject(wakeEvent.get(), static_cast<DWORD>(timeoutMs));
    else
        Sleep(static_cast<DWORD>(timeoutMs)); // no event: a stop waits for the deadline
}

namespace {

// One write to standard output, on a thread of its own, so that the run can
// wait for it and for a stop request at once. The thread shares its bytes and
// result with the run: a write the run gives up on may go on until the
// process ends.
struct PendingWrite {
    explicit PendingWrite(std::string_view data)
        : bytes(data) {}
    void run(HANDLE out) {
        if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            error = GetLastError();
    }
    const std::string bytes;
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
};

// How long a cancelled write gets to end. One the system cannot cancel (wine's
// writes to a Unix pipe) is then left to the end of the process.
constexpr DWORD CancelGrace = 200;

// Waits for `thread` to end, or for a stop request; false when a stop came.
bool endedUnlessStopped(HANDLE thread) {
    const HANDLE handles[] = {thread, wakeEvent.get()};
    const DWORD count = handles[1] != nullptr ? 2 : 1;
    return WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

OutputResult failure(DWORD code) {
    // The reader's end closed, or closing.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED)
        return {OutputResult::Kind::Closed, {}};
    return {OutputResult::Kind::Failed, systemWords(code)};
}

} // namespace

// A reader that does not read holds WriteFile up: a stop request cancels it
// (CancelSynchronousIo), and the run ends even when that does not take.
bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

OutputResult writeStandardOutput(std::string_view bytes, StopRequests& stops) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        if (stops.status() != 0)
            return {OutputResult::Kind::Stopped, {}};
        const auto pending = std::make_shared<PendingWrite>(bytes);
        std::thread writer;
        try {
            writer = std::thread([pending, out] { pending->run(out); });
        } catch (const std::system_error& error) {
            return {OutputResult::Kind::Failed, error.what()};
        }
        // std::thread is winpthreads' (the -posix toolchain): its Windows handle.
        const auto thread = static_cast<HANDLE>(pthread_gethandle(writer.native_handle()));
        if (!endedUnlessStopped(thread)) {
            CancelSynchronousIo(thread);
            if (WaitForSingleObject(thread, CancelGrace) != WAIT_OBJECT_0) {
                writer.detach();
                return {OutputResult::Kind::Stopped, {}};
            }
        }
        writer.join();
        if (pending->error == ERROR_OPERATION_ABORTED && stops.status() != 0)
            return {OutputResult::Kind::Stopped, {}};
        if (pending->error != ERROR_SUCCESS)
            return failure(pending->error);
        if (pending->written == 0)
            return {OutputResult::Kind::Failed, "the output took no bytes"};
        bytes.remove_prefix(pending->written);
    }
    return {};
}

namespace {

// writeStandardOutputNow's write under way: WriteFile on a thread of its own
// that signals `done` when it returns. The thread owns a share of it, so a
// write the run leaves behind (a reader that never reads) may go on until the
// process ends.
struct BackgroundWrite {
    explicit BackgroundWrite(std::string_view data)
        : bytes(data)
        , done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    const std::string bytes;
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    std::atomic<bool> finished{false};
    UniqueHandle done;
};

// Touched by the run's thread alone.
std::shared_ptr<BackgroundWrite> writeUnderWay;

// One write on the way at a time, of at most this many bytes.
constexpr std::size_t BackgroundWriteBytes = 64 * 1024;

// Starts writing the first bytes of `bytes` on a thread; a failure to start
// one is the output's.
OutputResult startBackgroundWrite(std::string_view bytes) {
    std::string_view reach = bytes.substr(0, BackgroundWriteBytes);
    if (reach.size() < bytes.size()) { // whole lines, where there is a line end
        if (const std::size_t end = reach.rfind('\n'); end != std::string_view::npos)
            reach = reach.substr(0, end + 1);
    }
    auto write = std::make_shared<BackgroundWrite>(reach);
    if (write->done.get() == nullptr)
        return {OutputResult::Kind::Failed, systemWords(GetLastError())};
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    try {
        std::thread([write, out] {
            if (!WriteFile(out, write->bytes.data(), static_cast<DWORD>(write->bytes.size()),
                           &write->written, nullptr))
                write->error = GetLastError();
            write->finished = true;
            SetEvent(write->done.get());
        }).detach();
    } catch (const std::system_error& error) {
        return {OutputResult::Kind::Failed, error.what()};
    }
    writeUnderWay = std::move(write);
    return {};
}

} // namespace

bool StopRequests::sleepUntilOutputOrStop(int timeoutMs) const {
    if (!writeUnderWay || writeUnderWay->finished)
        return true;
    const HANDLE handles[] = {writeUnderWay->done.get(), wakeEvent.get()};
    const DWORD count = handles[1] != nullptr ? 2 : 1;
    return WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

// The write under way has the first bytes of `bytes`: once it has ended, its
// bytes are taken and the next ones go.
OutputStep writeStandardOutputNow(std::string_view bytes) {
    OutputStep step;
    if (writeUnderWay) {
        if (!writeUnderWay->finished)
            return step;
        const std::shared_ptr<BackgroundWrite> ended = std::move(writeUnderWay);
        step.taken = std::min<std::size_t>(ended->written, bytes.size());
        if (ended->error != ERROR_SUCCESS) {
            step.result = failure(ended->error);
            return step;
        }
        if (ended->written == 0) {
            step.result = {OutputResult::Kind::Failed, "the output took no bytes"};
            return step;
        }
    }
    if (step.taken < bytes.size())
        step.result = startBackgroundWrite(bytes.substr(step.taken));
    return step;
}

void holdClosedStandardStreams() {}

void useBinaryStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

// A user's own local application data folder is not shared with other users,
// and making links there takes rights a user does not have by default.
bool makePrivateFolder(const std::filesystem::path& folder, std::string& why) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || std::filesystem::is_symlink(std::filesystem::symlink_status(folder, error)) ||
        !std::filesystem::is_directory(folder, error)) {
        why = "cannot use " + folder.string() + " for the record";
        return false;
    }
    return true;
}

bool writeFileWhole(const std::filesystem::path& file, const std::string& text, std::string& why) {
    std::filesystem::path temporary = file;
    temporary += ".new";
    std::error_code error;
    std::filesystem::remove(temporary, error);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            why = "cannot write " + temporary.string();
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, file, error);
    if (error) {
        why = "cannot write " + file.string() + ": " + error.message();
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace quorvane::cli
