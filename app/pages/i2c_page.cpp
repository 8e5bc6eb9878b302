/*
 * Turns a button press or an edited register cell into a job, wraps that job in a session and
 * hands the session out through exchangeRequested. Everything passes through run(), which allows
 * one exchange at a time and records the task, so that exchangeFinished() knows which kind of job
 * it holds. From there the exchange reports back: exchangeFed() moves the progress bar, and
 * exchangeRefused() or exchangeFinished() drops the job and session and enables the buttons again.
 * The session pointer doubles as the busy flag, so updateButtons() has to follow each change to it
 * or to the link state.
 */
#include "app/pages/i2c_page.h"

#include "chips/i2c_registers.h"
#include "chips/i2c_scan.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quorvane::app {

namespace {

constexpr int GridRows = 8;
constexpr int GridColumns = 16;
constexpr int RegisterCount = 256;
// An EEPROM's transfers at each speed setting, as quorvane-cli makes them: a
// Cancel waits for the one under way.
constexpr std::size_t EepromChunk[4] = {16, 128, 256, 1024};

// Pads to two digits, so 10 gives "0a". The width is a minimum: a value above 0xFF would come out
// longer.
QString hex2(unsigned value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0'));
}

QTableWidget* hexTable(int rows, int columns, QWidget* parent) {
    auto* table = new QTableWidget(rows, columns, parent);
    QStringList rowLabels;
    // The row label is the number of the row's first cell, so a cell's number is row * 16 +
    // column: row 5, column 3 is 0x53. The scan grid and the register table both rely on this.
    for (int row = 0; row < rows; ++row)
        rowLabels << hex2(static_cast<unsigned>(row * 16)) + QLatin1Char(':');
    QStringList columnLabels;
    for (int column = 0; column < columns; ++column)
        columnLabels << QString::number(column, 16);
    table->setVerticalHeaderLabels(rowLabels);
    table->setHorizontalHeaderLabels(columnLabels);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

} // namespace

I2cPage::I2cPage(QWidget* parent)
    : DevicePage(parent) {
    setObjectName("I2cPage");
    address_ = new QSpinBox(this);
    address_->setObjectName("I2cAddress");
    // The range is the 7-bit address space, so address() can narrow the value to a byte without
    // loss.
    address_->setRange(0, 0x7F);
    address_->setDisplayIntegerBase(16);
    address_->setPrefix(QStringLiteral("0x"));
    address_->setValue(chips::EepromBaseAddress);
    address_->setAccessibleName(tr("I2C address of the part"));
    auto* addressLabel = new QLabel(tr("&Address:"), this);
    addressLabel->setBuddy(address_);
    speed_ = new QComboBox(this);
    speed_->setObjectName("I2cSpeed");
    // The order matters beyond the display: settings() passes the item's index on as the speed,
    // and the EEPROM transfers use the same index to pick their size from EepromChunk. A speed
    // added or moved here has to be matched there.
    speed_->addItems({tr("5 kHz"), tr("50 kHz"), tr("100 kHz"), tr("400 kHz")});
    speed_->setCurrentIndex(2);
    speed_->setAccessibleName(tr("I2C bus speed"));
    auto* speedLabel = new QLabel(tr("S&peed:"), this);
    speedLabel->setBuddy(speed_);
    pullUps_ = new QCheckBox(tr("Device's p&ull-ups and supplies on"), this);
    pullUps_->setObjectName("I2cPullUps");
    repeatedStart_ = new QCheckBox(tr("Repeated s&tart"), this);
    repeatedStart_->setObjectName("I2cRepeatedStart");
    repeatedStart_->setAccessibleName(tr("Read registers after a repeated start"));

    scan_ = new QPushButton(tr("&Scan"), this);
    scan_->setObjectName("I2cScan");
    scan_->setAccessibleName(tr("Scan the I2C bus"));
    grid_ = hexTable(GridRows, GridColumns, this);
    grid_->setObjectName("I2cGrid");
    grid_->setAccessibleName(tr("Addresses on the bus"));
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every cell is named from the start, before a scan or a read fills it.
    for (int row = 0; row < GridRows; ++row)
        for (int column = 0; column < GridColumns; ++column) {
            // finishScan() uses the items placed here without checking for null, so no cell may be
            // left without one.
            auto* cell = new QTableWidgetItem;
            cell->setData(
                Qt::AccessibleTextRole,
                tr("0x%1: not scanned").arg(hex2(static_cast<unsigned>(row * 16 + column))));
            grid_->setItem(row, column, cell);
        }
    auto* key = new QLabel(tr("Key: an address in the grid answered; -- no answer; blank not "
                              "scanned (reserved)."),
                           this);
    key->setObjectName("I2cGridKey");
    key->setWordWrap(true);

    readRegisters_ = new QPushButton(tr("Read &registers"), this);
    readRegisters_->setObjectName("I2cReadRegisters");
    readRegisters_->setAccessibleName(tr("Read the 256 registers of the address"));
    registers_ = hexTable(RegisterCount / 16, 16, this);
    registers_->setObjectName("I2cRegisters");
    registers_->setAccessibleName(tr("Registers, in hex; edit a cell to write that register"));
    // These items go in before itemChanged is connected further down. Setting an item emits that
    // signal, and registerEdited() would otherwise run for each of the 256 cells.
    for (int reg = 0; reg < RegisterCount; ++reg) {
        auto* cell = new QTableWidgetItem;
        cell->setData(Qt::AccessibleTextRole,
                      tr("register 0x%1: not read").arg(hex2(static_cast<unsigned>(reg))));
        registers_->setItem(reg / 16, reg % 16, cell);
    }

    part_ = new QComboBox(this);
    part_->setObjectName("I2cEepromPart");
    // Doubling from 128 to 65536 bytes gives ten parts, and index 8 is 128 * 2^8 = 32768 bytes, or
    // 256 kbit. The byte size is kept as the item's data, which geometry() reads back. A change to
    // the first size shifts the default chosen below.
    for (std::size_t size = 128; size <= 65536; size *= 2)
        part_->addItem(QString::fromStdString(chips::EepromGeometry::forSize(size)->name()),
                       static_cast<qulonglong>(size));
    part_->setCurrentIndex(8); // 24C256
    part_->setAccessibleName(tr("EEPROM part"));
    readEeprom_ = new QPushButton(tr("Read to &file..."), this);
    readEeprom_->setObjectName("I2cEepromRead");
    writeEeprom_ = new QPushButton(tr("&Write from file..."), this);
    writeEeprom_->setObjectName("I2cEepromWrite");
    cancel_ = new QPushButton(tr("&Cancel"), this);
    cancel_->setObjectName("I2cCancel");
    progress_ = new QProgressBar(this);
    progress_->setObjectName("I2cProgress");
    progress_->setAccessibleName(tr("Progress"));
    status_ = new QLabel(this);
    status_->setObjectName("I2cStatus");
    status_->setWordWrap(true);
    status_->setAccessibleName(tr("I2C status"));

    // The button's part ends with the request; the result arrives later in exchangeFinished(),
    // which picks finishScan() by the task given here.
    connect(scan_, &QPushButton::clicked, this,
            [this] { run(Task::Scan, std::make_unique<chips::I2cScan>()); });
    // The address and the repeated start setting are read at the click and fixed in the job, so
    // changing the controls afterwards does not alter a read under way.
    connect(readRegisters_, &QPushButton::clicked, this, [this] {
        run(Task::ReadRegisters, std::make_unique<chips::I2cSequence>(chips::registerRead(
                                     address(), 0, RegisterCount, repeatedStart_->isChecked())));
    });
    connect(registers_, &QTableWidget::itemChanged, this, &I2cPage::registerEdited);
    connect(readEeprom_, &QPushButton::clicked, this, &I2cPage::chooseReadFile);
    connect(writeEeprom_, &QPushButton::clicked, this, &I2cPage::chooseWriteFile);
    // Cancel only asks for the stop. The session stays in place, and the page busy, until
    // exchangeFinished() is called and finds it stopped.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (session_)
            emit stopRequested();
    });

    auto* settingsRow = new QHBoxLayout;
    settingsRow->addWidget(addressLabel);
    settingsRow->addWidget(address_);
    settingsRow->addWidget(speedLabel);
    settingsRow->addWidget(speed_);
    settingsRow->addWidget(pullUps_);
    settingsRow->addWidget(repeatedStart_);
    settingsRow->addStretch();
    auto* scanBox = new QVBoxLayout;
    scanBox->addWidget(scan_);
    scanBox->addWidget(grid_);
    scanBox->addWidget(key);
    auto* registerBox = new QVBoxLayout;
    registerBox->addWidget(readRegisters_);
    registerBox->addWidget(registers_);
    auto* tables = new QHBoxLayout;
    tables->addLayout(scanBox);
    tables->addLayout(registerBox);
    auto* eepromRow = new QHBoxLayout;
    eepromRow->addWidget(new QLabel(tr("EEPROM:"), this));
    eepromRow->addWidget(part_);
    eepromRow->addWidget(readEeprom_);
    eepromRow->addWidget(writeEeprom_);
    eepromRow->addWidget(progress_, 1);
    eepromRow->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(settingsRow);
    layout->addLayout(tables, 1);
    layout->addLayout(eepromRow);
    layout->addWidget(status_);
    // No link has been reported yet, so this leaves the four action buttons, the register table
    // and Cancel disabled until linkChanged() says otherwise.
    updateButtons();
}

