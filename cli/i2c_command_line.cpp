/*
 * Turns the words and options of an `i2c` command into I2cOptions, or into a message saying what
 * is wrong. Options that do not depend on the verb are checked first, then whether the others fit
 * the verb, then the verb's own words, and the first problem found ends the parse. A success
 * carries the options and an empty message, a failure no options and the message. Nothing here
 * opens a file or reaches the device, so a file's existence and size are left to the code that
 * runs the command.
 */
#include "cli/i2c_command_line.h"

#include "chips/i2c_eeprom.h"

#include <charconv>

namespace quorvane::cli {

namespace {

// Decimal, or hexadecimal after "0x".
std::optional<std::uint64_t> number(std::string_view text, std::uint64_t max) {
    // The prefix is stripped by hand because from_chars does not accept it. "0x1F" gives 31, and
    // "010" is decimal 10, not octal. A bare "0x" is too short to count as a prefix, so it is read
    // as decimal and fails at the "x".
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be consumed, so "12k" is refused, as are a minus sign, an empty text and
    // a value too large for 64 bits. `max` itself is allowed: with 0xFF, 255 passes and 256 does
    // not.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

I2cParse failure(std::string why) {
    return {std::nullopt, std::move(why)};
}

} // namespace

bool isI2cValueOption(std::string_view name) {
    return name == "--i2c-speed" || name == "--power" || name == "--size" || name == "--address";
}

bool isI2cFlag(std::string_view name) {
    return name == "--all" || name == "--repeated-start";
}

// --pull-ups is in neither list above although it takes a value, so it has to be named here to
// count as an i2c option.
bool i2cTakesOption(std::string_view option) {
    return isI2cValueOption(option) || isI2cFlag(option) || option == "--pull-ups";
}

I2cParse parseI2c(const std::vector<std::string>& words,
                  const std::map<std::string, std::string, std::less<>>& settings) {
    I2cOptions options;
    // Gives null for an option that was not given. The pointer leads into `settings`, and the
    // map's transparent comparison lets find() take the string_view directly.
    const auto setting = [&](std::string_view name) -> const std::string* {
        const auto found = settings.find(name);
        return found == settings.end() ? nullptr : &found->second;
    };
    if (const std::string* speed = setting("--i2c-speed")) {
        // The position in this list is the stored speed, so "100k" gives 2. The EEPROM transfer
        // sizes in cli/i2c.cpp are indexed by the same number; both must keep this order.
        static constexpr std::string_view Speeds[] = {"5k", "50k", "100k", "400k"};
        std::size_t index = 0;
        while (index < std::size(Speeds) && Speeds[index] != *speed)
            ++index;
        if (index == std::size(Speeds))
            return failure("bad --i2c-speed '" + *speed + "' (5k, 50k, 100k or 400k)");
        options.speed = static_cast<std::uint8_t>(index);
    }
    // Both switches share one check through a pointer to their field. An option not given leaves
    // the field's default alone; anything but the exact words "on" and "off" is refused.
    for (const auto& [name, field] :
         {std::pair{"--power", &options.power}, std::pair{"--pull-ups", &options.pullUps}}) {
        if (const std::string* value = setting(name)) {
            if (*value != "on" && *value != "off")
                return failure("bad " + std::string(name) + " '" + *value + "' (on or off)");
            *field = *value == "on";
        }
    }
    // For flags, being in the map is what counts; the stored value is not looked at.
    options.all = setting("--all") != nullptr;
    options.repeatedStart = setting("--repeated-start") != nullptr;

    if (words.size() < 2)
        return failure("use 'i2c scan', 'i2c get', 'i2c set', 'i2c read', 'i2c write' or "
                       "'i2c eeprom read|verify|write'");
    const std::string& verb = words[1];
    // True when the option fits the verb or was not given. A misplaced option is thus an error
    // instead of being silently ignored: 'i2c get' with --all is refused. As these checks precede
    // the verb's, an unknown verb with --all gets the message about --all.
    const auto only = [&](std::string_view option, bool allowed) {
        return allowed || setting(option) == nullptr;
    };
    if (!only("--all", verb == "scan"))
        return failure("--all is an option of 'i2c scan'");
    if (!only("--repeated-start", verb == "get"))
        return failure("--repeated-start is an option of 'i2c get'");
    const bool eeprom = verb == "eeprom";
    if (!only("--size", eeprom) || !only("--address", eeprom))
        return failure("--size and --address are options of 'i2c eeprom'");

    const auto address = [&](const std::string& text) { return number(text, 0x7F); };
    // Returns an empty string on success, otherwise a message naming the first bad word. Bytes
    // before that word are already in `out`, which does no harm because the caller then drops the
    // options.
    const auto byteList = [&](std::size_t from, std::vector<std::uint8_t>& out) -> std::string {
        for (std::size_t i = from; i < words.size(); ++i) {
            const auto value = number(words[i], 0xFF);
            if (!value)
                return "bad byte '" + words[i] + "' (0 to 255, or 0x00 to 0xff)";
            out.push_back(static_cast<std::uint8_t>(*value));
        }
        return {};
    };

    if (verb == "scan") {
        if (words.size() != 2)
            return failure("'i2c scan' takes no arguments");
        options.action = I2cOptions::Action::Scan;
        return {options, {}};
    }
    if (verb == "get" || verb == "set" || verb == "read" || verb == "write") {
        const bool hasRegister = verb == "get" || verb == "set";
        // Counts "i2c" and the verb too. This is only the minimum for reading the address and
        // register: 'i2c read 0x50' has three words and passes, and its missing count is caught
        // further down.
        const std::size_t least = hasRegister ? 4 : 3;
        if (words.size() < least)
            return failure(verb == "get"    ? "use 'i2c get ADDR REG [COUNT]'"
                           : verb == "set"  ? "use 'i2c set ADDR REG BYTE...'"
                           : verb == "read" ? "use 'i2c read ADDR COUNT'"
                                            : "use 'i2c write ADDR BYTE...'");
        const auto parsedAddress = address(words[2]);
        if (!parsedAddress)
            return failure("bad address '" + words[2] + "' (a 7-bit address, 0x00 to 0x7f)");
        options.address = static_cast<std::uint8_t>(*parsedAddress);
        // Index of the first word after the address, or after the register when there is one: the
        // optional or required COUNT, or the first data byte.
        std::size_t next = 3;
        if (hasRegister) {
            const auto reg = number(words[3], 0xFF);
            if (!reg)
                return failure("bad register '" + words[3] + "' (0x00 to 0xff)");
            options.reg = static_cast<std::uint8_t>(*reg);
            next = 4;
        }
        if (verb == "get" || verb == "read") {
            options.action = verb == "get" ? I2cOptions::Action::Get : I2cOptions::Action::Read;
            // For get, next is 4, so four or five words are accepted; for read it is 3 and exactly
            // four words are.
            if (words.size() > next + 1 || (verb == "read" && words.size() != next + 1))
                return failure(verb == "get" ? "use 'i2c get ADDR REG [COUNT]'"
                                             : "use 'i2c read ADDR COUNT'");
            // Without COUNT, get keeps the default count from I2cOptions.
            if (words.size() == next + 1) {
                const auto count = number(words[next], MostI2cRead);
                // The upper limit is enforced by number(), but zero would pass it and needs its
                // own test.
                if (!count || *count == 0)
                    return failure("bad count '" + words[next] + "' (1 to 4096)");
                options.count = static_cast<std::size_t>(*count);
            }
            return {options, {}};
        }
        options.action = verb == "set" ? I2cOptions::Action::Set : I2cOptions::Action::Write;
        // Catches a command with no data: 'i2c set 0x50 0x10' has enough words for the check above
        // but nothing to write.
        if (words.size() <= next)
            return failure(verb == "set" ? "use 'i2c set ADDR REG BYTE...'"
                                         : "use 'i2c write ADDR BYTE...'");
        if (const std::string why = byteList(next, options.bytes); !why.empty())
            return failure(why);
        // Counts data bytes only; the register of 'set' is kept apart in options.reg.
        if (options.bytes.size() > MostI2cWrite)
            return failure("at most 4095 bytes in one write");
        return {options, {}};
    }
    if (eeprom) {
        if (words.size() != 4 ||
            (words[2] != "read" && words[2] != "verify" && words[2] != "write"))
            return failure("use 'i2c eeprom read FILE --size SIZE', 'i2c eeprom verify FILE' or "
                           "'i2c eeprom write FILE'");
        options.action = words[2] == "read"     ? I2cOptions::Action::EepromRead
                         : words[2] == "verify" ? I2cOptions::Action::EepromVerify
                                                : I2cOptions::Action::EepromWrite;
        options.file = words[3];
        // Only the size in bytes is kept, so "24C256", "32K" and "32768" all end up as 32768.
        // Verify and write may leave the option out, and the image file's length then decides; a
        // read has no file to measure and must be told.
        if (const std::string* size = setting("--size")) {
            const auto geometry = chips::EepromGeometry::parse(*size);
            if (!geometry)
                return failure("bad --size '" + *size +
                               "' (a 24Cxx part from 24C01 to 24C512, or its size: 128 to 65536 "
                               "bytes, 1K to 64K)");
            options.size = geometry->size;
        } else if (options.action == I2cOptions::Action::EepromRead) {
            return failure("'i2c eeprom read' needs --size (24C02, 32K, 256...)");
        }
        // The default is set first and replaced only by a valid --address, so a bad one fails and
        // does not fall back to it.
        options.address = chips::EepromBaseAddress;
        if (const std::string* base = setting("--address")) {
            const auto parsed = address(*base);
            if (!parsed)
                return failure("bad --address '" + *base + "' (a 7-bit address, 0x00 to 0x7f)");
            options.address = static_cast<std::uint8_t>(*parsed);
        }
        return {options, {}};
    }
    return failure("unknown i2c command '" + verb + "'");
}

// The literal is printed text, so its line breaks and indentation are part of the result, and the
// returned view stays valid for the whole run. The limits and defaults it names are repeated by
// hand: a change to the parser's ranges, such as the 4096 registers of one read, has to be made
// here as well.
std::string_view i2cUsage() {
    return R"(  i2c scan [--all]      print the grid i2cdetect prints of the addresses
                        that answer on the I2C bus (SDA on MOSI, SCL on
                        CLK), 0x08 to 0x77, with --all 0x00 to 0x7f. An idle
                        bus that reads low has no pull-ups: exit status 3
  i2c get ADDR REG [COUNT] [--repeated-start]
                        print COUNT (default 1, up to 4096) registers from REG
                        on of the part at ADDR, in hex; --repeated-start reads
                        after a repeated start instead of a stop and a start
  i2c set ADDR REG BYTE...
                        write the bytes to the registers from REG on
  i2c read ADDR COUNT   read COUNT bytes from a part without registers
  i2c write ADDR BYTE...
                        write the bytes to a part without registers. A part
                        that does not acknowledge its address, or a byte, is
                        exit status 5, named on standard error
  i2c eeprom read FILE --size SIZE [--address ADDR]
                        read a 24Cxx EEPROM (24C01 to 24C512; SIZE its name or
                        its bytes: 24C256, 32K, 32768) whole into FILE, which is
                        written whole or not at all; ADDR default 0x50
  i2c eeprom verify FILE [--size SIZE] [--address ADDR]
                        compare the EEPROM with FILE (as big as the part):
                        exit status 5 when they differ, the first difference
                        named
  i2c eeprom write FILE [--size SIZE] [--address ADDR]
                        write FILE into the EEPROM page by page, waiting out
                        each write cycle, then verify it
)";
}

// Kept apart from the command list so that the options can be shown in a section of their own. The
// speed names must match the list in parseI2c(), and the default named here is the one I2cOptions
// starts with.
std::string_view i2cOptionsUsage() {
    return R"(  --i2c-speed 5k|50k|100k|400k
                        i2c: the bus speed setting (default 100k; the device's
                        clock runs at about half of it)
  --power on|off        i2c: the supplies on while the command runs
  --pull-ups on|off     i2c: the device's pull-ups on while the command runs
                        (they need a voltage on Vpu)
)";
}

} // namespace quorvane::cli
