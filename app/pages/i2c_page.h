#pragma once

// I2cPage: the I2C bus through the device's binary I2C mode. Scan shows which
// addresses answer as a 16 x 8 grid (rows 0x00 to 0x70, columns 0 to f); the
// register view reads the 256 registers of the chosen address in one go into
// a hex table, and a cell edited writes that register; the EEPROM box reads a
// 24Cxx part to a file or writes one from a file, with progress, rate and time
// left, and Cancel. Each is one long exchange (device::I2cSession) that the
// window runs; the page keeps the job and its session alive meanwhile.

#include "app/pages/device_page.h"
#include "chips/i2c_eeprom.h"
#include "chips/i2c_transfer.h"
#include "device/i2c_session.h"

#include <QElapsedTimer>
#include <QString>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;

namespace quorvane::app {

class I2cPage final : public DevicePage {
    Q_OBJECT

public:
    explicit I2cPage(QWidget* parent = nullptr);

    // What the buttons do once a file is chosen (the tests call these).
    void readEepromTo(const QString& path);
    void writeEepromFrom(const QString& path);

    [[nodiscard]] QString statusText() const;
    [[nodiscard]] bool busy() const { return session_ != nullptr; }

    // DevicePage
    void exchangeRefused(const device::Outcome& why) override;
    void exchangeFed() override;
    void exchangeFinished() override;
    void linkChanged(bool connected) override;

private:
    enum class Task { Scan, ReadRegisters, WriteRegister, EepromRead, EepromWrite };

    void run(Task task, std::unique_ptr<chips::I2cJob> job);
    void finishScan();
    void finishRegisters();
    void finishEepromRead();
    void registerEdited(QTableWidgetItem* item);
    void chooseReadFile();
    void chooseWriteFile();
    void updateButtons();
    void showProgress();
    [[nodiscard]] std::uint8_t address() const;
    [[nodiscard]] chips::EepromGeometry geometry() const;
    [[nodiscard]] device::I2cSettings settings() const;

    QSpinBox* address_ = nullptr;
    QComboBox* speed_ = nullptr;
    QCheckBox* pullUps_ = nullptr;
    QCheckBox* repeatedStart_ = nullptr;
    QPushButton* scan_ = nullptr;
    QTableWidget* grid_ = nullptr;
    QPushButton* readRegisters_ = nullptr;
    QTableWidget* registers_ = nullptr;
    QComboBox* part_ = nullptr;
    QPushButton* readEeprom_ = nullptr;
    QPushButton* writeEeprom_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;

    Task task_ = Task::Scan;
    std::unique_ptr<chips::I2cJob> job_;
    std::unique_ptr<device::I2cSession> session_;
    QString file_;
    QElapsedTimer started_;
    bool connected_ = false;
    bool fillingRegisters_ = false;
};

} // namespace quorvane::app
