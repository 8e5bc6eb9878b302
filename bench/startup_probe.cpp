// Start-up benchmark (see docs/benchmarks.md), measured from outside the
// programs: the time from starting a program to the X server mapping its first
// top-level window, and the program's resident memory (VmRSS) half a second
// after that, once the window has painted. Quorvane and the reference window
// (quorvane-bench-minimal-window) take turns, one warm-up start each first,
// under the X display in $DISPLAY (Xvfb in scripts/bench.sh).
//
// Beside the wall time, the CPU time the program had used when its window was
// mapped (all its threads, from /proc/PID/task/*/schedstat) is shown: on a busy
// machine it varies far less than the wall time.
//
// The map is seen as a MapNotify on the root window, told apart from other
// clients' windows by the window's _NET_WM_PID; no window manager is needed.
//
// Targets: median start-up time within 1.08x the reference's, median resident
// memory within 1.8 MiB of it.
//
// Usage: quorvane-bench-startup --app PATH --reference PATH [--runs N]
// Exit status 1 when a target is missed or a program did not map a window.

#include "bench/bench_report.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace {

namespace bench = quorvane::bench;

constexpr double TimeRatioTarget = 1.08;
constexpr double MemoryDiffTargetMiB = 1.8;
constexpr auto MapTimeout = std::chrono::seconds{20};
constexpr auto SettleAfterMap = std::chrono::milliseconds{500};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Watches the X server for top-level windows being mapped.
class MapWatcher {
public:
    MapWatcher() {
        int screenNumber = 0;
        connection_.reset(xcb_connect(nullptr, &screenNumber));
        if (xcb_connection_has_error(connection_.get()) != 0)
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_.get(), screens.data->root, XCB_CW_EVENT_MASK,
                                     &mask);
        static constexpr std::string_view PidAtom = "_NET_WM_PID";
        const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            connection_.get(),
            xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(PidAtom.size()),
                            PidAtom.data()),
            nullptr));
        if (!atom)
            return;
        pidAtom_ = atom->atom;
        ok_ = xcb_flush(connection_.get()) > 0;
    }

    [[nodiscard]] bool ok() const { return ok_; }

    // Drops the events seen so far.
    void discardEvents() {
        while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
        }
    }

    // Waits until a window of process `pid` is mapped; returns when it was seen,
    // or nothing when the process ended or the time ran out first.
    std::optional<bench::WallClock::time_point> waitForMap(pid_t pid) {
        const auto giveUp = bench::WallClock::now() + MapTimeout;
        while (bench::WallClock::now() < giveUp) {
            while (
                const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
                const auto seen = bench::WallClock::now();
                if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY)
                    continue;
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
                if (windowPid(map->window) == pid)
                    return seen;
            }
            if (xcb_connection_has_error(connection_.get()) != 0 ||
                ::waitpid(pid, nullptr, WNOHANG) != 0)
                return std::nullopt;
            pollfd watch{xcb_get_file_descriptor(connection_.get()), POLLIN, 0};
            ::poll(&watch, 1, 50); // also looks at the process now and then
        }
        return std::nullopt;
    }

private:
    std::optional<pid_t> windowPid(xcb_window_t window) {
        const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_.get(),
            xcb_get_property(connection_.get(), 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        if (!reply || xcb_get_property_value_length(reply.get()) < 4)
            return std::nullopt;
        std::uint32_t pid = 0;
        std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
        return static_cast<pid_t>(pid);
    }

    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection_;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    bool ok_ = false;
};

double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0; // kB
    }
    return 0.0;
}

// CPU time used so far by every thread of `pid`, in ms.
double cpuMsOf(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    double ns = 0.0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpuNs = 0.0;
        if (schedstat >> onCpuNs)
            ns += onCpuNs;
    }
    return ns / 1e6;
}

struct Start {
    double mapMs = 0.0;
    double cpuMs = 0.0;
    double rssMiB = 0.0;
};

