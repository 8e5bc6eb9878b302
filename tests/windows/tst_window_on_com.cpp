// The window as a Windows program, under wine: the real window on the
// offscreen platform, its default serial link (the Win32 line), and emulated
// devices on COM ports (with_com_devices.sh maps each device's pseudo-terminal
// to a COM port of the wine prefix). What a device took is read from the byte
// log it writes. A fault in the Windows-only code, or anywhere on the window's
// way to a COM port, fails here.

#include "app/pages/flash_page.h"
#include "app/pages/history_view.h"
#include "app/pages/i2c_page.h"
#include "app/pages/pins_page.h"
#include "app/pages/scope_page.h"
#include "app/port_completer.h"
#include "app/unit1.h"
#include "serial/tblockserial.h"
#include "tests/support/box_closer.h"
#include "tests/support/byte_log.h"
#include "tests/support/window_controls.h"
#include "tests/support/window_texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <memory>
#include <optional>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using quorvane::serial::TBlockSerial;

namespace {

QString fromEnvironment(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        qFatal("%s is not set: run this suite through with_com_devices.sh", name);
    return value;
}

// The bytes a device took so far, from its log.
QByteArray bytesTaken(const QString& logPath) {
    const std::string taken =
        quorvane::testing::bytesReceived(quorvane::testing::readByteLog(logPath.toStdString()));
    return QByteArray(taken.data(), static_cast<qsizetype>(taken.size()));
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (const int value : values)
        result.append(static_cast<char>(value));
    return result;
}

// A shown window with its port box set to `port`.
struct Window {
    explicit Window(const QString& port) {
        form->show();
        setPortName(*form, port);
    }
    void clickConnect() const { mouseClick(*form, "ButtonConnect"); }
    [[nodiscard]] bool connectedInBinaryMode() const {
        return linkText(*form) == Connected && messageText(*form) == InBinaryMode &&
               connectCaption(*form) == DisconnectCaption;
    }
    [[nodiscard]] QString tooltip() const { return linkPanel(*form).toolTip(); }

    std::unique_ptr<TForm1> form = std::make_unique<TForm1>();
};

// A COM port registered as the FTDI driver registers its port while the
// device is attached: its Plug and Play key with PortName and LatencyTimer,
// and its entry among the ports present. Removed again when done, so that
// the prefix the suites share keeps no trace.
class FtdiPortKeys {
public:
    FtdiPortKeys(const QString& port, int latencyTimerMs)
        : port_(port.toStdWString())
        , device_(L"SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+QTEST" + port_ +
                  L"A") {
        HKEY parameters = nullptr;
        const std::wstring path = device_ + L"\\0000\\Device Parameters";
        ok_ = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &parameters, nullptr) == ERROR_SUCCESS;
        if (ok_) {
            const auto latency = static_cast<DWORD>(latencyTimerMs);
            ok_ = setText(parameters, L"PortName", port_) &&
                  ::RegSetValueExW(parameters, L"LatencyTimer", 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&latency),
                                   sizeof latency) == ERROR_SUCCESS;
            ::RegCloseKey(parameters);
        }
        HKEY present = nullptr;
        if (ok_ && ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                     nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr, &present,
                                     nullptr) == ERROR_SUCCESS) {
            ok_ = setText(present, presentName().c_str(), port_);
            ::RegCloseKey(present);
        }
    }
    ~FtdiPortKeys() {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, device_.c_str());
        HKEY present = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_WRITE,
                            &present) == ERROR_SUCCESS) {
            ::RegDeleteValueW(present, presentName().c_str());
            ::RegCloseKey(present);
        }
    }
    FtdiPortKeys(const FtdiPortKeys&) = delete;
    FtdiPortKeys& operator=(const FtdiPortKeys&) = delete;

    [[nodiscard]] bool made() const { return ok_; }

private:
    static bool setText(HKEY key, const wchar_t* name, const std::wstring& text) {
        return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) ==
               ERROR_SUCCESS;
    }
    [[nodiscard]] std::wstring presentName() const { return L"\\Device\\QTESTVCP" + port_; }

    std::wstring port_;
    std::wstring device_;
    bool ok_ = false;
};

