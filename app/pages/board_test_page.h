#pragma once

// BoardTestPage: the board's own self-test, short or long, with the jumpers
// the long test needs and a confirmation that the circuit is disconnected
// before the test drives the pins. The page asks (runRequested), hands the
// window the test to run and shows the count of failed checks with what it
// means.

#include "app/pages/device_page.h"
#include "device/board_test.h"

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace quorvane::app {

class BoardTestPage final : public DevicePage {
    Q_OBJECT

public:
    explicit BoardTestPage(QWidget* parent = nullptr);

    void setRunning(bool running);
    // The failed checks, or nullopt with why there is no count.
    void showResult(std::optional<int> failedChecks, const QString& why = {});
    void showDeviceVersion(const QString& text);

    // DevicePage
    void exchangeRefused(const device::Outcome& why) override;
    void exchangeFinished() override;
    void linkChanged(bool connected) override;
    void deviceIdentified(const device::DeviceVersion& version) override;

signals:
    void runRequested(bool longTest);

private:
    void updateRunButton();
    void startTest(bool longTest);

    std::unique_ptr<device::BoardTest> test_; // alive while the window runs it
    QRadioButton* short_ = nullptr;
    QRadioButton* long_ = nullptr;
    QCheckBox* disconnected_ = nullptr;
    QPushButton* run_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* version_ = nullptr;
    bool running_ = false;
};

} // namespace quorvane::app
