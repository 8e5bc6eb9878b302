#pragma once

// The CSV form of the probe and pin readings, written the same way by
// quorvane-cli watch and by the window's history: one header, one line per
// reading.

#include "serial/clock.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvane::device {

// Which readings a file has columns for.
struct ReadingColumns {
    bool voltage = true;
    bool pins = true;
};

// One tick's readings; a field is used only when its columns are written.
struct Sample {
    int reading = 0;       // the probe, 0 to 1023
    std::uint8_t pins = 0; // the device's pin byte, CS in bit 0
};

// "seconds,utc" then "reading,volts" for voltage and "CS,MISO,CLK,MOSI,AUX"
// for pins, with a line end.
[[nodiscard]] std::string watchHeader(const ReadingColumns& options);
// One line: `sinceFirst` in seconds with three decimals, `at` as ISO 8601 UTC
// to the millisecond, the reading and its volts (reading / 1024 x 6.6, two
// decimals), the five pin levels as 0 or 1. Numbers with a decimal point in
// every locale.
[[nodiscard]] std::string watchLine(const ReadingColumns& options, Clock::duration sinceFirst,
                                    std::chrono::system_clock::time_point at, const Sample& sample);
// The same for a moment at which only the readings `taken` says were taken:
// the fields of the other kind's columns are left empty.
[[nodiscard]] std::string watchLine(const ReadingColumns& options, const ReadingColumns& taken,
                                    Clock::duration sinceFirst,
                                    std::chrono::system_clock::time_point at, const Sample& sample);

// The probe's stream: "sample,seconds,reading,volts" with a line end. The
// reading and volts columns are watch's; a sample has its number and its
// time from the stream's start.
[[nodiscard]] std::string streamHeader();
// Appends one line: the sample's number, its time in seconds with six
// decimals, the reading and its volts (two decimals). Appends in place, as
// thousands of lines a second go through it.
void appendStreamLine(std::string& out, std::uint64_t number, double seconds, int reading);

} // namespace quorvane::device