// Waits until the device's log holds `expected` after its first `from` bytes.
bool deviceTook(const QString& logPath, qsizetype from, const QByteArray& expected) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        if (bytesTaken(logPath).mid(from).contains(expected))
            return true;
        QTest::qWait(20);
    }
    qWarning("the device took %s", bytesTaken(logPath).mid(from).toHex(' ').constData());
    return false;
}

// Waits until the device's state report (what lasts on it) holds `expected`.
bool deviceHolds(const QString& statePath, const QString& expected) {
    const auto report = [&statePath] {
        QFile file(statePath);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    };
    if (QTest::qWaitFor([&] { return report().contains(expected); }, 5000))
        return true;
    qWarning("the device holds %s", qPrintable(report()));
    return false;
}

// Whether the device's last 0x00, sent after its last stream (0x15), was
// answered "BBIO1": the line in step after the stream.
bool inStepAfterStream(const QString& logPath) {
    const std::vector<WireByte> log = readByteLog(logPath.toStdString());
    const auto sentLast = [&log](std::uint8_t command) {
        for (std::size_t i = log.size(); i-- > 0;)
            if (log[i].in && log[i].value == command)
                return static_cast<std::ptrdiff_t>(i);
        return std::ptrdiff_t{-1};
    };
    const std::ptrdiff_t resync = sentLast(0x00);
    if (resync < sentLast(0x15))
        return false;
    std::string answer;
    for (auto i = static_cast<std::size_t>(resync) + 1; i < log.size() && !log[i].in; ++i)
        answer.push_back(static_cast<char>(log[i].value));
    return answer == "BBIO1";
}

} // namespace

class TstWindowOnCom : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void connectsAndDisconnects_data();
    void connectsAndDisconnects();
    void failedConnectSaysWhy_data();
    void failedConnectSaysWhy();
    void everyKindOfExchange();
    void pagesWorkTheDeviceOverCom();
    void i2cPageScansOverCom();
    void flashPageReadsOverCom();
    void deviceVanishesMidPoll();
    void portBoxOffersComNames();
    void latencyHintAfterConnect_data();
    void latencyHintAfterConnect();
};

void TstWindowOnCom::initTestCase() {
    // No display under wine here: the Windows Qt's offscreen platform.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

void TstWindowOnCom::connectsAndDisconnects_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QByteArray>("entry"); // what the connect sends

    QTest::newRow("device in binary mode")
        << fromEnvironment("QUORVANE_COM_BITBANG") << fromEnvironment("QUORVANE_COM_BITBANG_LOG")
        << QByteArray(1, '\0');
    // Nineteen 0x00 the text terminal leaves unanswered, 500 ms each, and a twentieth.
    QTest::newRow("device at its text terminal")
        << fromEnvironment("QUORVANE_COM_TERMINAL") << fromEnvironment("QUORVANE_COM_TERMINAL_LOG")
        << QByteArray(20, '\0');
}

void TstWindowOnCom::connectsAndDisconnects() {
    QFETCH(QString, port);
    QFETCH(QString, log);
    QFETCH(QByteArray, entry);
    const qsizetype before = bytesTaken(log).size();

    Window w(port);
    w.clickConnect();
    QVERIFY2(w.connectedInBinaryMode(),
             qPrintable(linkText(*w.form) + " / " + messageText(*w.form)));
    QVERIFY(w.tooltip().isEmpty());
    QVERIFY(deviceTook(log, before, entry));

    w.clickConnect(); // Disconnect: the reset command, back to the text terminal
    QCOMPARE(linkText(*w.form), Disconnected);
    QCOMPARE(messageText(*w.form), OutOfBinaryMode);
    QCOMPARE(connectCaption(*w.form), ConnectCaption);
    QVERIFY(deviceTook(log, before, entry + bytes({0x0F})));

    // The port is free again for the next program.
    TBlockSerial next;
    next.Connect(port.toStdString());
    QCOMPARE(next.LastError(), 0);
}

void TstWindowOnCom::failedConnectSaysWhy_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("holdIt"); // another program holds the port
    QTest::addColumn<QString>("reason");

    QTest::newRow("no such port") << QStringLiteral("COM99") << false
                                  << QStringLiteral("No such port: COM99 does not exist.");
    const QString held = fromEnvironment("QUORVANE_COM_HELD");
    QTest::newRow("held by another program")
        << held << true << held + QStringLiteral(" is held by another program.");
}

