/*
 * Turns the program's arguments into one CommandLine, or into a message saying why they make none,
 * and builds the help text. parseCommandLine goes over the arguments once, sorting them into
 * general options, a map of command options and the remaining words. parseCommand then checks each
 * option against the first word, the verb, and hands over to that verb's parser, which gets a copy
 * of the line with port, speed and verbosity already filled in. The parsers work on text alone,
 * and the first problem found ends the parse. usage() joins fixed text with entries wrapped by
 * usageEntry and with the I2C texts.
 */
#include "cli/command_line.h"

#include "device/line_speed.h"
#include "cli/flash.h"
#include "device/pin_state.h"
#include "device/protocol.h"
#include "device/pwm_frequency.h"
#include "device/texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

namespace quorvane::cli {

namespace {

// A failed parse carries no CommandLine, only the reason; the successful returns below pair the
// line with an empty message.
ParseResult fail(std::string why) {
    return {std::nullopt, std::move(why)};
}

// A whole decimal number from 0 to `max`; nothing else.
std::optional<int> sliderPosition(std::string_view text, int max) {
    // from_chars stops at the first character that does not fit, so "12a" parses as 12 and only
    // the comparison of the end pointer refuses it. It accepts a minus sign for an int, hence the
    // test for values below 0. A number too large for an int comes back as an error code.
    int value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size() ||
        value < 0 || value > max)
        return std::nullopt;
    return value;
}

// A whole decimal number from 1 to `max`; nothing else.
std::optional<std::uint64_t> positive(std::string_view text, std::uint64_t max) {
    // For an unsigned type from_chars takes no minus sign, so "-1" is refused and cannot wrap
    // around to a huge number.
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size() ||
        value < 1 || value > max)
        return std::nullopt;
    return value;
}

