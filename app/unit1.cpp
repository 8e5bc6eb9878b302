#include "app/unit1.h"

#include "app/appearance.h"
#include "app/click_list_box.h"
#include "app/desktop/desktop.h"
#include "app/exchange_pump.h"
#include "app/link_after_entry.h"
#include "app/pages/board_test_page.h"
#include "app/pages/device_page.h"
#include "app/pages/flash_page.h"
#include "app/pages/frequency_page.h"
#include "app/pages/history_view.h"
#include "app/pages/i2c_page.h"
#include "app/pages/pages_area.h"
#include "app/pages/pins_page.h"
#include "app/pages/scope_page.h"
#include "app/poll_timer.h"
#include "app/port_completer.h"
#include "app/port_watch.h"
#include "app/reading_bar.h"
#include "device/protocol.h"
#include "device/texts.h"
#include "serial/open_failure.h"
#include "ui_unit1.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QResizeEvent>
#include <QShortcut>
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

using quorvane::app::PollTimer;
using quorvane::device::PwmSetting;
using quorvane::serial::TBlockSerial;

namespace {

constexpr int LinkPanelWidth = 120;

// The controls' room: the central area's height at the form's designed size.
// The pages lie below it, in what a taller window adds.
constexpr int ControlsHeight = 466;
const QKeySequence HistoryKeys(Qt::CTRL | Qt::Key_H);

// A probe reading as the bar took it, for the history once the exchange is judged.
struct TakenReading {
    int value;
    quorvane::Clock::time_point at;
    std::chrono::system_clock::time_point wallAt;
};

// Where the window opens: Qt's pos() is the top-left of the frame, which is
// how a window's place on the screen is given; the client size is the layout's.
constexpr QPoint WindowPosition{203, 284};

// A failed connect's reason as markup, so that a port name shows as typed and
// the lines break where the reason breaks them, not where the tooltip would
// wrap (the paragraph's own style says so: Qt 6.8 wraps a rich-text tooltip to
// a narrow width, and Qt::WhiteSpaceNoWrap leaves no mark in the markup).
QString reasonAsMarkup(const QString& reason) {
    if (reason.isEmpty())
        return {};
    const QString lines = reason.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<p style=\"white-space:nowrap\">%1</p>").arg(lines);
}

QLabel* makePanel(QWidget* bar) {
    auto* panel = new QLabel(bar);
    panel->setTextFormat(Qt::PlainText);
    panel->setWordWrap(false);
    return panel;
}

// Enter clicks a focused push button, as Space does. Qt leaves Enter to a
// dialog's default button, and the window is no dialog.
class EnterClicksButton final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!enter || button == nullptr ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // A held key clicks once, as Space does: each click is an exchange.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

namespace texts {
const QString Connecting = QStringLiteral("Connecting...");
const QString Connected = QStringLiteral("Connected.");
const QString Disconnecting = QStringLiteral("Disconnecting...");
const QString Disconnected = QStringLiteral("Disconnected.");
const QString CouldNotConnect = QStringLiteral("Error: cound not connect!");
const QString ConnectCaption = QStringLiteral("Connect");
const QString DisconnectCaption = QStringLiteral("Disconnect");
const QString SettingOutputPower = QStringLiteral("Setting output power...");
const QString PowerTurnedOn = QStringLiteral("External power turned ON");
const QString PowerTurnedOff = QStringLiteral("External power turned OFF");
const QString SettingUpdateTime = QStringLiteral("Setting new update time...");
// What assistive tools say the two status panels are.
const QString LinkPanelDescription = QStringLiteral("Serial link");
const QString MessagePanelDescription = QStringLiteral("Last message");
const QString ReadingBarToolTip =
    QStringLiteral("Double-click, or press Ctrl+H, to show or hide the history of readings");
const QString DeviceWentAway = QStringLiteral("Disconnected: the device went away.");
const QString WaitingForDevice =
    QStringLiteral("%1 went away: waiting for it to come back (Disconnect stops waiting)");
const QString DeviceBack = QStringLiteral("%1 is back: connecting again...");
const QString Reconnecting = QStringLiteral("Reconnecting...");
const QString Reconnected = QStringLiteral("Reconnected.");
const QString EntryTry =
    QStringLiteral("Switching to binary communication mode: try %1 of %2 (up to ten seconds)");
const QString WaitingForExchange =
    QStringLiteral("Waiting for the exchange on the page below to end...");
} // namespace texts

