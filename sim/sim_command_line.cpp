/*
 * Turns the simulator's command-line arguments into the options for a PtyDevice, or into one error
 * message, and supplies the help text. A Parser walks the arguments once: it splits
 * "--name=value", hands the name to apply(), and apply() passes names it does not know to the
 * bitbang, SPI flash and I2C groups in turn. Those methods fetch their values through value(),
 * which may consume the next argument, so the position, the inline value and the error text are
 * members they share. Settings are written straight into one SimCommandLine, which the caller
 * receives only if no option failed. Parsing ends at the first error, or at a request for help or
 * the version.
 */
#include "sim/sim_command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>

namespace quorvane::sim {

namespace {

// The FT232's latency timer takes 1 to 255 ms.
constexpr std::uint64_t MaxLatencyTimerMs = 255;

// A whole unsigned number, decimal or with "0x" hexadecimal; nothing else.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    // The prefix counts only when something follows it. "0x1F" becomes "1F" in base 16 and gives
    // 31, while a bare "0x" stays decimal, where from_chars reads the 0 and stops at the x, so it
    // is refused.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    // Stopping short of the end means trailing characters, as in "12ms". A minus sign is an error
    // because the type is unsigned, and a number beyond 64 bits is reported as out of range, so
    // neither can wrap round to a valid-looking value.
    if (text.empty() || error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

// Pairs of hex digits, optionally separated by spaces, commas or colons.
std::optional<std::string> parseHexBytes(std::string_view text) {
    // Separators are dropped before the digits are paired, so they may stand anywhere: "0D,0A",
    // "0D0A" and "0 D0 A" all give the bytes 0x0D 0x0A.
    std::string digits;
    for (const char c : text) {
        if (c != ' ' && c != ',' && c != ':')
            digits.push_back(c);
    }
    // Without this test an odd digit count would let the loop below read one character past the
    // last digit. Text with no digits at all is refused too, so a result holds at least one byte.
    if (digits.empty() || digits.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        const char* first = digits.data() + i;
        const auto [stop, error] = std::from_chars(first, first + 2, value, 16);
        // from_chars accepts a single good digit and stops, so "1G" would pass as 0x01 if only the
        // error code were checked. The stop position proves that both characters were hex digits.
        if (error != std::errc{} || stop != first + 2)
            return std::nullopt;
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// Works through one argument list. Two rules hold its methods together: whoever reports a failure
// has set error_ first, and an option calls value() at most once, because every call without an
// inline value moves on by one argument.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& arguments)
        : arguments_(arguments) {}

    // Applies the options from left to right, then checks the combinations that a single option
    // cannot judge. The loop counter is a member because value() advances it past an argument used
    // as a value, which the loop must not see as an option.
    SimCommandLineResult run() {
        SimCommandLine line;
        for (index_ = 0; index_ < arguments_.size(); ++index_) {
            std::string name = arguments_[index_];
            inlineValue_.reset();
            // Only the first "=" splits, so "--i2c=0x50=24C02" yields the name "--i2c" and the
            // value "0x50=24C02". Arguments with a single dash are left whole. The value is copied
            // out before resize() cuts it off the name.
            if (const auto equals = name.find('='); name.starts_with("--") && equals != name.npos) {
                inlineValue_ = name.substr(equals + 1);
                name.resize(equals);
            }
            if (!apply(name, line))
                return {std::nullopt, error_};
            // Catches a value given to a plain switch, such as "--silent=1". It has to follow
            // apply(), since only there does value() record that the inline value was used.
            if (inlineValue_ && !valueTaken_)
                return {std::nullopt, "option " + name + " takes no value"};
            // Help and version end the parsing, so later arguments are not looked at, not even for
            // errors. An error in an earlier argument has already returned by now.
            if (line.action != SimCommandLine::Action::Run)
                break;
        }
        const DeviceFaults& faults = line.device.faults;
        // Checked after the loop so that the order of the two options does not matter.
        // "--answer-first 0" counts as given as well, because the test is whether the optional
        // holds a number and not whether that number is above zero.
        if (faults.silent && faults.answerFirst)
            return {std::nullopt, "--silent and --answer-first exclude each other"};
        return {line, {}};
    }

private:
    // Returns false so that callers can write "return fail(...)". In the group methods, which
    // return optional<bool>, that becomes an optional holding false, which is not the same as
    // nullopt.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // The option's value: after "=" or the next argument.
    std::optional<std::string> value(const std::string& name) {
        // Set even when no value turns up, since it says that the option wants one. An inline
        // value takes precedence and leaves the next argument alone. An empty one, as in "--log=",
        // still counts as a value, so options that cannot use it must refuse it themselves.
        valueTaken_ = true;
        if (inlineValue_)
            return inlineValue_;
        if (index_ + 1 >= arguments_.size()) {
            error_ = "option " + name + " needs a value";
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like: in "--link --log" the text "--log"
        // becomes the link's path. Moving index_ here is what keeps run() from reading the value
        // as an option.
        return arguments_[++index_];
    }

    // The option's value as a number from `min` to `max`.
    std::optional<std::uint64_t> numberIn(const std::string& name, const std::string& text,
                                          std::uint64_t max, std::uint64_t min = 0) {
        // Separate from number() for options that have already fetched their text to compare it
        // with a word such as "vary". Calling number() there would fetch a second argument. Both
        // bounds are inclusive, and the message gives them in decimal even when the input was
        // hexadecimal.
        const auto parsed = parseNumber(text);
        if (!parsed || *parsed < min || *parsed > max) {
            error_ = "bad value for " + name + ": '" + text + "' (a number from " +
                     std::to_string(min) + " to " + std::to_string(max) + ")";
            return std::nullopt;
        }
        return parsed;
    }

    // Fetches the value and checks its range in one step. The maximum comes before the minimum,
    // because most options start at 0: number(name, 4096, 1) means 1 to 4096, and swapping the two
    // would refuse every input.
    std::optional<std::uint64_t> number(const std::string& name, std::uint64_t max,
                                        std::uint64_t min = 0) {
        const auto text = value(name);
        if (!text)
            return std::nullopt;
        return numberIn(name, *text, max, min);
    }

    // Returns true once the option has been applied, or false with error_ set. Names are compared
    // whole, so abbreviations are not recognised. The flag is cleared first so that a value taken
    // by the previous option cannot hide an unwanted inline value on this one.
    bool apply(const std::string& name, SimCommandLine& line) {
        valueTaken_ = false;
        PtyDeviceOptions& device = line.device;
        if (name == "--help" || name == "-h") {
            line.action = SimCommandLine::Action::Help;
        } else if (name == "--version") {
            line.action = SimCommandLine::Action::Version;
        } else if (name == "--start") {
            // When this yields nothing, value() has already written the message, so returning
            // false is enough. The same holds for number() and numberIn() in the branches below.
            const auto text = value(name);
            if (!text)
                return false;
            if (*text == "terminal")
                device.start = StartState::TextTerminal;
            else if (*text == "bitbang")
                device.start = StartState::Bitbang;
            else if (*text == "logic-analyzer")
                device.start = StartState::LogicAnalyzer;
            else if (*text == "uart-bridge")
                device.start = StartState::UartBridge;
            else if (*text == "overrun")
                device.start = StartState::Overrun;
            else
                return fail("bad value for --start: '" + *text +
                            "' (terminal, bitbang, logic-analyzer, uart-bridge or overrun)");
        } else if (name == "--waiting-data") {
            // The minimum is 1 because a waitingData of 0 stands for not starting in SPI mode at
            // all, so it could not express a transfer that waits for nothing.
            const auto parsed = number(name, 4096, 1);
            if (!parsed)
                return false;
            device.waitingData = static_cast<std::size_t>(*parsed);
        } else if (name == "--terminal-mode") {
            const auto text = value(name);
            if (!text)
                return false;
            // The name becomes part of the terminal's prompt. An empty one is refused, and so is
            // one containing ">" or a line end.
            if (text->empty() || text->find_first_of(">\r\n") != std::string::npos)
                return fail("bad value for --terminal-mode: '" + *text + "'");
            device.terminalMode = *text;
        } else if (name == "--adc") {
            const auto text = value(name);
            if (!text)
                return false;
            // Assigned both ways, so the last --adc wins: after "--adc vary --adc 512" the probe
            // is fixed at 512. Any text other than exactly "vary" must be a number, and the limit
            // of 1023 makes the narrowing below lossless.
            device.probeVaries = *text == "vary";
            if (!device.probeVaries) {
                const auto parsed = numberIn(name, *text, 1023);
                if (!parsed)
                    return false;
                device.probeValue = static_cast<std::uint16_t>(*parsed);
            }
        } else if (name == "--pins") {
            const auto text = value(name);
            if (!text)
                return false;
            // Follows the same pattern as --adc: a later number switches the counter off again,
            // and the upper limit is the mask of all pins, so no level outside them can be set.
            device.inputsVary = *text == "vary";
            if (!device.inputsVary) {
                const auto parsed = numberIn(name, *text, pin::All);
                if (!parsed)
                    return false;
                device.inputLevels = static_cast<std::uint8_t>(*parsed);
            }
        } else if (name == "--stream") {
            const auto text = value(name);
            if (!text)
                return false;
            const auto signal = parseStreamSignal(*text);
            if (!signal)
                return fail("bad value for --stream: '" + *text +
                            "' (adc, count, sine:HZ or square:HZ, HZ from 0.01 to 2857)");
            device.streamSignal = *signal;
        } else if (name == "--stream-stall") {
            // Zero is accepted and differs from leaving the option out: the optional then holds 0,
            // and the stream stalls before its first sample. The other options that count bytes or
            // samples treat 0 in the same way.
            const auto parsed = number(name, std::numeric_limits<std::uint32_t>::max());
            if (!parsed)
                return false;
            device.faults.streamStallAfter = *parsed;
        } else if (name == "--stream-hangup") {
            const auto parsed = number(name, std::numeric_limits<std::uint32_t>::max());
            if (!parsed)
                return false;
            device.faults.streamHangUpAfter = *parsed;
        } else if (name == "--silent") {
            device.faults.silent = true;
        } else if (name == "--answer-first") {
            // The 32-bit limit keeps the conversion to size_t lossless even where size_t has only
            // 32 bits.
            const auto parsed = number(name, std::numeric_limits<std::uint32_t>::max());
            if (!parsed)
                return false;
            device.faults.answerFirst = static_cast<std::size_t>(*parsed);
        } else if (name == "--garble-after") {
            const auto parsed = number(name, std::numeric_limits<std::uint32_t>::max());
            if (!parsed)
                return false;
            device.faults.garbleAfter = static_cast<std::size_t>(*parsed);
        } else if (name == "--byte-gap") {
            const auto parsed = number(name, 60'000);
            if (!parsed)
                return false;
            // The limit of 60,000 fits a long on every platform, since the language guarantees it
            // at least 32 bits.
            device.faults.byteGap = std::chrono::milliseconds{static_cast<long>(*parsed)};
        } else if (name == "--stray") {
            const auto text = value(name);
            if (!text)
                return false;
            // The prefix selects raw bytes: "hex:0D0A" sends two bytes, a carriage return and a
            // line feed. Text that is itself to begin with "hex:" therefore has to be written as
            // hex digits.
            if (text->starts_with("hex:")) {
                const auto bytes = parseHexBytes(std::string_view{*text}.substr(4));
                if (!bytes)
                    return fail("bad value for --stray: '" + *text +
                                "' (hex: needs pairs of hex digits)");
                device.faults.stray = *bytes;
            } else if (text->empty()) {
                // An empty stray string is also the default, meaning that nothing is sent ahead of
                // replies. Accepting it would make the option silently do nothing.
                return fail("bad value for --stray: empty");
            } else {
                device.faults.stray = *text;
            }
        } else if (name == "--flood") {
            device.faults.flood = true;
        } else if (name == "--hangup-after") {
            // Zero is a useful value here: the device hangs up as soon as it starts.
            const auto parsed = number(name, std::numeric_limits<std::uint32_t>::max());
            if (!parsed)
                return false;
            device.faults.hangUpAfter = static_cast<std::size_t>(*parsed);
        } else if (name == "--paced") {
            device.line.paceBytes = true;
        } else if (name == "--latency-timer") {
            const auto parsed = number(name, MaxLatencyTimerMs, 1);
            if (!parsed)
                return false;
            device.line.latencyTimer = std::chrono::milliseconds{static_cast<long>(*parsed)};
        } else if (name == "--log") {
            const auto text = value(name);
            if (!text)
                return false;
            // An empty logPath means no log in PtyDeviceOptions, so "--log=" would otherwise pass
            // and write nothing. The state file below is treated alike for the same reason.
            if (text->empty())
                return fail("bad value for --log: empty");
            device.logPath = *text;
        } else if (name == "--state") {
            const auto text = value(name);
            if (!text)
                return false;
            if (text->empty())
                return fail("bad value for --state: empty");
            device.statePath = *text;
        } else if (name == "--link") {
            const auto text = value(name);
            if (!text)
                return false;
            if (text->empty())
                return fail("bad value for --link: empty");
            line.linkPath = *text;
        } else if (const auto known = applyBitbang(name, device.bitbang); known) {
            // A group's answer has three states. Nullopt means the name is not one of its own and
            // the next group is asked; a held true or false means the option was recognised and is
            // settled. "--firmware 9" thus ends with the firmware message and never falls through
            // to "unknown option".
            return *known;
        } else if (const auto flash = applySpiFlash(name, device); flash) {
            return *flash;
        } else if (const auto i2c = applyI2c(name, device); i2c) {
            return *i2c;
        } else {
            return fail("unknown option '" + name + "'");
        }
        return true;
    }

    // Bitbang mode's world: the firmware, the circuit on the pins, the board
    // test's findings and the frequency on AUX. Nullopt for another option.
    std::optional<bool> applyBitbang(const std::string& name, BitbangWorld& world) {
        if (name == "--firmware") {
            const auto text = value(name);
            if (!text)
                return false;
            if (*text == "5.10")
                world.firmware = Firmware::V5_10;
            else if (*text == "6.1")
                world.firmware = Firmware::V6_1;
            else if (*text == "7.1")
                world.firmware = Firmware::V7_1;
            else
                return fail("bad value for --firmware: '" + *text + "' (5.10, 6.1 or 7.1)");
        } else if (name == "--circuit") {
            const auto text = value(name);
            if (!text)
                return false;
            return circuit(*text, world);
        } else if (name == "--selftest-failures" || name == "--long-selftest-failures") {
            // One branch serves both options: the conditional expression below picks the field
            // itself, not a copy, and the assignment goes to it. The limit of 255 is what a
            // uint8_t can hold.
            const auto parsed = number(name, 255);
            if (!parsed)
                return false;
            (name == "--selftest-failures" ? world.shortTestFailures : world.longTestFailures) =
                static_cast<std::uint8_t>(*parsed);
        } else if (name == "--selftest-ms") {
            // There is a single testTime, so the given duration applies to the short and the long
            // self-test alike.
            const auto parsed = number(name, 60'000, 1);
            if (!parsed)
                return false;
            world.testTime = std::chrono::milliseconds{static_cast<std::int64_t>(*parsed)};
        } else if (name == "--frequency") {
            const auto parsed = number(name, std::numeric_limits<std::uint32_t>::max());
            if (!parsed)
                return false;
            world.frequency = static_cast<std::uint32_t>(*parsed);
        } else if (name == "--entry-zeros") {
            const auto parsed = number(name, 20, 2);
            if (!parsed)
                return false;
            world.entryZeros = static_cast<int>(*parsed);
        } else if (name == "--reset-stays") {
            world.resetStaysInBitbang = true;
        } else {
            // No value has been fetched on this path, so index_ is unchanged and the next group
            // can still take the argument that follows. A new branch must compare the name before
            // it calls value().
            return std::nullopt;
        }
        return true;
    }

    // The flash chip on the SPI pins. Nullopt for another option.
    std::optional<bool> applySpiFlash(const std::string& name, PtyDeviceOptions& device) {
        // Creates the chip's options at the first use and returns the same ones afterwards, so the
        // flash options may come in any order: "--spi-flash-locked --spi-flash W25Q16" keeps the
        // lock. Any one of them, given alone, is enough to put a chip with default settings on the
        // pins.
        const auto chip = [&device]() -> SpiFlashOptions& {
            if (!device.spiFlash)
                device.spiFlash = SpiFlashOptions{};
            return *device.spiFlash;
        };
        if (name == "--spi-flash") {
            const auto text = value(name);
            if (!text)
                return false;
            // Only the first colon separates, so an image path may contain more of them:
            // "W25Q16:a:b.bin" gives the path "a:b.bin". With no colon, find() returns npos and
            // substr() takes the whole text as the model.
            const std::size_t colon = text->find(':');
            const std::string model = text->substr(0, colon);
            if (findSpiFlashModel(model) == nullptr)
                return fail("bad value for --spi-flash: '" + *text + "' (MODEL[:IMAGE], MODEL " +
                            spiFlashModelNames() + ")");
            chip().model = model;
            if (colon != std::string::npos) {
                // A colon promises an image, so "W25Q16:" is an error and not the same as
                // "W25Q16". Only the path is stored here; the file is not opened while parsing,
                // unlike the images of I2C parts.
                if (colon + 1 >= text->size())
                    return fail("bad value for --spi-flash: '" + *text + "': empty image name");
                chip().imagePath = text->substr(colon + 1);
            }
        } else if (name == "--spi-flash-write-back") {
            chip().writeBack = true;
        } else if (name == "--spi-flash-protect") {
            const auto parsed = number(name, 7);
            if (!parsed)
                return false;
            // The block-protect bits BP0 to BP2 sit at bits 2 to 4 of the status register, above
            // the busy and write-enable bits, hence the shift: 7 becomes 0x1C and 5 becomes 0x14.
            chip().status = static_cast<std::uint8_t>(*parsed << 2);
        } else if (name == "--spi-flash-locked") {
            chip().statusLocked = true;
        } else if (name == "--spi-flash-busy-scale") {
            const auto text = value(name);
            if (!text)
                return false;
            double scale = 0;
            const auto* end = text->data() + text->size();
            // from_chars ignores the locale, so the decimal separator is a point wherever the
            // program runs. It also takes exponents, so "1e1" is 10. The end check refuses
            // trailing text such as "0.5x".
            const auto [stop, error] = std::from_chars(text->data(), end, scale);
            if (text->empty() || error != std::errc{} || stop != end || scale < 0 || scale > 100)
                return fail("bad value for --spi-flash-busy-scale: '" + *text +
                            "' (a factor from 0 to 100)");
            chip().busyScale = scale;
        } else {
            return std::nullopt;
        }
        return true;
    }

    // The I2C bus's parts and pull-ups. Nullopt for another option.
    std::optional<bool> applyI2c(const std::string& name, PtyDeviceOptions& device) {
        // Does not call value(), so run() rejects "--i2c-no-pull-ups=1" by itself.
        if (name == "--i2c-no-pull-ups") {
            device.i2cPulledUp = false;
            return true;
        }
        if (name != "--i2c")
            return std::nullopt;
        const auto text = value(name);
        if (!text)
            return false;
        return i2cPart(*text, device);
    }

    // "0x50=24C02" or "0x50=24C256:image.bin".
    bool i2cPart(const std::string& text, PtyDeviceOptions& device) {
        // Puts the whole value and the particular reason into one message, and returns false so
        // that each check below can end with it.
        const auto bad = [&](const std::string& why) {
            return fail("bad value for --i2c: '" + text + "' (" + why + ")");
        };
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            return bad("ADDR=KIND[:IMAGE]");
        const auto address = parseNumber(std::string_view{text}.substr(0, equals));
        // I2C addresses here have seven bits, without the read/write bit, so 0x7F is the highest.
        // A missing address, as in "=24C02", already fails in parseNumber().
        if (!address || *address > 0x7F)
            return bad("an address 0x00 to 0x7f");
        I2cPartSpec wanted;
        wanted.address = static_cast<unsigned>(*address);
        const std::string rest = text.substr(equals + 1);
        const std::size_t colon = rest.find(':');
        wanted.kind = rest.substr(0, colon);
        if (colon != std::string::npos) {
            // The image is read into memory now, so an unreadable file is reported as a bad option
            // before any device exists. The stream-buffer iterator hands over raw bytes; a
            // formatted read would skip those that look like white space.
            std::ifstream image(rest.substr(colon + 1), std::ios::binary);
            if (!image)
                return bad("cannot read the image '" + rest.substr(colon + 1) + "'");
            for (std::istreambuf_iterator<char> it(image), end; it != end; ++it)
                wanted.image.push_back(static_cast<std::uint8_t>(*it));
        }
        // Tried on a bus of its own and on the bus so far, for the error's sake.
        I2cBus trial;
        std::string why;
        // The earlier parts each passed this same trial in the same order, so their results are
        // ignored. Attaching them first lets the new part be judged against them. Without the
        // trial, a part that cannot be attached would only surface as an exception from the
        // PtyDevice constructor.
        for (const I2cPartSpec& other : device.i2cParts)
            static_cast<void>(trial.attach(other, why));
        if (!trial.attach(wanted, why))
            return bad(why);
        // Added only after the trial succeeded, which keeps the rule the loop above relies on:
        // every part in the list can be attached after those before it.
        device.i2cParts.push_back(std::move(wanted));
        return true;
    }

    // "CS=1,MOSI=0": the pins the circuit drives and their levels.
    bool circuit(const std::string& text, BitbangWorld& world) {
        static constexpr std::pair<std::string_view, std::uint8_t> Pins[] = {{"AUX", pin::Aux},
                                                                             {"MOSI", pin::Mosi},
                                                                             {"CLK", pin::Clk},
                                                                             {"MISO", pin::Miso},
                                                                             {"CS", pin::Cs}};
        // Both masks start afresh, so a second --circuit replaces the first and does not add to
        // it.
        world.circuitDriven = 0;
        world.circuitLevels = 0;
        std::string_view rest = text;
        // Runs once per item. For "CS=1,MOSI=0" the first pass takes "CS=1" and leaves "MOSI=0";
        // the second finds no comma, takes the remainder and clears the flag. Looping on the flag
        // and not on the length of the rest gives an empty text or a trailing comma one empty
        // item, which is then refused.
        for (bool more = true; more;) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            more = comma != std::string_view::npos;
            rest = more ? rest.substr(comma + 1) : std::string_view{};
            const std::size_t equals = item.find('=');
            const std::string_view level =
                equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
            const auto known = std::ranges::find(Pins, item.substr(0, equals),
                                                 &std::pair<std::string_view, std::uint8_t>::first);
            // An item without "=" has an empty level and fails here, as do unknown names. The
            // comparison is case-sensitive, so "cs=1" is refused.
            if (known == std::end(Pins) || (level != "0" && level != "1"))
                return fail("bad value for --circuit: '" + text +
                            "' (PIN=0|1,... with PIN "
                            "AUX, MOSI, CLK, MISO or CS)");
            // Two masks are needed to tell a pin driven low from one left alone. With the help
            // text's bit order, "CS=1,MOSI=0" gives circuitDriven 0x09 and circuitLevels 0x01.
            world.circuitDriven |= known->second;
            if (level == "1")
                world.circuitLevels |= known->second;
        }
        return true;
    }

    // A reference, not a copy, so the caller's list must outlive the parser.
    const std::vector<std::string>& arguments_;
    // The argument being handled; value() moves it forward when it uses the next one.
    std::size_t index_ = 0;
    // What followed "=" in the current argument, reset by run() for each one. Nullopt means there
    // was no "=", while an empty string means that nothing came after it.
    std::optional<std::string> inlineValue_;
    // Whether the current option asked for a value; cleared by apply(), set by value() and read by
    // run().
    bool valueTaken_ = false;
    std::string error_;
};

} // namespace

SimCommandLineResult parseSimCommandLine(const std::vector<std::string>& arguments) {
    // Each call gets a parser of its own, so nothing carries over between calls, and the temporary
    // lives only as long as the arguments it refers to.
    return Parser{arguments}.run();
}

// The ranges and defaults in this text are typed by hand and not taken from the parser's checks.
// Changing a limit such as the 4096 of --waiting-data means changing it in both places.
std::string simUsage() {
    // In a raw string, line breaks, quotes and backslashes stand for themselves, so the text
    // prints as laid out here. A closing parenthesis directly followed by a double quote would end
    // it early, so that pair must not occur in the text.
    return R"(Usage: quorvane-sim [OPTION]...
An emulated Bus Pirate (v3.5, firmware 5.10) on a pseudo-terminal. Prints the
path of the port to open on the first line of its output, then serves the
device until SIGINT or SIGTERM (Ctrl+C).

Device (the text terminal's b command sets the line's speed; from then on
every byte is garbled both ways while the port is set to another speed):
  --start STATE             terminal: at the text terminal, as after power-up
                            (default); bitbang: already in binary bitbang
                            mode; as another program can leave it:
                            logic-analyzer, uart-bridge (UART mode's bridge:
                            deaf to all), overrun (a receive buffer overrun
                            in bitbang mode: deaf to all)
  --waiting-data N          in SPI mode, a write-then-read waiting for N data
                            bytes (1 to 4096), answered 0x01 when they came
  --terminal-mode NAME      the text terminal's mode name until the first reset
                            (default HiZ, where W and w are refused)
  --adc N|vary              voltage probe reading, 0 to 1023 (default 0), or a
                            slow triangle 0 -> 1023 -> 0 every 4 seconds
  --pins N|vary             levels applied to the five pins, 0 to 0x1F, bit 4
                            AUX, 3 MOSI, 2 CLK, 1 MISO, 0 CS (default 0), or a
                            binary counter stepping every 500 ms
  --stream SIGNAL           what the probe's stream (0x15) carries, at the
                            wire's pace of 5714 samples a second: adc (the
                            --adc setting, the default), count (sample n reads
                            n modulo 1024), sine:HZ or square:HZ (a wave of HZ
                            hertz, 0.01 to 2857, between 102 and 922)

Bitbang mode:
  --firmware 5.10|6.1|7.1   the firmware (and hardware) the identification text
                            names: 5.10 on v3.5 (default) has no frequency
                            counter and answers 0x16 with 0x00; 6.1 on v3.b
                            counts; 7.1 on v4 counts and answers the pin
                            commands with the levels alone (bits 5 to 7 clear)
  --circuit PIN=0|1,...     pins the circuit drives, whatever their direction:
                            a driven output there reads the circuit's level
  --selftest-failures N     checks the short self-test (0x10) fails (default 0)
  --long-selftest-failures N  checks the long self-test (0x11) fails (default 0)
  --selftest-ms MS          how long either self-test's checks take, 1 to 60000
                            (default 200 for the short, 300 for the long), while
                            the device reads nothing from the line
  --frequency HZ            the signal on AUX that 0x16 counts (default 0):
                            below 65,536 Hz the count takes two seconds and is
                            exact; from there up one second, in steps of 256 Hz
  --reset-stays             answer 0x0F with 0x01 but stay in bitbang mode, no
                            reset and no text, as some v4 builds of 7.1 do
  --entry-zeros N           0x00 bytes in a row that take the text terminal to
                            binary mode, 2 to 20 (default 20, as the device:
                            a program's entry then takes about ten seconds)

SPI mode (0x01, "SPI1"): a flash chip on its pins:
  --spi-flash MODEL[:IMAGE] a serial NOR flash: W25Q64 (8 MiB, SFDP), W25Q16,
                            W25Q128, W25Q256 (32 MiB, 4-byte addresses),
                            MX25L3205 (4 MiB, no SFDP), GD25Q80; it starts
                            with IMAGE's bytes (the rest 0xFF), or erased
  --spi-flash-write-back    write the chip's contents back to IMAGE (whole)
                            when SPI mode is left and on exit; by default the
                            file is kept as it was
  --spi-flash-busy-scale F  multiply the chip's busy times (page 0.7 ms, 4 KiB
                            45 ms, 64 KiB 150 ms, whole chip 2.5 s a MiB) by F,
                            0 to 100 (default 1)
  --spi-flash-protect N     the block-protect bits BP2..BP0 at the start, 0 to
                            7 (7: the whole chip)
  --spi-flash-locked        the status register is locked (SRP with WP low):
                            its writes are ignored
I2C bus (SDA on MOSI, SCL on CLK; binary I2C mode, 0x02 in bitbang mode):
  --i2c ADDR=KIND[:IMAGE]   a part at the 7-bit address ADDR, repeatable; KIND
                            24C01 to 24C512 (an EEPROM: pages, a 5 ms write
                            cycle without acknowledgement; 24C04 to 24C16 take
                            2 to 8 addresses), registers (256 registers, 0xfd
                            to 0xff read-only), repeated-start (registers that
                            forget the pointer at a stop); IMAGE a file of the
                            initial contents
  --i2c-no-pull-ups         the bus has no pull-ups: SDA and SCL read low
                            unless the device's own are on with the supplies

Faults:
  --silent                  take bytes and never answer
  --answer-first N          answer only the first N bytes received, then
                            fall silent
  --garble-after N          answer the bytes after the first N with every
                            reply byte inverted
  --byte-gap MS             send reply bytes at least MS milliseconds apart
  --stray BYTES             send BYTES ahead of every reply; "hex:0D0A" gives
                            the bytes in hex digit pairs, any other text is
                            sent as it is
  --flood                   send "0123456789ABCDEF" over and over at line speed
                            (11429 bytes a second) until stopped, replies mixed in
  --hangup-after N          close the port after N bytes received, as a pulled
                            USB adapter would, and exit (0: at once)
  --stream-stall N          the probe's stream falls silent after N samples
                            (the device still takes the stop and answers)
  --stream-hangup N         close the port, as --hangup-after does, once the
                            probe's stream has sent N samples

Timing of the hardware (by default bytes cross at once):
  --paced                   take and send every byte at the wire's pace,
                            87.5 us a byte at the device's 114,286 baud
  --latency-timer MS        hold reply bytes as a USB serial chip (FT232) does:
                            hand them over when 62 have gathered or MS
                            milliseconds (1 to 255) after the first byte of
                            the batch; 16 is the chip's default, 1 what a port
                            in low-latency mode sets

Output:
  --link PATH               also make PATH a symbolic link to the port (an old
                            link there is replaced; removed on exit)
  --log FILE                write every byte in and out to FILE, one a line:
                            seconds since the start, "in" or "out", the byte in
                            two hex digits and, for 0x21 to 0x7E, the
                            character, e.g. "0.001234 out 42 B"
  --state FILE              keep in FILE one line of what lasts on the device,
                            rewritten after every byte received, e.g.
                            "mode=BBIO1 power=on pull-ups=off pwm=on
                            prescaler=0 duty=7999 period=15999 AUX=in MOSI=in
                            CLK=in MISO=in CS=1 levels=0x01 loop=off": each
                            pin "in" or the level it drives, the levels read
                            back, the self-test's echo loop; then "baud=N"
                            when the line runs at another speed than 115200
                            and "overrun" once the receive buffer overran
  -h, --help                show this help and exit
  --version                 show the version and exit

Values may also follow an "=": --adc=512. Numbers are decimal or 0x hex.
SIGUSR2 pulls the cable: the port goes away (and the --link with it); the next
SIGUSR2 plugs it back in as after power-up, on a new port under the same link,
whose path is printed as the first one was.
Exit status: 0 after a signal or a hang-up, 1 when the port cannot be set up,
2 for a bad command line.
)";
}

} // namespace quorvane::sim
