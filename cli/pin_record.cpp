/*
 * Keeps what is believed of a device in a small text file, and takes it back whole or not at all.
 * The constructor derives a key from the port and its USB identity, and the file's name from the
 * key's hash. save writes the key as the first line and load compares it, so two keys with the
 * same hash never share facts. save turns an owed answer's deadline from the run's clock into wall
 * time, and load turns it back.
 */
#include "cli/pin_record.h"

#include "cli/console.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

namespace quorvane::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view KeyLine = "quorvane device for ";
constexpr std::size_t LargestRecord = 4096;
// A clock set back, or a damaged file, never holds a run up for long.
constexpr auto LongestOwed = std::chrono::seconds{10};

// Two digits at least, so 5 becomes "0x05": parseHexByte takes exactly four characters.
std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned{value});
    return text;
}

std::optional<std::uint8_t> parseHexByte(const std::string& text, unsigned max) {
    if (text.size() != 4 || !text.starts_with("0x"))
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str() + 2, &end, 16);
    // Parsing has to reach the end of the text, which refuses "0x4G". Two hex digits give at most
    // 255, so the cast below loses nothing.
    if (end != text.c_str() + text.size() || value > max)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// The whole text must be one number that fits the type: "12x" is refused, and so is "4294967296"
// for 32 bits.
template <typename Number> std::optional<Number> parseNumber(const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<bool> parseFlag(const std::string& text) {
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

// A variable set to nothing counts as unset, so defaultFolder moves on to its next choice.
const char* envText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

std::string recordText(const std::string& key, const RecordedFacts& recorded) {
    const auto onOff = [](bool on) { return on ? "on" : "off"; };
    const device::DeviceFacts& facts = recorded.facts;
    std::string text = std::string(KeyLine) + key + '\n';
    text += "mode " + std::string(device::modeName(facts.mode)) + '\n';
    text += "inputs " + hexByte(facts.pins.inputs) + '\n';
    text += "levels " + hexByte(facts.pins.levels) + '\n';
    text += std::string("pull-ups ") + onOff(facts.pins.pullUps) + '\n';
    text += std::string("power ") + onOff(facts.pins.power) + '\n';
    text += std::string("pwm ") + onOff(facts.pins.pwmOnAux) + '\n';
    text += "line " + std::to_string(facts.lineBaud) + '\n';
    // Milliseconds since the system clock's epoch. The line is left out when nothing is owed, and
    // parseRecord does not require it.
    if (recorded.owedUntil)
        text += "owed " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   recorded.owedUntil->time_since_epoch())
                                   .count()) +
                '\n';
    return text;
}

// The lines after the first may come in any order, and a repeated name takes its last value. An
// unknown name refuses the whole record, so a new line in recordText needs its branch here.
std::optional<RecordedFacts> parseRecord(const std::string& key, const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != std::string(KeyLine) + key)
        return std::nullopt;
    std::optional<device::DeviceMode> mode;
    std::optional<std::uint8_t> inputs;
    std::optional<std::uint8_t> levels;
    std::optional<bool> pullUps;
    std::optional<bool> power;
    std::optional<bool> pwm;
    std::optional<std::uint32_t> baud;
    std::optional<WallTime> owed;
    while (std::getline(lines, line)) {
        // Split at the first space: "pull-ups on" gives "pull-ups" and "on". Without a space the
        // value is empty.
        const std::size_t space = line.find(' ');
        const std::string name = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (name == "mode")
            mode = device::modeNamed(value);
        else if (name == "inputs")
            inputs = parseHexByte(value, device::protocol::AllPins);
        else if (name == "levels")
            levels = parseHexByte(value, device::protocol::AllPins);
        else if (name == "pull-ups")
            pullUps = parseFlag(value);
        else if (name == "power")
            power = parseFlag(value);
        else if (name == "pwm")
            pwm = parseFlag(value);
        else if (name == "line")
            baud = parseNumber<std::uint32_t>(value);
        else if (name == "owed") {
            const auto millis = parseNumber<long long>(value);
            if (!millis)
                return std::nullopt;
            owed = WallTime{std::chrono::milliseconds{*millis}};
        } else
            return std::nullopt;
    }
    // A value that did not parse is unset as well, so one bad line is enough to refuse the record.
    // Only the owed time may be absent.
    if (!mode || !inputs || !levels || !pullUps || !power || !pwm || !baud || *baud == 0)
        return std::nullopt;
    RecordedFacts recorded;
    recorded.facts.mode = *mode;
    // An input has no driven level, so its bit is cleared: inputs 0x0A with levels 0x0B leave
    // 0x01.
    recorded.facts.pins = device::PinState{*inputs, static_cast<std::uint8_t>(*levels & ~*inputs),
                                           *pullUps, *power, *pwm};
    recorded.facts.lineBaud = *baud;
    recorded.owedUntil = owed;
    return recorded;
}

