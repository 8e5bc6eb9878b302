// quorvane-cli's i2c commands on the command line: what each form sets, and
// the usage errors, without a device.

#include "cli/command_line.h"
#include "cli/i2c.h"

#include <doctest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using quorvane::cli::Command;
using quorvane::cli::I2cOptions;
using quorvane::cli::parseCommandLine;
using Action = I2cOptions::Action;

namespace {

// Starts from the defaults, so a row names only what its command line changes. A row that gives no
// address expects 0x50.
I2cOptions options(Action action, std::uint8_t address = 0x50) {
    I2cOptions o;
    o.action = action;
    o.address = address;
    return o;
}

} // namespace

TEST_CASE("i2c commands as the usage gives them") {
    struct Row {
        std::vector<std::string> arguments;
        I2cOptions want;
    };
    std::vector<Row> rows;
    rows.push_back({{"i2c", "scan"}, options(Action::Scan)});
    {
        // The speed is an index, not a rate: 400k is 3 here, and 5k is 0 further down.
        I2cOptions o = options(Action::Scan);
        o.all = true;
        o.speed = 3;
        o.power = true;
        o.pullUps = true;
        rows.push_back(
            {{"i2c", "scan", "--all", "--i2c-speed", "400k", "--power=on", "--pull-ups", "on"}, o});
    }
    {
        I2cOptions o = options(Action::Get, 0x20);
        o.reg = 0x10;
        rows.push_back({{"i2c", "get", "0x20", "16"}, o});
        // The row above holds its own copy of o, so these changes reach only the next row. That
        // row keeps address 0x20 and register 0x10, now typed as 32 and 0x10, which shows that
        // decimal and hex are read alike.
        o.count = 256;
        o.repeatedStart = true;
        o.speed = 0;
        rows.push_back(
            {{"i2c", "get", "32", "0x10", "256", "--repeated-start", "--i2c-speed=5k"}, o});
    }
    {
        I2cOptions o = options(Action::Set, 0x20);
        // The first number after the address is the register and the rest are data: 0xfc goes to
        // reg, then 1, 0xff and 10 to bytes.
        o.reg = 0xFC;
        o.bytes = {0x01, 0xFF, 10};
        rows.push_back({{"i2c", "set", "0x20", "0xfc", "1", "0xff", "10"}, o});
        // The highest address taken, 0x7F. The read below has the lowest, 0, together with the
        // largest count, 4096; the usage errors refuse 0x80 and 4097.
        I2cOptions w = options(Action::Write, 0x7F);
        w.bytes = {0x00};
        rows.push_back({{"i2c", "write", "0x7f", "0"}, w});
        I2cOptions r = options(Action::Read, 0x00);
        r.count = 4096;
        rows.push_back({{"i2c", "read", "0", "4096"}, r});
    }
    {
        I2cOptions o = options(Action::EepromRead);
        o.file = "dump.bin";
        // A part's number counts kilobits, so 24C256 is 256 * 1024 / 8 = 32768 bytes. A plain 512
        // is bytes already, and 64K is 64 * 1024 = 65536 bytes.
        o.size = 32768;
        rows.push_back({{"i2c", "eeprom", "read", "dump.bin", "--size", "24C256"}, o});
        // The file name carries over from the row above; only the address and size differ.
        o.address = 0x54;
        o.size = 512;
        rows.push_back(
            {{"i2c", "eeprom", "read", "dump.bin", "--size=512", "--address", "0x54"}, o});
        // Verify is accepted without --size, unlike read, and its size then stays at the default.
        I2cOptions v = options(Action::EepromVerify);
        v.file = "dump.bin";
        rows.push_back({{"i2c", "eeprom", "verify", "dump.bin"}, v});
        I2cOptions w = options(Action::EepromWrite);
        w.file = "dump.bin";
        w.size = 65536;
        rows.push_back({{"i2c", "eeprom", "write", "dump.bin", "--size", "64K"}, w});
    }
    for (const Row& row : rows) {
        CAPTURE(row.arguments);
        const auto parsed = parseCommandLine(row.arguments);
        REQUIRE(parsed.commandLine);
        CHECK(parsed.commandLine->command == Command::I2c);
        // Compares the options as one value with I2cOptions' own equality, so a row needs no check
        // for each field.
        CHECK(parsed.commandLine->i2c == row.want);
    }
}

