#pragma once

// FrequencyPage: count the frequency on AUX, once (Measure) or over and over
// (Repeat). The count takes one or two seconds; the window runs it as a long
// exchange, so the page only asks (measureRequested) and shows what came.
// Where the firmware is known to lack the counter the page says so instead
// of offering it.

#include <QWidget>
#include <cstdint>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quorvane::app {

class FrequencyPage final : public QWidget {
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

signals:
    void measureRequested();

private:
    QPushButton* measure_ = nullptr;
    QCheckBox* repeat_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* note_ = nullptr;
    bool counting_ = false;
    bool available_ = true;
};

} // namespace quorvane::app
