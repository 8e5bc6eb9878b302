// quorvane-cli watch: its command line, its lines, and its tick schedule on a
// virtual clock, so the deadline rule is checked to the nanosecond without
// sleeping.

#include "cli/command_line.h"
#include "cli/watch.h"
#include "tests/support/virtual_clock.h"

#include <doctest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::Milliseconds;
using quorvane::cli::Command;
using quorvane::cli::OutputResult;
using quorvane::cli::parseCommandLine;
using quorvane::cli::Sample;
using quorvane::cli::WatchEnd;
using quorvane::cli::WatchOptions;
using quorvane::cli::WatchResult;
using quorvane::testing::VirtualClock;

namespace {

std::vector<std::string> port(std::vector<std::string> words) {
    words.insert(words.begin(), {"--port", "COM3"});
    return words;
}

// A watch on a virtual clock: each tick takes `tickTime` (or what
// `tickTimes` says for tick n), waits move the clock to their deadline.
struct WatchRig {
    VirtualClock clock;
    std::ostringstream out;
    // What the output does with each write: takes it by default.
    std::function<OutputResult(std::string_view)> write = [this](std::string_view text) {
        out << text;
        return OutputResult{};
    };
    // The system's time: 2026-12-17 15:30:00 UTC at the start, then going
    // with the virtual clock unless a row moves it.
    std::chrono::system_clock::duration wallShift{};
    Clock::duration tickTime = 3ms;
    std::function<Clock::duration(int)> tickTimes = [this](int) { return tickTime; };
    int ticks = 0;
    int stopBeforeTick = -1; // waitUntil says stop before this tick
    int failAtTick = -1;     // readTick reports no answer at this tick

    WatchResult run(const WatchOptions& options) {
        const auto wallStart = std::chrono::system_clock::time_point{} + 1'797'521'400s;
        const Clock::time_point clockStart = clock.now();
        quorvane::cli::WatchIo io{
            clock,
            [this](Clock::time_point deadline) {
                if (ticks == stopBeforeTick)
                    return false;
                clock.advanceTo(deadline);
                return true;
            },
            [this]() -> std::optional<Sample> {
                if (ticks == failAtTick)
                    return std::nullopt;
                clock.advance(tickTimes(ticks++));
                return Sample{ticks, 0x15};
            },
            write,
            [this, wallStart, clockStart] {
                return wallStart + wallShift +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.now() -
                                                                                       clockStart);
            }};
        return quorvane::cli::watch(options, io);
    }

    // The first column of each line after the header, in milliseconds.
    [[nodiscard]] std::vector<long> times() const {
        std::vector<long> result;
        std::istringstream lines(out.str());
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            const auto point = line.find('.');
            result.push_back(std::stol(line.substr(0, point)) * 1000 +
                             std::stol(line.substr(point + 1, 3)));
        }
        return result;
    }
};

WatchOptions every(Milliseconds interval) {
    WatchOptions options;
    options.interval = interval;
    return options;
}

// Takes `room` characters, then gives `then` for every write.
std::function<OutputResult(std::string_view)> takesOnly(std::size_t room, OutputResult then) {
    return [room, then](std::string_view text) mutable {
        if (text.size() > room)
            return then;
        room -= text.size();
        return OutputResult{};
    };
}

} // namespace

TEST_CASE("watch's command line") {
    struct Row {
        std::vector<std::string> words;
        bool voltage, pins;
        long interval;
        std::optional<std::uint64_t> count;
        std::optional<long> duration;
        bool header;
    };
    const std::vector<Row> rows{
        {{"watch"}, true, true, 100, {}, {}, true},
        {{"watch", "voltage"}, true, false, 100, {}, {}, true},
        {{"watch", "pins"}, false, true, 100, {}, {}, true},
        {{"watch", "pins", "voltage", "--no-header"}, true, true, 100, {}, {}, false},
        {{"--interval", "20", "watch"}, true, true, 20, {}, {}, true},
        {{"watch", "voltage", "--interval=15"}, true, false, 15, {}, {}, true},
        {{"watch", "pins", "--interval", "10"}, false, true, 10, {}, {}, true},
        {{"watch", "--interval", "86400000"}, true, true, 86'400'000, {}, {}, true},
        {{"watch", "--count", "300"}, true, true, 100, 300, {}, true},
        {{"watch", "--duration", "2"}, true, true, 100, {}, 2000, true},
        {{"watch", "--duration=0.25", "--count=1"}, true, true, 100, 1, 250, true},
        {{"watch", "--duration", "1.5"}, true, true, 100, {}, 1500, true},
    };
    for (const Row& row : rows) {
        CAPTURE(row.words);
        const auto parsed = parseCommandLine(port(row.words));
        REQUIRE(parsed.commandLine.has_value());
        const WatchOptions& watch = parsed.commandLine->watch;
        CHECK(parsed.commandLine->command == Command::Watch);
        CHECK(watch.voltage == row.voltage);
        CHECK(watch.pins == row.pins);
        CHECK(watch.interval == Milliseconds{row.interval});
        CHECK(watch.count == row.count);
        CHECK(watch.duration.has_value() == row.duration.has_value());
        if (row.duration)
            CHECK(*watch.duration == Milliseconds{*row.duration});
        CHECK(watch.header == row.header);
    }
}