// Starts `program`, waits for its window, reads its memory and stops it.
std::optional<Start> startOnce(MapWatcher& watcher, const std::string& program) {
    watcher.discardEvents();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const auto start = bench::WallClock::now();
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    const auto mapped = watcher.waitForMap(pid);
    std::optional<Start> result;
    if (mapped) {
        const double cpuMs = cpuMsOf(pid);
        std::this_thread::sleep_for(SettleAfterMap);
        result = Start{std::chrono::duration<double, std::milli>(*mapped - start).count(), cpuMs,
                       residentMiB(pid)};
    } else {
        std::fprintf(stderr, "%s mapped no window\n", program.c_str());
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return result;
}

struct Series {
    std::vector<double> mapMs;
    std::vector<double> cpuMs;
    std::vector<double> rssMiB;
};

struct Arguments {
    std::string app;
    std::string reference;
    int runs = 10;
};

std::optional<Arguments> parseArguments(int argc, char** argv) {
    Arguments parsed;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option{argv[i]};
        if (option == "--app")
            parsed.app = argv[i + 1];
        else if (option == "--reference")
            parsed.reference = argv[i + 1];
        else if (option == "--runs")
            parsed.runs = std::atoi(argv[i + 1]);
        else
            return std::nullopt;
    }
    if (argc % 2 == 0 || parsed.app.empty() || parsed.reference.empty() || parsed.runs <= 0)
        return std::nullopt;
    return parsed;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::fprintf(stderr,
                     "usage: quorvane-bench-startup --app PATH --reference PATH [--runs N]\n");
        return 2;
    }
    MapWatcher watcher;
    if (!watcher.ok()) {
        std::fprintf(stderr, "cannot watch the X display \"%s\"\n",
                     std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
        return 1;
    }

    Series app;
    Series reference;
    // Run 0 is the warm-up; the order alternates.
    for (int run = 0; run <= arguments->runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool appTurn = (turn == 0) == (run % 2 == 0);
            const auto start = startOnce(watcher, appTurn ? arguments->app : arguments->reference);
            if (!start)
                return 1;
            if (run == 0)
                continue;
            Series& series = appTurn ? app : reference;
            series.mapMs.push_back(start->mapMs);
            series.cpuMs.push_back(start->cpuMs);
            series.rssMiB.push_back(start->rssMiB);
        }
    }

    const double appMs = bench::median(app.mapMs);
    const double referenceMs = bench::median(reference.mapMs);
    const double appMiB = bench::median(app.rssMiB);
    const double referenceMiB = bench::median(reference.rssMiB);
    const double timeRatio = appMs / referenceMs;
    const double memoryDiff = appMiB - referenceMiB;
    std::printf("Start-up, %d runs each (medians; min to max in brackets)\n", arguments->runs);
    std::printf("  %-16s %26s %26s %24s\n", "", "start to map", "CPU time until map",
                "resident memory");
    auto line = [](const char* what, const Series& s) {
        std::printf("  %-16s %7.1f ms (%5.1f to %5.1f) %7.1f ms (%5.1f to %5.1f) %6.1f MiB "
                    "(%4.1f to %4.1f)\n",
                    what, bench::median(s.mapMs), bench::percentile(s.mapMs, 0.0),
                    bench::percentile(s.mapMs, 1.0), bench::median(s.cpuMs),
                    bench::percentile(s.cpuMs, 0.0), bench::percentile(s.cpuMs, 1.0),
                    bench::median(s.rssMiB), bench::percentile(s.rssMiB, 0.0),
                    bench::percentile(s.rssMiB, 1.0));
    };
    line("quorvane", app);
    line("minimal window", reference);

    const bool timeMet = timeRatio <= TimeRatioTarget;
    const bool memoryMet = memoryDiff <= MemoryDiffTargetMiB;
    bench::printResult({"start-up: process start to window mapped", bench::format("%.1f ms", appMs),
                        bench::format("%.1f ms", referenceMs), bench::format("%.2fx", timeRatio),
                        "<= 1.08x", bench::verdictOf(timeMet)});
    const double appCpuMs = bench::median(app.cpuMs);
    const double referenceCpuMs = bench::median(reference.cpuMs);
    bench::printResult(
        {"start-up: CPU time until window mapped", bench::format("%.1f ms", appCpuMs),
         bench::format("%.1f ms", referenceCpuMs),
         bench::format("%.2fx", appCpuMs / referenceCpuMs), "-", bench::Verdict::NoTarget});
    bench::printResult({"start-up: resident memory (VmRSS) after map",
                        bench::format("%.1f MiB", appMiB), bench::format("%.1f MiB", referenceMiB),
                        bench::format("%+.1f MiB", memoryDiff), "<= +1.8 MiB",
                        bench::verdictOf(memoryMet)});
    return timeMet && memoryMet ? EXIT_SUCCESS : EXIT_FAILURE;
}
