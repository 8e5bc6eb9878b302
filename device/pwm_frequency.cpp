#include "device/pwm_frequency.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane::device {

namespace {

// The prescaler byte's low two bits pick the divider.
constexpr std::array<int, 4> Prescalers{1, 8, 64, 256};
constexpr long MaxRegister = 0xFFFF;

int divider(const PwmSetting& setting) {
    return Prescalers[static_cast<std::size_t>(setting.prescaler & 0x03)];
}
long periodRegister(const PwmSetting& setting) {
    return ((setting.periodHigh & 0xFF) << 8) | (setting.periodLow & 0xFF);
}
long dutyRegister(const PwmSetting& setting) {
    return ((setting.dutyHigh & 0xFF) << 8) | (setting.dutyLow & 0xFF);
}

} // namespace

std::optional<PwmSetting> pwmForFrequency(double hz, double dutyPercent) {
    // Written so that NaN fails too.
    if (!(hz >= LowestPwmHz && hz <= HighestPwmHz) || !(dutyPercent >= 0.0 && dutyPercent <= 100.0))
        return std::nullopt;
    for (std::size_t index = 0; index < Prescalers.size(); ++index) {
        const long period = std::lround(PwmClockHz / Prescalers[index] / hz) - 1;
        if (period > MaxRegister)
            continue;
        // D / (P + 1) is the duty cycle, so 100 % is D = P + 1 (the register's
        // top, 0xFFFF, where P + 1 does not fit).
        const long duty = std::min(
            std::lround(static_cast<double>(period + 1) * dutyPercent / 100.0), MaxRegister);
        return PwmSetting{static_cast<int>(duty >> 8), static_cast<int>(duty & 0xFF),
                          static_cast<int>(period >> 8), static_cast<int>(period & 0xFF),
                          static_cast<int>(index)};
    }
    return std::nullopt; // not reached: 1 Hz fits at 1:256
}

double pwmFrequency(const PwmSetting& setting) {
    return PwmClockHz / divider(setting) / static_cast<double>(periodRegister(setting) + 1);
}

double pwmDutyPercent(const PwmSetting& setting) {
    return 100.0 * static_cast<double>(dutyRegister(setting)) /
           static_cast<double>(periodRegister(setting) + 1);
}

} // namespace quorvane::device
