// quorvane-cli watch: its command line, its lines, and its tick schedule on a
// virtual clock, so the deadline rule is checked to the nanosecond without
// sleeping.

#include "cli/command_line.h"
#include "cli/watch.h"
#include "tests/support/virtual_clock.h"

#include <doctest.h>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::Milliseconds;
using quorvane::cli::Command;
using quorvane::cli::parseCommandLine;
using quorvane::cli::Sample;
using quorvane::cli::WatchEnd;
using quorvane::cli::WatchOptions;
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
    Clock::duration tickTime = 3ms;
    std::function<Clock::duration(int)> tickTimes = [this](int) { return tickTime; };
    int ticks = 0;
    int stopBeforeTick = -1; // waitUntil says stop before this tick
    int failAtTick = -1;     // readTick reports no answer at this tick

    WatchEnd run(const WatchOptions& options, std::ostream& stream) {
        const auto wallStart = std::chrono::system_clock::time_point{} + 1'797'521'400s;
        quorvane::cli::WatchIo io{clock,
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
                                  stream, wallStart};
        return quorvane::cli::watch(options, io);
    }
    WatchEnd run(const WatchOptions& options) { return run(options, out); }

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

// Takes `room` characters, then fails as a closed pipe does.
class ClosingBuffer final : public std::streambuf {
public:
    explicit ClosingBuffer(std::size_t room)
        : room_(room) {}

protected:
    int_type overflow(int_type c) override {
        if (room_ == 0)
            return traits_type::eof();
        --room_;
        return c;
    }

private:
    std::size_t room_;
};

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
        {{"voltage", "--count", "3"}, "for 'watch' only"},
        {{"info", "--no-header"}, "for 'watch' only"},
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
    CHECK(rig.run(options) == WatchEnd::Finished);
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
    CHECK(rig.run(options) == WatchEnd::Finished);
    CHECK(rig.times() == std::vector<long>{0, 20, 40, 60, 120, 140});
}

TEST_CASE("a tick that ends on a deadline starts the next one there") {
    WatchRig rig;
    rig.tickTime = 20ms;
    WatchOptions options = every(20ms);
    options.count = 3;
    CHECK(rig.run(options) == WatchEnd::Finished);
    CHECK(rig.times() == std::vector<long>{0, 20, 40});
}

TEST_CASE("how a watch ends") {
    SUBCASE("--duration: the ticks that start before it") {
        WatchRig rig;
        WatchOptions options = every(20ms);
        options.duration = 100ms;
        CHECK(rig.run(options) == WatchEnd::Finished);
        CHECK(rig.times() == std::vector<long>{0, 20, 40, 60, 80});
    }
    SUBCASE("--count before --duration") {
        WatchRig rig;
        WatchOptions options = every(20ms);
        options.duration = 100ms;
        options.count = 2;
        CHECK(rig.run(options) == WatchEnd::Finished);
        CHECK(rig.times().size() == 2);
    }
    SUBCASE("a stop between ticks") {
        WatchRig rig;
        rig.stopBeforeTick = 3;
        CHECK(rig.run(every(100ms)) == WatchEnd::Stopped);
        CHECK(rig.times() == std::vector<long>{0, 100, 200});
    }
    SUBCASE("a stop before the first tick: the header only") {
        WatchRig rig;
        rig.stopBeforeTick = 0;
        CHECK(rig.run(every(100ms)) == WatchEnd::Stopped);
        CHECK(rig.out.str() == "seconds,utc,reading,volts,CS,MISO,CLK,MOSI,AUX\n");
    }
    SUBCASE("a tick without an answer: the lines before it stay") {
        WatchRig rig;
        rig.failAtTick = 2;
        WatchOptions options = every(100ms);
        options.header = false;
        CHECK(rig.run(options) == WatchEnd::NoAnswer);
        CHECK(rig.times().size() == 1); // times() skips the first line as a header
        CHECK(rig.out.str().starts_with("0.000,"));
    }
    SUBCASE("a closed output") {
        WatchRig rig;
        ClosingBuffer closing(200);
        std::ostream stream(&closing);
        CHECK(rig.run(every(100ms), stream) == WatchEnd::OutputClosed);
        CHECK(rig.ticks < 5); // header and about two lines fit
    }
}
