/*
 * Builds CSV text for probe and pin readings in two forms: the watch form, whose columns follow
 * ReadingColumns, and the stream form, whose four columns are fixed. Nothing is kept between
 * calls, so the columns line up only when the caller passes the same `options` to watchHeader and
 * to each watchLine. Both forms derive volts from the same factor and show two decimals.
 */
#include "device/reading_csv.h"

#include "device/decimal_text.h"
#include "device/protocol.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace quorvane::device {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

std::string utcText(std::chrono::system_clock::time_point at) {
    const auto sinceEpoch = duration_cast<milliseconds>(at.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
    const long long millis = sinceEpoch.count() % 1000;
    const std::tm utc = *std::gmtime(&seconds); // one thread: the shared result is safe here
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // strftime's length leaves out the terminator, so the fraction overwrites it and joins on: 7
    // ms gives ".007Z".
    std::snprintf(text + length, sizeof text - length, ".%03lldZ", millis);
    return text;
}

} // namespace

std::string watchHeader(const ReadingColumns& options) {
    std::string header = "seconds,utc";
    if (options.voltage)
        header += ",reading,volts";
    if (options.pins)
        for (const protocol::Pin pin : protocol::PinsInBitOrder) {
            header += ',';
            header += protocol::pinName(pin);
        }
    return header + '\n';
}

std::string watchLine(const ReadingColumns& options, Clock::duration sinceFirst,
                      std::chrono::system_clock::time_point at, const Sample& sample) {
    // Passing `options` as `taken` too fills every chosen column.
    return watchLine(options, options, sinceFirst, at, sample);
}

std::string watchLine(const ReadingColumns& options, const ReadingColumns& taken,
                      Clock::duration sinceFirst, std::chrono::system_clock::time_point at,
                      const Sample& sample) {
    // Cut to whole milliseconds, not rounded: 1.2349 s is written as "1.234".
    const long long millis = duration_cast<milliseconds>(sinceFirst).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", millis / 1000, millis % 1000);
    std::string line = seconds;
    line += ',' + utcText(at);
    // `options` fixes the number of fields, `taken` only whether they are filled. With both kinds
    // chosen and only pins taken, the time is followed by ",,,0,1,0,0,1": two empty fields, then
    // the levels.
    if (options.voltage && taken.voltage)
        line += ',' + std::to_string(sample.reading) + ',' +
                decimalText(sample.reading * protocol::ProbeVoltsPerStep, 2);
    else if (options.voltage)
        line += ",,";
    // Same pin order as in watchHeader, which keeps each level under its name.
    for (const protocol::Pin pin : protocol::PinsInBitOrder) {
        if (options.pins && taken.pins)
            line += protocol::pinLevel(sample.pins, pin) ? ",1" : ",0";
        else if (options.pins)
            line += ',';
    }
    return line + '\n';
}

std::string streamHeader() {
    return "sample,seconds,reading,volts\n";
}

// std::to_chars, not snprintf: this runs 5,714 times a second for as long as
// a stream lasts, and the conversions are most of its cost.
void appendStreamLine(std::string& out, std::uint64_t number, double seconds, int reading) {
    std::array<char, 96> line{};
    char* const end = line.data() + line.size();
    // Each to_chars returns the end of what it wrote, where the next separator goes. No terminator
    // is written, hence the append by pointer range.
    char* at = std::to_chars(line.data(), end, number).ptr;
    *at++ = ',';
    at = std::to_chars(at, end, seconds, std::chars_format::fixed, 6).ptr;
    *at++ = ',';
    at = std::to_chars(at, end, reading).ptr;
    *at++ = ',';
    at = std::to_chars(at, end, reading * protocol::ProbeVoltsPerStep, std::chars_format::fixed, 2)
             .ptr;
    *at++ = '\n';
    out.append(line.data(), at);
}

} // namespace quorvane::device