QString I2cPage::statusText() const {
    return status_->text();
}

std::uint8_t I2cPage::address() const {
    return static_cast<std::uint8_t>(address_->value());
}

chips::EepromGeometry I2cPage::geometry() const {
    // Dereferenced without a check because the size comes from the part list, which the
    // constructor filled using forSize() on the same values.
    return *chips::EepromGeometry::forSize(part_->currentData().toULongLong());
}

device::I2cSettings I2cPage::settings() const {
    // One check box drives both the supplies and the pull-ups, so they are switched on or off
    // together.
    device::I2cSettings settings;
    settings.speed = static_cast<std::uint8_t>(speed_->currentIndex());
    settings.power = pullUps_->isChecked();
    settings.pullUps = pullUps_->isChecked();
    return settings;
}

void I2cPage::updateButtons() {
    // Starting something needs both a link and no session. Cancel depends on the session alone, so
    // it stays enabled if the link drops while an exchange is still held.
    const bool idle = connected_ && !session_;
    for (QPushButton* button : {scan_, readRegisters_, readEeprom_, writeEeprom_})
        button->setEnabled(idle);
    registers_->setEnabled(idle);
    cancel_->setEnabled(session_ != nullptr);
}

void I2cPage::run(Task task, std::unique_ptr<chips::I2cJob> job) {
    // A request made while busy or without a link is dropped before anything changes, so the
    // running job, its task and its progress stay as they are.
    if (session_ || !connected_)
        return;
    task_ = task;
    // The job is stored first because the session is built on a reference to it. It must stay
    // alive and in place for as long as the session runs.
    job_ = std::move(job);
    session_ = std::make_unique<device::I2cSession>(*job_, settings());
    started_.start();
    progress_->setRange(0, static_cast<int>(job_->total()));
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%p %"));
    status_->setText(tr("Working..."));
    updateButtons();
    // Emitted last, with all state and buttons set: a directly connected receiver may call
    // exchangeRefused() before this returns, and that destroys the session. Nothing after this
    // line may use it.
    emit exchangeRequested(session_.get());
}

