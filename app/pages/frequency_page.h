#pragma once

// FrequencyPage: count the frequency on AUX, once (Measure) or over and over
// (Repeat). The count takes one or two seconds; the window runs it as a long
// exchange: the page asks (measureRequested), hands the window its count
// and shows what came.
// Where the firmware is known to lack the counter the page says so instead
// of offering it.

#include "app/pages/device_page.h"
#include "device/frequency_count.h"

#include <cstdint>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quorvane::app {

class FrequencyPage final : public DevicePage {
    Q_OBJECT

public:
    explicit FrequencyPage(QWidget* parent = nullptr);

    // A count has begun (the button waits) or ended.
    void setCounting(bool counting);
    // The count's result: hertz, or nullopt with why there is none. With
    // Repeat on, a count that came asks for the next.
    void showCount(std::optional<std::uint32_t> hertz, const QString& why = {});
    // Whether the firmware counts: nullopt when not known (offered).
    void setCounterAvailable(std::optional<bool> available, const QString& deviceVersion);
    [[nodiscard]] bool repeating() const;
    // The last count stopped the PWM output that ran on AUX.
    void showPwmStopped();

    // DevicePage
    void exchangeRefused(const device::Outcome& why) override;
    void exchangeFinished() override;
    void linkChanged(bool connected) override;
    void deviceIdentified(const device::DeviceVersion& version) override;

signals:
    void measureRequested();

private:
    void startCount();

    std::unique_ptr<device::FrequencyCount> count_; // alive while the window runs it
    QPushButton* measure_ = nullptr;
    QCheckBox* repeat_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* note_ = nullptr;
    bool counting_ = false;
    bool available_ = true;
};

} // namespace quorvane::app
