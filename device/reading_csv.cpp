#include "device/reading_csv.h"

#include "device/protocol.h"

#include <algorithm>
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
    const long long millis = duration_cast<milliseconds>(sinceFirst).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", millis / 1000, millis % 1000);
    std::string line = seconds;
    line += ',' + utcText(at);
    if (options.voltage) {
        char volts[16];
        std::snprintf(volts, sizeof volts, "%.2f", sample.reading * protocol::ProbeVoltsPerStep);
        line += ',' + std::to_string(sample.reading) + ',' + volts;
    }
    if (options.pins)
        for (const protocol::Pin pin : protocol::PinsInBitOrder)
            line += protocol::pinLevel(sample.pins, pin) ? ",1" : ",0";
    return line + '\n';
}

std::string streamHeader() {
    return "sample,seconds,reading,volts\n";
}

void appendStreamLine(std::string& out, std::uint64_t number, double seconds, int reading) {
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%llu,%.6f,%d,%.2f\n",
                                     static_cast<unsigned long long>(number), seconds, reading,
                                     reading * protocol::ProbeVoltsPerStep);
    if (length > 0)
        out.append(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

} // namespace quorvane::device
