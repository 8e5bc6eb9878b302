// The window and the port's UUCP lock, over the emulated device on a real
// pseudo-terminal: the lock is there while the window is connected and gone
// however the window lets go of the port, and a port another running program
// has locked is not connected. The locks go to a folder of the test's own.

#include "serial/posix_line.h"
#include "serial/uucp_lock.h"
#include "sim/pty_device.h"
#include "tests/support/form_rig.h"
#include "tests/support/lock_files.h"
#include "tests/support/qtest_printers.h"
#include "tests/support/window_controls.h"
#include "tests/support/window_texts.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

using quorvane::sim::PtyDevice;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;

namespace {

PtyDevice::Options inBinaryMode() {
    PtyDevice::Options options;
    options.start = quorvane::sim::StartState::Bitbang;
    return options;
}

std::optional<std::string> fileContents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll().toStdString();
}

// The OS line as the program makes it, but with its port's lock files in
// `lockFolder`.
OsFormRig<>::LineFactory lockingLine(const QString& lockFolder) {
    return [folder = lockFolder.toStdString()] { return quorvane::serial::makePosixLine(folder); };
}

} // namespace

class TstPortLock : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lockGoesWithEveryRelease_data();
    void lockGoesWithEveryRelease();
    void portLockedByARunningProgram();

private:
    [[nodiscard]] QString lockPath() const;

    std::unique_ptr<QTemporaryDir> locks_;
    std::unique_ptr<PtyDevice> device_;
};

void TstPortLock::init() {
    locks_ = std::make_unique<QTemporaryDir>();
    QVERIFY(locks_->isValid());
    device_ = std::make_unique<PtyDevice>(inBinaryMode());
}

void TstPortLock::cleanup() {
    device_.reset();
    locks_.reset();
}

QString TstPortLock::lockPath() const {
    const std::optional<std::string> name = quorvane::serial::lockFileNameFor(device_->portPath());
    return locks_->filePath(QString::fromStdString(name.value_or("no lock name")));
}

void TstPortLock::lockGoesWithEveryRelease_data() {
    QTest::addColumn<QString>("release");
    QTest::newRow("disconnect") << "disconnect";
    QTest::newRow("window closed") << "close";
    QTest::newRow("window destroyed while connected") << "destroy";
}

void TstPortLock::lockGoesWithEveryRelease() {
    QFETCH(QString, release);
    OsFormRig<> window(lockingLine(locks_->path()));
    std::unique_ptr<TForm1>& form = window.form;
    setPortName(*form, QString::fromStdString(device_->portPath()));
    form->show();
    click(*form, "ButtonConnect");
    QVERIFY(window.connected());
    QCOMPARE(fileContents(lockPath()), lockText(::getpid()));

    if (release == QLatin1String("disconnect")) {
        // The whole disconnect, with the device reset's 2 s pause in real
        // time: the lock must outlast every exchange and go with the port.
        click(*form, "ButtonConnect");
        QVERIFY(!window.connected());
        QVERIFY(!QFile::exists(lockPath()));
    } else if (release == QLatin1String("close")) {
        // Closing the main window ends the program: the window goes with it.
        // Closed but not yet destroyed, it still holds the port.
        QVERIFY(form->close());
        QCoreApplication::processEvents();
        QVERIFY(window.connected());
        QVERIFY(QFile::exists(lockPath()));
    }
    form.reset();
    QVERIFY(!QFile::exists(lockPath()));
}

void TstPortLock::portLockedByARunningProgram() {
    LiveProcess holder;
    QVERIFY(holder.pid() > 0);
    const std::string foreign = lockText(holder.pid());
    QVERIFY(writeFile(lockPath(), foreign));

    OsFormRig<> window(lockingLine(locks_->path()));
    std::unique_ptr<TForm1>& form = window.form;
    setPortName(*form, QString::fromStdString(device_->portPath()));
    click(*form, "ButtonConnect");
    QVERIFY(!window.connected());
    QCOMPARE(linkText(*form), CouldNotConnect);
    QVERIFY(device_->bytesReceived().empty());
    QCOMPARE(fileContents(lockPath()), foreign); // their lock stays as it was
    form.reset();
    QCOMPARE(fileContents(lockPath()), foreign);
}

QTEST_MAIN(TstPortLock)
#include "tst_port_lock.moc"