// "Update Interval": the pin poll's period and message for each list entry,
// after the row for a click with nothing selected. Entry 0, "N/A", stops the
// poll and has no period.
struct PinPollChoice {
    int intervalMs;
    const char* message;
};
constexpr std::array<PinPollChoice, 9> PinPollChoices{{
    {20000, "Update timer set to 20sec"}, // nothing selected
    {0, "Update timer disabled"},         // "N/A"
    {100, "Update timer set to 100ms"},
    {250, "Update timer set to 250ms"},
    {500, "Update timer set to 500ms"},
    {1000, "Update timer set to 1sec"},
    {2000, "Update timer set to 2sec"},
    {5000, "Update timer set to 5sec"},
    {10000, "Update timer set to 10sec"},
}};
constexpr int NotApplicableIndex = 0;

} // namespace

TForm1::TForm1(SerialFactory makeSerial, quorvane::Clock& clock, quorvane::serial::PortSource ports,
               QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , makeSerial_(std::move(makeSerial))
    , ports_(ports ? std::move(ports)
                   : quorvane::serial::PortSource{&quorvane::serial::listSerialPorts})
    , clock_(clock) {
    setFont(quorvane::app::windowFont());
    ui->setupUi(this);
    move(WindowPosition);
    shadePin1();
    setUpStatusPanels();
    setUpTimers();
    wireEvents();
    letEnterClickButtons();
    setUpHistory();
    followPorts();
    ui->ButtonADC->setFocus();
    // Exchanges block the window for seconds on purpose; the desktop must not
    // offer to kill it meanwhile.
    quorvane::app::desktop::keepFromBeingCalledHung(*this);
    FormCreate();
}

TForm1::~TForm1() {
    delete pages_; // the pages observe what the window holds: they go first
}

void TForm1::shadePin1() {
    // The first check box alone stands on the system's dark 3D-shadow colour.
    QPalette palette = ui->Pin1->palette();
    palette.setColor(ui->Pin1->backgroundRole(), palette.color(QPalette::Shadow));
    ui->Pin1->setPalette(palette);
    ui->Pin1->setAutoFillBackground(true);
}

void TForm1::setUpStatusPanels() {
    linkPanel_ = makePanel(ui->StatusBar1);
    linkPanel_->setObjectName(QStringLiteral("LinkPanel"));
    linkPanel_->setAccessibleDescription(texts::LinkPanelDescription);
    linkPanel_->setFixedWidth(50); // FormCreate widens it
    ui->StatusBar1->addWidget(linkPanel_);

    messagePanel_ = makePanel(ui->StatusBar1);
    messagePanel_->setObjectName(QStringLiteral("MessagePanel"));
    messagePanel_->setAccessibleDescription(texts::MessagePanelDescription);
    // The last panel takes the rest of the bar, whatever the length of its text.
    messagePanel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui->StatusBar1->addWidget(messagePanel_, 1);
}

void TForm1::setUpTimers() {
    Timer1 = new PollTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    Timer2 = new PollTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(100);
}

void TForm1::wireEvents() {
    connect(ui->ButtonConnect, &QPushButton::clicked, this, &TForm1::ButtonConnectClick);
    connect(ui->PortName, &QLineEdit::textChanged, this, &TForm1::PortNameChange);
    connect(ui->ButtonInfo, &QPushButton::clicked, this, &TForm1::ButtonInfoClick);
    connect(ui->ButtonPowerON, &QPushButton::clicked, this, &TForm1::ButtonPowerONClick);
    connect(ui->ButtonPowerOFF, &QPushButton::clicked, this, &TForm1::ButtonPowerOFFClick);
    connect(ui->ListBox2, &quorvane::app::ClickListBox::clicked, this, &TForm1::ListBox2Click);
    connect(ui->ButtonPWM, &QPushButton::clicked, this, &TForm1::ButtonPWMClick);
    for (QSlider* slider : {ui->TrackBar1, ui->TrackBar2, ui->TrackBar3, ui->TrackBar4})
        connect(slider, &QSlider::valueChanged, this, &TForm1::ButtonPWMClick);
    connect(ui->ButtonPWMOFF, &QPushButton::clicked, this, &TForm1::ButtonPWMOFFClick);
    connect(ui->ButtonADC, &QPushButton::clicked, this, &TForm1::ButtonADCClick);
    connect(ui->ButtonADCOFF, &QPushButton::clicked, this, &TForm1::ButtonADCOFFClick);
    connect(Timer2, &PollTimer::timeout, this, &TForm1::Timer2Timer);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->ListBox1, &quorvane::app::ClickListBox::clicked, this, &TForm1::ListBox1Click);
    connect(Timer1, &PollTimer::timeout, this, &TForm1::Timer1Timer);
}

