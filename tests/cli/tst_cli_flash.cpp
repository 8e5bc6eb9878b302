// quorvane-cli flash's command line: each command with its options, and the
// lines that are no flash command.

#include "cli/command_line.h"
#include "cli/flash.h"

#include <doctest.h>
#include <string>
#include <vector>

using namespace quorvane::cli;

namespace {

// Passes the words on as they stand, with no program name in front: the first word is already the
// command.
ParseResult parse(std::vector<std::string> words) {
    return parseCommandLine(words);
}

} // namespace

TEST_CASE("flash commands and their options") {
    using Action = FlashOptions::Action;
    // An empty start or length means the option was not given, which differs from a given 0. A row
    // without --spi-speed expects 6, and one without --power expects false.
    struct Row {
        std::vector<std::string> words;
        Action action;
        std::string file;
        std::optional<std::uint64_t> start;
        std::optional<std::uint64_t> length;
        std::uint8_t speed;
        bool power;
        bool unprotect;
    };
    // Suffixes count in 1024s: 64K is 64 * 1024 = 65536 and 1M is 1 << 20. Values are taken both
    // as "--length=64K" and as "--length 8K", and speeds become indexes: 30k gives 0, 8M gives 7.
    const Row rows[] = {
        {{"flash", "id"}, Action::Id, "", {}, {}, 6, false, false},
        {{"flash", "read", "-", "--start", "0x10000", "--length=64K"},
         Action::Read,
         "-",
         0x10000,
         65536,
         6,
         false,
         false},
        {{"flash", "verify", "a.bin", "--spi-speed", "8M", "--power", "on"},
         Action::Verify,
         "a.bin",
         {},
         {},
         7,
         true,
         false},
        {{"flash", "write", "fw.bin", "--start", "1M", "--unprotect", "--spi-speed=30k"},
         Action::Write,
         "fw.bin",
         1 << 20,
         {},
         0,
         false,
         true},
        {{"flash", "erase", "--start", "4096", "--length", "8K"},
         Action::Erase,
         "",
         4096,
         8192,
         6,
         false,
         false},
    };
    for (const Row& row : rows) {
        CAPTURE(row.words.size());
        const ParseResult parsed = parse(row.words);
        // Ends the test case here if parsing failed, since the next line reaches into the
        // optional.
        REQUIRE(parsed.commandLine);
        const FlashOptions& flash = parsed.commandLine->flash;
        CHECK(parsed.commandLine->command == Command::Flash);
        CHECK(flash.action == row.action);
        CHECK(flash.file == row.file);
        // Two optionals are equal only if both are empty or both hold the same value, so a missing
        // --start that came out as 0 would fail.
        CHECK(flash.start == row.start);
        CHECK(flash.length == row.length);
        CHECK(flash.spiSpeed == row.speed);
        CHECK(flash.power == row.power);
        CHECK(flash.unprotect == row.unprotect);
    }
}

TEST_CASE("lines that are no flash command") {
    // Some rows differ from a good line only by the action: "-" is a file for read but not for
    // write, and --length goes with read and erase but not with write. The last row gives a flash
    // option to another command.
    const std::vector<std::vector<std::string>> bad = {
        {"flash"},
        {"flash", "frob"},
        {"flash", "read"},
        {"flash", "id", "x.bin"},
        {"flash", "write", "-"},
        {"flash", "id", "--start", "0"},
        {"flash", "write", "f.bin", "--length", "4K"},
        {"flash", "read", "f.bin", "--unprotect"},
        {"flash", "read", "f.bin", "--spi-speed", "3M"},
        {"flash", "read", "f.bin", "--power", "maybe"},
        {"flash", "read", "f.bin", "--length", "0"},
        {"flash", "read", "f.bin", "--start", "12Q"},
        {"voltage", "--unprotect"},
    };
    for (const auto& words : bad) {
        CAPTURE(words.back());
        const ParseResult parsed = parse(words);
        CHECK(!parsed.commandLine);
        // Only the presence of a reason is checked here, not its wording.
        CHECK(!parsed.error.empty());
    }
}

TEST_CASE("flash sizes") {
    CHECK(parseFlashSize("0x1000") == 4096U);
    CHECK(parseFlashSize("16M") == 16U << 20);
    CHECK(parseFlashSize("4k") == 4096U);
    // The 0x prefix and a suffix each work alone, as above, but not together.
    CHECK(parseFlashSize("0x10K") == std::nullopt);
    CHECK(parseFlashSize("") == std::nullopt);
    CHECK(parseFlashSize("-1") == std::nullopt);
}
