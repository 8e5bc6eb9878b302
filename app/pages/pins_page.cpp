#include "app/pages/pins_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quorvane::app {

namespace p = device::protocol;

namespace {

// The pins in the order of the probe cable's description, each with the key
// that reaches its role list.
struct PinLine {
    p::Pin pin;
    const char* label;
};
constexpr std::array<PinLine, 5> PinLines{{{p::Pin::Aux, "&AUX"},
                                           {p::Pin::Mosi, "M&OSI"},
                                           {p::Pin::Clk, "C&LK"},
                                           {p::Pin::Miso, "M&ISO"},
                                           {p::Pin::Cs, "&CS"}}};

QString pinText(p::Pin pin) {
    return QString::fromLatin1(p::pinName(pin).data(),
                               static_cast<qsizetype>(p::pinName(pin).size()));
}

} // namespace

PinsPage::PinsPage(QWidget* parent)
    : DevicePage(parent) {
    setObjectName("PinsPage");
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Pin"), this), 0, 0);
    grid->addWidget(new QLabel(tr("Set as"), this), 0, 1);
    grid->addWidget(new QLabel(tr("Reads"), this), 0, 2);
    int line = 1;
    for (const PinLine& pinLine : PinLines) {
        const QString name = pinText(pinLine.pin);
        auto* label = new QLabel(tr(pinLine.label), this);
        PinRow& row = rows_[static_cast<std::size_t>(pinLine.pin)];
        row.role = new QComboBox(this);
        row.role->addItems({tr("input"), tr("low"), tr("high")});
        row.role->setObjectName("PinRole" + name);
        row.role->setAccessibleName(tr("%1 pin, set as").arg(name));
        label->setBuddy(row.role);
        row.level = new QLabel(tr("-"), this);
        row.level->setObjectName("PinLevel" + name);
        // Readouts: assistive tools read what they show as their names.
        row.level->setAccessibleDescription(tr("%1 pin reads").arg(name));
        row.conflict = new QLabel(this);
        row.conflict->setObjectName("PinConflict" + name);
        row.conflict->setAccessibleDescription(tr("%1 pin conflict").arg(name));
        grid->addWidget(label, line, 0);
        grid->addWidget(row.role, line, 1);
        grid->addWidget(row.level, line, 2);
        grid->addWidget(row.conflict, line, 3);
        connect(row.role, &QComboBox::currentIndexChanged, this, [this] { takeControls(); });
        ++line;
    }
    pullUps_ = new QCheckBox(tr("P&ull-ups"), this);
    pullUps_->setObjectName("PinPullUps");
    pullUps_->setAccessibleName(tr("Pull-up resistors"));
    power_ = new QCheckBox(tr("Su&pplies"), this);
    power_->setObjectName("PinSupplies");
    power_->setAccessibleName(tr("Power supplies"));
    connect(pullUps_, &QCheckBox::toggled, this, [this] { takeControls(); });
    connect(power_, &QCheckBox::toggled, this, [this] { takeControls(); });
    version_ = new QLabel(this);
    version_->setObjectName("PinsDeviceVersion");

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(pullUps_);
    layout->addWidget(power_);
    layout->addWidget(version_);
    layout->addStretch();
}

void PinsPage::takeControls() {
    if (showing_)
        return;
    for (const p::Pin pin : p::PinsInBitOrder) {
        const int role = rows_[static_cast<std::size_t>(pin)].role->currentIndex();
        if (role == Input)
            state_.makeInput(pin);
        else
            state_.driveOutput(pin, role == High);
    }
    state_.pullUps = pullUps_->isChecked();
    state_.power = power_->isChecked();
    showConflicts();
    emit pinsRequested(state_);
}

void PinsPage::showLevels(std::uint8_t levels) {
    levels_ = static_cast<std::uint8_t>(levels & p::AllPins);
    for (const p::Pin pin : p::PinsInBitOrder)
        rows_[static_cast<std::size_t>(pin)].level->setText(p::pinLevel(levels, pin) ? "1" : "0");
    showConflicts();
}

void PinsPage::showState(const device::PinState& state) {
    state_ = state;
    levels_.reset();
    for (PinRow& row : rows_)
        row.level->setText(tr("-"));
    showControls();
    showConflicts();
}

void PinsPage::showDeviceVersion(const QString& text) {
    version_->setText(text);
}

void PinsPage::linkChanged(bool connected) {
    if (connected)
        return;
    showState(device::PinState{});
    showDeviceVersion({}); // the next device may be another
}

void PinsPage::deviceReset() {
    showState(device::PinState{});
}

void PinsPage::deviceIdentified(const device::DeviceVersion& version) {
    showDeviceVersion(QString::fromStdString(version.describe()));
}

void PinsPage::showControls() {
    const QSignalBlocker keepQuiet(this);
    showing_ = true;
    for (const p::Pin pin : p::PinsInBitOrder) {
        const bool input = (state_.inputs & device::pinBit(pin)) != 0;
        const int role = input ? Input : (p::pinLevel(state_.levels, pin) ? High : Low);
        rows_[static_cast<std::size_t>(pin)].role->setCurrentIndex(role);
    }
    pullUps_->setChecked(state_.pullUps);
    power_->setChecked(state_.power);
    showing_ = false;
}

void PinsPage::showConflicts() {
    const std::uint8_t conflicts = levels_ ? state_.conflicts(*levels_) : 0;
    for (const p::Pin pin : p::PinsInBitOrder) {
        const bool conflict = (conflicts & device::pinBit(pin)) != 0;
        rows_[static_cast<std::size_t>(pin)].conflict->setText(
            conflict ? tr("conflict: driven %1, reads %2")
                           .arg(p::pinLevel(state_.levels, pin) ? 1 : 0)
                           .arg(p::pinLevel(*levels_, pin) ? 1 : 0)
                     : QString());
    }
}

} // namespace quorvane::app
