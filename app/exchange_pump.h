#pragma once

// ExchangePump: feeds the long exchange that holds the link from the window's
// event loop. About once a frame it looks at the line without waiting and
// hands whatever came to the exchange (BusPirate::pump with a zero wait), so
// the window keeps painting and taking input for as long as the exchange
// runs. An exchange that awaits an answer of a known length (an SPI flash's
// many short commands) is looked at sooner, as LookSchedule plans: when the
// answer is due, and, where the line has a descriptor (POSIX), as soon as its
// bytes come, through a socket notifier. The Win32 line has none: there the
// due time alone makes the look prompt. Exchanges that await nothing known
// (a count, the stream) are looked at once a frame and no more.

#include "app/look_schedule.h"
#include "device/bus_pirate.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace quorvane::app {

class ExchangePump final : public QObject {
    Q_OBJECT

public:
    // The period of the looks: about a frame.
    static constexpr int IntervalMs = 16;

    explicit ExchangePump(QObject* parent = nullptr);
    ~ExchangePump() override;

    // Starts pumping `device`'s held exchange until it finishes. `device`
    // must outlive the pumping. `lineDescriptor` is the line's
    // (TBlockSerial::readinessDescriptor), -1 when it has none.
    void start(device::BusPirate& device, int lineDescriptor = -1);
    [[nodiscard]] bool running() const { return timer_.isActive(); }
    // One look now, as a tick would (also when the timer is late).
    void pumpNow();

    // The schedule's plan after the last look: tests see what comes next.
    [[nodiscard]] const LookPlan& plan() const { return plan_; }
    [[nodiscard]] bool watchingLine() const;

signals:
    // The exchange took bytes; a page that shows them repaints. A look that
    // found nothing says nothing, so a page waiting out a silent count does
    // no work sixty times a second.
    void fed();
    void finished(quorvane::device::LongExchange::Progress progress);

private:
    void follow(const Look& look);
    void end();

    void dropLineWatch();

    QTimer timer_;
    QTimer answerLook_;
    QSocketNotifier* lineWatch_ = nullptr; // owned by the pump, one per exchange
    std::optional<LookSchedule> schedule_;
    LookPlan plan_;
    device::BusPirate* device_ = nullptr;
};

} // namespace quorvane::app
