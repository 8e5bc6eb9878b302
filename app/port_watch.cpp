#include "app/port_watch.h"

#include "app/desktop/desktop.h"

#include <QFile>
#include <QTimer>
#include <chrono>
#include <utility>

namespace quorvane::app {

namespace {

using namespace std::chrono_literals;

// How long a burst of events is let settle before the ports are read: short
// against the second a change may take to show.
constexpr auto SettleTime = 150ms;
// A port that came back but did not open yet is tried again this often, this
// many times (udev sets its owner a moment after making it).
constexpr auto RetryTime = 300ms;
constexpr int Retries = 6;

} // namespace

PortWatch::PortWatch(QObject& owner, PortCompleter& completer, serial::PortSource ports)
    : QObject(&owner)
    , completer_(completer)
    , ports_(std::move(ports))
    , settle_(new QTimer(this)) {
    setObjectName(QStringLiteral("PortWatch"));
    settle_->setSingleShot(true);
    settle_->setInterval(SettleTime);
    connect(settle_, &QTimer::timeout, this, &PortWatch::check);
    desktop::watchPortChanges(*this, [this] { settle_->start(); });
}

std::string PortWatch::portName() const {
    return QFile::encodeName(port_).toStdString();
}

void PortWatch::follow(const QString& port) {
    port_ = port;
    const std::vector<serial::PortRecord> ports = ports_();
    // A port the system does not show (a virtual one it does not list) could
    // not be told gone from there: it is not followed.
    state_ = serial::portPresent(ports, portName()) ? State::Following : State::Idle;
    const auto record = serial::findPort(ports, portName());
    serialNumber_ = record ? record->serialNumber : std::string();
    retriesLeft_ = Retries;
}

void PortWatch::forget() {
    state_ = State::Idle;
    port_.clear();
    serialNumber_.clear();
}

void PortWatch::retryLater() {
    state_ = State::Awaiting;
    if (retriesLeft_-- > 0)
        QTimer::singleShot(RetryTime, this, &PortWatch::check);
}

void PortWatch::check() {
    completer_.refresh();
    if (state_ == State::Idle)
        return;
    const std::vector<serial::PortRecord> ports = ports_();
    if (state_ == State::Following) {
        if (!serial::portPresent(ports, portName())) {
            state_ = State::Awaiting;
            emit wentAway(port_);
        }
        return;
    }
    // Awaiting: the same device by its serial number, else the same name.
    QString back;
    if (const auto path = serial::portWithSerialNumber(ports, serialNumber_))
        back = QFile::decodeName(QByteArray::fromStdString(*path));
    else if (serial::portPresent(ports, portName()))
        back = port_;
    if (back.isEmpty())
        return;
    state_ = State::Idle; // follow() again once connected
    emit cameBack(back);
}

} // namespace quorvane::app
