/*
 * Counts a frequency on request and can keep repeating. The button and the repeat timer both emit
 * measureRequested(), which leads to startCount(); that makes a fresh count and asks the window to
 * run it. The window answers with exchangeFinished() or exchangeRefused(), and both end in
 * showCount(), which shows the result and may ask for the next count. counting_ allows one count
 * at a time, and available_ withdraws the offer when the firmware is known to lack the counter.
 */
#include "app/pages/frequency_page.h"

#include "device/device_version.h"
#include "device/texts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvane::app {

namespace {

// Passes the length along because a string_view need not end in a null character.
QString deviceText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString countingNote() {
    return deviceText(device::texts::CountTiming) + QLatin1Char(' ') +
           deviceText(device::texts::CountClearsPwm);
}

} // namespace

FrequencyPage::FrequencyPage(QWidget* parent)
    : DevicePage(parent) {
    setObjectName("FrequencyPage");
    measure_ = new QPushButton(tr("&Measure"), this);
    measure_->setObjectName("FrequencyMeasure");
    measure_->setAccessibleName(tr("Measure the frequency on AUX"));
    repeat_ = new QCheckBox(tr("&Repeat"), this);
    repeat_->setObjectName("FrequencyRepeat");
    repeat_->setAccessibleName(tr("Repeat the measurement"));
    result_ = new QLabel(tr("- Hz"), this);
    result_->setObjectName("FrequencyResult");
    // A readout: assistive tools read what it shows as its name.
    result_->setAccessibleDescription(tr("Frequency on AUX"));
    note_ = new QLabel(countingNote(), this);
    note_->setObjectName("FrequencyNote");
    note_->setWordWrap(true);
    connect(measure_, &QPushButton::clicked, this, [this] {
        if (!counting_ && available_)
            emit measureRequested();
    });
    // The page listens to its own signal, so the button, the repeats and an outside emitter take
    // the same path into startCount().
    connect(this, &FrequencyPage::measureRequested, this, &FrequencyPage::startCount);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(measure_);
    buttons->addWidget(repeat_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(result_);
    layout->addWidget(note_);
    layout->addStretch();
}

// Leaves Repeat enabled during a count, so that it can be unticked to make this count the last.
// Ending a count does not replace the "counting..." text; showCount() does that.
void FrequencyPage::setCounting(bool counting) {
    counting_ = counting;
    measure_->setEnabled(!counting && available_);
    if (counting)
        result_->setText(tr("counting..."));
}

bool FrequencyPage::repeating() const {
    return repeat_->isChecked();
}

// A missing result returns before the timer is set, so a refusal or a failed count ends the
// repeats even with Repeat still ticked.
void FrequencyPage::showCount(std::optional<std::uint32_t> hertz, const QString& why) {
    setCounting(false);
    if (!hertz) {
        result_->setText(why.isEmpty() ? tr("no count") : why);
        return;
    }
    result_->setText(tr("%1 Hz").arg(*hertz));
    // The next count once this one has been shown, from the event loop.
    if (repeating() && available_)
        QTimer::singleShot(0, this, [this] {
            // Checked again because Repeat may have been unticked, or Measure pressed, before the
            // event loop got here.
            if (repeating() && !counting_)
                emit measureRequested();
        });
}

void FrequencyPage::showPwmStopped() {
    note_->setText(QString::fromUtf8(device::texts::PwmClearedForCount.data(),
                                     qsizetype(device::texts::PwmClearedForCount.size())));
}

// Replaces the previous count only when none is running, since the window uses the object until it
// reports back. counting_ is set before the signal because a refusal may arrive from inside it and
// must have the last word.
void FrequencyPage::startCount() {
    if (counting_ || !available_)
        return;
    note_->setText(countingNote());
    count_ = std::make_unique<device::FrequencyCount>();
    setCounting(true);
    emit exchangeRequested(count_.get());
}

void FrequencyPage::exchangeRefused(const device::Outcome& why) {
    showCount(std::nullopt,
              tr("not counted: awaiting %1").arg(QString::fromStdString(why.awaited)));
}

void FrequencyPage::exchangeFinished() {
    if (!count_)
        return;
    // The command was not carried out in this case, so no stopped PWM is reported. The counter is
    // marked unavailable first, and showCount() then leaves Measure disabled.
    if (count_->unsupported()) {
        setCounterAvailable(false, tr("This firmware"));
        showCount(std::nullopt, tr("the firmware has no frequency counter"));
        return;
    }
    // The device took the command: counting took the PWM's timer.
    emit leftPwmStopped();
    // A count the window cut short is kept, and ends the repeats.
    if (count_->stopped())
        repeat_->setChecked(false);
    // Comes after Repeat is unticked, as showCount() looks at it to decide on another count. A
    // count that was cut short can still hold a value to show.
    if (count_->hertz())
        showCount(count_->hertz());
    else
        showCount(
            std::nullopt,
            tr("no count: awaited %1").arg(QString::fromStdString(count_->outcome().awaited)));
}

void FrequencyPage::linkChanged(bool connected) {
    // The next device may be another: whether it counts is not known, so the
    // count is offered again.
    if (!connected)
        setCounterAvailable(std::nullopt, {});
}

void FrequencyPage::deviceIdentified(const device::DeviceVersion& version) {
    setCounterAvailable(version.hasFrequencyCounter(), QString::fromStdString(version.describe()));
}

void FrequencyPage::setCounterAvailable(std::optional<bool> available,
                                        const QString& deviceVersion) {
    // Unknown counts as available: nullopt gives true, and only a definite false disables the
    // controls. Rewriting the note also replaces a message left by showPwmStopped().
    available_ = available.value_or(true);
    measure_->setEnabled(available_ && !counting_);
    repeat_->setEnabled(available_);
    if (available_)
        note_->setText(countingNote());
    else
        note_->setText(
            tr("%1 has no frequency counter (%2 has it).")
                .arg(deviceVersion,
                     QString::fromLatin1(device::CounterFirmware.data(),
                                         static_cast<qsizetype>(device::CounterFirmware.size()))));
}

} // namespace quorvane::app