// Seconds with up to three decimals ("2", "0.5", "1.25"), more than 0, as
// milliseconds.
std::optional<Milliseconds> seconds(std::string_view text) {
    // Keeps the multiplication by 1000 further down near 10^12 at most, far inside 64 bits.
    constexpr std::uint64_t MaxSeconds = 1'000'000'000;
    // Without a point, find returns npos and substr then takes the whole text, so "2" has the
    // whole part "2" and an empty fraction.
    const auto point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string fraction =
        point == std::string_view::npos ? std::string{} : std::string{text.substr(point + 1)};
    // "2." is refused here, while "2" passes because it has no point at all. A fourth decimal is
    // refused, not rounded.
    if (fraction.size() > 3 || (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    // Filling up on the right makes the digits thousandths: "5" becomes "500" and "25" becomes
    // "250". Without it "0.5" would mean 5 ms.
    fraction.resize(3, '0');
    std::uint64_t wholeValue = 0;
    std::uint64_t millis = 0;
    const auto wholeParsed = std::from_chars(whole.data(), whole.data() + whole.size(), wholeValue);
    const auto fractionParsed =
        std::from_chars(fraction.data(), fraction.data() + fraction.size(), millis);
    // Both halves must be used up to their last character. A missing whole part, as in ".5", is
    // refused as well.
    if (whole.empty() || wholeParsed.ec != std::errc{} ||
        wholeParsed.ptr != whole.data() + whole.size() || fractionParsed.ec != std::errc{} ||
        fractionParsed.ptr != fraction.data() + fraction.size() || wholeValue > MaxSeconds)
        return std::nullopt;
    // "1.25" gives 1 * 1000 + 250 = 1250 ms.
    const std::uint64_t total = wholeValue * 1000 + millis;
    // Only the sum can show this: "0.5" has a whole part of 0 and is fine, "0" and "0.000" are
    // not.
    if (total == 0)
        return std::nullopt;
    return Milliseconds{static_cast<Milliseconds::rep>(total)};
}

// A decimal number with an optional fraction ("1000", "0.5", "12.25"); nothing
// else, so no sign, exponent or infinity.
std::optional<double> decimal(std::string_view text) {
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // True for an empty part too, so the condition below tests for emptiness separately.
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A second point ends up in the fraction and fails the digit test, so "1.2.3" is refused, as
    // are "+1", "1e3" and ".5". The whole part may have nine digits and the fraction six.
    if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty()) || fraction.size() > 6)
        return std::nullopt;
    double value = 0.0; // from_chars: a point in every locale, as the usage says
    // The result needs no check, since the tests above leave only digits with at most one point
    // between them.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The commands' options, by name, as given.
using WatchSettings = std::map<std::string, std::string, std::less<>>;

// The options a command takes besides --port.
bool takesOption(std::string_view verb, std::string_view option) {
    // Each verb lists its flags and its options with a value alike. A new option has to be named
    // here and also recognized in parseCommandLine; with only one of the two it is refused.
    if (verb == "watch")
        return option == "--interval" || option == "--count" || option == "--duration" ||
               option == "--no-header" || option == "--follow";
    if (verb == "stream")
        return option == "--seconds" || option == "--count" || option == "--no-header";
    if (verb == "voltage")
        return option == "--raw";
    if (verb == "pwm")
        return option == "--hz" || option == "--duty";
    if (verb == "pins")
        return option == "--pull-ups";
    if (verb == "boardtest")
        return option == "--long";
    if (verb == "flash")
        return flashTakesOption(option);
    if (verb == "i2c")
        return i2cTakesOption(option);
    // Verbs without command options end here, and so do unknown verbs.
    return false;
}

// "pins [PIN=1|0|in]... [--pull-ups on|off]".
ParseResult parsePins(const std::vector<std::string>& words, const WatchSettings& settings,
                      CommandLine line) {
    // `line` is this function's own copy, so filling it in step by step leaves nothing behind when
    // a later word fails.
    line.command = Command::Pins;
    if (const auto found = settings.find("--pull-ups"); found != settings.end()) {
        if (found->second != "on" && found->second != "off")
            return fail("bad --pull-ups '" + found->second + "' (on or off)");
        line.pullUps = found->second == "on";
    }
    // Starts at 1 because words[0] is the verb. With no further words the loop does not run and no
    // pin is assigned.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        const std::size_t equals = word.find('=');
        // Without '=' the whole word is taken as the pin's name. "AUX" alone passes this step and
        // fails below, because its empty value is none of 1, 0 and in.
        const auto pin = device::pinNamed(std::string_view{word}.substr(0, equals));
        if (!pin)
            return fail("unknown pin in '" + word + "' (AUX, MOSI, CLK, MISO or CS)");
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        // Input is the starting role, so "in" needs no branch of its own; it only has to get past
        // the last test.
        PinAssignment assignment{*pin, PinAssignment::Role::Input};
        if (value == "1")
            assignment.role = PinAssignment::Role::High;
        else if (value == "0")
            assignment.role = PinAssignment::Role::Low;
        else if (value != "in")
            return fail("bad value in '" + word + "' (1, 0 or in)");
        // A repeated pin is an error even with the same value, so "AUX=1 AUX=0" does not depend on
        // which one comes last.
        if (std::ranges::any_of(line.pinAssignments,
                                [&](const PinAssignment& a) { return a.pin == *pin; }))
            return fail("pin " + std::string(device::protocol::pinName(*pin)) + " given twice");
        line.pinAssignments.push_back(assignment);
    }
    return {line, {}};
}

// "pwm --hz F --duty P": the setting that comes nearest, or why none fits.
ParseResult parsePwmByFrequency(const WatchSettings& settings, CommandLine line) {
    const auto hz = settings.find("--hz");
    const auto duty = settings.find("--duty");
    // The options come as a pair; parseCommand also arrives here when only one of them was given.
    if (hz == settings.end() || duty == settings.end())
        return fail("use 'pwm --hz F --duty P' (both)");
    // The range test follows the parse, so text that is no number and a number outside the range
    // share one message.
    const auto frequency = decimal(hz->second);
    if (!frequency || *frequency < device::LowestPwmHz || *frequency > device::HighestPwmHz)
        return fail("bad --hz '" + hz->second + "' (the device's PWM runs from 1 to 4000000 Hz)");
    const auto percent = decimal(duty->second);
    // No lower bound is needed, because decimal() accepts no sign.
    if (!percent || *percent > 100.0)
        return fail("bad --duty '" + duty->second + "' (percent, 0 to 100)");
    // Two numbers that are each in range can still have no setting together, so this result is
    // checked as well.
    const auto setting = device::pwmForFrequency(*frequency, *percent);
    if (!setting)
        return fail("no PWM setting for " + hz->second + " Hz at " + duty->second + " %");
    line.command = Command::PwmSetup;
    line.pwm = *setting;
    // Both forms of 'pwm' end in Command::PwmSetup; this flag tells the frequency form from the
    // one with four values.
    line.pwmByFrequency = true;
    return {line, {}};
}

