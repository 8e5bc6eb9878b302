#include "app/exchange_pump.h"

#include <chrono>

namespace quorvane::app {

ExchangePump::ExchangePump(QObject* parent)
    : QObject(parent) {
    timer_.setInterval(IntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ExchangePump::pumpNow);
    replyLook_.setSingleShot(true);
    replyLook_.setInterval(ReplyLookMs);
    replyLook_.setTimerType(Qt::PreciseTimer);
    connect(&replyLook_, &QTimer::timeout, this, &ExchangePump::pumpNow);
}

void ExchangePump::start(device::BusPirate& device) {
    device_ = &device;
    timer_.start();
}

void ExchangePump::pumpNow() {
    if (device_ == nullptr || !timer_.isActive())
        return;
    const std::uint64_t before = device_->bytesPumped();
    const std::uint64_t sentBefore = device_->bytesSentToHeld();
    const auto progress = device_->pump(std::chrono::milliseconds{0});
    const bool tookBytes = device_->bytesPumped() != before;
    if (progress == device::LongExchange::Progress::Waiting) {
        if (device_->bytesSentToHeld() != sentBefore)
            replyLook_.start();
        if (tookBytes)
            emit fed();
        return;
    }
    timer_.stop();
    replyLook_.stop();
    device_ = nullptr;
    if (tookBytes)
        emit fed(); // the last bytes, before the end
    emit finished(progress);
}

} // namespace quorvane::app
