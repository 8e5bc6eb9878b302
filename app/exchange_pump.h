#pragma once

// ExchangePump: feeds the long exchange that holds the link from the window's
// event loop. About once a frame it looks at the line without waiting and
// hands whatever came to the exchange (BusPirate::pump with a zero wait), so
// the window keeps painting and taking input for as long as the exchange
// runs. A timer rather than a notifier on the port: the Win32 line has no
// descriptor to watch, and a look per frame is cheap.

#include "device/bus_pirate.h"

#include <QObject>
#include <QTimer>

namespace quorvane::app {

class ExchangePump final : public QObject {
    Q_OBJECT

public:
    // The period of the looks: about a frame.
    static constexpr int IntervalMs = 16;
    // After a look that sent the exchange's next command, the next look comes
    // this soon: a short answer is back within a few milliseconds, and an
    // exchange of many commands (an SPI flash's) need not wait a frame for
    // each. A look that finds nothing falls back to the frame's pace.
    static constexpr int ReplyLookMs = 2;

    explicit ExchangePump(QObject* parent = nullptr);

    // Starts pumping `device`'s held exchange until it finishes. `device`
    // must outlive the pumping.
    void start(device::BusPirate& device);
    [[nodiscard]] bool running() const { return timer_.isActive(); }
    // One look now, as a tick would (also when the timer is late).
    void pumpNow();

signals:
    // The exchange took bytes; a page that shows them repaints. A look that
    // found nothing says nothing, so a page waiting out a silent count does
    // no work sixty times a second.
    void fed();
    void finished(quorvane::device::LongExchange::Progress progress);

private:
    QTimer timer_;
    QTimer replyLook_;
    device::BusPirate* device_ = nullptr;
};

} // namespace quorvane::app