ParseResult parseWatch(const std::vector<std::string>& words, const WatchSettings& settings,
                       CommandLine line) {
    line.command = Command::Watch;
    WatchOptions& watch = line.watch;
    const bool named = words.size() > 1;
    // With no reading named both are on and the loop below has nothing to do. With at least one
    // named both start off, and the loop turns on those that were given.
    watch.voltage = !named;
    watch.pins = !named;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] != "voltage" && words[i] != "pins")
            return fail("'watch' reads 'voltage' and 'pins', not '" + words[i] + "'");
        // A reference to the field itself, so setting it marks the reading as wanted and finding
        // it already set reveals a repeated word.
        bool& reading = words[i] == "voltage" ? watch.voltage : watch.pins;
        if (reading)
            return fail("'" + words[i] + "' given twice");
        reading = true;
    }
    watch.header = !settings.contains("--no-header");
    watch.follow = settings.contains("--follow");
    if (const auto found = settings.find("--interval"); found != settings.end()) {
        // The upper limit is applied by positive() and the lower one by the next test; both
        // failures give the same message, which names the two limits.
        const auto ms = positive(found->second, LongestInterval.count());
        if (!ms || Milliseconds{*ms} < ShortestInterval)
            return fail("bad --interval '" + found->second + "' (milliseconds, " +
                        std::to_string(ShortestInterval.count()) + " to " +
                        std::to_string(LongestInterval.count()) + ")");
        watch.interval = Milliseconds{*ms};
    }
    // Stands outside the --interval block, so the default interval is held to the same limit. It
    // has to come after the words are read, since the limit depends on which readings were chosen.
    if (const Milliseconds shortest = shortestInterval(watch.voltage, watch.pins);
        watch.interval < shortest)
        return fail("--interval " + std::to_string(watch.interval.count()) +
                    " is shorter than the readings take: the shortest possible is " +
                    std::to_string(shortest.count()) + " ms");
    if (const auto found = settings.find("--count"); found != settings.end()) {
        // The optional is filled first and tested after. Bad text leaves it empty, which would
        // otherwise look the same as no --count at all.
        watch.count = positive(found->second, UINT64_MAX);
        if (!watch.count)
            return fail("bad --count '" + found->second + "' (a whole number, 1 or more)");
    }
    // Here --count and --duration may be given together, unlike the two limits of 'stream'.
    if (const auto found = settings.find("--duration"); found != settings.end()) {
        watch.duration = seconds(found->second);
        if (!watch.duration)
            return fail("bad --duration '" + found->second +
                        "' (seconds, more than 0, up to three decimals)");
    }
    return {line, {}};
}

ParseResult parseStream(const std::vector<std::string>& words, const WatchSettings& settings,
                        CommandLine line) {
    // The verb itself is the one word allowed.
    if (words.size() != 1)
        return fail("'stream' takes no arguments, only its options");
    line.command = Command::Stream;
    StreamOptions& stream = line.stream;
    stream.header = !settings.contains("--no-header");
    const auto count = settings.find("--count");
    const auto duration = settings.find("--seconds");
    // Checked before either value is read, so giving both is reported even when one of them is
    // malformed.
    if (count != settings.end() && duration != settings.end())
        return fail("stream takes --seconds or --count, not both");
    // With neither option both limits stay unset, and sampleLimit() then returns no limit.
    if (count != settings.end()) {
        stream.count = positive(count->second, UINT64_MAX);
        if (!stream.count)
            return fail("bad --count '" + count->second + "' (a whole number, 1 or more)");
    }
    if (duration != settings.end()) {
        stream.seconds = seconds(duration->second);
        if (!stream.seconds)
            return fail("bad --seconds '" + duration->second +
                        "' (seconds, more than 0, up to three decimals)");
    }
    return {line, {}};
}