void TstWindowOnCom::failedConnectSaysWhy() {
    QFETCH(QString, port);
    QFETCH(bool, holdIt);
    QFETCH(QString, reason);

    TBlockSerial other;
    if (holdIt) {
        other.Connect(port.toStdString());
        QCOMPARE(other.LastError(), 0);
    }
    Window w(port);
    w.clickConnect();
    QCOMPARE(linkText(*w.form), CouldNotConnect);
    QCOMPARE(connectCaption(*w.form), ConnectCaption);
    QVERIFY2(w.tooltip().contains(reason), qPrintable(w.tooltip()));

    if (holdIt) {
        // Once the other program lets go, the next click connects.
        other.CloseSocket();
        w.clickConnect();
        QVERIFY(w.connectedInBinaryMode());
        QVERIFY(w.tooltip().isEmpty());
        w.clickConnect();
        QCOMPARE(linkText(*w.form), Disconnected);
    }
}

void TstWindowOnCom::everyKindOfExchange() {
    const QString log = fromEnvironment("QUORVANE_COM_EXCHANGES_LOG");
    Window w(fromEnvironment("QUORVANE_COM_EXCHANGES"));
    TForm1& form = *w.form;
    w.clickConnect();
    QVERIFY2(w.connectedInBinaryMode(), qPrintable(linkText(form) + " / " + messageText(form)));
    form.toggleHistory(); // the history shown, recording from the first reading

    // The voltage probe, polled: the device's fixed reading.
    click(form, "ButtonADC");
    QVERIFY(QTest::qWaitFor([&form] { return readingBar(form).value() == 421; }, 5000));
    click(form, "ButtonADCOFF");
    QCOMPARE(readingBar(form).value(), 0);

    // The pins, once and polled at 0.1 s: CS, CLK and AUX high.
    const auto ticked = [&form] {
        QStringList names;
        for (const char* pin : {"Pin6", "Pin7", "Pin8", "Pin9", "Pin10"})
            if (control<QCheckBox>(form, pin)->isChecked())
                names << QString::fromLatin1(pin);
        return names;
    };
    qsizetype from = bytesTaken(log).size();
    click(form, "Button1");
    QCOMPARE(ticked(), (QStringList{"Pin6", "Pin7", "Pin9"}));
    QVERIFY(deviceTook(log, from, bytes({0x5F})));
    QSignalSpy pinTicks(&timer1(form), &quorvane::app::PollTimer::timeout);
    clickListRow(form, "ListBox1", 1); // "0.1 sec"
    QVERIFY(QTest::qWaitFor([&pinTicks] { return pinTicks.count() >= 3; }, 5000));
    clickListRow(form, "ListBox1", 0); // "N/A"
    QVERIFY(!timer1(form).isEnabled());

    // The history kept what the polls read, both runs ended, and saves it.
    const auto& history = *control<quorvane::app::HistoryView>(form, "History");
    QVERIFY(history.isVisible());
    const quorvane::device::ReadingRing& ring = history.readings();
    QVERIFY(ring.size() >= 6);
    QCOMPARE(int{ring[0].value}, 421);
    QVERIFY(!ring.running(quorvane::device::ReadingKind::Probe));
    QVERIFY(!ring.running(quorvane::device::ReadingKind::Pins));
    QTemporaryDir folder;
    const QString csvPath = folder.filePath(QStringLiteral("history.csv"));
    QCOMPARE(history.saveCsv(csvPath), QString());
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll().toStdString(), ring.csv());
    QVERIFY(!history.saveCsv(folder.filePath(QStringLiteral("missing/history.csv"))).isEmpty());

    // PWM: a slider sets the output up, the OFF button clears it.
    from = bytesTaken(log).size();
    control<QSlider>(form, "TrackBar1")->setValue(50);
    QVERIFY(deviceTook(log, from, bytes({0x12})));
    from = bytesTaken(log).size();
    click(form, "ButtonPWMOFF");
    QVERIFY(deviceTook(log, from, bytes({0x13})));

    // The supplies: raw-wire mode with power on, then back to bitbang.
    from = bytesTaken(log).size();
    click(form, "ButtonPowerON");
    QVERIFY(deviceTook(log, from, bytes({0x05})));
    from = bytesTaken(log).size();
    click(form, "ButtonPowerOFF");
    QVERIFY(deviceTook(log, from, bytes({0x00}))); // back to bitbang mode
    QCOMPARE(linkText(form), Connected);

    // A text command from the power list, which a device in binary mode answers
    // with bytes of its own.
    from = bytesTaken(log).size();
    clickListRow(form, "ListBox2", 0);
    QCOMPARE(messageText(form), QStringLiteral("External power turned ON"));
    QVERIFY(deviceTook(log, from, bytes({3, 0, 0, 0, 0x0A, 0x57, 0x0A})));

    // Info: the reset that prints the identification, and back to binary mode.
    from = bytesTaken(log).size();
    const quorvane::testing::BoxCloser closer;
    click(form, "ButtonInfo");
    QCOMPARE(closer.texts().size(), 1);
    QVERIFY2(closer.texts().front().contains(QStringLiteral("Bus Pirate")),
             qPrintable(closer.texts().front()));
    QVERIFY(deviceTook(log, from, bytes({0x00, 0x0F}) + QByteArray(20, '\0')));
    QCOMPARE(messageText(form), InBinaryMode);

    w.clickConnect();
    QCOMPARE(linkText(form), Disconnected);
}