PinRecord::PinRecord(fs::path folder, const std::string& port,
                     const std::optional<serial::PortRecord>& usb) {
    key_ = "port " + port;
    if (usb && usb->usb)
        key_ += ", USB " + serial::idsText(*usb->usb) + " " + usb->manufacturer + " " +
                usb->description;
    // A line break in the USB texts would split the key over two lines, and the first line would
    // then never match in parseRecord.
    for (char& c : key_)
        if (c == '\n' || c == '\r')
            c = ' ';
    const std::uint64_t hash = std::hash<std::string>{}(key_);
    char digits[17];
    // 64 bits take at most 16 hex digits. to_chars ends without a null, so the name is cut at
    // written.ptr.
    const auto written = std::to_chars(digits, digits + 16, hash, 16);
    // Without a folder file_ stays empty, which load, save and forget each check for.
    if (!folder.empty())
        file_ = std::move(folder) / ("device-" + std::string(digits, written.ptr));
}

// The first usable variable wins. The chosen folder is taken as it stands, while the others get a
// subfolder. A relative XDG or HOME path is passed over, since it would depend on where the run
// was started.
fs::path PinRecord::defaultFolder() {
    // A folder of the caller's choosing, such as a test's own.
    if (const char* chosen = envText("QUORVANE_RUNTIME_DIR"))
        return chosen;
    if (const char* runtime = envText("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return fs::path(runtime) / "quorvane";
    if (const char* state = envText("XDG_STATE_HOME"); state != nullptr && *state == '/')
        return fs::path(state) / "quorvane";
    if (const char* home = envText("HOME"); home != nullptr && *home == '/')
        return fs::path(home) / ".local" / "state" / "quorvane";
    if (const char* local = envText("LOCALAPPDATA"))
        return fs::path(local) / "quorvane";
    return {};
}

LoadedFacts PinRecord::load(const Clock& clock) const {
    std::error_code error;
    // An absent record is no news, so it gives no note, unlike one that is refused below.
    if (file_.empty() || !fs::exists(file_, error))
        return {};
    std::ifstream in(file_, std::ios::binary);
    // One byte more than allowed, so that a file too long shows as 4097 bytes read. A shorter file
    // sets only the end and fail bits, hence the check of bad() alone.
    std::string text(LargestRecord + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad() || text.size() > LargestRecord)
        return {{}, "the record " + file_.string() + " could not be read: nothing known"};
    const auto recorded = parseRecord(key_, text);
    if (!recorded)
        return {{}, "the record " + file_.string() + " is not one of this port's: nothing known"};
    LoadedFacts loaded{recorded->facts, {}};
    if (recorded->owedUntil) {
        // Wall time passed between the runs counts: an answer owed for 3 s, loaded 1 s later, has
        // 2 s left. A deadline already past, or more than 10 s away, is dropped while the other
        // facts stay.
        const auto left = *recorded->owedUntil - std::chrono::system_clock::now();
        if (left > std::chrono::system_clock::duration::zero() && left <= LongestOwed)
            loaded.facts.answerOwedUntil =
                clock.now() + std::chrono::duration_cast<Clock::duration>(left);
    }
    return loaded;
}

bool PinRecord::save(const device::DeviceFacts& facts, const Clock& clock, std::string& why) const {
    if (file_.empty()) {
        why = "there is no folder to keep the record in";
        return false;
    }
    // The old file has to go too, or the next run would load facts that no longer hold.
    if (facts == device::DeviceFacts{}) { // nothing known: nothing to keep
        forget();
        return true;
    }
    RecordedFacts recorded{facts, std::nullopt};
    // The run's clock reading has no place in the file; only the wall time goes in.
    recorded.facts.answerOwedUntil.reset();
    // The time left is carried over, not the reading: due at 107 s with the clock at 105 s becomes
    // wall time now plus 2 s.
    if (facts.answerOwedUntil)
        recorded.owedUntil = std::chrono::system_clock::now() +
                             std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 *facts.answerOwedUntil - clock.now());
    if (!makePrivateFolder(file_.parent_path(), why))
        return false;
    return writeFileWhole(file_, recordText(key_, recorded), why);
}

void PinRecord::forget() const {
    // With an error code, remove does not throw for a failure, and a file already gone is no
    // error.
    std::error_code error;
    if (!file_.empty())
        fs::remove(file_, error);
}

} // namespace quorvane::cli