void TForm1::setUpHistory() {
    ui->ProgressBar1->setToolTip(texts::ReadingBarToolTip);
    connect(ui->ProgressBar1, &quorvane::app::ReadingBar::doubleClicked, this,
            &TForm1::toggleHistory);
    auto* shortcut = new QShortcut(HistoryKeys, this);
    connect(shortcut, &QShortcut::activated, this, &TForm1::toggleHistory);
    pump_ = new quorvane::app::ExchangePump(this);
    connect(pump_, &quorvane::app::ExchangePump::fed, this, [this] {
        if (exchangeOwner_ != nullptr)
            exchangeOwner_->exchangeFed();
    });
    connect(pump_, &quorvane::app::ExchangePump::finished, this, &TForm1::pageExchangeFinished);
}

quorvane::app::PagesArea& TForm1::pages() {
    if (pages_ != nullptr)
        return *pages_;
    pages_ = new quorvane::app::PagesArea(this);
    pages_->hide(); // until placed
    history_ = new quorvane::app::HistoryView(readingHistory_, pages_);
    pages_->addPage(history_, QStringLiteral("History"), QStringLiteral("history"));
    addDevicePages();
    addDevicePage(new quorvane::app::ScopePage, QStringLiteral("Scope"), QStringLiteral("scope"));
    addDevicePage(new quorvane::app::I2cPage, QStringLiteral("I2C"), QStringLiteral("i2c"));
    return *pages_; // made last, Tab reaches it after the window's own controls
}

void TForm1::addDevicePages() {
    pinsPage_ = new quorvane::app::PinsPage;
    addDevicePage(pinsPage_, QStringLiteral("Pins"), QStringLiteral("pins"));
    connect(pinsPage_, &quorvane::app::PinsPage::pinsRequested, this, &TForm1::applyPagePins);
    frequencyPage_ = new quorvane::app::FrequencyPage;
    addDevicePage(frequencyPage_, QStringLiteral("Frequency"), QStringLiteral("frequency"));
    addDevicePage(new quorvane::app::BoardTestPage, QStringLiteral("Board test"),
                  QStringLiteral("boardtest"));
    addDevicePage(new quorvane::app::FlashPage, QStringLiteral("Flash"), QStringLiteral("flash"));
}

void TForm1::addDevicePage(quorvane::app::DevicePage* page, const QString& title,
                           const QString& key) {
    pages().addPage(page, title, key);
    devicePages_.push_back(page);
    connect(page, &quorvane::app::DevicePage::exchangeRequested, this,
            [this, page](quorvane::device::LongExchange* exchange) {
                runPageExchange(*page, *exchange);
            });
    connect(page, &quorvane::app::DevicePage::stopRequested, this, &TForm1::stopPageExchange);
    connect(page, &quorvane::app::DevicePage::leftPwmStopped, this, &TForm1::recordPwmStopped);
    page->linkChanged(isConnected());
    if (device_)
        page->deviceStateChanged(device_->state().facts());
    if (deviceVersion_)
        page->deviceIdentified(*deviceVersion_);
}