// The pages below the controls through a COM port: a pin driven from the
// Pins page's keys (the device holds it, the page shows the level read back),
// a count during which the window's event loop keeps running, and a short
// scope run whose Stop leaves the device in step.
void TstWindowOnCom::pagesWorkTheDeviceOverCom() {
    const QString log = fromEnvironment("QUORVANE_COM_PAGES_LOG");
    const QString state = fromEnvironment("QUORVANE_COM_PAGES_STATE");
    Window w(fromEnvironment("QUORVANE_COM_PAGES"));
    TForm1& form = *w.form;
    w.clickConnect();
    QVERIFY2(w.connectedInBinaryMode(), qPrintable(linkText(form) + " / " + messageText(form)));

    // Pins: AUX low, then high, with two presses of Down on its list.
    QVERIFY(form.showPage(QStringLiteral("pins")));
    auto* aux = control<QComboBox>(form, "PinRoleAUX");
    qsizetype from = bytesTaken(log).size();
    QTest::keyClick(aux, Qt::Key_Down);
    QTest::keyClick(aux, Qt::Key_Down);
    QVERIFY(deviceTook(log, from, bytes({0x4F, 0x90}))); // AUX an output, driven high
    QVERIFY(deviceHolds(state, QStringLiteral("AUX=1 MOSI=in CLK=in MISO=in CS=in levels=0x10")));
    QCOMPARE(control<QLabel>(form, "PinLevelAUX")->text(), QStringLiteral("1"));
    QCOMPARE(control<QLabel>(form, "PinConflictAUX")->text(), QString());

    // Frequency: the count answers after two seconds; a timer due well before
    // then fires while it runs, so the event loop was never held.
    QVERIFY(form.showPage(QStringLiteral("frequency")));
    const auto* result = control<QLabel>(form, "FrequencyResult");
    from = bytesTaken(log).size();
    QTest::mouseClick(control<QPushButton>(form, "FrequencyMeasure"), Qt::LeftButton);
    QString shownMeanwhile;
    QTimer::singleShot(300, &form, [&] { shownMeanwhile = result->text(); });
    QVERIFY(
        QTest::qWaitFor([result] { return result->text() == QStringLiteral("1000 Hz"); }, 5000));
    QCOMPARE(shownMeanwhile, QStringLiteral("counting..."));
    QVERIFY(deviceTook(log, from, bytes({0x16})));

    // Scope: Run until a page of samples came, then Stop.
    QVERIFY(form.showPage(QStringLiteral("scope")));
    auto* scope = control<quorvane::app::ScopePage>(form, "Scope");
    from = bytesTaken(log).size();
    QTest::mouseClick(control<QPushButton>(form, "ScopeRun"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([scope] { return scope->frame().count >= 200; }, 5000));
    QVERIFY(deviceTook(log, from, bytes({0x15})));
    QTest::mouseClick(control<QPushButton>(form, "ScopeStop"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&log] { return inStepAfterStream(log); }, 5000));
    QVERIFY(QTest::qWaitFor(
        [scope] { return scope->runState() == quorvane::app::ScopePage::Run::Stopped; }, 2000));
    QVERIFY(deviceHolds(state, QStringLiteral("mode=BBIO1")));

    // The window may not have taken the stream's last bytes yet: then the
    // click waits for the link, and disconnects once it is free.
    w.clickConnect();
    QVERIFY2(QTest::qWaitFor([&form] { return linkText(form) == Disconnected; }, 2000),
             qPrintable(linkText(form) + " / " + messageText(form)));
}

