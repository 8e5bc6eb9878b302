// quorvane-cli stream's run on a virtual clock: a counting device on the
// scripted line at the device's pace, and an output whose reader does not read
// for a while. The ring and the text held ahead absorb a short pause; a
// longer one loses samples, which are a gap in the numbers (never renumbered)
// and counted, and "written" is always the lines the output took. End to end
// with a real pipe in cli_end_to_end.sh.

#include "cli/stream.h"
#include "tests/support/device_rig.h"

#include <QTest>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::cli::OutputStep;
using quorvane::cli::StopRequests;
using quorvane::cli::StreamEnd;
using quorvane::cli::StreamIo;
using quorvane::cli::StreamOptions;
using quorvane::cli::StreamResult;
using quorvane::device::ProbeStream;
using quorvane::testing::DeviceRig;
using quorvane::testing::ScriptedLine;
using Wake = StopRequests::Wake;

namespace {

// Two bytes every 175 us: 114,286 baud.
constexpr auto SampleTime = std::chrono::nanoseconds(175'000);

// The device streams sample n reading n modulo 1024 from 0x15 on; the stop
// byte ends it at once, the re-entry after it is answered.
void attachCountingDevice(ScriptedLine& line, std::uint64_t samples) {
    line.setResponder([samples, zeros = 0](std::uint8_t byte, ScriptedLine& l) mutable {
        if (byte == 0x15) {
            for (std::uint64_t n = 0; n < samples; ++n) {
                const auto reading = static_cast<std::uint16_t>(n % 1024);
                l.arrive(std::string{static_cast<char>(reading >> 8), static_cast<char>(reading)},
                         87'500ns + SampleTime * static_cast<std::int64_t>(n));
            }
        } else if (byte == 0x00 && ++zeros == 1) {
            l.withdrawAfter(0ns);
        } else if (byte == 0x00) {
            l.arrive("BBIO1", 1ms);
        }
    });
}

// An output whose reader reads nothing until `readsFrom`, then all at once.
struct SlowReader {
    Clock::time_point readsFrom;
    std::string taken;
};

struct Line {
    std::uint64_t number;
    std::uint64_t reading;
};

std::vector<Line> linesOf(const std::string& text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        const std::size_t first = line.find(',');
        const std::size_t second = line.find(',', first + 1);
        const std::size_t third = line.find(',', second + 1);
        lines.push_back({std::stoull(line.substr(0, first)),
                         std::stoull(line.substr(second + 1, third - second - 1))});
        at = end + 1;
    }
    return lines;
}

} // namespace

class CliStreamRunTest : public QObject {
    Q_OBJECT

private slots:
    void aSlowReader_data();
    void aSlowReader();
};

void CliStreamRunTest::aSlowReader_data() {
    QTest::addColumn<int>("ringCapacity");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<bool>("lost");
    // The text held ahead (64 KiB, some 2,900 lines) and the ring's 1,024
    // samples hold 0.68 s of the line.
    QTest::newRow("a reader that reads") << 1024 << 0 << false;
    QTest::newRow("a pause the ring absorbs") << 1024 << 600 << false;
    QTest::newRow("a pause longer than the ring holds") << 1024 << 1500 << true;
    QTest::newRow("the same pause, a ring that holds it") << 8192 << 1500 << false;
}

void CliStreamRunTest::aSlowReader() {
    QFETCH(int, ringCapacity);
    QFETCH(int, pauseMs);
    QFETCH(bool, lost);
    constexpr std::uint64_t Limit = 12'000; // 2.1 s
    DeviceRig rig;
    rig.connect();
    attachCountingDevice(rig.line, Limit + 1000);
    SlowReader reader{rig.clock.now() + std::chrono::milliseconds(pauseMs), {}};
    const auto readerReads = [&] { return rig.clock.now() >= reader.readsFrom; };

    StreamIo io{rig.bp, rig.clock,
                [&](Clock::time_point deadline, bool forOutput) {
                    if (forOutput && readerReads())
                        return Wake::Output;
                    if (forOutput && reader.readsFrom < deadline) {
                        rig.clock.advanceTo(reader.readsFrom);
                        return Wake::Output;
                    }
                    rig.clock.advanceTo(deadline);
                    return Wake::Deadline;
                },
                [] { return false; },
                [&](std::string_view bytes) {
                    OutputStep step;
                    if (readerReads()) {
                        reader.taken += bytes;
                        step.taken = bytes.size();
                    }
                    return step;
                }};
    StreamOptions options;
    options.count = Limit;
    options.header = false;
    ProbeStream stream(static_cast<std::size_t>(ringCapacity));
    const StreamResult result = quorvane::cli::streamSamples(options, stream, io);

    QCOMPARE(result.end, StreamEnd::Finished);
    const std::vector<Line> lines = linesOf(reader.taken);
    QCOMPARE(result.written, static_cast<std::uint64_t>(lines.size()));
    QCOMPARE(result.written + result.missed, Limit);
    QCOMPARE(result.missed > 0, lost);
    QCOMPARE(result.gaps, std::uint64_t{lost ? 1U : 0U});
    // The numbers are the samples' own: in order, a gap where samples were
    // lost, each reading its number's.
    std::uint64_t expected = 0;
    std::uint64_t jumps = 0;
    for (const Line& line : lines) {
        QVERIFY(line.number >= expected);
        jumps += line.number != expected ? 1 : 0;
        QCOMPARE(line.reading, line.number % 1024);
        expected = line.number + 1;
    }
    QCOMPARE(jumps, result.gaps);
    QCOMPARE(lines.back().number, Limit - 1);
    QCOMPARE(rig.line.sentBytes(), std::string("\x15\x00\x00", 3));
}

QTEST_GUILESS_MAIN(CliStreamRunTest)
#include "tst_cli_stream_run.moc"
