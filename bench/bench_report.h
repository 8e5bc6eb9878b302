#pragma once

// What the benchmarks share: statistics over samples, CPU clocks, a count
// from the command line, and the result rows that scripts/bench.sh gathers from every benchmark
// into one summary table.
//
// A result row is one line on standard output:
//   RESULT<TAB>measure<TAB>value<TAB>reference<TAB>ratio<TAB>target<TAB>verdict
// where verdict is "ok", "MISSED" or "-" (a figure with no target of its own).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <time.h>
#include <vector>

namespace quorvane::bench {

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2.0;
}

// The value below which `fraction` (0 to 1) of the samples lie.
inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto last = static_cast<double>(values.size() - 1);
    const auto index = static_cast<std::size_t>(std::clamp(fraction, 0.0, 1.0) * last + 0.5);
    return values[index];
}

inline double cpuClockMs(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU time of every thread of this process.
inline double processCpuMs() {
    return cpuClockMs(CLOCK_PROCESS_CPUTIME_ID);
}

// CPU time of the calling thread.
inline double threadCpuMs() {
    return cpuClockMs(CLOCK_THREAD_CPUTIME_ID);
}

using WallClock = std::chrono::steady_clock;

inline double msSince(WallClock::time_point start) {
    return std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
}

inline double usSince(WallClock::time_point start) {
    return std::chrono::duration<double, std::micro>(WallClock::now() - start).count();
}

inline std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

enum class Verdict { Met, Missed, NoTarget };

inline Verdict verdictOf(bool met) {
    return met ? Verdict::Met : Verdict::Missed;
}

struct ResultRow {
    std::string measure;
    std::string value;
    std::string reference = "-"; // what the value is compared with
    std::string ratio = "-";
    std::string target = "-";
    Verdict verdict = Verdict::NoTarget;
};

inline void printResult(const ResultRow& row) {
    const char* verdict = row.verdict == Verdict::Met      ? "ok"
                          : row.verdict == Verdict::Missed ? "MISSED"
                                                           : "-";
    std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\t%s\n", row.measure.c_str(), row.value.c_str(),
                row.reference.c_str(), row.ratio.c_str(), row.target.c_str(), verdict);
    std::fflush(stdout);
}

// The one optional argument of a benchmark that repeats its measures,
// `option N` (e.g. "--runs 15"): N, `fallback` when there are no arguments, or
// 0 after printing `usage` when the arguments are anything else.
inline int countFrom(int argc, char** argv, std::string_view option, int fallback,
                     const char* usage) {
    if (argc == 3 && std::string_view{argv[1]} == option) {
        const int count = std::atoi(argv[2]);
        if (count > 0)
            return count;
    }
    if (argc != 1)
        std::fprintf(stderr, "usage: %s\n", usage);
    return argc == 1 ? fallback : 0;
}

} // namespace quorvane::bench