TEST_CASE("i2c usage errors say what is wrong") {
    // Several rows sit just past a limit: address 0x80 after 0x7f, register 0x100 after 0xff, byte
    // 256 after 255, and counts 0 and 4097 around 1 to 4096. The others give a wrong number of
    // arguments, an unknown word, or an option that belongs to another command.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows{
        {{"i2c"},
         "use 'i2c scan', 'i2c get', 'i2c set', 'i2c read', 'i2c write' or 'i2c eeprom "
         "read|verify|write'"},
        {{"i2c", "probe"}, "unknown i2c command 'probe'"},
        {{"i2c", "scan", "0x50"}, "'i2c scan' takes no arguments"},
        {{"i2c", "get", "0x80", "0"}, "bad address '0x80' (a 7-bit address, 0x00 to 0x7f)"},
        {{"i2c", "get", "0x50"}, "use 'i2c get ADDR REG [COUNT]'"},
        {{"i2c", "get", "0x50", "0x100"}, "bad register '0x100' (0x00 to 0xff)"},
        {{"i2c", "get", "0x50", "0", "0"}, "bad count '0' (1 to 4096)"},
        {{"i2c", "read", "0x50", "4097"}, "bad count '4097' (1 to 4096)"},
        {{"i2c", "read", "0x50"}, "use 'i2c read ADDR COUNT'"},
        {{"i2c", "set", "0x50", "0"}, "use 'i2c set ADDR REG BYTE...'"},
        {{"i2c", "write", "0x50", "256"}, "bad byte '256' (0 to 255, or 0x00 to 0xff)"},
        {{"i2c", "scan", "--i2c-speed", "1M"}, "bad --i2c-speed '1M' (5k, 50k, 100k or 400k)"},
        {{"i2c", "scan", "--power", "yes"}, "bad --power 'yes' (on or off)"},
        {{"i2c", "get", "0x50", "0", "--all"}, "--all is an option of 'i2c scan'"},
        {{"i2c", "scan", "--repeated-start"}, "--repeated-start is an option of 'i2c get'"},
        {{"i2c", "scan", "--size", "2K"}, "--size and --address are options of 'i2c eeprom'"},
        {{"i2c", "eeprom", "read", "x.bin"}, "'i2c eeprom read' needs --size (24C02, 32K, 256...)"},
        {{"i2c", "eeprom", "dump", "x.bin"},
         "use 'i2c eeprom read FILE --size SIZE', 'i2c eeprom verify FILE' or 'i2c eeprom write "
         "FILE'"},
        {{"i2c", "eeprom", "read", "x.bin", "--size", "3000"},
         "bad --size '3000' (a 24Cxx part from 24C01 to 24C512, or its size: 128 to 65536 bytes, "
         "1K to 64K)"},
        {{"i2c", "eeprom", "write", "x.bin", "--address", "0x99"},
         "bad --address '0x99' (a 7-bit address, 0x00 to 0x7f)"},
        {{"voltage", "--all"}, "'--all' is not an option of 'voltage'"},
    };
    for (const auto& [arguments, error] : rows) {
        CAPTURE(arguments);
        const auto parsed = parseCommandLine(arguments);
        CHECK_FALSE(parsed.commandLine);
        // The whole text has to match, so rewording a message means changing its row here too.
        CHECK(parsed.error == error);
    }
}

TEST_CASE("a file is written whole, replacing the old one, or not at all") {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "quorvane-cli-whole-file";
    // Clears what an earlier run may have left: a failed REQUIRE below ends the test before the
    // removal at its end.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The target exists with other content before the write, so that replacing a file is tested
    // and not just creating one.
    const fs::path target = folder / "dump.bin";
    { std::ofstream(target) << "old"; }
    std::string why;
    // Bytes that text handling would spoil: 0x00 ends a C string, and a file in text mode on
    // Windows turns 0x0A into 0x0D 0x0A.
    const std::vector<std::uint8_t> bytes{0x00, 0xFF, 0x0A, 0x0D};
    REQUIRE(quorvane::cli::writeFileWhole(target.string(), bytes, why));
    std::string written;
    {
        std::ifstream in(target, std::ios::binary); // closed before the folder goes
        written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The length 4 is needed: without it the string would end at the leading zero byte and be
    // empty.
    CHECK(written == std::string("\x00\xFF\x0A\x0D", 4));
    // After a successful write no "dump.bin.part" may remain beside the target.
    CHECK_FALSE(fs::exists(folder / "dump.bin.part"));
    // The folder "no" was never created, so this write has to fail, and the reason must name the
    // full path.
    CHECK_FALSE(quorvane::cli::writeFileWhole((folder / "no" / "such.bin").string(), bytes, why));
    CHECK(why == "cannot write " + (folder / "no" / "such.bin").string());
    fs::remove_all(folder);
}
