#pragma once

// The PWM setting for a frequency and duty cycle, and back: the device's PWM
// runs from its 16 MHz clock through a prescaler of 1, 8, 64 or 256, with a
// 16-bit period register P and duty register D:
//   frequency = 16 MHz / prescaler / (P + 1), duty cycle = D / (P + 1).

#include "device/bus_pirate.h"

#include <optional>

namespace quorvane::device {

inline constexpr double PwmClockHz = 16'000'000.0;
// The frequencies offered: from 1 Hz (P = 62499 at 1:256) to 4 MHz (P = 3 at
// 1:1, four duty steps; above it the duty cycle has hardly a step left).
inline constexpr double LowestPwmHz = 1.0;
inline constexpr double HighestPwmHz = 4'000'000.0;

// The setting for `hz` (LowestPwmHz to HighestPwmHz) at `dutyPercent` (0 to
// 100): the smallest prescaler whose period register fits 16 bits, P =
// clock / prescaler / hz - 1 rounded to the nearest step, D = (P + 1) x duty
// / 100 rounded to the nearest step, at most 0xFFFF. Nullopt when either is out
// of range.
[[nodiscard]] std::optional<PwmSetting> pwmForFrequency(double hz, double dutyPercent);

// What a setting makes the device produce.
[[nodiscard]] double pwmFrequency(const PwmSetting& setting);
[[nodiscard]] double pwmDutyPercent(const PwmSetting& setting);

} // namespace quorvane::device