bool TForm1::pagesShown() const {
    return pages_ != nullptr && pages_->isVisibleTo(this);
}

void TForm1::toggleHistory() {
    if (pagesShown()) {
        resize(width(), height() - pages_->height());
        return;
    }
    pages().showPage(QStringLiteral("history"));
    resize(width(), height() + pages().preferredAreaHeight());
}

bool TForm1::showPage(const QString& key) {
    if (!pages().showPage(key))
        return false;
    if (!pagesShown())
        resize(width(), height() + pages().preferredAreaHeight());
    return true;
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    placePages();
}

void TForm1::placePages() {
    const QRect central = centralWidget()->geometry();
    const int room = central.height() - ControlsHeight;
    // Built only once there is room for it: the default window never is.
    if (room < quorvane::app::HistoryView::MinimumHeight || room < pages().minimumAreaHeight()) {
        if (pages_ != nullptr)
            pages_->hide();
        return;
    }
    pages_->setGeometry(central.left(), central.top() + ControlsHeight, central.width(), room);
    pages_->show();
}

void TForm1::recordProbe(quorvane::Clock::time_point at,
                         std::chrono::system_clock::time_point wallAt, int reading) {
    readingHistory_.recordProbe(at, wallAt, reading);
}

void TForm1::recordPins(std::uint8_t levels) {
    readingHistory_.recordPins(clock_.now(), std::chrono::system_clock::now(), levels);
}

void TForm1::endProbeHistory() {
    readingHistory_.endRun(quorvane::device::ReadingKind::Probe, clock_.now());
}

void TForm1::endPinHistory() {
    readingHistory_.endRun(quorvane::device::ReadingKind::Pins, clock_.now());
}

// --- long exchanges for the pages ----------------------------------------------------

void TForm1::runPageExchange(quorvane::app::DevicePage& page,
                             quorvane::device::LongExchange& exchange) {
    const bool fromRawWire = leavesRawWire();
    if (const auto outcome = device_->begin(exchange); !outcome.answered()) {
        page.exchangeRefused(outcome);
        return;
    }
    if (fromRawWire)
        setMessage(quorvane::device::texts::SuppliesOffByReentry);
    exchangeOwner_ = &page;
    // The polls wait meanwhile: their readings stop, and the history shows it.
    endProbeHistory();
    endPinHistory();
    pump_->start(*device_, ser->readinessDescriptor());
}

void TForm1::stopPageExchange() {
    device_->requestStop();
}

void TForm1::pageExchangeFinished() {
    quorvane::app::DevicePage* const owner = std::exchange(exchangeOwner_, nullptr);
    if (owner != nullptr)
        owner->exchangeFinished();
    // The clicks that waited for the link, in the order they came.
    for (const auto handler : std::exchange(deferredClicks_, {}))
        (this->*handler)();
}

bool TForm1::deferWhileHeld(void (TForm1::*handler)()) {
    if (!device_->busy())
        return false;
    if (deferredClicks_.empty())
        device_->requestStop();
    if (std::find(deferredClicks_.begin(), deferredClicks_.end(), handler) == deferredClicks_.end())
        deferredClicks_.push_back(handler);
    setMessageText(texts::WaitingForExchange);
    return true;
}

void TForm1::tellPagesLinkChanged() {
    // With the link down the device is no longer known: the next connect may
    // reach another one, with other firmware.
    if (!isConnected())
        deviceVersion_.reset();
    for (quorvane::app::DevicePage* page : devicePages_)
        page->linkChanged(isConnected());
}

bool TForm1::leavesRawWire() const {
    return isConnected() && device_->state().mode() == quorvane::device::DeviceMode::RawWire;
}

void TForm1::recordPwmStopped() {
    if (!device_->clearedPwmFirst())
        return;
    if (frequencyPage_ != nullptr)
        frequencyPage_->showPwmStopped();
}

void TForm1::applyPagePins(const quorvane::device::PinState& state) {
    pinRequest_ = state;
    applyRequestedPins();
}

