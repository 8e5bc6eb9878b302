/*
 * Keeps a port's pin state between runs in a small text file, and beside it a second file with the
 * time until which an answer is owed. The constructor builds a key from the port and its USB
 * details; the key's hash names both files, and the key itself is the record's first line. Saving
 * goes through recordText and a rename, loading through parseRecord, which takes nothing from a
 * record under another key. A state equal to a reset is stored as no file at all.
 */
#include "cli/pin_record.h"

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

constexpr std::string_view KeyLine = "quorvane pins for ";
constexpr std::size_t LargestRecord = 4096;

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned{value});
    return text;
}

// Length and end pointer are both checked: "0x1" is too short, and in "0x1G" the parse stops at G,
// before the end. A value above `max` is refused too, not masked.
std::optional<std::uint8_t> parseHexByte(const std::string& text, unsigned max) {
    if (text.size() != 4 || !text.starts_with("0x"))
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str() + 2, &end, 16);
    if (end != text.c_str() + text.size() || value > max)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::optional<bool> parseFlag(const std::string& text) {
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

// An empty variable counts as unset, so the next one is tried.
std::string userName() {
    for (const char* variable : {"USER", "USERNAME", "LOGNAME"})
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0')
            return value;
    return "user";
}

} // namespace

std::string recordText(const std::string& key, const device::PinState& state) {
    const auto onOff = [](bool on) { return on ? "on" : "off"; };
    std::string text = std::string(KeyLine) + key + '\n';
    text += "inputs " + hexByte(state.inputs) + '\n';
    text += "levels " + hexByte(state.levels) + '\n';
    text += std::string("pull-ups ") + onOff(state.pullUps) + '\n';
    text += std::string("power ") + onOff(state.power) + '\n';
    text += std::string("pwm ") + onOff(state.pwmOnAux) + '\n';
    return text;
}

// The first line must match the whole key, since two keys could share a hash and so a file. The
// other lines may come in any order, and the last of a repeated name counts; an unknown name
// refuses the whole record.
std::optional<device::PinState> parseRecord(const std::string& key, const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != std::string(KeyLine) + key)
        return std::nullopt;
    device::PinState state;
    std::optional<std::uint8_t> inputs;
    std::optional<std::uint8_t> levels;
    std::optional<bool> pullUps;
    std::optional<bool> power;
    std::optional<bool> pwm;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        // Without a space the whole line is the name and the value is empty, which both parsers
        // refuse.
        const std::string name = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (name == "inputs")
            inputs = parseHexByte(value, device::protocol::AllPins);
        else if (name == "levels")
            levels = parseHexByte(value, device::protocol::AllPins);
        else if (name == "pull-ups")
            pullUps = parseFlag(value);
        else if (name == "power")
            power = parseFlag(value);
        else if (name == "pwm")
            pwm = parseFlag(value);
        else
            return std::nullopt;
    }
    // A missing line and a malformed value both leave an empty optional, so a partial record is
    // never used.
    if (!inputs || !levels || !pullUps || !power || !pwm)
        return std::nullopt;
    // An input keeps no level: inputs 0x04 with levels 0x05 gives levels 0x01.
    return device::PinState{*inputs, static_cast<std::uint8_t>(*levels & ~*inputs), *pullUps,
                            *power, *pwm};
}

PinRecord::PinRecord(fs::path folder, const std::string& port,
                     const std::optional<serial::PortRecord>& usb) {
    key_ = "port " + port;
    if (usb && usb->usb)
        key_ += ", USB " + serial::idsText(*usb->usb) + " " + usb->manufacturer + " " +
                usb->description;
    // The key has to stay on one line, because parseRecord compares it with the first line only.
    for (char& c : key_)
        if (c == '\n' || c == '\r')
            c = ' ';
    const std::uint64_t hash = std::hash<std::string>{}(key_);
    // 64 bits take at most 16 hex digits, so to_chars cannot run out of room. It writes no
    // terminator; the name is cut at `written.ptr`.
    char digits[17];
    const auto written = std::to_chars(digits, digits + 16, hash, 16);
    file_ = std::move(folder) / ("pins-" + std::string(digits, written.ptr));
}

fs::path PinRecord::defaultFolder() {
    // A folder of the caller's choosing, such as a test's own.
    if (const char* chosen = std::getenv("QUORVANE_RUNTIME_DIR"); chosen != nullptr && *chosen)
        return chosen;
    // A relative path is passed over, as it would change with the working directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return fs::path(runtime) / "quorvane";
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    return (error ? fs::path(".") : temporary) / ("quorvane-" + userName());
}

LoadedPins PinRecord::load() const {
    std::error_code error;
    if (!fs::exists(file_, error))
        return {};
    std::ifstream in(file_, std::ios::binary);
    // One byte over the limit is asked for, so that 4096 bytes pass and a longer file shows itself
    // by filling the buffer.
    std::string text(LargestRecord + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A short file sets eof and fail in read(), so only bad() tells a real read error.
    if (in.bad() || text.size() > LargestRecord)
        return {{}, "the record " + file_.string() + " could not be read: as after a reset"};
    if (const auto state = parseRecord(key_, text))
        return {*state, {}};
    return {{}, "the record " + file_.string() + " is not one of this port's: as after a reset"};
}

bool PinRecord::save(const device::PinState& state, std::string& why) const {
    std::error_code error;
    if (state.isReset()) {
        forget();
        return true;
    }
    // If the folder cannot be made, the write below fails and gives the reason.
    fs::create_directories(file_.parent_path(), error);
    if (!error)
        fs::permissions(file_.parent_path(), fs::perms::owner_all, fs::perm_options::replace,
                        error);
    // Written in full under another name in the same folder, then renamed, so a failed write
    // leaves the old record whole.
    fs::path temporary = file_;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << recordText(key_, state);
        // Closed before the check, since buffered bytes may fail only when flushed.
        out.close();
        if (!out) {
            why = "cannot write " + temporary.string();
            return false;
        }
    }
    fs::rename(temporary, file_, error);
    if (error) {
        why = "cannot write " + file_.string() + ": " + error.message();
        // This reuses `error`, so its message has to be taken first.
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

fs::path PinRecord::owedFile() const {
    fs::path owed = file_;
    owed += ".owed";
    return owed;
}

// Kept as wall-clock milliseconds since the epoch, which a later process can compare with its own
// clock.
void PinRecord::noteAnswerOwed(std::chrono::system_clock::time_point until) const {
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    std::ofstream out(owedFile(), std::ios::binary | std::ios::trunc);
    out << std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch()).count()
        << '\n';
}

// A time already past is returned as it stands; one 11 seconds ahead counts as none.
std::optional<std::chrono::system_clock::time_point> PinRecord::answerOwedUntil() const {
    std::ifstream in(owedFile(), std::ios::binary);
    long long millis = 0;
    if (!(in >> millis))
        return std::nullopt;
    const auto until = std::chrono::system_clock::time_point{std::chrono::milliseconds{millis}};
    // A clock set back, or a damaged file, never holds a run up for long.
    if (until - std::chrono::system_clock::now() > std::chrono::seconds{10})
        return std::nullopt;
    return until;
}

void PinRecord::clearAnswerOwed() const {
    std::error_code error;
    fs::remove(owedFile(), error);
}

void PinRecord::forget() const {
    std::error_code error;
    fs::remove(file_, error);
}

} // namespace quorvane::cli