void I2cPage::exchangeRefused(const device::Outcome& why) {
    status_->setText(tr("Not run: awaiting %1.").arg(QString::fromStdString(why.awaited)));
    // The session goes before the job it refers to. Clearing both makes the page idle again, so
    // the next run() is accepted.
    session_.reset();
    job_.reset();
    updateButtons();
}

void I2cPage::exchangeFed() {
    showProgress();
}

// The bytes so far, the rate and the time left.
void I2cPage::showProgress() {
    if (!job_)
        return;
    const auto done = static_cast<double>(job_->done());
    const auto total = static_cast<double>(job_->total());
    progress_->setValue(static_cast<int>(job_->done()));
    const double seconds = static_cast<double>(started_.elapsed()) / 1000.0;
    // Only the EEPROM tasks show a rate. The first 0.2 s are skipped because a rate over so short
    // a time jumps about, and done must be above zero because the rate is a divisor below. With
    // 4096 of 32768 done after 2 s, the rate is 2048 B/s and 28672 / 2048 = 14 s are left. The
    // progress bar itself fills in %p, which arg() leaves alone.
    if ((task_ == Task::EepromRead || task_ == Task::EepromWrite) && seconds > 0.2 && done > 0) {
        const double rate = done / seconds;
        progress_->setFormat(tr("%p % - %1 B/s - %2 s left")
                                 .arg(rate, 0, 'f', 0)
                                 .arg((total - done) / rate, 0, 'f', 0));
    }
}

