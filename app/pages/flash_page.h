#pragma once

// FlashPage: an SPI flash chip on the device's SPI pins: identify it, read it
// to a file, verify it against a file, write a file to it, erase it. Each is
// a flash job (chips/spi_flash_job.h) through the device's SPI mode
// (device/spi_flash_exchange.h), run by the window as a long exchange: a bar
// with the rate and the time left, and Cancel. Write and Erase identify the
// chip first and ask, naming the chip and the file. A file read is written
// whole or not at all.

#include "app/pages/device_page.h"
#include "chips/spi_flash_job.h"
#include "device/spi_flash_exchange.h"

#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFile;
class QLabel;
class QProgressBar;
class QPushButton;
class QSaveFile;

namespace quorvane::app {

class FlashPage final : public DevicePage {
    Q_OBJECT

public:
    enum class Action { Identify, Read, Verify, Write, Erase };
    // Asks for a file to read into (`forSaving`) or from; empty: none chosen.
    using FileChooser = std::function<QString(Action action, bool forSaving)>;
    // Asks the user to go ahead with `question`.
    using Confirmer = std::function<bool(const QString& question)>;

    explicit FlashPage(QWidget* parent = nullptr);
    ~FlashPage() override;

    // Dialogs by default; tests answer for the user.
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    void setConfirmer(Confirmer confirmer) { confirm_ = std::move(confirmer); }

    [[nodiscard]] bool running() const { return job_ != nullptr; }

    // DevicePage
    void exchangeRefused(const device::Outcome& why) override;
    void exchangeFed() override;
    void exchangeFinished() override;
    void linkChanged(bool connected) override;

private:
    void begin(Action action);
    void startJob(Action action, bool identifyFirst);
    void showProgress();
    void finishJob();
    void setRunning(bool running);
    [[nodiscard]] QString chipName() const;
    [[nodiscard]] device::SpiSettings settings() const;
    void show(const QString& text);

    FileChooser chooseFile_;
    Confirmer confirm_;
    QPushButton* identify_ = nullptr;
    QPushButton* read_ = nullptr;
    QPushButton* verify_ = nullptr;
    QPushButton* write_ = nullptr;
    QPushButton* erase_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QComboBox* speed_ = nullptr;
    QCheckBox* power_ = nullptr;
    QCheckBox* pullUps_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* result_ = nullptr;

    bool connected_ = false;
    Action action_ = Action::Identify;
    std::optional<Action> after_; // Write or Erase, once the chip is identified
    QString fileName_;
    std::optional<chips::FlashChip> chip_;
    std::unique_ptr<QSaveFile> output_;
    std::unique_ptr<QFile> input_;
    std::unique_ptr<chips::SpiFlashJob> job_;
    std::unique_ptr<device::SpiFlashExchange> exchange_;
    QElapsedTimer elapsed_;
    qint64 lastShownMs_ = 0;
    bool cancelled_ = false;
};

} // namespace quorvane::app