void TForm1::applyRequestedPins() {
    if (deferWhileHeld(&TForm1::applyRequestedPins))
        return;
    if (!isConnected()) {
        // Nothing went out: the page shows what the device still holds.
        setMessage(quorvane::device::texts::NotConnected);
        if (pinsPage_ != nullptr)
            pinsPage_->showState(device_->state().pins());
        return;
    }
    // The device's state keeps what it acknowledged; the PWM's hold on AUX
    // stays as it is.
    const bool fromRawWire = leavesRawWire();
    const quorvane::device::PinReading reading = device_->applyPins(pinRequest_);
    if (fromRawWire)
        setMessage(quorvane::device::texts::SuppliesOffByReentry);
    if (pinsPage_ == nullptr)
        return;
    pinsPage_->showState(device_->state().pins());
    if (reading.outcome.answered())
        pinsPage_->showLevels(reading.levels);
}

void TForm1::letEnterClickButtons() {
    auto* filter = new EnterClicksButton(this);
    for (QPushButton* button : findChildren<QPushButton*>())
        button->installEventFilter(filter);
}

// --- status bar ------------------------------------------------------------------

void TForm1::setLinkText(const QString& text) {
    linkPanel_->setText(text);
}

void TForm1::setMessageText(const QString& text) {
    messagePanel_->setText(text);
}

void TForm1::repaintStatusBar() {
    ui->StatusBar1->repaint();
}

// --- voltage bar -------------------------------------------------------------------

void TForm1::setReadingBar(int value) {
    ui->ProgressBar1->setReading(value);
}

void TForm1::repaintReadingBar() {
    ui->ProgressBar1->paintNow();
}

// --- lists, port box, message box --------------------------------------------------

int TForm1::outputPowerIndex() const {
    return ui->ListBox2->selectedIndex();
}

int TForm1::updateIntervalIndex() const {
    return ui->ListBox1->selectedIndex();
}

QString TForm1::portName() const {
    return ui->PortName->text();
}

void TForm1::setPortName(const QString& name) {
    ui->PortName->setText(name);
}