// The command from its words, or why they are no command.
ParseResult parseCommand(const std::vector<std::string>& words, const WatchSettings& settings,
                         CommandLine line) {
    // Reached when only options were given. It must come before words.front(), which needs at
    // least one word.
    if (words.empty())
        return fail("no command given");
    const std::string& verb = words.front();
    // Done before the verb is looked at, so the code below can rely on seeing only options that
    // belong to it. An unknown verb with an option is therefore reported by its option: "foo
    // --raw" says that --raw is not an option of 'foo'. The map is sorted, so of several wrong
    // options the first by name is reported.
    for (const auto& [option, value] : settings)
        if (!takesOption(verb, option))
            return fail("'" + option + "' is not an option of '" + verb + "'");
    if (verb == "watch")
        return parseWatch(words, settings, line);
    if (verb == "stream")
        return parseStream(words, settings, line);
    if (verb == "flash")
        return parseFlash(words, settings, line);
    if (verb == "i2c") {
        // parseI2c has a result type of its own, so its message or its options are moved over into
        // a ParseResult here.
        I2cParse parsed = parseI2c(words, settings);
        if (!parsed.options)
            return fail(parsed.error);
        line.command = Command::I2c;
        line.i2c = *parsed.options;
        return {line, {}};
    }
    const auto wantWords = [&](std::size_t count) { return words.size() == count; };
    // Neither verb takes a command option, so any such option has already been refused above.
    if (verb == "ports" || verb == "selftest") {
        if (!wantWords(1))
            return fail("'" + verb + "' takes no arguments");
        line.command = verb == "ports" ? Command::Ports : Command::Selftest;
        return {line, {}};
    }
    if (verb == "pins")
        return parsePins(words, settings, line);
    if (verb == "info" || verb == "voltage" || verb == "reset" || verb == "freq" ||
        verb == "boardtest") {
        if (!wantWords(1))
            return fail("'" + verb + "' takes no arguments");
        // Reset is what remains after the other four verbs. A verb added to the condition above
        // needs its own branch here, or it would turn into a reset.
        line.command = verb == "info"        ? Command::Info
                       : verb == "voltage"   ? Command::Voltage
                       : verb == "freq"      ? Command::Freq
                       : verb == "boardtest" ? Command::BoardTest
                                             : Command::Reset;
        // Set for all five verbs without harm: the option check lets --long through only for
        // boardtest and --raw only for voltage, so both are false for the others.
        line.longBoardTest = settings.contains("--long");
        line.raw = settings.contains("--raw");
        return {line, {}};
    }
    if (verb == "power") {
        // The word count is tested first, so words[1] is not touched when 'power' stands alone.
        if (wantWords(2) && words[1] == "on")
            line.command = Command::PowerOn;
        else if (wantWords(2) && words[1] == "off")
            line.command = Command::PowerOff;
        else
            return fail("use 'power on' or 'power off'");
        return {line, {}};
    }
    if (verb == "pwm") {
        // The only options 'pwm' takes are --hz and --duty, so any option at all means the
        // frequency form. "pwm off --hz 5" fails here because of its second word.
        if (!settings.empty()) {
            if (!wantWords(1))
                return fail("use 'pwm --hz F --duty P' or 'pwm DH DL PH PL', not both");
            return parsePwmByFrequency(settings, line);
        }
        // Has to come before the test for five words, which would refuse "pwm off".
        if (wantWords(2) && words[1] == "off") {
            line.command = Command::PwmOff;
            return {line, {}};
        }
        if (!wantWords(5))
            return fail("use 'pwm --hz F --duty P', 'pwm DH DL PH PL' (four numbers) or 'pwm off'");
        // The words map to the setting in the order DH DL PH PL. Only the high byte of the duty
        // cycle ends at 100; the other three use the full byte.
        const auto dutyHigh = sliderPosition(words[1], 100);
        const auto dutyLow = sliderPosition(words[2], 255);
        const auto periodHigh = sliderPosition(words[3], 255);
        const auto periodLow = sliderPosition(words[4], 255);
        // Reported apart from the other three because its limit differs.
        if (!dutyHigh)
            return fail("bad duty cycle high byte '" + words[1] + "' (0 to 100)");
        if (!dutyLow || !periodHigh || !periodLow)
            return fail("bad pwm value among '" + words[2] + " " + words[3] + " " + words[4] +
                        "' (each 0 to 255)");
        line.command = Command::PwmSetup;
        line.pwm = device::PwmSetting{*dutyHigh, *dutyLow, *periodHigh, *periodLow};
        return {line, {}};
    }
    return fail("unknown command '" + verb + "'");
}

} // namespace

// Each chosen reading adds its round trips, so both together need the sum of their times. With
// neither the product is 0, and ShortestInterval remains as the floor.
Milliseconds shortestInterval(bool voltage, bool pins) {
    const int roundTrips = (voltage ? VoltageRoundTrips : 0) + (pins ? PinRoundTrips : 0);
    return std::max(ShortestInterval, RoundTripBudget * roundTrips);
}

// The limit on samples from either option: --count is taken as it is, and --seconds is converted
// at `rate`, in samples per second. An empty result means no limit.
std::optional<std::uint64_t> StreamOptions::sampleLimit(double rate) const {
    if (count)
        return count;
    if (!seconds)
        return std::nullopt;
    // A part of a sample counts as one; the margin keeps a whole number of
    // samples (7 s: 40,000) from rounding up past itself.
    const double samples = static_cast<double>(seconds->count()) * rate / 1000.0;
    // At a rate of 5714.29, one second is 5714.29 samples and becomes 5715, while a product that
    // floating point puts a hair above 40000 stays 40000.
    return static_cast<std::uint64_t>(std::ceil(samples - 1e-6));
}