void I2cPage::exchangeFinished() {
    if (!session_)
        return;
    showProgress();
    // Moving the session out makes busy() false at once, and a second call returns at the check
    // above. The local pointer keeps the session readable for the tests that follow.
    const std::unique_ptr<device::I2cSession> session = std::move(session_);
    // The first match decides the message, so a cancelled exchange is reported as cancelled even
    // if it also fell short of Done. The switch is reached only when the session is Done and the
    // job did not fail, which is why the finish methods read their results without checking again.
    if (session->stopped()) {
        status_->setText(tr("Cancelled; the bus released."));
    } else if (session->noPullUps()) {
        status_->setText(tr("The bus reads low while idle (SDA on MOSI, SCL on CLK): no "
                            "pull-ups. Fit them, or switch the device's on with a voltage on "
                            "Vpu."));
    } else if (session->progress() != device::LongExchange::Progress::Done) {
        status_->setText(tr("No answer as expected: awaited %1.")
                             .arg(QString::fromStdString(session->outcome().awaited)));
    } else if (job_->failed()) {
        status_->setText(QString::fromStdString(job_->failure()) + QLatin1Char('.'));
    } else {
        switch (task_) {
        case Task::Scan:
            finishScan();
            break;
        case Task::ReadRegisters:
            finishRegisters();
            break;
        case Task::WriteRegister:
            status_->setText(tr("Register written."));
            break;
        case Task::EepromRead:
            finishEepromRead();
            break;
        case Task::EepromWrite:
            status_->setText(tr("Written and verified: %1.").arg(file_));
            break;
        }
    }
    // The finish methods read their results from the job, so it can go only after the switch. The
    // signal below comes last, when the page is idle again and a receiver may start another
    // exchange.
    job_.reset();
    updateButtons();
    // Entering I2C mode reset the pins, supplies and pull-ups.
    emit leftDeviceReset();
}

void I2cPage::finishScan() {
    // The cast is unchecked. It holds because run() is given Task::Scan only together with an
    // I2cScan; the other finish methods depend on the same pairing.
    const auto& scan = static_cast<const chips::I2cScan&>(*job_);
    int found = 0;
    for (int row = 0; row < GridRows; ++row) {
        for (int column = 0; column < GridColumns; ++column) {
            const auto address = static_cast<unsigned>(row * 16 + column);
            QTableWidgetItem* cell = grid_->item(row, column);
            const QString name = QStringLiteral("0x") + hex2(address);
            // Addresses outside the job's own range are blanked rather than marked as silent,
            // since nothing was asked of them. They do not count towards the total.
            if (address < scan.first() || address > scan.last()) {
                cell->setText({});
                cell->setData(Qt::AccessibleTextRole, tr("%1: not scanned").arg(name));
                cell->setBackground({});
            } else if (scan.answering().test(address)) {
                ++found;
                cell->setText(hex2(address));
                cell->setData(Qt::AccessibleTextRole, tr("%1: answers").arg(name));
                cell->setBackground(palette().highlight());
                cell->setForeground(palette().highlightedText());
            } else {
                cell->setText(QStringLiteral("--"));
                cell->setData(Qt::AccessibleTextRole, tr("%1: no answer").arg(name));
                cell->setBackground({});
            }
        }
    }
    status_->setText(found == 1 ? tr("1 address answers.") : tr("%1 addresses answer.").arg(found));
}

void I2cPage::finishRegisters() {
    const auto& read = static_cast<const chips::I2cSequence&>(*job_);
    // Setting an item emits itemChanged just as typing does. Without this flag each value filled
    // in would reach registerEdited() as if the user had changed it, and would ask for a write to
    // the chip.
    fillingRegisters_ = true;
    // The second condition keeps the loop inside the data if the job returned fewer bytes than the
    // table has cells; the remaining cells keep what they showed.
    for (int reg = 0; reg < RegisterCount && static_cast<std::size_t>(reg) < read.data().size();
         ++reg) {
        auto* cell = new QTableWidgetItem(hex2(read.data()[static_cast<std::size_t>(reg)]));
        cell->setData(
            Qt::AccessibleTextRole,
            tr("register 0x%1: 0x%2").arg(hex2(static_cast<unsigned>(reg)), cell->text()));
        registers_->setItem(reg / 16, reg % 16, cell);
    }
    fillingRegisters_ = false;
    status_->setText(tr("256 registers read from 0x%1.").arg(hex2(address())));
}