void TForm1::showMessageBox(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// --- creation and close -------------------------------------------------------------

void TForm1::FormCreate() {
    ser = makeSerial_ ? makeSerial_() : nullptr;
    if (!ser)
        ser = std::make_unique<TBlockSerial>();
    quorvane::device::StatusView& view = *this;
    device_ = std::make_unique<quorvane::device::BusPirate>(*ser, clock_, view);
    // The pages show what the device holds whenever that changes.
    device_->state().observe([this](const quorvane::device::DeviceFacts& facts) {
        for (quorvane::app::DevicePage* page : devicePages_)
            page->deviceStateChanged(facts);
    });
    linkPanel_->setFixedWidth(LinkPanelWidth);
    setLinkText(texts::Disconnected);
    // One Bus Pirate attached: its port is the one the user wants.
    if (const auto only = quorvane::serial::onlyBusPirate(ports_()))
        ui->PortName->setText(QFile::decodeName(QByteArray::fromStdString(*only)));
}

void TForm1::FormClose() {
    // Nothing: closing ends the program whatever the link's state, and sends
    // nothing to the device.
}

void TForm1::endPageExchangeBeforeClosing() {
    if (!device_->busy())
        return;
    // The clicks that waited for the link are not done: the window is going.
    deferredClicks_.clear();
    // As a stop on the command line: what the device still owes after the
    // allowance it sends into the void, and settles by itself.
    static_cast<void>(device_->leave());
}

void TForm1::closeEvent(QCloseEvent* event) {
    endPageExchangeBeforeClosing();
    FormClose();
    QMainWindow::closeEvent(event);
}

// --- status view ------------------------------------------------------------------

void TForm1::setMessage(std::string_view text) {
    // One byte, one character: device bytes are shown as they came.
    setMessageText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void TForm1::repaintStatus() {
    repaintStatusBar();
}

void TForm1::showEntryTry(int attempt, int attempts) {
    setMessageText(texts::EntryTry.arg(attempt).arg(attempts));
}

// --- link ---------------------------------------------------------------------------

void TForm1::ButtonConnectClick() {
    if (deferWhileHeld(&TForm1::ButtonConnectClick))
        return;
    if (portWatch_->awaitingReturn())
        stopAwaitingDevice();
    else if (isConnected())
        disconnectLink();
    else
        connectLink();
}

void TForm1::connectLink() {
    setLinkText(reconnecting_ ? texts::Reconnecting : texts::Connecting);
    repaintStatusBar();
    std::string port;
    try {
        // The name goes to the OS as the user typed it, in the file-name encoding.
        port = QFile::encodeName(portName()).toStdString();
        // A device that does not speak binary mode gets no byte.
        if (const auto refusal = quorvane::serial::refusalToConnect(ports_(), port)) {
            takeFailureSteps();
            showFailureReason(QString::fromStdString(*refusal));
            return;
        }
        if (const int error = device_->openLink(port); error != 0) {
            takeFailureSteps();
            showFailureReason(error, port);
            return;
        }
        showLatencyHint(port);
        portWatch_->follow(portName());
        ui->ButtonConnect->setText(texts::DisconnectCaption);
        setLinkText(reconnecting_ ? texts::Reconnecting : texts::Connected);
        repaintStatusBar();
        // Whatever the device answers, the link stays up; the message panel
        // tells whether binary mode was reached, or what brought it back.
        const auto after = quorvane::app::completeEntry(*ser, clock_, *device_,
                                                        device_->enterBinaryMode(), lineSpeed_);
        if (!after.message.empty())
            setMessage(after.message);
        tellPagesLinkChanged();
    } catch (...) {
        // Nothing may escape into Qt's event loop; the link ends up closed.
        takeFailureSteps();
        showFailureReason(0, port);
    }
}

void TForm1::showFailureReason(const QString& reason) {
    const QString markup = reasonAsMarkup(reason);
    linkPanel_->setToolTip(markup);
    // Without a mouse: screen readers read the descriptions, and Shift+F1 on
    // the focused button shows its What's This text.
    linkPanel_->setAccessibleDescription(reason.isEmpty() ? texts::LinkPanelDescription : reason);
    ui->ButtonConnect->setAccessibleDescription(reason);
    ui->ButtonConnect->setWhatsThis(markup);
}

void TForm1::showFailureReason(int error, const std::string& port) {
    showFailureReason(QString::fromStdString(quorvane::serial::describeOpenFailure(error, port)));
}

void TForm1::showLatencyHint(const std::string& port) {
    const auto record = quorvane::serial::findPort(ports_(), port);
    const auto hint = record ? quorvane::serial::latencyHint(*record) : std::nullopt;
    showFailureReason(hint ? QString::fromStdString(*hint) : QString());
}

void TForm1::takeFailureSteps() {
    device_->closeLink();
    device_->state().forget();
    endProbeHistory();
    endPinHistory();
    tellPagesLinkChanged();
    ui->ButtonConnect->setText(texts::ConnectCaption);
    setLinkText(texts::CouldNotConnect);
    repaintStatusBar();
}

void TForm1::disconnectLink() {
    setLinkText(texts::Disconnecting);
    repaintStatusBar();
    device_->BP_ExitBinMode(); // the port closes whatever the device answered
    device_->closeLink();
    device_->state().forget(); // the next device may be another
    portWatch_->forget();
    endProbeHistory();
    endPinHistory();
    tellPagesLinkChanged();
    ui->ButtonConnect->setText(texts::ConnectCaption);
    setLinkText(texts::Disconnected);
    repaintStatusBar();
}

// --- a cable pulled and plugged back in -------------------------------------------

void TForm1::followPorts() {
    auto* completer = new quorvane::app::PortCompleter(*ui->PortName, [this] { return ports_(); });
    portWatch_ = new quorvane::app::PortWatch(*this, *completer, [this] { return ports_(); });
    connect(portWatch_, &quorvane::app::PortWatch::wentAway, this, &TForm1::deviceWentAway);
    connect(portWatch_, &quorvane::app::PortWatch::cameBack, this, &TForm1::deviceCameBack);
}

void TForm1::deviceWentAway(const QString& port) {
    probePollWasOn_ = Timer2->isEnabled();
    pinPollWasOn_ = Timer1->isEnabled();
    Timer1->setEnabled(false);
    Timer2->setEnabled(false);
    device_->closeLink();      // nothing to say goodbye to; a page's exchange ends with it
    device_->state().forget(); // a device plugged back in starts afresh
    setReadingBar(0);
    endProbeHistory();
    endPinHistory();
    tellPagesLinkChanged();
    // The button stays "Disconnect": a click gives up waiting.
    setLinkText(texts::DeviceWentAway);
    setMessageText(texts::WaitingForDevice.arg(port));
    repaintStatusBar();
}

void TForm1::deviceCameBack(const QString& port) {
    setPortName(port);
    setMessageText(texts::DeviceBack.arg(port));
    // A replugged v3 starts at its text terminal: the entry takes its ten
    // seconds, and the link panel says what they are for.
    reconnecting_ = true;
    connectLink();
    reconnecting_ = false;
    if (!isConnected()) {
        portWatch_->retryLater();
        ui->ButtonConnect->setText(texts::DisconnectCaption); // still awaited
        setLinkText(texts::DeviceWentAway);
        return;
    }
    setLinkText(texts::Reconnected);
    Timer1->setEnabled(pinPollWasOn_);
    Timer2->setEnabled(probePollWasOn_);
}

void TForm1::stopAwaitingDevice() {
    portWatch_->forget();
    ui->ButtonConnect->setText(texts::ConnectCaption);
    setLinkText(texts::Disconnected);
    repaintStatusBar();
}

void TForm1::PortNameChange() {
    // Nothing to do: a connect reads the box at the moment it opens the port,
    // and an edit while connected leaves the open link alone until the user
    // disconnects.
}

// --- device information and power ----------------------------------------------------

void TForm1::ButtonInfoClick() {
    if (deferWhileHeld(&TForm1::ButtonInfoClick))
        return;
    if (isConnected()) {
        // The device's state knows whether the identification reset it.
        const quorvane::device::InfoReading reading = device_->readInfo();
        const std::string& info = reading.text;
        // The reset brought the line back to 115200: --speed's again.
        if (lineSpeed_ && reading.outcome.answered()) {
            const auto after =
                quorvane::app::completeEntry(*ser, clock_, *device_, reading.outcome, lineSpeed_);
            if (!after.message.empty())
                setMessage(after.message);
        }
        if (!info.empty()) {
            deviceVersion_ = quorvane::device::parseIdentification(info);
            for (quorvane::app::DevicePage* page : devicePages_)
                page->deviceIdentified(*deviceVersion_);
        }
        showMessageBox(QString::fromLatin1(info.data(), static_cast<qsizetype>(info.size())));
    } else {
        setMessage(quorvane::device::texts::NotConnected); // the exchanges' own wording
    }
    repaintStatusBar(); // either way the bar shows its final text at once
}

void TForm1::ButtonPowerONClick() {
    if (deferWhileHeld(&TForm1::ButtonPowerONClick))
        return;
    device_->rawWirePowerOn(); // raw-wire mode: the pins reset, in the device's state
}

void TForm1::ButtonPowerOFFClick() {
    if (deferWhileHeld(&TForm1::ButtonPowerOFFClick))
        return;
    device_->rawWirePowerOff();
}

void TForm1::ListBox2Click() {
    if (deferWhileHeld(&TForm1::ListBox2Click))
        return;
    setMessageText(texts::SettingOutputPower);
    repaintStatusBar();
    const bool turnOn = outputPowerIndex() == 0; // "Power ON"; anything else is off
    const bool sent = turnOn ? device_->BP_PowerOn() : device_->BP_PowerOff();
    // When the command could not go out, its error stays in the panel rather
    // than a success the device never saw.
    if (sent)
        setMessageText(turnOn ? texts::PowerTurnedOn : texts::PowerTurnedOff);
}

// --- PWM ------------------------------------------------------------------------------

void TForm1::ButtonPWMClick() {
    if (deferWhileHeld(&TForm1::ButtonPWMClick))
        return;
    device_->pwmSetup(PwmSetting{ui->TrackBar1->value(), ui->TrackBar2->value(),
                                 ui->TrackBar3->value(), ui->TrackBar4->value()});
    // Acknowledged, the device's state keeps AUX an output for the pin poll.
}

void TForm1::ButtonPWMOFFClick() {
    if (deferWhileHeld(&TForm1::ButtonPWMOFFClick))
        return;
    device_->pwmClear();
}

// --- voltage probe ----------------------------------------------------------------------

void TForm1::ButtonADCClick() {
    Timer2->setEnabled(true);
}

void TForm1::ButtonADCOFFClick() {
    Timer2->setEnabled(false);
    setReadingBar(0);
    endProbeHistory();
}

void TForm1::Timer2Timer() {
    if (device_->busy()) { // a page's long exchange holds the link: skip the tick
        endProbeHistory();
        return;
    }
    // The bar shows whatever came; the history keeps a reading only when the
    // whole exchange was answered (in full, and 1023 at most).
    std::optional<TakenReading> taken;
    const auto outcome = device_->UpdateADC([this, &taken](int reading) {
        setReadingBar(reading);
        repaintReadingBar(); // on screen before the closing re-entry waits
        taken = TakenReading{reading, clock_.now(), std::chrono::system_clock::now()};
    });
    if (taken && outcome.answered())
        recordProbe(taken->at, taken->wallAt, taken->value);
    else
        endProbeHistory();
}

// --- pin monitor -------------------------------------------------------------------------

void TForm1::showPinLevels(std::uint8_t levels) {
    using quorvane::device::protocol::Pin;
    const std::array<std::pair<Pin, QCheckBox*>, 5> boxes{{{Pin::Cs, ui->Pin9},
                                                           {Pin::Miso, ui->Pin10},
                                                           {Pin::Clk, ui->Pin7},
                                                           {Pin::Mosi, ui->Pin8},
                                                           {Pin::Aux, ui->Pin6}}};
    for (const auto& [pin, box] : boxes)
        box->setChecked(quorvane::device::protocol::pinLevel(levels, pin));
}

quorvane::device::PinReading TForm1::readPinLevels() {
    // Once a pin is driven the poll sends the directions in force, so that
    // it never releases it.
    const std::uint8_t directions = device_->state().pins().directionByte();
    if (directions == quorvane::device::protocol::AllPinsInput)
        return device_->readPins();
    return device_->setDirections(directions);
}

void TForm1::Button1Click() {
    if (deferWhileHeld(&TForm1::Button1Click))
        return;
    if (!isConnected()) {
        endPinHistory();
        return;
    }
    // The boxes show whatever came; the history and the Pins page keep only
    // an answer in a form the device gives.
    const quorvane::device::PinReading pins = readPinLevels();
    showPinLevels(pins.levels);
    if (!pins.outcome.answered()) {
        endPinHistory();
        return;
    }
    recordPins(pins.levels);
    if (pinsPage_ != nullptr)
        pinsPage_->showLevels(pins.levels);
}

void TForm1::Timer1Timer() {
    if (device_->busy()) { // a page's long exchange holds the link: skip the tick
        endPinHistory();
        return;
    }
    Button1Click();
}

void TForm1::ListBox1Click() {
    setMessageText(texts::SettingUpdateTime);
    repaintStatusBar();
    const int index = updateIntervalIndex();
    const auto row =
        static_cast<std::size_t>(std::clamp(index + 1, 0, int{PinPollChoices.size()} - 1));
    const PinPollChoice& choice = PinPollChoices[row];
    if (index == NotApplicableIndex) {
        Timer1->setEnabled(false); // the interval stays as it was
        endPinHistory();
    } else {
        Timer1->setInterval(choice.intervalMs);
        Timer1->setEnabled(true);
    }
    setMessageText(QString::fromLatin1(choice.message));
}
