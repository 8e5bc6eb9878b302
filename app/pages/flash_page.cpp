/*
 * Runs SPI flash operations from the page's buttons. A click goes through begin(), which asks for
 * a file where one is needed, to startJob(), which builds a job with its file callbacks, wraps it
 * in an exchange and asks the window to run it. The window's calls do the rest: exchangeFed()
 * repaints the progress and exchangeFinished() has finishJob() report the result. Write and Erase
 * go round twice, first as an identification, while after_ holds the wanted action until the user
 * agrees. A non-null job_ is what running() means, so the buttons' state has to follow it.
 */
#include "app/pages/flash_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace quorvane::app {

namespace {

using chips::SpiFlashJob;

// Pads to six hex digits in capitals, then restores the prefix, which toUpper() has changed as
// well: 0x1f000 gives 0x01F000.
QString address(std::uint64_t value) {
    return QStringLiteral("0x%1").arg(value, 6, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}

QString mebibytes(std::uint64_t bytes) {
    return FlashPage::tr("%1 MiB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 2);
}

// Rounds to whole seconds before splitting, so the seconds part cannot show 60: 119.6 becomes 120
// and reads 2:00, 65.2 reads 1:05.
QString minutesAndSeconds(double seconds) {
    const auto whole = static_cast<qint64>(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

SpiFlashJob::Kind kindOf(FlashPage::Action action) {
    switch (action) {
    case FlashPage::Action::Identify:
        return SpiFlashJob::Kind::Identify;
    case FlashPage::Action::Read:
        return SpiFlashJob::Kind::Read;
    case FlashPage::Action::Verify:
        return SpiFlashJob::Kind::Verify;
    case FlashPage::Action::Write:
        return SpiFlashJob::Kind::Write;
    case FlashPage::Action::Erase:
        return SpiFlashJob::Kind::Erase;
    }
    return SpiFlashJob::Kind::Identify;
}

} // namespace

FlashPage::FlashPage(QWidget* parent)
    : DevicePage(parent) {
    setObjectName("FlashPage");
    // The dialogs return an empty string when dismissed, which begin() takes as no file chosen.
    // setFileChooser() can replace this default, so begin() goes through chooseFile_ and opens no
    // dialog itself.
    chooseFile_ = [this](Action action, bool forSaving) {
        const QString title = action == Action::Read     ? tr("Read the chip to a file")
                              : action == Action::Verify ? tr("Verify the chip against a file")
                                                         : tr("Write a file to the chip");
        return forSaving ? QFileDialog::getSaveFileName(this, title)
                         : QFileDialog::getOpenFileName(this, title);
    };
    confirm_ = [this](const QString& question) {
        return QMessageBox::question(this, tr("SPI flash"), question) == QMessageBox::Yes;
    };

    const auto button = [this](const QString& text, const char* name, const QString& accessible) {
        auto* made = new QPushButton(text, this);
        made->setObjectName(name);
        made->setAccessibleName(accessible);
        return made;
    };
    identify_ = button(tr("I&dentify"), "FlashIdentify", tr("Identify the flash chip"));
    read_ = button(tr("Read to &file..."), "FlashRead", tr("Read the chip to a file"));
    verify_ =
        button(tr("&Verify against file..."), "FlashVerify", tr("Verify the chip against a file"));
    write_ = button(tr("&Write file..."), "FlashWrite", tr("Write a file to the chip"));
    erase_ = button(tr("&Erase"), "FlashErase", tr("Erase the whole chip"));
    cancel_ = button(tr("Cance&l"), "FlashCancel", tr("Cancel the flash operation"));
    speed_ = new QComboBox(this);
    speed_->setObjectName("FlashSpiSpeed");
    speed_->setAccessibleName(tr("SPI clock speed"));
    // Items are added by setting number, so an item's index is the speed setting, and settings()
    // reads it back that way. Sorting this list would select a speed other than the one shown.
    for (std::uint8_t setting = 0; setting < 8; ++setting) {
        const std::string_view name = device::spiSpeedName(setting);
        speed_->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())) +
                        tr("Hz"));
    }
    speed_->setCurrentIndex(device::SpiSettings{}.speed);
    auto* speedLabel = new QLabel(tr("SPI &clock:"), this);
    speedLabel->setBuddy(speed_);
    power_ = new QCheckBox(tr("Supplies o&n (3.3 V, 5 V)"), this);
    power_->setObjectName("FlashPower");
    power_->setAccessibleName(tr("Feed the chip from the device's supplies"));
    pullUps_ = new QCheckBox(tr("P&ull-ups"), this);
    pullUps_->setObjectName("FlashPullUps");
    pullUps_->setAccessibleName(tr("Pull-up resistors on"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName("FlashProgress");
    progress_->setAccessibleName(tr("Flash progress"));
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    rate_ = new QLabel(this);
    rate_->setObjectName("FlashRate");
    rate_->setAccessibleName(tr("Rate and time left"));
    result_ = new QLabel(tr("Wire the chip to MOSI, MISO, CLK, CS and GND."), this);
    result_->setObjectName("FlashResult");
    result_->setAccessibleName(tr("Flash result"));
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    connect(identify_, &QPushButton::clicked, this, [this] { begin(Action::Identify); });
    connect(read_, &QPushButton::clicked, this, [this] { begin(Action::Read); });
    connect(verify_, &QPushButton::clicked, this, [this] { begin(Action::Verify); });
    connect(write_, &QPushButton::clicked, this, [this] { begin(Action::Write); });
    connect(erase_, &QPushButton::clicked, this, [this] { begin(Action::Erase); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // A cancel only asks: the job lives on until exchangeFinished(). Clearing after_ keeps an
        // identification from leading on to its write or erase, even if it still completes.
        if (running()) {
            cancelled_ = true;
            after_.reset();
            show(tr("cancelling..."));
            emit stopRequested();
        }
    });

    auto* actions = new QHBoxLayout;
    for (QPushButton* each : {identify_, read_, verify_, write_, erase_, cancel_})
        actions->addWidget(each);
    actions->addStretch();
    auto* options = new QHBoxLayout;
    options->addWidget(speedLabel);
    options->addWidget(speed_);
    options->addWidget(power_);
    options->addWidget(pullUps_);
    options->addStretch();
    auto* bar = new QHBoxLayout;
    bar->addWidget(progress_, 1);
    bar->addWidget(rate_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(actions);
    layout->addLayout(options);
    layout->addLayout(bar);
    layout->addWidget(result_);
    layout->addStretch();
    setRunning(false);
}

// Defined here, where QFile and QSaveFile are complete types; the header only forward-declares
// them, and the unique_ptr members need the full type to delete them. Reverse declaration order
// destroys exchange_ before the job_ it works on.
FlashPage::~FlashPage() = default;

device::SpiSettings FlashPage::settings() const {
    device::SpiSettings settings;
    settings.speed = static_cast<std::uint8_t>(speed_->currentIndex());
    settings.power = power_->isChecked();
    settings.pullUps = pullUps_->isChecked();
    return settings;
}

// Hides QWidget::show() inside this class: it changes the result line, not the page's visibility.
void FlashPage::show(const QString& text) {
    result_->setText(text);
}

// Changes the controls only. The actions need a link and no running job, while the options need
// just the latter, so they can be set before a device is connected.
void FlashPage::setRunning(bool running) {
    for (QPushButton* each : {identify_, read_, verify_, write_, erase_})
        each->setEnabled(!running && connected_);
    speed_->setEnabled(!running);
    power_->setEnabled(!running);
    pullUps_->setEnabled(!running);
    cancel_->setEnabled(running);
}

QString FlashPage::chipName() const {
    if (!chip_)
        return tr("the chip");
    QString name = QString::fromStdString(chip_->id.hex());
    if (!chip_->maker.empty())
        name += ' ' + QString::fromStdString(chip_->maker);
    if (!chip_->name.empty())
        name += ' ' + QString::fromStdString(chip_->name);
    return tr("%1 (%2)").arg(name, mebibytes(chip_->sizeBytes));
}

void FlashPage::begin(Action action) {
    if (running() || !connected_)
        return;
    fileName_.clear();
    if (action == Action::Read || action == Action::Verify || action == Action::Write) {
        fileName_ = chooseFile_(action, action == Action::Read);
        if (fileName_.isEmpty())
            return;
    }
    // Write and erase name the chip before they touch it: identified first.
    const bool identifyFirst = action == Action::Write || action == Action::Erase;
    // A Write stores itself in after_ and starts Identify; exchangeFinished() picks after_ up once
    // the chip is known. A Read starts at once with after_ empty, so nothing follows it.
    after_ = identifyFirst ? std::optional{action} : std::nullopt;
    startJob(identifyFirst ? Action::Identify : action, identifyFirst);
}

// With identifyFirst the action passed in is Identify, so action_ describes the job under way and
// not the one waiting in after_. A file that cannot be opened returns before job_ is made, which
// leaves the page idle with the reason shown.
void FlashPage::startJob(Action action, bool identifyFirst) {
    action_ = action;
    cancelled_ = false;
    SpiFlashJob::Options options;
    options.kind = kindOf(action);
    // A Cancel waits for the transfer under way: at most some 0.4 s of it.
    options.readChunk = device::readChunkWithin(settings(), std::chrono::milliseconds{380});
    SpiFlashJob::Sink sink;
    SpiFlashJob::Source source;
    if (action == Action::Read) {
        // QSaveFile collects the data in a temporary file and replaces the chosen one only on
        // commit(), so an existing file survives a failed or cancelled read.
        output_ = std::make_unique<QSaveFile>(fileName_);
        if (!output_->open(QIODevice::WriteOnly)) {
            show(tr("Cannot write %1.").arg(fileName_));
            output_.reset();
            return;
        }
        // The offset is ignored and the bytes are appended, so this relies on the job delivering
        // them in ascending order without gaps. A short write returns false.
        sink = [this](std::uint64_t, std::string_view bytes) {
            return output_->write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                   static_cast<qint64>(bytes.size());
        };
    }
    if ((action == Action::Verify || action == Action::Write) && !identifyFirst) {
        input_ = std::make_unique<QFile>(fileName_);
        if (!input_->open(QIODevice::ReadOnly) || input_->size() == 0) {
            show(tr("Cannot read %1.").arg(fileName_));
            input_.reset();
            return;
        }
        options.length = static_cast<std::uint64_t>(input_->size());
        // Seeks for each request, so the pieces may be asked for in whatever order. A read shorter
        // than requested counts as a failure, or the zeros from resize() would pass for file
        // contents.
        source = [this](std::uint64_t offset, std::size_t length, std::string& bytes) {
            if (!input_->seek(static_cast<qint64>(offset)))
                return false;
            bytes.resize(length);
            return input_->read(bytes.data(), static_cast<qint64>(length)) ==
                   static_cast<qint64>(length);
        };
    }
    // The exchange works on this job, so the job is made first and kept as long. From here on
    // running() is true.
    job_ = std::make_unique<SpiFlashJob>(options, std::move(sink), std::move(source));
    exchange_ = std::make_unique<device::SpiFlashExchange>(*job_, settings());
    progress_->setValue(0);
    rate_->clear();
    const QString file = QFileInfo(fileName_).fileName();
    switch (identifyFirst ? Action::Identify : action) {
    case Action::Identify:
        show(tr("identifying the chip..."));
        break;
    case Action::Read:
        show(tr("reading %1 to %2...").arg(chipName(), file));
        break;
    case Action::Verify:
        show(tr("verifying %1 against %2...").arg(chipName(), file));
        break;
    case Action::Write:
        show(tr("writing %1 to %2...").arg(file, chipName()));
        break;
    case Action::Erase:
        show(tr("erasing %1...").arg(chipName()));
        break;
    }
    // Both are reset together: a lastShownMs_ left from a longer job would hold back repaints
    // until elapsed_ caught up with it.
    elapsed_.start();
    lastShownMs_ = 0;
    setRunning(true);
    // Comes last because a directly connected window can refuse from inside the signal, and
    // exchangeRefused() then destroys the job and the exchange. A setRunning(true) after it would
    // undo the refusal and leave the buttons locked.
    emit exchangeRequested(exchange_.get());
}

// Takes back what startJob() set up. Destroying an uncommitted QSaveFile discards its temporary
// file, and clearing after_ leaves no write or erase waiting behind a refused identification.
void FlashPage::exchangeRefused(const device::Outcome& why) {
    job_.reset();
    exchange_.reset();
    output_.reset();
    input_.reset();
    after_.reset();
    setRunning(false);
    show(tr("Not started: awaiting %1.").arg(QString::fromStdString(why.awaited)));
}

void FlashPage::exchangeFed() {
    // A few times a second is enough for a bar and a rate; every look would
    // repaint the page hundreds of times a second during a write.
    constexpr qint64 RepaintEveryMs = 100;
    // Both times count from the job's start: after a repaint at 250 ms, a look at 300 ms is
    // skipped and one at 350 ms repaints. Whatever is skipped at the end is made up by
    // exchangeFinished().
    if (elapsed_.elapsed() - lastShownMs_ < RepaintEveryMs)
        return;
    lastShownMs_ = elapsed_.elapsed();
    showProgress();
}

void FlashPage::showProgress() {
    if (!job_ || job_->bytesTotal() == 0)
        return;
    const std::uint64_t done = job_->bytesDone();
    const std::uint64_t total = job_->bytesTotal();
    // The bar runs from 0 to 1000, and multiplying first keeps the integer division from giving 0:
    // 3 MiB of 8 MiB gives 375.
    progress_->setValue(static_cast<int>(done * 1000 / total));
    const double seconds = static_cast<double>(elapsed_.elapsed()) / 1000.0;
    if (seconds <= 0.0 || done == 0)
        return;
    // An average since the start, not the current speed. With 2 MiB of 8 MiB done in 40 s it is
    // 51.2 KiB/s, and the remaining 6 MiB take 120 s, shown as 2:00.
    const double rate = static_cast<double>(done) / seconds;
    QString text = tr("%1 of %2, %3 KiB/s")
                       .arg(mebibytes(done), mebibytes(total))
                       .arg(rate / 1024.0, 0, 'f', 1);
    if (done < total)
        text += tr(", %1 left").arg(minutesAndSeconds(static_cast<double>(total - done) / rate));
    rate_->setText(text);
}

void FlashPage::exchangeFinished() {
    if (!job_)
        return;
    // Has to come before finishJob(), which takes job_ away.
    showProgress();
    finishJob();
    // SPI mode's entry and exit reset the pins, the supplies and the pull-ups.
    emit leftDeviceReset();
    // finishJob() clears after_ unless the identification succeeded, so what is left is a Write or
    // Erase that may be offered. It also ended running(), so a true value here means that a slot
    // of the signal above began another job.
    if (!after_ || running())
        return;
    const Action next = *after_;
    after_.reset();
    if (!chip_)
        return;
    const QString question =
        next == Action::Write
            ? tr("Write %1 to %2? The sectors that differ are erased and written.")
                  .arg(fileName_, chipName())
            : tr("Erase all of %1? Everything on it is lost.").arg(chipName());
    if (!confirm_(question)) {
        show(tr("Nothing written: %1 left as it was.").arg(chipName()));
        return;
    }
    startJob(next, false);
}

void FlashPage::finishJob() {
    // Moving job_ out makes running() false while the local keeps the results readable. The
    // outcome is copied before its exchange is destroyed, and the exchange goes before the job.
    const auto job = std::move(job_);
    const device::Outcome outcome = exchange_->outcome();
    exchange_.reset();
    const auto input = std::move(input_);
    setRunning(false);
    if (job->chip())
        chip_ = job->chip();
    const bool done = job->state() == SpiFlashJob::State::Done;
    // Any end other than a completed read gives up the output, so the temporary file cannot
    // replace the chosen one.
    if (!done || action_ != Action::Read) {
        if (output_)
            output_->cancelWriting();
    }
    const auto output = std::move(output_);
    // A cancel that came too late, with the job already Done, is reported as a success further
    // down. The second test catches a cancelled job that ended in another state and would
    // otherwise read as a failure or as no answer.
    if (job->state() == SpiFlashJob::State::Stopped || (cancelled_ && !done)) {
        after_.reset();
        show(tr("Cancelled at %1 (%2 of %3 bytes done)%4.")
                 .arg(address(job->stoppedAt()))
                 .arg(job->bytesDone())
                 .arg(job->bytesTotal())
                 .arg(action_ == Action::Read ? tr("; no file written") : QString()));
        return;
    }
    if (job->state() == SpiFlashJob::State::Failed) {
        after_.reset();
        // A mismatch is worded into a sentence for Verify only, where it is the answer asked for;
        // one met during a Write keeps the job's own message.
        QString why = QString::fromStdString(job->message());
        if (job->failure() == SpiFlashJob::Failure::NoChip)
            why += tr(". Check the wiring, the chip's supply (the device's supplies above) and "
                      "that CS reaches the chip.");
        else if (job->failure() == SpiFlashJob::Failure::Mismatch && action_ == Action::Verify)
            why = tr("The chip %1.").arg(why);
        show(why);
        return;
    }
    if (!done) { // the device did not answer
        after_.reset();
        show(tr("The device did not answer as expected (%1)%2.")
                 .arg(QString::fromStdString("awaiting " + outcome.awaited))
                 .arg(action_ == Action::Read ? tr("; no file written") : QString()));
        return;
    }
    const double seconds = static_cast<double>(elapsed_.elapsed()) / 1000.0;
    switch (action_) {
    case Action::Identify:
        show(tr("%1, %2 bytes (%3).")
                 .arg(chipName())
                 .arg(chip_->sizeBytes)
                 .arg(chip_->sizeFromSfdp ? tr("from its SFDP table")
                                          : tr("from the table of parts")));
        return;
    case Action::Read:
        // Only here does the chosen file appear or change. commit() can fail even though the
        // earlier writes succeeded, so success is reported after it.
        if (!output->commit()) {
            show(tr("Cannot write %1.").arg(fileName_));
            return;
        }
        show(tr("Read %1 bytes of %2 to %3 in %4 s.")
                 .arg(job->bytesTotal())
                 .arg(chipName(), fileName_)
                 .arg(seconds, 0, 'f', 1));
        return;
    case Action::Verify:
        show(tr("%1 equals %2.").arg(chipName(), fileName_));
        return;
    case Action::Write:
        show(tr("Wrote %1 to %2: %3 sectors erased, %4 pages programmed, verified.")
                 .arg(fileName_, chipName())
                 .arg(job->sectorsErased())
                 .arg(job->pagesProgrammed()));
        return;
    case Action::Erase:
        show(tr("Erased %1, checked blank.").arg(chipName()));
        return;
    }
}

// Does not end a job under way: running() is passed on unchanged, and job_ is cleared by
// exchangeFinished() or exchangeRefused().
void FlashPage::linkChanged(bool connected) {
    connected_ = connected;
    if (!connected)
        chip_.reset(); // the next device may hold another chip
    setRunning(running());
}

} // namespace quorvane::app