TEST_CASE("watch's bad usage names the limit") {
    struct Row {
        std::vector<std::string> words;
        std::string said;
    };
    const std::vector<Row> rows{
        {{"watch", "dance"}, "not 'dance'"},
        {{"watch", "pins", "pins"}, "given twice"},
        {{"watch", "--interval", "9"}, "10 to 86400000"},
        {{"watch", "--interval", "86400001"}, "10 to 86400000"},
        {{"watch", "--interval", "1e3"}, "bad --interval"},
        {{"watch", "--interval"}, "needs a value"},
        {{"watch", "--interval", "10", "--interval", "20"}, "given twice"},
        {{"watch", "--interval", "19"}, "shortest possible is 20 ms"},
        {{"watch", "voltage", "--interval", "14"}, "shortest possible is 15 ms"},
        {{"watch", "--count", "0"}, "bad --count"},
        {{"watch", "--count", "-3"}, "bad --count"},
        {{"watch", "--duration", "0"}, "bad --duration"},
        {{"watch", "--duration", "0.0004"}, "bad --duration"},
        {{"watch", "--duration", "1."}, "bad --duration"},
        {{"watch", "--duration", ".5"}, "bad --duration"},
        {{"watch", "--duration", "-1"}, "bad --duration"},
        {{"voltage", "--count", "3"}, "not an option of 'voltage'"},
        {{"info", "--no-header"}, "not an option of 'info'"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.words);
        const auto parsed = parseCommandLine(port(row.words));
        CHECK_FALSE(parsed.commandLine.has_value());
        CHECK(parsed.error.find(row.said) != std::string::npos);
    }
}

TEST_CASE("watch's header and lines") {
    using quorvane::cli::watchHeader;
    using quorvane::cli::watchLine;
    WatchOptions both;
    WatchOptions voltage;
    voltage.pins = false;
    WatchOptions pins;
    pins.voltage = false;
    CHECK(watchHeader(both) == "seconds,utc,reading,volts,CS,MISO,CLK,MOSI,AUX\n");
    CHECK(watchHeader(voltage) == "seconds,utc,reading,volts\n");
    CHECK(watchHeader(pins) == "seconds,utc,CS,MISO,CLK,MOSI,AUX\n");

    // 2026-12-17 15:30:00.123 UTC
    const auto at = std::chrono::system_clock::time_point{} + 1'797'521'400s + 123ms;
    CHECK(watchLine(both, 1234ms, at, {512, 0x15}) ==
          "1.234,2026-12-17T15:30:00.123Z,512,3.30,1,0,1,0,1\n");
    CHECK(watchLine(voltage, 0ms, at, {1023, 0}) == "0.000,2026-12-17T15:30:00.123Z,1023,6.59\n");
    CHECK(watchLine(voltage, 86'400'001ms, at, {0, 0}) ==
          "86400.001,2026-12-17T15:30:00.123Z,0,0.00\n");
    CHECK(watchLine(pins, 20ms, at, {0, 0xEA}) == "0.020,2026-12-17T15:30:00.123Z,0,1,0,1,0\n");
}

TEST_CASE("ticks keep to start plus n intervals, without drift") {
    WatchRig rig;
    WatchOptions options = every(20ms);
    options.count = 300;
    CHECK(rig.run(options).end == WatchEnd::Finished);
    const std::vector<long> times = rig.times();
    REQUIRE(times.size() == 300);
    for (std::size_t n = 0; n < times.size(); ++n) {
        CAPTURE(n);
        CHECK(times[n] == static_cast<long>(n) * 20);
    }
    // Within one interval of 300 x 20 ms, though every tick took 3 ms.
    CHECK(times.back() + 20 <= 300 * 20);
}

