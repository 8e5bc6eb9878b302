#include "app/exchange_pump.h"

#include "device/line_speed.h"
#include "serial/clock.h"

#include <QSocketNotifier>
#include <chrono>

namespace quorvane::app {

ExchangePump::ExchangePump(QObject* parent)
    : QObject(parent) {
    timer_.setInterval(IntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ExchangePump::pumpNow);
    answerLook_.setSingleShot(true);
    answerLook_.setTimerType(Qt::PreciseTimer);
    connect(&answerLook_, &QTimer::timeout, this, &ExchangePump::pumpNow);
}

ExchangePump::~ExchangePump() = default;

// The notifier may end the exchange from its own signal: it goes once the
// event loop is back.
void ExchangePump::dropLineWatch() {
    if (lineWatch_ == nullptr)
        return;
    lineWatch_->setEnabled(false);
    lineWatch_->deleteLater();
    lineWatch_ = nullptr;
}

void ExchangePump::start(device::BusPirate& device, int lineDescriptor) {
    device_ = &device;
    schedule_.emplace(std::chrono::milliseconds{IntervalMs},
                      device::byteTimeAt(device.state().facts().lineBaud));
    dropLineWatch();
    if (lineDescriptor >= 0) {
        lineWatch_ = new QSocketNotifier(lineDescriptor, QSocketNotifier::Read, this);
        lineWatch_->setEnabled(false);
        connect(lineWatch_, &QSocketNotifier::activated, this, &ExchangePump::pumpNow);
    }
    timer_.start();
    // begin() sent the exchange's first bytes, their count not known here (one
    // stands for them): the answer's time starts now.
    const std::size_t awaited = device.heldAwaits();
    follow({SteadyClock::instance().now(), awaited > 0 ? std::size_t{1} : 0, false, awaited});
}

bool ExchangePump::watchingLine() const {
    return lineWatch_ != nullptr && lineWatch_->isEnabled();
}

void ExchangePump::pumpNow() {
    if (device_ == nullptr || !timer_.isActive())
        return;
    const std::uint64_t before = device_->bytesPumped();
    const std::uint64_t sentBefore = device_->bytesSentToHeld();
    const auto progress = device_->pump(std::chrono::milliseconds{0});
    const bool tookBytes = device_->bytesPumped() != before;
    if (progress == device::LongExchange::Progress::Waiting) {
        follow({SteadyClock::instance().now(),
                static_cast<std::size_t>(device_->bytesSentToHeld() - sentBefore), tookBytes,
                device_->heldAwaits()});
        if (tookBytes)
            emit fed();
        return;
    }
    end();
    if (tookBytes)
        emit fed(); // the last bytes, before the end
    emit finished(progress);
}

void ExchangePump::follow(const Look& look) {
    plan_ = schedule_->after(look);
    // A watched line wakes the pump when bytes come: no looks in between.
    if (plan_.lookIn && lineWatch_ == nullptr) {
        // A timer's milliseconds, rounded up: a look before the answer is due finds it not whole.
        answerLook_.start(std::max(std::chrono::milliseconds{1},
                                   std::chrono::ceil<std::chrono::milliseconds>(*plan_.lookIn)));
    } else {
        answerLook_.stop();
    }
    if (lineWatch_ != nullptr && lineWatch_->isEnabled() != plan_.watchLine)
        lineWatch_->setEnabled(plan_.watchLine);
}

void ExchangePump::end() {
    timer_.stop();
    answerLook_.stop();
    dropLineWatch();
    schedule_.reset();
    plan_ = {};
    device_ = nullptr;
}

} // namespace quorvane::app
