/*
 * Runs the board's self-test from a confirmed click to a verdict. The click emits runRequested,
 * which the page itself handles by building the test and handing it out through exchangeRequested.
 * The run ends in exchangeFinished or exchangeRefused, and both go through showResult, which also
 * clears the running state. The Run button follows two conditions, the running flag and the
 * confirmation box, so a change to either has to reach updateRunButton.
 */
#include "app/pages/board_test_page.h"

#include "device/texts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quorvane::app {

namespace {

// A string_view need not end in a null, so its length is passed along.
QString deviceText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

BoardTestPage::BoardTestPage(QWidget* parent)
    : DevicePage(parent) {
    setObjectName("BoardTestPage");
    short_ = new QRadioButton(tr("S&hort test"), this);
    short_->setObjectName("BoardTestShort");
    short_->setChecked(true);
    long_ = new QRadioButton(tr("Lo&ng test (needs jumpers)"), this);
    long_->setObjectName("BoardTestLong");
    auto* jumpers = new QLabel(deviceText(device::texts::BoardTestJumpers), this);
    jumpers->setObjectName("BoardTestJumpers");
    jumpers->setWordWrap(true);
    auto* warning = new QLabel(deviceText(device::texts::BoardTestDrivesPins) + QLatin1Char(' ') +
                                   deviceText(device::texts::BoardTestEeprom),
                               this);
    warning->setObjectName("BoardTestWarning");
    warning->setWordWrap(true);
    disconnected_ = new QCheckBox(tr("The circuit is &disconnected"), this);
    disconnected_->setObjectName("BoardTestConfirm");
    disconnected_->setAccessibleName(tr("The circuit is disconnected from the pins"));
    run_ = new QPushButton(tr("Run &test"), this);
    run_->setObjectName("BoardTestRun");
    run_->setAccessibleName(tr("Run the board's self-test"));
    result_ = new QLabel(this);
    result_->setObjectName("BoardTestResult");
    result_->setAccessibleDescription(tr("Board test result")); // read as what it shows
    result_->setWordWrap(true);
    version_ = new QLabel(this);
    version_->setObjectName("BoardTestDeviceVersion");

    // The page listens to its own signal, so a runRequested emitted without a click starts a test
    // too, past the confirmation box.
    connect(this, &BoardTestPage::runRequested, this, &BoardTestPage::startTest);
    connect(disconnected_, &QCheckBox::toggled, this, [this] { updateRunButton(); });
    connect(run_, &QPushButton::clicked, this, [this] {
        if (running_ || !disconnected_->isChecked())
            return;
        // One run per confirmation: the next needs the box ticked again.
        disconnected_->setChecked(false);
        // Unticking the box has already disabled the button through toggled by the time this goes
        // out.
        emit runRequested(long_->isChecked());
    });

    auto* choice = new QHBoxLayout;
    choice->addWidget(short_);
    choice->addWidget(long_);
    choice->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choice);
    layout->addWidget(jumpers);
    layout->addWidget(warning);
    layout->addWidget(disconnected_);
    layout->addWidget(run_);
    layout->addWidget(result_);
    layout->addWidget(version_);
    layout->addStretch();
    updateRunButton();
}

void BoardTestPage::updateRunButton() {
    run_->setEnabled(!running_ && disconnected_->isChecked());
}

// Clearing the flag leaves the result text alone; showResult writes it afterwards.
void BoardTestPage::setRunning(bool running) {
    running_ = running;
    if (running)
        result_->setText(tr("testing..."));
    updateRunButton();
}

// An empty count and a count of zero differ: nullopt shows why, or "no answer" when why is empty,
// while 0 means the board passed. A count of 1 gives "1 check failed: the board did not pass."
void BoardTestPage::showResult(std::optional<int> failedChecks, const QString& why) {
    setRunning(false);
    if (!failedChecks)
        result_->setText(why.isEmpty() ? tr("no answer") : why);
    else if (*failedChecks == 0)
        result_->setText(tr("0 checks failed: the board passed."));
    else
        result_->setText((*failedChecks == 1 ? tr("1 check failed")
                                             : tr("%1 checks failed").arg(*failedChecks)) +
                         tr(": the board did not pass."));
}

// The running check comes before test_ is replaced, because replacing it destroys the previous
// test, which the window may still be using.
void BoardTestPage::startTest(bool longTest) {
    if (running_)
        return;
    test_ = std::make_unique<device::BoardTest>(longTest ? device::BoardTest::Length::Long
                                                         : device::BoardTest::Length::Short);
    // Set before the request goes out, so that a refusal delivered during the emit ends the
    // running state instead of being overwritten by it.
    setRunning(true);
    // Only a raw pointer is handed over; the page keeps ownership and holds the test until the
    // next one replaces it.
    emit exchangeRequested(test_.get());
}

// A refused test does not report the device as reset, unlike a finished one.
void BoardTestPage::exchangeRefused(const device::Outcome& why) {
    showResult(std::nullopt, tr("not run: awaiting %1").arg(QString::fromStdString(why.awaited)));
}

void BoardTestPage::exchangeFinished() {
    // Without a test ever started there is no result to show.
    if (!test_)
        return;
    // This tests whether a count exists, not its value, so 0 failed checks still takes this
    // branch.
    if (const auto failed = test_->failedChecks())
        showResult(failed);
    else
        showResult(
            std::nullopt,
            tr("no count: awaited %1").arg(QString::fromStdString(test_->outcome().awaited)));
    // Whatever it found, the test drove the pins and left them reset.
    emit leftDeviceReset();
}

// Connecting changes nothing here; the version text is filled in by deviceIdentified.
void BoardTestPage::linkChanged(bool connected) {
    if (!connected)
        showDeviceVersion({}); // the next device may be another
}

void BoardTestPage::deviceIdentified(const device::DeviceVersion& version) {
    showDeviceVersion(QString::fromStdString(version.describe()));
}

void BoardTestPage::showDeviceVersion(const QString& text) {
    version_->setText(text);
}

} // namespace quorvane::app