// The I2C page through a COM port: a scan finds the two parts, the device
// took I2C mode's entry and left it again.
// The Flash page through the Win32 line: the chip named, and read whole to a
// file that equals its image, the device back in bitbang mode.
void TstWindowOnCom::flashPageReadsOverCom() {
    const QString state = fromEnvironment("QUORVANE_COM_FLASH_STATE");
    QFile image(fromEnvironment("QUORVANE_COM_FLASH_IMAGE"));
    QVERIFY(image.open(QIODevice::ReadOnly));
    Window w(fromEnvironment("QUORVANE_COM_FLASH"));
    TForm1& form = *w.form;
    w.clickConnect();
    QVERIFY2(w.connectedInBinaryMode(), qPrintable(linkText(form) + " / " + messageText(form)));
    QVERIFY(form.showPage(QStringLiteral("flash")));
    auto* page = control<quorvane::app::FlashPage>(form, "FlashPage");
    QTemporaryDir dir;
    const QString read = dir.filePath(QStringLiteral("read.bin"));
    page->setFileChooser([&read](quorvane::app::FlashPage::Action, bool) { return read; });
    const auto* result = control<QLabel>(form, "FlashResult");
    const auto finished = [page] {
        return !page->running() &&
               page->findChild<QPushButton*>(QStringLiteral("FlashIdentify"))->isEnabled();
    };

    QTest::mouseClick(control<QPushButton>(form, "FlashIdentify"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(finished, 10000));
    QVERIFY2(result->text().contains(QStringLiteral("C84014 GigaDevice GD25Q80")),
             qPrintable(result->text()));
    QTest::mouseClick(control<QPushButton>(form, "FlashRead"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(finished, 60000));
    QFile file(read);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(result->text()));
    QVERIFY(file.readAll() == image.readAll());
    QVERIFY(deviceHolds(state, QStringLiteral("mode=BBIO1")));
    w.clickConnect();
    QVERIFY(QTest::qWaitFor([&form] { return linkText(form) == Disconnected; }, 2000));
}

void TstWindowOnCom::i2cPageScansOverCom() {
    const QString log = fromEnvironment("QUORVANE_COM_I2C_LOG");
    const QString state = fromEnvironment("QUORVANE_COM_I2C_STATE");
    Window w(fromEnvironment("QUORVANE_COM_I2C"));
    TForm1& form = *w.form;
    w.clickConnect();
    QVERIFY2(w.connectedInBinaryMode(), qPrintable(linkText(form) + " / " + messageText(form)));
    QVERIFY(form.showPage(QStringLiteral("i2c")));
    auto* page = control<quorvane::app::I2cPage>(form, "I2cPage");
    const qsizetype from = bytesTaken(log).size();
    QTest::mouseClick(control<QPushButton>(form, "I2cScan"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([page] { return !page->busy(); }, 10000));
    QCOMPARE(page->statusText(), QStringLiteral("2 addresses answer."));
    const auto* grid = control<QTableWidget>(form, "I2cGrid");
    QCOMPARE(grid->item(5, 0)->text(), QStringLiteral("50"));
    QCOMPARE(grid->item(2, 0)->text(), QStringLiteral("20"));
    QVERIFY(deviceTook(log, from, bytes({0x5F, 0x02, 0x62, 0x40})));
    QVERIFY(deviceHolds(state, QStringLiteral("mode=BBIO1")));
    w.clickConnect();
    QVERIFY(QTest::qWaitFor([&form] { return linkText(form) == Disconnected; }, 2000));
}

// The device's port closes under the voltage poll, as a pulled USB cable
// does: the polls go on without blocking, the window stays as it was, and a
// Disconnect closes the port.
void TstWindowOnCom::deviceVanishesMidPoll() {
    const QString log = fromEnvironment("QUORVANE_COM_VANISHING_LOG");
    Window w(fromEnvironment("QUORVANE_COM_VANISHING"));
    TForm1& form = *w.form;
    w.clickConnect();
    QVERIFY(w.connectedInBinaryMode());

    QSignalSpy voltageTicks(&timer2(form), &quorvane::app::PollTimer::timeout);
    click(form, "ButtonADC");
    QVERIFY(deviceTook(log, 0, bytes({0x14}))); // the third byte: the port closes
    // (QTRY_ macros are avoided: Qt 6.8's trip -Wconversion.)
    const auto ticksBefore = voltageTicks.count();
    QVERIFY(QTest::qWaitFor([&] { return voltageTicks.count() >= ticksBefore + 3; }, 5000));
    QCOMPARE(linkText(form), Connected);
    click(form, "ButtonADCOFF");

    QElapsedTimer closing;
    closing.start();
    w.clickConnect();
    QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(linkText(form), Disconnected);
    QCOMPARE(connectCaption(form), ConnectCaption);
}

// The system's port list, as the port box offers it: wine lists the ports of
// its registry (COM1 for the first serial device), in Windows' device
// namespace; the box offers the names people type.
void TstWindowOnCom::portBoxOffersComNames() {
    Window w(QString{});
    auto* completer = portBox(*w.form).findChild<quorvane::app::PortCompleter*>();
    QVERIFY(completer != nullptr);
    completer->refresh();
    QStringList offered;
    for (const auto& candidate : completer->candidates())
        offered << candidate.path;
    QVERIFY2(!offered.isEmpty(), "the system lists no serial port");
    const QRegularExpression comName(QStringLiteral("^COM[1-9][0-9]*$"));
    for (const QString& name : offered)
        QVERIFY2(comName.match(name).hasMatch(), qPrintable(offered.join(QLatin1Char(' '))));
}

void TstWindowOnCom::latencyHintAfterConnect_data() {
    QTest::addColumn<int>("latencyTimerMs"); // -1: no key for the port
    QTest::addColumn<bool>("hint");

    QTest::newRow("FTDI at 16 ms: the hint") << 16 << true;
    QTest::newRow("FTDI at 1 ms: none") << 1 << false;
    QTest::newRow("no FTDI key: none") << -1 << false;
}

// After a connect, the link panel's tooltip tells what an FTDI port's latency
// timer above 1 ms costs and where to set it.
void TstWindowOnCom::latencyHintAfterConnect() {
    QFETCH(int, latencyTimerMs);
    QFETCH(bool, hint);
    const QString port = fromEnvironment("QUORVANE_COM_FTDI");
    std::optional<FtdiPortKeys> keys;
    if (latencyTimerMs >= 0) {
        keys.emplace(port, latencyTimerMs);
        QVERIFY(keys->made());
    }
    Window w(port);
    w.clickConnect();
    QVERIFY(w.connectedInBinaryMode());
    const QString tooltip = QTextDocumentFragment::fromHtml(w.tooltip()).toPlainText();
    if (hint) {
        QVERIFY2(tooltip.startsWith(port + QStringLiteral(": the FTDI chip holds every reply for "
                                                          "its latency timer, 16 ms")),
                 qPrintable(tooltip));
        QVERIFY2(tooltip.contains(QStringLiteral("Device Manager, the port's Properties, Port "
                                                 "Settings, Advanced,\nLatency Timer (msec): 1")),
                 qPrintable(tooltip));
    } else {
        QCOMPARE(tooltip, QString());
    }
    w.clickConnect();
    QCOMPARE(linkText(*w.form), Disconnected);
}

QTEST_MAIN(TstWindowOnCom)
#include "tst_window_on_com.moc"
