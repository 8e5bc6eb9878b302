#pragma once

// quorvane-cli's i2c commands, parsed: scan, get, set, read, write and the
// EEPROM's read, verify and write, with their options.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

struct I2cOptions {
    enum class Action { Scan, Get, Set, Read, Write, EepromRead, EepromVerify, EepromWrite };
    Action action = Action::Scan;
    bool all = false;                // scan 0x00 to 0x7f, not 0x08 to 0x77
    std::uint8_t address = 0x50;     // get, set, read, write; eeprom --address
    std::uint8_t reg = 0;            // get, set
    std::size_t count = 1;           // get, read
    std::vector<std::uint8_t> bytes; // set, write
    bool repeatedStart = false;      // get --repeated-start
    std::string file;                // eeprom
    std::size_t size = 0;            // eeprom --size (read); 0: the file's size
    std::uint8_t speed = 2;          // --i2c-speed: 0 5k, 1 50k, 2 100k (default), 3 400k
    bool power = false;              // --power on
    bool pullUps = false;            // --pull-ups on

    friend bool operator==(const I2cOptions&, const I2cOptions&) = default;
};

// The most a get or read takes in one go, and the most a set or write sends.
inline constexpr std::size_t MostI2cRead = 4096;
inline constexpr std::size_t MostI2cWrite = 4095;

// Options of `i2c` that take a value, and those that are flags.
[[nodiscard]] bool isI2cValueOption(std::string_view name);
[[nodiscard]] bool isI2cFlag(std::string_view name);
[[nodiscard]] bool i2cTakesOption(std::string_view option);

// `words` from "i2c" on; `settings` the options by name. The options, or why not.
struct I2cParse {
    std::optional<I2cOptions> options;
    std::string error;
};
[[nodiscard]] I2cParse parseI2c(const std::vector<std::string>& words,
                                const std::map<std::string, std::string, std::less<>>& settings);

// The usage's lines for the i2c commands and options.
[[nodiscard]] std::string_view i2cUsage();
[[nodiscard]] std::string_view i2cOptionsUsage();

} // namespace quorvane::cli