TEST_CASE("a late tick is not made up with a burst") {
    WatchRig rig;
    // Tick 3 takes 50 ms: it ends at 110 ms, past the deadlines at 80 and
    // 100; the next tick starts on the one at 120.
    rig.tickTimes = [](int n) { return n == 3 ? Clock::duration{50ms} : Clock::duration{3ms}; };
    WatchOptions options = every(20ms);
    options.count = 6;
    const WatchResult result = rig.run(options);
    CHECK(result.end == WatchEnd::Finished);
    CHECK(rig.times() == std::vector<long>{0, 20, 40, 60, 120, 140});
    CHECK(result.skipped == 2); // the readings due at 80 and 100 ms
}

TEST_CASE("a tick that ends on a deadline starts the next one there") {
    WatchRig rig;
    rig.tickTime = 20ms;
    WatchOptions options = every(20ms);
    options.count = 3;
    CHECK(rig.run(options).end == WatchEnd::Finished);
    CHECK(rig.times() == std::vector<long>{0, 20, 40});
}

TEST_CASE("how a watch ends") {
    SUBCASE("--duration: the ticks that start before it") {
        WatchRig rig;
        WatchOptions options = every(20ms);
        options.duration = 100ms;
        CHECK(rig.run(options).end == WatchEnd::Finished);
        CHECK(rig.times() == std::vector<long>{0, 20, 40, 60, 80});
    }
    SUBCASE("--count before --duration") {
        WatchRig rig;
        WatchOptions options = every(20ms);
        options.duration = 100ms;
        options.count = 2;
        CHECK(rig.run(options).end == WatchEnd::Finished);
        CHECK(rig.times().size() == 2);
    }
    SUBCASE("a stop between ticks") {
        WatchRig rig;
        rig.stopBeforeTick = 3;
        CHECK(rig.run(every(100ms)).end == WatchEnd::Stopped);
        CHECK(rig.times() == std::vector<long>{0, 100, 200});
    }
    SUBCASE("a stop before the first tick: the header only") {
        WatchRig rig;
        rig.stopBeforeTick = 0;
        CHECK(rig.run(every(100ms)).end == WatchEnd::Stopped);
        CHECK(rig.out.str() == "seconds,utc,reading,volts,CS,MISO,CLK,MOSI,AUX\n");
    }
    SUBCASE("a tick without an answer: the lines before it stay") {
        WatchRig rig;
        rig.failAtTick = 2;
        WatchOptions options = every(100ms);
        options.header = false;
        CHECK(rig.run(options).end == WatchEnd::NoAnswer);
        CHECK(rig.times().size() == 1); // times() skips the first line as a header
        CHECK(rig.out.str().starts_with("0.000,"));
    }
    SUBCASE("the output fails") {
        using Kind = OutputResult::Kind;
        struct Row {
            const char* what;
            OutputResult then;
            WatchEnd end;
        };
        const std::vector<Row> rows{
            {"a closed pipe", {Kind::Closed, {}}, WatchEnd::OutputClosed},
            {"a full disk", {Kind::Failed, "No space left on device"}, WatchEnd::OutputFailed},
            {"a stop while the reader does not read", {Kind::Stopped, {}}, WatchEnd::Stopped},
        };
        for (const Row& row : rows) {
            CAPTURE(row.what);
            WatchRig rig;
            rig.write = takesOnly(150, row.then); // the header and two lines fit
            const WatchResult result = rig.run(every(100ms));
            CHECK(result.end == row.end);
            CHECK(result.reason == row.then.reason);
            CHECK(rig.ticks == 3); // the third line is the one refused
        }
        WatchRig rig;
        rig.write = takesOnly(10, {Kind::Failed, "Input/output error"});
        const WatchResult result = rig.run(every(100ms));
        CHECK(result.end == WatchEnd::OutputFailed); // at the header: no reading taken
        CHECK(rig.ticks == 0);
    }
}

TEST_CASE("the utc column is the system's time at each reading") {
    WatchRig rig;
    WatchOptions options = every(100ms);
    options.pins = false;
    options.header = false;
    options.count = 3;
    // The system's time is set forward an hour after the second reading.
    rig.write = [&rig](std::string_view text) {
        rig.out << text;
        if (rig.ticks == 2)
            rig.wallShift = std::chrono::hours{1};
        return OutputResult{};
    };
    REQUIRE(rig.run(options).end == WatchEnd::Finished);
    CHECK(rig.out.str() == "0.000,2026-12-17T15:30:00.000Z,1,0.01\n"
                           "0.100,2026-12-17T15:30:00.100Z,2,0.01\n"
                           "0.200,2026-12-17T16:30:00.200Z,3,0.02\n");
}