ParseResult parseCommandLine(const std::vector<std::string>& arguments) {
    // Compares whole arguments wherever they stand, so "--help=x" does not count.
    const auto has = [&](std::string_view option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    CommandLine line;
    // Looked for before anything is parsed, so help is shown even when the rest is wrong, and also
    // where another option's value belongs, as in "--port --help". These early returns do not set
    // line.command; look at line.action first.
    if (has("--help") || has("-h")) {
        line.action = CommandLine::Action::Help;
        return {line, {}};
    }
    // Comes second, so --help wins when both are given.
    if (has("--version")) {
        line.action = CommandLine::Action::Version;
        return {line, {}};
    }

    // Kept as an optional so that a second --port is noticed even if the first one named an empty
    // port.
    std::optional<std::string> port;
    std::vector<std::string> words;
    WatchSettings watchSettings;
    // Words and options may come in any order; the words keep theirs. Branches that take the next
    // argument as a value move `i` on themselves, so that value is not looked at again as an
    // option or a word.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Everything before the first '=', or the whole argument without one. For "--hz=1000" it
        // is "--hz". For "AUX=1" it is "AUX", which matches no option, so the whole argument ends
        // up among the words.
        const std::string name = argument.substr(0, argument.find('='));
        if (name == "--interval" || name == "--count" || name == "--duration" || name == "--hz" ||
            name == "--duty" || name == "--pull-ups" || name == "--seconds" ||
            flashOptionTakesValue(name) || isI2cValueOption(name)) {
            // Tested before the value is stored, as the assignment below would silently replace
            // the first one.
            if (watchSettings.contains(name))
                return fail(name + " given twice");
            // A name shorter than the argument means that '=' was present, so "--count=" stores an
            // empty value and takes nothing from the next argument. Otherwise the next argument is
            // the value whatever it looks like: "--interval -5" stores "-5", which parseWatch
            // refuses.
            if (name.size() < argument.size())
                watchSettings[name] = argument.substr(name.size() + 1);
            else if (i + 1 < arguments.size())
                watchSettings[name] = arguments[++i];
            else
                return fail(name + " needs a value");
        } else if (argument == "--no-header" || argument == "--raw" || argument == "--long" ||
                   argument == "--follow" || argument == "--unprotect" || isI2cFlag(argument)) {
            // For a flag only its presence in the map counts, so the value stays empty and a
            // repeat changes nothing. Flags are compared as whole arguments, so "--raw=1" is no
            // flag and is refused further down as an unknown option.
            watchSettings[argument] = {};
        } else if (argument == "--verbose" || argument == "-v") {
            line.verbose = true;
        } else if (name == "--speed") {
            // Goes straight into `line` and not into the map, so parseCommand does not test it
            // against the verb.
            if (line.speed)
                return fail("--speed given twice");
            std::string rate;
            if (name.size() < argument.size())
                rate = argument.substr(name.size() + 1);
            else if (i + 1 < arguments.size())
                rate = arguments[++i];
            else
                return fail("--speed needs a rate");
            // Parsed on the spot, so a bad rate is reported before any problem with the command
            // itself.
            line.speed = device::parseLineSpeed(rate);
            if (!line.speed)
                return fail("bad --speed '" + rate +
                            "' (115200, 250000, 500000, 1000000 or 1M, 2000000 or 2M)");
        } else if (argument == "--port" || argument.starts_with("--port=")) {
            // Covers both spellings, so "--port A --port=B" is refused too.
            if (port)
                return fail("--port given twice");
            if (argument == "--port") {
                if (i + 1 >= arguments.size())
                    return fail("--port needs a port name");
                port = arguments[++i];
            } else {
                // "--port=" with nothing after it gives an empty name that still counts as given.
                port = argument.substr(std::string_view{"--port="}.size());
            }
        } else if (argument.starts_with("-") && argument.size() > 1) {
            // A lone "-" is let through as a word, since the flash commands use it for standard
            // output. Anything longer that starts with '-' is an error here, so a negative number
            // cannot be passed as a word.
            return fail("unknown option '" + argument + "'");
        } else {
            words.push_back(argument);
        }
    }
    // Keeps apart a port that was left out and one given as an empty name, since both leave
    // line.port empty.
    line.portGiven = port.has_value();
    line.port = port.value_or("");
    // Comes last because the verb may stand after its options, so they can be checked only once
    // all arguments are sorted.
    return parseCommand(words, watchSettings, line);
}

