// quorvane-cli stream: its command line, where it ends, and its CSV lines.
// Qt-free, so it runs natively and, cross-built, under wine; the run itself
// is checked end to end against the emulated device (cli_end_to_end.sh).

#include "cli/command_line.h"
#include "device/reading_csv.h"

#include <doctest.h>
#include <optional>
#include <string>
#include <vector>

using quorvane::cli::Command;
using quorvane::cli::parseCommandLine;

TEST_CASE("stream's command line and the samples it writes") {
    struct Row {
        std::vector<std::string> arguments;
        std::optional<std::uint64_t> limit;
        bool header;
    };
    const std::vector<Row> rows{
        {{"stream"}, std::nullopt, true},
        {{"stream", "--count", "1"}, 1, true},
        {{"--count=100000", "stream", "--no-header"}, 100000, false},
        // At the device's 40,000 samples in 7 s (114,286 baud): a part of a
        // sample counts as one, so that the samples cover the time asked, and
        // a whole number stays as it is.
        {{"stream", "--seconds", "7"}, 40000, true},
        {{"stream", "--seconds", "1"}, 5715, true},
        {{"stream", "--seconds", "3"}, 17143, true},
        {{"stream", "--seconds=60"}, 342858, true},
        {{"stream", "--seconds", "0.5"}, 2858, true},
        {{"stream", "--seconds", "0.001"}, 6, true},
        {{"stream", "--seconds", "0.175"}, 1000, true},
    };
    for (const Row& row : rows) {
        CAPTURE(row.arguments);
        const auto parsed = parseCommandLine(row.arguments);
        REQUIRE(parsed.commandLine.has_value());
        CHECK(parsed.commandLine->command == Command::Stream);
        CHECK(parsed.commandLine->stream.sampleLimit() == row.limit);
        CHECK(parsed.commandLine->stream.header == row.header);
    }
}

TEST_CASE("stream's bad usage is refused with a reason") {
    const std::vector<std::vector<std::string>> rows{
        {"stream", "--count", "0"},
        {"stream", "--count", "-1"},
        {"stream", "--seconds", "0"},
        {"stream", "--seconds", "1.2345"},
        {"stream", "--seconds", "1e3"},
        {"stream", "--count", "5", "--seconds", "1"},
        {"stream", "--interval", "20"},
        {"stream", "voltage"},
        {"stream", "--raw"},
        {"voltage", "--seconds", "1"},
    };
    for (const auto& arguments : rows) {
        CAPTURE(arguments);
        const auto parsed = parseCommandLine(arguments);
        CHECK_FALSE(parsed.commandLine.has_value());
        CHECK_FALSE(parsed.error.empty());
    }
}

TEST_CASE("stream's CSV: watch's reading and volts, with the sample's number and time") {
    using quorvane::device::appendStreamLine;
    CHECK(quorvane::device::streamHeader() == "sample,seconds,reading,volts\n");
    std::string out = "kept,";
    appendStreamLine(out, 0, 0.0, 0);
    appendStreamLine(out, 5761, 5761 / 5760.0, 1023);
    appendStreamLine(out, 18446744073709551615ULL, 1.0e9, 512);
    CHECK(out == "kept,0,0.000000,0,0.00\n"
                 "5761,1.000174,1023,6.59\n"
                 "18446744073709551615,1000000000.000000,512,3.30\n");
}