void I2cPage::registerEdited(QTableWidgetItem* item) {
    if (fillingRegisters_ || item == nullptr)
        return;
    bool ok = false;
    // Accepts hex with or without the 0x prefix and with spaces around it. Typing " 0x1F " in row
    // 2, column 3 gives the value 31 for register 2 * 16 + 3 = 0x23. Empty text fails to parse and
    // "100" is 256, so both are turned away below and nothing is sent.
    const unsigned value = item->text().trimmed().remove(QStringLiteral("0x")).toUInt(&ok, 16);
    const auto reg = static_cast<std::uint8_t>(item->row() * 16 + item->column());
    if (!ok || value > 0xFF) {
        status_->setText(tr("Not a byte: '%1' (two hex digits).").arg(item->text()));
        return;
    }
    run(Task::WriteRegister, std::make_unique<chips::I2cSequence>(chips::registerWrite(
                                 address(), reg, {static_cast<std::uint8_t>(value)})));
}

void I2cPage::chooseReadFile() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Read the EEPROM into"));
    // The path is empty when the dialog is dismissed, and then nothing starts.
    if (!path.isEmpty())
        readEepromTo(path);
}

void I2cPage::chooseWriteFile() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Write the EEPROM from"));
    if (!path.isEmpty())
        writeEepromFrom(path);
}

void I2cPage::readEepromTo(const QString& path) {
    // Kept for finishEepromRead(), which opens the file only once the whole part has been read; a
    // cancelled or failed read never touches it.
    file_ = path;
    // The mask keeps the index within the table's four entries, even for the -1 that a combo box
    // without a selection returns. At 100 kHz the index is 2, which gives transfers of 256 bytes.
    const std::size_t chunk = EepromChunk[speed_->currentIndex() & 3];
    run(Task::EepromRead, std::make_unique<chips::EepromRead>(geometry(), address(), chunk));
}

void I2cPage::writeEepromFrom(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        status_->setText(tr("Cannot open %1.").arg(path));
        return;
    }
    const QByteArray bytes = file.readAll();
    const chips::EepromGeometry part = geometry();
    // The file must fill the part exactly: a 24C256 takes 32768 bytes, no more and no fewer. An
    // empty file is turned away here too, as the smallest part holds 128.
    if (static_cast<std::size_t>(bytes.size()) != part.size) {
        status_->setText(tr("%1 holds %2 bytes; a %3 holds %4.")
                             .arg(path)
                             .arg(bytes.size())
                             .arg(QString::fromStdString(part.name()))
                             .arg(part.size));
        return;
    }
    file_ = path;
    const std::size_t chunk = EepromChunk[speed_->currentIndex() & 3];
    // The job gets its own copy of the bytes, because the file and its buffer are gone when this
    // method returns, while the exchange goes on.
    run(Task::EepromWrite, std::make_unique<chips::EepromWrite>(
                               part, address(), chunk, chips::Bytes(bytes.begin(), bytes.end())));
}

void I2cPage::finishEepromRead() {
    const auto& read = static_cast<const chips::EepromRead&>(*job_);
    QSaveFile file(file_);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If opening
    // fails or the write falls short, the chain stops before that, and a file already at this path
    // keeps its old contents.
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.write(reinterpret_cast<const char*>(read.data().data()),
                                  static_cast<qint64>(read.data().size())) ==
                           static_cast<qint64>(read.data().size()) &&
                       file.commit();
    status_->setText(saved ? tr("Read into %1.").arg(file_) : tr("Cannot write %1.").arg(file_));
}

void I2cPage::linkChanged(bool connected) {
    // A lost link does not end a session here; it is released only through exchangeRefused() or
    // exchangeFinished().
    connected_ = connected;
    updateButtons();
}

} // namespace quorvane::app