namespace {

// One command in the usage's list: its name in the first column, `text`
// wrapped to the usage's width in the second.
std::string usageEntry(std::string_view name, std::string_view text) {
    // The same column as in the hand-set text of usage(), so generated and fixed entries line up;
    // changing it means setting that text anew.
    constexpr std::size_t Column = 24;
    constexpr std::size_t Width = 78;
    const std::string indent(Column, ' ');
    std::string entry = "  " + std::string(name);
    // A name that leaves no blank before the second column gets a line of its own. "  freq" has 6
    // characters and is filled with 18 spaces; at 24 or more the text starts on the next line.
    entry += entry.size() < Column ? std::string(Column - entry.size(), ' ') : "\n" + indent;
    // Counts columns on the current line, the indent included, and not characters in `entry`.
    std::size_t lineLength = Column;
    bool lineEmpty = true;
    std::size_t at = 0;
    while (at < text.size()) {
        // The last word has no space after it, so npos is cut back to the end of the text. `at`
        // then moves one past the end, which stops the loop.
        const std::size_t space = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, space - at);
        at = space + 1;
        // Two spaces in a row give an empty word; skipping it keeps the gap to a single space.
        if (word.empty())
            continue;
        // The 1 is the space before the word: at column 70 a word of 7 letters ends at 78 and
        // fits, one of 8 wraps. A word too long for any line is still placed, alone on its line,
        // because an empty line is not wrapped again.
        if (!lineEmpty && lineLength + 1 + word.size() > Width) {
            entry += "\n" + indent;
            lineLength = Column;
            lineEmpty = true;
        }
        // The first word of a line gets no space in front, which keeps the column straight.
        if (!lineEmpty) {
            entry += ' ';
            ++lineLength;
        }
        entry += word;
        lineLength += word.size();
        lineEmpty = false;
    }
    return entry + '\n';
}

// The commands whose texts the window says as well (device/texts.h).
std::string commandEntries() {
    using namespace device::texts;
    // The shared sentences are joined with single spaces before wrapping, so their length does not
    // matter for the layout. Each entry ends in a newline, and the next one follows directly.
    return usageEntry("freq", "print the frequency on AUX in whole hertz (\"1000 Hz\"; 0 Hz "
                              "without a signal). " +
                                  std::string(CountTiming) + " " + std::string(CountClearsPwm) +
                                  " Firmware before v6.0 has no counter (exit status 3).") +
           usageEntry("boardtest [--long]",
                      "run the board's own self-test and print how many checks failed (exit "
                      "status 5 for any). " +
                          std::string(BoardTestDrivesPins) + " " + std::string(BoardTestJumpers) +
                          " " + std::string(BoardTestEeprom) +
                          " Stopped, the device still finishes the test and leaves it by itself.");
}

} // namespace

