/*
 * Turns five role lists and two switches into one requested pin state, and shows the device's
 * state and levels on them. A change of a control ends in takeControls, which marks conflicts and
 * emits pinsRequested with the whole state; keyboard steps first pass the event filter and rest on
 * the settle_ timer. State from the device comes the other way, through showState, which writes
 * the controls while showing_ is set so that nothing is asked back. The controls themselves hold
 * the state, so old and new must be compared before they are overwritten.
 */
#include "app/pages/pins_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>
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
        // Indexed by the pin's enum value, not by the grid line, so the order shown can change
        // without touching the lookups elsewhere.
        PinRow& row = rows_[static_cast<std::size_t>(pinLine.pin)];
        row.role = new QComboBox(this);
        // The order must match Role (0 input, 1 low, 2 high): the list's index is compared with it
        // and set from it.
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
        // Connected after addItems, since the first item moves the index from -1 to 0 and would
        // call takeControls while the switches are still null.
        connect(row.role, &QComboBox::currentIndexChanged, this, [this] { takeControls(); });
        row.role->installEventFilter(this);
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
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(KeyboardSettle);
    connect(settle_, &QTimer::timeout, this, [this] { takeControls(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(pullUps_);
    layout->addWidget(power_);
    layout->addWidget(version_);
    layout->addStretch();
}

bool PinsPage::eventFilter(QObject* watched, QEvent* event) {
    auto* list = qobject_cast<QComboBox*>(watched);
    if (list == nullptr)
        return DevicePage::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (stepRole(*list, key))
            return true;
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            takeSettledChoice();
    } else if (event->type() == QEvent::FocusOut) {
        takeSettledChoice();
    }
    return DevicePage::eventFilter(watched, event);
}

// Moves the index without its signal and restarts the timer, so Down twice from input within 500
// ms passes low and asks once, for high. A step past either end changes nothing but still counts
// as handled, which keeps the list from acting on the key itself.
bool PinsPage::stepRole(QComboBox& list, int key) {
    const int last = list.count() - 1;
    int next = list.currentIndex();
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        next = std::max(0, next - 1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        next = std::min(last, next + 1);
        break;
    case Qt::Key_Home:
    case Qt::Key_PageUp:
        next = 0;
        break;
    case Qt::Key_End:
    case Qt::Key_PageDown:
        next = last;
        break;
    default:
        return false;
    }
    if (next != list.currentIndex()) {
        // Unblocked, the index change would call takeControls and ask for the level being passed
        // over.
        const QSignalBlocker quiet(list);
        list.setCurrentIndex(next);
        settle_->start(); // asked for once the choice rests
    }
    return true;
}

// An idle timer means no choice is waiting, so Enter or a loss of focus does not ask for the same
// state twice.
void PinsPage::takeSettledChoice() {
    if (!settle_->isActive())
        return;
    settle_->stop();
    takeControls();
}

// Built afresh from the controls at each call. A pin on input is left as a new PinState has it;
// low and high call driveOutput.
device::PinState PinsPage::requested() const {
    device::PinState state;
    for (const p::Pin pin : p::PinsInBitOrder) {
        const int role = rows_[static_cast<std::size_t>(pin)].role->currentIndex();
        if (role != Input)
            state.driveOutput(pin, role == High);
    }
    state.pullUps = pullUps_->isChecked();
    state.power = power_->isChecked();
    return state;
}

void PinsPage::takeControls() {
    if (showing_)
        return;
    // The whole state goes out below, a resting keyboard choice included, so the timer must not
    // ask again.
    settle_->stop();
    showConflicts();
    emit pinsRequested(requested());
}

void PinsPage::showLevels(std::uint8_t levels) {
    levels_ = static_cast<std::uint8_t>(levels & p::AllPins);
    for (const p::Pin pin : p::PinsInBitOrder)
        rows_[static_cast<std::size_t>(pin)].level->setText(p::pinLevel(levels, pin) ? "1" : "0");
    showConflicts();
}

void PinsPage::showState(const device::PinState& state) {
    settle_->stop(); // the device changed: a choice still resting is gone
    device::PinState driven = state;
    driven.pwmOnAux = false; // the page does not drive the PWM
    // Compared before showControls overwrites what requested() reads. An acknowledgement of just
    // what the controls show keeps the levels; another state makes them unknown.
    if (driven != requested()) {
        levels_.reset();
        for (PinRow& row : rows_)
            row.level->setText(tr("-"));
    }
    showControls(state);
    showConflicts();
}

void PinsPage::showDeviceVersion(const QString& text) {
    version_->setText(text);
}

void PinsPage::linkChanged(bool connected) {
    if (!connected)
        showDeviceVersion({}); // the next device may be another
}

void PinsPage::deviceStateChanged(const device::DeviceFacts& facts) {
    showState(facts.pins);
}

void PinsPage::deviceIdentified(const device::DeviceVersion& version) {
    showDeviceVersion(QString::fromStdString(version.describe()));
}

void PinsPage::showControls(const device::PinState& state) {
    const QSignalBlocker keepQuiet(this);
    // The blocker silences the page's own signals, not those of the lists and switches, which
    // still reach takeControls. The flag turns them back there, before conflicts are worked out
    // from half-written controls.
    showing_ = true;
    for (const p::Pin pin : p::PinsInBitOrder) {
        const bool input = (state.inputs & device::pinBit(pin)) != 0;
        // The inputs bit wins over the level: with it set the role is Input whatever the level,
        // with it clear a level of 1 gives High.
        const int role = input ? Input : (p::pinLevel(state.levels, pin) ? High : Low);
        rows_[static_cast<std::size_t>(pin)].role->setCurrentIndex(role);
    }
    pullUps_->setChecked(state.pullUps);
    power_->setChecked(state.power);
    showing_ = false;
}

void PinsPage::showConflicts() {
    const device::PinState shown = requested();
    // Unknown levels give no conflicts, so *levels_ below is read only when there is a value.
    const std::uint8_t conflicts = levels_ ? shown.conflicts(*levels_) : 0;
    for (const p::Pin pin : p::PinsInBitOrder) {
        const bool conflict = (conflicts & device::pinBit(pin)) != 0;
        rows_[static_cast<std::size_t>(pin)].conflict->setText(
            conflict ? tr("conflict: driven %1, reads %2")
                           .arg(p::pinLevel(shown.levels, pin) ? 1 : 0)
                           .arg(p::pinLevel(*levels_, pin) ? 1 : 0)
                     : QString());
    }
}

} // namespace quorvane::app