// Puts the help together anew at each call: fixed text, the wrapped entries of commandEntries(),
// more fixed text, then the I2C commands and the I2C options, each in its own section.
std::string usage() {
    // In these raw strings line breaks and spaces appear as typed, and a closing parenthesis
    // followed directly by a double quote would end the literal. A piece before an inserted text
    // has to end with a newline, or the inserted entry would continue its last line. Limits and
    // defaults are written out here as plain text, so a change to the parsers' ranges has to be
    // repeated by hand.
    return std::string(R"(Usage: quorvane-cli [--speed RATE] [--port NAME] COMMAND
  or:  quorvane-cli [--port NAME] watch [voltage] [pins] [OPTION]...
  or:  quorvane-cli [--port NAME] stream [--seconds S | --count N] [--no-header]
  or:  quorvane-cli [--port NAME] flash id|read FILE|verify FILE|erase|write FILE [OPTION]...
  or:  quorvane-cli ports

Drives a Bus Pirate (hardware v3, firmware 5.x) on the serial port NAME
("COM3" on Windows, a path such as /dev/ttyUSB0 elsewhere): opens the port at
the speed the last run left the device at (115200 8N1 at first), brings the
device into binary bitbang mode, runs COMMAND and closes the port. The device
stays in binary bitbang mode, so the next run is answered at once, and outputs
stay as set; 'reset' takes it back to its text terminal at 115200. A device
that does not answer is looked for at the other speeds and brought back from
any mode it was left in (its text terminal takes well under a second); one
that nothing brings back is said so, exit status 3.
Without --port it opens the one port whose USB ids are a Bus Pirate's
(hardware v3 or v4) and says which on standard error; with none or several it
asks for --port.

Commands, and the state each leaves the device in:
  info                  print the device's identification text; to read it
                        the device is reset, which ends the PWM output and
                        switches the supplies off; then binary mode again
  voltage               print the voltage probe's reading in volts (two
                        decimals); with --raw the reading, 0 to 1023
  pins                  print the levels of the five pins: CS=1 MISO=0 CLK=1 MOSI=0 AUX=1;
                        pins driven by an earlier run stay driven
  pins PIN=1|0|in... [--pull-ups on|off]
                        drive each PIN (AUX, MOSI, CLK, MISO or CS, in any
                        case) high or low as an output, or make it an input,
                        switch the pull-ups on or off, and print the levels
                        read back; the other pins, the pull-ups and the
                        supplies stay as earlier runs set them. A driven pin
                        that reads the other level (the circuit drives it
                        too) is exit status 5, named on standard error
  power on              switch the power supplies on; they stay on across
                        later runs until 'power off', 'reset' or 'info';
                        driven pins and pull-ups stay as they are
  power off             switch the power supplies off
)" + commandEntries() +
                       R"(  pwm --hz F --duty P   start the PWM output on AUX at F Hz (1 to 4000000,
                        decimals allowed) with P % duty cycle (0 to 100) and
                        print what the device's 16 MHz clock makes of it
  pwm DH DL PH PL       start the PWM output with the window's four values:
                        duty cycle high byte (0 to 100) and low byte, period
                        high and low byte (0 to 255 each), prescaler 1:1.
                        Either form: the PWM output keeps running after the
                        program ends and across later runs until 'pwm off',
                        'reset' or 'info'.
  pwm off               stop the PWM output
  reset                 take the device back to its text terminal, as the
                        window's Disconnect does: ends the PWM output and
                        switches the supplies off
  flash id              an SPI flash chip on the SPI pins (MOSI to DI, MISO to
                        DO, CLK, CS to /CS, GND): its JEDEC ID in six hex
                        digits, maker and part where known, and size in bytes
                        (from its SFDP table, else the table of common parts).
                        No chip (an ID of all 0x00 or 0xFF) is exit status 3
  flash read FILE       read the chip, or --start A --length N of it, to FILE
                        ('-' for standard output), written whole or not at all
  flash verify FILE     compare the chip from --start with FILE: exit status 5
                        names the first differing address and how many differ
  flash erase           erase the whole chip, or --start/--length on 4 KiB
                        sectors, and check it blank
  flash write FILE      write FILE at --start (default 0): each sector erased
                        only where a bit must go from 0 to 1, only the pages
                        that differ programmed, then read back; a mismatch or
                        a chip whose block-protect bits forbid it is exit
                        status 5. The flash commands run the line at the
                        fastest speed the port takes, 2000000 baud, unless
                        --speed says otherwise (the switch, once, resets the
                        device; later runs keep the speed), and leave the
                        device in bitbang mode, pins inputs and supplies
                        off; a stop
                        ends a read within half a second with nothing
                        written, and a write or erase after its sector
  ports                 list the serial ports, one per line, tab-separated:
                        name, USB ids, description, and whether it looks
                        like a Bus Pirate (Bus Pirate v3; maybe a Bus Pirate
                        v3, an FT232R that does not name itself; Bus Pirate
                        v4; Bus Pirate 5/6) or not (-)
  selftest              run every exchange the window makes once and print
                        a report for a bug report: the port, its USB device,
                        the device's identification, each exchange's result
                        and time; a device that does not answer is looked
                        for as the window's Connect does, and with --speed the
                        exchanges after the identification run at that
                        speed; leaves the device at its text terminal at
                        115200, also when stopped (a second stop skips that
                        reset)
  watch [voltage] [pins]
                        stay connected and write one CSV line per reading
                        until stopped (Ctrl+C), both readings when neither
                        is named: seconds since the first reading, the UTC
                        time (the system's clock at the reading), the probe's
                        reading 0 to 1023 and its volts, the five pins'
                        levels 0 or 1; readings skipped because an exchange
                        outlasted the interval are counted on standard error
  stream                the voltage probe at the line's full rate, 5714
                        samples a second, one CSV line per sample until
                        stopped (Ctrl+C): the sample's number from 0, its
                        time in seconds counted at the line's nominal rate
                        (the device sends no times), the reading 0 to 1023
                        and its volts. A reader that pauses holds samples
                        back (some eleven seconds of them) while the line is
                        read on; samples it falls further behind on are left
                        out, a gap in the numbers, and the run exits 4. At
                        the end standard error tells the samples received
                        and written, the rate measured, and any slips (bytes
                        lost on the line) or gaps. The device is back in
                        binary bitbang mode after.
)") + std::string(i2cUsage()) +
           R"(
Options:
  --port NAME           the serial port (also --port=NAME)
  --speed RATE          the line's speed: 115200 (as after plugging in),
                        250000, 500000, 1000000 (1M) or 2000000 (2M). The
                        switch goes through the device's text terminal and
                        RESETS THE DEVICE (pins, supplies and PWM off). The
                        speed lasts: later runs find the device there
                        without --speed; reset brings back 115200. The flash
                        commands switch to the fastest the port takes (2M)
                        unless --speed says otherwise. Hardware v4 accepts
                        any speed, and nothing on the wire changes
  --raw                 voltage: print the reading 0 to 1023, not volts
  --hz F, --duty P      pwm: frequency in hertz and duty cycle in percent
  --pull-ups on|off     pins: switch the pull-up resistors (they pull up to
                        the voltage on the Vpu pin)
  --long                boardtest: the long test, with the jumpers' checks
  --start A, --length N flash: where and how much, in bytes (decimal, 0x hex,
                        or with K or M)
  --spi-speed S         flash: the SPI clock, 30k, 125k, 250k, 1M, 2M, 2.6M,
                        4M (default) or 8M; slower for long wires
  --power on            flash: feed the chip from the device's 3.3 V and 5 V
  --pull-ups on         flash: the pull-up resistors on (to the Vpu pin)
  --unprotect           flash write, erase: clear the block-protect bits first
)" + std::string(i2cOptionsUsage()) +
           R"(  --interval MS         watch: a reading every MS milliseconds (default 100,
                        10 to 86400000; at least 15 for voltage, 20 for both;
                        on Windows, with the USB serial chip's latency timer
                        at its default 16 ms, at least 60 for voltage and 80
                        for both, or set the timer to 1 ms)
  --count N             watch: stop after N readings
  --duration SECONDS    watch: stop after SECONDS (decimals allowed)
  --seconds S           stream: stop after the samples of S seconds (S x 5714.29)
  --count N             stream: stop after N samples
  --no-header           watch, stream: leave out the CSV header line
  --follow              watch: a pulled cable does not end the run; a line on
                        standard error says the device went away, another
                        that it is back, and the readings resume (the ticks
                        in between are skipped: a gap in the times)
  -v, --verbose         notes about the port on standard error once it is
                        open: its USB ids and driver, an FTDI chip's latency
                        timer and (Linux) whether low latency took; without
                        it, watch and stream alone note a latency timer that
                        slows every reply
  -h, --help            show this help and exit
  --version             show the version and exit

Examples:
  quorvane-cli --port /dev/ttyUSB0 pwm --hz 1000 --duty 25
                        a 1 kHz square wave on AUX, high a quarter of the time
  quorvane-cli --port /dev/ttyUSB0 watch voltage --duration 60 > rail.csv
                        log the probe for a minute
  gnuplot -p -e "set datafile separator ','; plot 'rail.csv' using 1:4 skip 1 with lines"
                        plot that log: volts over seconds

Exit status: 0 done (for watch and stream also when stopped by Ctrl+C,
SIGTERM, SIGHUP or a closed output); 1 the port could not be opened (why on standard error);
2 bad usage; 3 the device did not answer as expected (why on standard error;
nothing is printed for a reading that did not come), also at once, sending
nothing, for a Bus Pirate 5 or 6, which does not offer the v3 binary mode
(also when such are the only Bus Pirates attached and --port is left out); 4
the output could not be written (a full disk, an I/O error; why on standard
error), or for stream could not keep up (samples left out); 5 the device answered, and its answer is a failure (a driven pin that
reads the other level, a board test with failed checks); 129, 130 or 143 a
one-shot command stopped by SIGHUP, Ctrl+C (SIGINT) or SIGTERM. A second
Ctrl+C or SIGTERM ends the run at once, without waiting for the device; the
port is closed either way.

What a run set and the device cannot be asked for (the pins' directions and
levels, the pull-ups, the supplies, a running PWM) is kept per port and
device in the user's runtime folder, so that calls compose; 'reset', 'info',
'selftest' and 'boardtest' forget it, as they reset the device.
)";
}

} // namespace quorvane::cli
