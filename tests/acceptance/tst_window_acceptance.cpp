// The program as a person uses it: quorvane and the emulated device run as
// their own processes on a private X display; the test clicks, drags and types
// with xdotool at the controls' places from the Designer form, and checks the
// outcome where a person and the device would see it: the bytes in the
// device's log, and the window's pixels on screen.

#include "app/appearance.h"
#include "app/pages/board_test_page.h"
#include "app/pages/flash_page.h"
#include "app/pages/frequency_page.h"
#include "app/pages/history_view.h"
#include "app/pages/pins_page.h"
#include "app/pages/scope_page.h"
#include "app/unit1.h"
#include "serial/tblockserial.h"
#include "serial/uucp_lock.h"
#include "tests/acceptance/desktop_rig.h"
#include "tests/support/window_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <array>
#include <csignal>
#include <limits>
#include <memory>
#include <optional>

using namespace quorvane::acceptance;
using namespace std::chrono_literals;

namespace {

using quorvane::testing::window_texts::Connected;
using quorvane::testing::window_texts::Disconnected;
using quorvane::testing::window_texts::InBinaryMode;
using quorvane::testing::window_texts::WindowTitle;
const QRect LayoutGeometry(203, 284, 650, 489);
// The status bar spans the window's bottom; the link panel is its first 120 px.
const QRect LinkPanel(0, 466, 126, 23);
// The window's own controls fill the client area down to here; a taller
// window shows its pages below.
constexpr int ControlsHeight = 466;

// --- the device's log ---------------------------------------------------------

int countSent(const QList<WireByte>& log, std::uint8_t value) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [value](const WireByte& byte) {
        return byte.in && byte.value == value;
    }));
}

// The device's answer bytes that follow each time the program sent `command`.
QList<QByteArray> answersTo(const QList<WireByte>& log, std::uint8_t command, int length) {
    QList<QByteArray> answers;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (!log[i].in || log[i].value != command)
            continue;
        QByteArray answer;
        for (qsizetype j = i + 1; j < log.size() && answer.size() < length; ++j)
            if (!log[j].in)
                answer.append(static_cast<char>(log[j].value));
        if (answer.size() == length)
            answers.append(answer);
    }
    return answers;
}

bool answered(const QList<WireByte>& log, std::uint8_t command, const QByteArray& answer) {
    return answersTo(log, command, static_cast<int>(answer.size())).contains(answer);
}

QByteArray sentBytes(const QList<WireByte>& log) {
    QByteArray sent;
    for (const WireByte& byte : log)
        if (byte.in)
            sent.append(static_cast<char>(byte.value));
    return sent;
}

// The PWM setups the program sent: 0x12 and the five bytes that follow it.
QList<QByteArray> pwmSetups(const QByteArray& sent) {
    QList<QByteArray> setups;
    for (qsizetype i = 0; i + 5 < sent.size(); ++i) {
        if (static_cast<std::uint8_t>(sent[i]) != 0x12)
            continue;
        setups.append(sent.mid(i + 1, 5));
        i += 5;
    }
    return setups;
}

// --- the pixels ---------------------------------------------------------------

// The inside of a check box's square (14 px at its left, 2 px down); a tick
// draws dark pixels there, on the white it has otherwise.
QRect indicatorOf(const QRect& checkBox) {
    return {checkBox.left() + 1, checkBox.top() + 3, 12, 12};
}

bool ticked(const QImage& shot, const QRect& checkBox) {
    return darkPixels(shot, indicatorOf(checkBox)) > 4;
}

// Columns of the bar's middle row painted in the fill colour (blue highlight).
int barFill(const QImage& shot, const QRect& bar) {
    int columns = 0;
    const int y = bar.center().y();
    for (int x = bar.left(); x <= bar.right(); ++x) {
        const QRgb pixel = shot.pixel(x, y);
        columns += qBlue(pixel) - qRed(pixel) > 60 ? 1 : 0;
    }
    return columns;
}

// Pixels in `area` dark in one picture and not in the other: a changed text,
// whatever the hover and focus shading around it.
int differingText(const QImage& a, const QImage& b, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRect pixel(x, y, 1, 1);
            count += (darkPixels(a, pixel) > 0) != (darkPixels(b, pixel) > 0) ? 1 : 0;
        }
    return count;
}

// A text is unchanged when no more than a few anti-aliased edge pixels moved
// across the threshold under the hover shading; another word changes hundreds.
// Windows' font rendering under wine shades the edges against the hovered
// button a little more (a handful of pixels; another word is still ~100).
int sameText() {
    return programUnderWine() ? 12 : 3;
}

// The bar's expected fill for a reading: 512 and above fill the whole bar.
int expectedFill(int reading, const QRect& bar) {
    return std::min(reading, 512) * bar.width() / 512;
}

// The writable mappings process `pid` shares with other processes, as
// /proc/PID/maps lists them ("rw-s").
QStringList writableSharedMappings(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read ") + maps.fileName()};
    QStringList shared;
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.split(' ').value(1) == "rw-s")
            shared << QString::fromLocal8Bit(line);
    return shared;
}

// The UUCP lock file the program keeps for `port` while connected.
QString lockFileOf(const QString& port) {
    const std::optional<std::string> name = quorvane::serial::lockFileNameFor(port.toStdString());
    return QString::fromStdString(quorvane::serial::defaultLockFolder() + "/" +
                                  name.value_or("(no lock name)"));
}

// The bytes the device sent after the program's byte at `index`, up to the
// program's next byte.
QByteArray answerAfter(const QList<WireByte>& log, qsizetype index) {
    QByteArray answer;
    for (qsizetype i = index + 1; i < log.size() && !log[i].in; ++i)
        answer.append(static_cast<char>(log[i].value));
    return answer;
}

// Where the program last sent `command`; -1 when it never did.
qsizetype lastSent(const QList<WireByte>& log, std::uint8_t command) {
    for (qsizetype i = log.size() - 1; i >= 0; --i)
        if (log[i].in && log[i].value == command)
            return i;
    return -1;
}

// The pins' levels in the device's state report ("levels=0x12").
std::optional<std::uint8_t> levelsIn(const QString& state) {
    static const QRegularExpression levels(QStringLiteral("levels=0x([0-9A-F]{2})"));
    const QRegularExpressionMatch match = levels.match(state);
    if (!match.hasMatch())
        return std::nullopt;
    return static_cast<std::uint8_t>(match.captured(1).toUInt(nullptr, 16));
}

// The scope's trace colour, anti-aliased on its dark background: clearly green.
bool traceColoured(QRgb pixel) {
    return qGreen(pixel) > 140 && qGreen(pixel) - qRed(pixel) > 70 &&
           qGreen(pixel) - qBlue(pixel) > 40;
}

// The rows of `area` with trace-coloured pixels, and how many pixels.
struct TraceOnScreen {
    int pixels = 0;
    int rows = 0;
};
TraceOnScreen traceIn(const QImage& shot, const QRect& area) {
    TraceOnScreen trace;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        int inRow = 0;
        for (int x = inside.left(); x <= inside.right(); ++x)
            inRow += traceColoured(shot.pixel(x, y)) ? 1 : 0;
        trace.pixels += inRow;
        trace.rows += inRow > 0 ? 1 : 0;
    }
    return trace;
}

// The window with a page open as this build lays it out, made in this
// process in the program's look and never shown on screen: where the page's
// controls are in the client area, and how the page draws what it should
// show, set through the page itself. Drawn by this process's Qt, so it
// stands for the native program only.
class PageTwin {
public:
    // `port`: the program's port box, as the program under test shows it.
    PageTwin(const QString& key, const QString& port)
        : opened_(form_.showPage(key)) {
        form_.setPortName(port);
        form_.setAttribute(Qt::WA_DontShowOnScreen);
        form_.show();
    }

    [[nodiscard]] bool opened() const { return opened_; }
    [[nodiscard]] QSize size() const { return form_.size(); }
    template <class Page> [[nodiscard]] Page& page() { return *form_.findChild<Page*>(); }
    // The twin's own window, for a page that shows what only a device can
    // give it (the Flash page's chip): connected to a device of its own.
    [[nodiscard]] TForm1& form() { return form_; }

    // The named control's rectangle in the client area.
    [[nodiscard]] QRect control(const QString& objectName) const {
        const auto* widget = form_.findChild<QWidget*>(objectName);
        return widget != nullptr ? inClient(*widget, widget->rect()) : QRect();
    }
    [[nodiscard]] QRect inClient(const QWidget& widget, const QRect& inWidget) const {
        return {widget.mapTo(&form_, inWidget.topLeft()), inWidget.size()};
    }
    // The client area as drawn now, its layouts settled after a change.
    [[nodiscard]] QImage picture() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return form_.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

private:
    TForm1 form_;
    bool opened_;
};

// The status bar: the window's bottom 23 px, the link panel its first 126.
QRect statusBarOf(const QImage& shot) {
    return {0, shot.height() - 23, shot.width(), 23};
}

// The window's status bar as this build draws it with given texts, made in
// this process in the program's look and never shown. Drawn by this
// process's Qt, so it stands for the native program only.
class StatusTwin {
public:
    StatusTwin() {
        form_.setAttribute(Qt::WA_DontShowOnScreen);
        form_.show();
    }

    [[nodiscard]] QImage picture(const QString& link, const QString& message) {
        form_.findChild<QLabel*>(QStringLiteral("LinkPanel"))->setText(link);
        form_.findChild<QLabel*>(QStringLiteral("MessagePanel"))->setText(message);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QImage whole = form_.grab().toImage().convertToFormat(QImage::Format_RGB32);
        return whole.copy(statusBarOf(whole));
    }

    // Whether the status bar in `shot`, a picture of the program's window,
    // shows these texts.
    [[nodiscard]] bool shows(const QImage& shot, const QString& link, const QString& message) {
        const QImage expected = picture(link, message);
        const QImage bar = shot.copy(statusBarOf(shot));
        return bar.size() == expected.size() &&
               differingText(bar, expected, expected.rect()) <= sameText();
    }

private:
    TForm1 form_;
};

// The texts the window shows as a cable comes and goes.
const QString WentAway = QStringLiteral("Disconnected: the device went away.");
const QString WaitingForIt =
    QStringLiteral("%1 went away: waiting for it to come back (Disconnect stops waiting)");
const QString Reconnecting = QStringLiteral("Reconnecting...");
const QString Reconnected = QStringLiteral("Reconnected.");
const QString EntryTry =
    QStringLiteral("Switching to binary communication mode: try %1 of 21 (up to ten seconds)");

// The columns of `area` in which the probe's line (the highlight colour) is
// drawn, left to right, as runs of neighbouring columns.
QList<std::pair<int, int>> probeLineRuns(const QImage& shot, const QRect& area) {
    QList<std::pair<int, int>> runs; // first and last column of each
    const QRect inside = area & shot.rect();
    for (int x = inside.left(); x <= inside.right(); ++x) {
        bool drawn = false;
        for (int y = inside.top(); y <= inside.bottom() && !drawn; ++y) {
            const QRgb pixel = shot.pixel(x, y);
            drawn = qBlue(pixel) - qRed(pixel) > 60;
        }
        if (!drawn)
            continue;
        if (!runs.isEmpty() && runs.last().second == x - 1)
            runs.last().second = x;
        else
            runs.append({x, x});
    }
    return runs;
}

} // namespace

class TstWindowAcceptance : public QObject {
    Q_OBJECT

public:
    explicit TstWindowAcceptance(QString whyNoDisplay)
        : whyNoDisplay_(std::move(whyNoDisplay)) {}

private slots:
    void initTestCase();

    void opensAsLaidOut();
    void connectAndDisconnect();
    void infoShowsTheIdentificationInABox();
    void voltageBarFollowsTheProbe();
    void sliderDragSendsPwmSetups();
    void pinBoxesFollowTheDevice();
    void badPortNameSaysWhy();
    void windowTakesNoPing();
    void programWindowTakesNoPingAndClosesWhileConnected_data();
    void programWindowTakesNoPingAndClosesWhileConnected();
    void endRequestWaitsForTheExchangeUnderWay();
    void programStartedWithNohupOutlivesAHangUp();
    void pageOpensBelowTheControls_data();
    void pageOpensBelowTheControls();
    void pinsPageDrivesThePins();
    void frequencyCountLeavesTheWindowLive();
    void boardTestRunsOnceConfirmed();
    void scopeDrawsTheStreamAndStops();
    void flashPageReadsTheChipAndCancels();
    void pulledCableEndsTheSessionAndReplugReconnects_data();
    void pulledCableEndsTheSessionAndReplugReconnects();
    void disconnectWhileUnpluggedStaysDisconnected();
    void replugAtTheTextTerminalShowsTheEntryGoingOn();
    void lineSpeedFromTheCommandLine();

private:
    // The device (already in binary mode, so connecting is quick) and the
    // window with the device's port in its box.
    struct Session {
        std::unique_ptr<EmulatedDevice> device;
        std::unique_ptr<ProgramWindow> window;
        QImage atStart;
        std::unique_ptr<PageTwin> twin; // for a window started at a page
    };
    bool start(Session& session, const QStringList& deviceOptions,
               const QStringList& programOptions = {});
    bool connect(Session& session);
    // Starts the window at the page named `key` and connects; the session's
    // twin lays the same page out.
    bool startAtPage(Session& session, const QString& key, const QStringList& deviceOptions);
    // The device on a cable that can be pulled (its port a link that comes
    // back under the same name), the window watching the link's folder as
    // its /dev, connected.
    bool connectOnCable(Session& session, const QStringList& deviceOptions,
                        const QStringList& programOptions = {});

    QString whyNoDisplay_;
};

void TstWindowAcceptance::initTestCase() {
    if (!whyNoDisplay_.isEmpty())
        QSKIP(qPrintable(whyNoDisplay_));
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed (Debian package xdotool)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("Qt's X11 platform plugin (libqxcb) is not installed");
    QVERIFY2(!formControls().isEmpty(), "the Designer form could not be read");
}

bool TstWindowAcceptance::start(Session& session, const QStringList& deviceOptions,
                                const QStringList& programOptions) {
    session.device = std::make_unique<EmulatedDevice>(
        QStringList{QStringLiteral("--start"), QStringLiteral("bitbang")} + deviceOptions);
    if (!session.device->ok()) {
        qWarning("quorvane-sim gave no port");
        return false;
    }
    session.window = std::make_unique<ProgramWindow>(session.device->port(), programOptions);
    QString why;
    if (!session.window->waitUntilShown(why)) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    session.atStart = session.window->screenshot();
    return true;
}

bool TstWindowAcceptance::connect(Session& session) {
    if (!session.window->click(QStringLiteral("ButtonConnect")))
        return false;
    // The device was in binary mode: the first 0x00 gets "BBIO1".
    return session.device->waitForLog(
        [](const QList<WireByte>& log) { return answered(log, 0x00, "BBIO1"); }, 5s);
}

bool TstWindowAcceptance::startAtPage(Session& session, const QString& key,
                                      const QStringList& deviceOptions) {
    if (!start(session, deviceOptions, {QStringLiteral("--page"), key}) || !connect(session))
        return false;
    session.twin = std::make_unique<PageTwin>(key, session.device->port());
    return session.twin->opened();
}

bool TstWindowAcceptance::connectOnCable(Session& session, const QStringList& deviceOptions,
                                         const QStringList& programOptions) {
    session.device = std::make_unique<EmulatedDevice>(
        QStringList{QStringLiteral("--start"), QStringLiteral("bitbang")} + deviceOptions,
        EmulatedDevice::Cable::Pluggable);
    if (!session.device->ok()) {
        qWarning("quorvane-sim gave no port");
        return false;
    }
    session.window = std::make_unique<ProgramWindow>(
        session.device->port(), programOptions,
        QHash<QString, QString>{{QStringLiteral("QUORVANE_DEV"), session.device->devFolder()}});
    QString why;
    if (!session.window->waitUntilShown(why)) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    session.atStart = session.window->screenshot();
    return connect(session);
}

void TstWindowAcceptance::opensAsLaidOut() {
    Session session;
    QVERIFY(start(session, {}));
    ProgramWindow& window = *session.window;

    QCOMPARE(window.title(), WindowTitle);
    // No window manager on the display: the client area sits where the
    // program put the window. Windows places the frame there and the client
    // area below its title bar, which wine keeps without drawing it.
    if (programUnderWine()) {
        QCOMPARE(window.clientArea().size(), LayoutGeometry.size());
        QCOMPARE(window.clientArea().left(), LayoutGeometry.left());
        QVERIFY(window.clientArea().top() > LayoutGeometry.top());
    } else {
        QCOMPARE(window.clientArea(), LayoutGeometry);
    }

    const QImage& shot = session.atStart;
    QCOMPARE(shot.size(), LayoutGeometry.size());
    for (int pin = 1; pin <= 10; ++pin) {
        const QRect box = window.control(QStringLiteral("Pin%1").arg(pin));
        QVERIFY2(!ticked(shot, box), qPrintable(QStringLiteral("Pin%1 is ticked").arg(pin)));
    }
    QCOMPARE(barFill(shot, window.control(QStringLiteral("ProgressBar1"))), 0);
    QVERIFY(darkPixels(shot, LinkPanel) > 0); // "Disconnected."
    QVERIFY(session.device->log().isEmpty()); // nothing sent before a click
}

void TstWindowAcceptance::connectAndDisconnect() {
    Session session;
    QVERIFY(start(session, {}));
    ProgramWindow& window = *session.window;
    const QRect button = window.control(QStringLiteral("ButtonConnect"));
    const QImage before = session.atStart;

    QVERIFY(connect(session));
    // "Connect" became the longer "Disconnect"; the link panel changed text.
    QTRY_VERIFY_WITH_TIMEOUT(darkPixels(window.screenshot(), button) > darkPixels(before, button),
                             3000);
    QVERIFY(differingPixels(window.screenshot(), before, LinkPanel) > 0);
    QCOMPARE(session.device->received(), QByteArray(1, '\0')); // one 0x00, nothing else

    QVERIFY(window.click(QStringLiteral("ButtonConnect")));
    // The device is reset back to its text terminal: 0x0F, answered by 0x01.
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return answered(log, 0x0F, "\x01"); }, 5s));
    // After the reset's pause and the drained text, the texts are as at the
    // start (the button itself looks hovered and focused now).
    QTRY_VERIFY_WITH_TIMEOUT(differingText(window.screenshot(), before, button) <= sameText(),
                             8000);
    QTRY_COMPARE_WITH_TIMEOUT(differingPixels(window.screenshot(), before, LinkPanel), 0, 3000);
    QVERIFY(window.running());
}

void TstWindowAcceptance::infoShowsTheIdentificationInABox() {
    Session session;
    // Back from the text terminal at the second 0x00, not the device's
    // twentieth: the serial tests pay those ten seconds.
    QVERIFY(start(session, {QStringLiteral("--entry-zeros"), QStringLiteral("2")}));
    ProgramWindow& window = *session.window;
    QVERIFY(connect(session));

    // The reset, its pause, the text, and binary mode again from the text
    // terminal (one unanswered try).
    QVERIFY(window.click(QStringLiteral("ButtonInfo")));
    const QString boxTitle = QStringLiteral("^quorvane$"); // the application's name
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(window.pid(), boxTitle).isEmpty(), 20000);
    const QString box = visibleWindows(window.pid(), boxTitle).first();

    // The text in the box is what the device printed after its reset's 0x01.
    const QList<WireByte> wire = session.device->log();
    QByteArray printed;
    for (qsizetype i = 0, resetAck = -1; i < wire.size(); ++i) {
        if (wire[i].in && wire[i].value == 0x0F) {
            resetAck = i + 1;
        } else if (resetAck >= 0 && i > resetAck) {
            if (wire[i].in)
                break;
            printed.append(static_cast<char>(wire[i].value));
        }
    }
    QVERIFY2(printed.startsWith("Bus Pirate v3"), printed.constData());

    if (programUnderWine()) {
        // Qt for Windows lays its message box out its own way: the text is
        // there, and Return (its default button) closes it.
        const std::optional<QRect> onScreen = windowGeometry(box);
        QVERIFY(onScreen);
        QVERIFY(darkPixels(grabScreen(*onScreen), QRect(QPoint(), onScreen->size())) > 200);
        QVERIFY(xdotool({"key", "--window", box, "Return"}));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(window.pid(), boxTitle).isEmpty(), 3000);
        QVERIFY(window.click(QStringLiteral("Button1")));
        QVERIFY(session.device->waitForLog(
            [](const QList<WireByte>& log) { return countSent(log, 0x5F) == 1; }, 3s));
        return;
    }

    // The same box made here, in the program's look, must look the same.
    QMessageBox expected(QMessageBox::NoIcon, QStringLiteral("quorvane"),
                         QString::fromLatin1(printed), QMessageBox::Ok);
    expected.setTextFormat(Qt::PlainText);
    expected.move(0, 0); // clear of the program's box, centred over its window
    expected.show();
    QVERIFY(QTest::qWaitForWindowExposed(&expected));
    const std::optional<QRect> onScreen = windowGeometry(box);
    QVERIFY(onScreen);
    QCOMPARE(onScreen->size(), expected.size());
    const QImage real = grabScreen(*onScreen);
    const QImage mine = expected.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect textArea =
        expected.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->geometry();
    QVERIFY(darkPixels(real, textArea) > 200);
    QCOMPARE(differingPixels(real, mine, textArea), 0);
    QAbstractButton* okButton = expected.button(QMessageBox::Ok);
    const QPoint ok = okButton->mapTo(&expected, okButton->rect().center());
    expected.hide();

    // Close it with its OK button, as a person would.
    const QPoint okOnScreen = onScreen->topLeft() + ok;
    QVERIFY(xdotool({"mousemove", QString::number(okOnScreen.x()), QString::number(okOnScreen.y()),
                     "click", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(window.pid(), boxTitle).isEmpty(), 3000);
    QVERIFY(window.running());
    // The window answers again: a pin reading goes out.
    QVERIFY(window.click(QStringLiteral("Button1")));
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return countSent(log, 0x5F) == 1; }, 3s));
}

void TstWindowAcceptance::voltageBarFollowsTheProbe() {
    Session session;
    QVERIFY(start(session, {QStringLiteral("--adc"), QStringLiteral("vary")}));
    ProgramWindow& window = *session.window;
    const QRect bar = window.control(QStringLiteral("ProgressBar1"));
    QVERIFY(connect(session));

    QVERIFY(window.click(QStringLiteral("ButtonADC")));
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return countSent(log, 0x14) >= 3; }, 3s));

    // Every shot shows one of the readings taken around it; over the triangle
    // wave's four-second cycle the bar goes through many widths (it is full
    // while the reading is 512 or more).
    QSet<int> fills;
    for (int shot = 0; shot < 16; ++shot) {
        const int before = static_cast<int>(answersTo(session.device->log(), 0x14, 2).size());
        const QImage image = window.screenshot();
        const QList<QByteArray> readings = answersTo(session.device->log(), 0x14, 2);
        const int fill = barFill(image, bar);
        bool matches = false;
        QStringList candidates;
        for (qsizetype i = std::max(0, before - 2); i < readings.size(); ++i) {
            const auto high = static_cast<std::uint8_t>(readings[i][0]);
            const auto low = static_cast<std::uint8_t>(readings[i][1]);
            const int expected = expectedFill(high * 256 + low, bar);
            candidates << QString::number(expected);
            matches = matches || std::abs(expected - fill) <= 3;
        }
        QVERIFY2(matches, qPrintable(QStringLiteral("bar filled %1 px, readings say %2")
                                         .arg(fill)
                                         .arg(candidates.join(", "))));
        fills.insert(fill);
        QTest::qWait(250);
    }
    QStringList fillTexts;
    for (int fill : fills)
        fillTexts << QString::number(fill);
    QVERIFY2(fills.size() >= 3, qPrintable("the bar did not move: " + fillTexts.join(' ')));
    // The readings reached the screen through the X connection itself: no
    // image is shared with the server, whose reading of it each repaint
    // would have to wait for.
    // (Qt's X11 platform only: wine's own shared memory is no concern here.)
    if (!programUnderWine()) {
        const QStringList shared = writableSharedMappings(window.pid());
        QVERIFY2(shared.isEmpty(), qPrintable(shared.join(QLatin1Char('\n'))));
    }

    QVERIFY(window.click(QStringLiteral("ButtonADCOFF")));
    QTRY_COMPARE_WITH_TIMEOUT(barFill(window.screenshot(), bar), 0, 2000);
    const int readings = countSent(session.device->log(), 0x14);
    QTest::qWait(400); // four polling periods: no reading may come
    QCOMPARE(countSent(session.device->log(), 0x14), readings);
}

void TstWindowAcceptance::sliderDragSendsPwmSetups() {
    Session session;
    QVERIFY(start(session, {}));
    ProgramWindow& window = *session.window;
    const QRect slider = window.control(QStringLiteral("TrackBar1")); // duty cycle, 0 to 100
    QVERIFY(connect(session));

    // The handle sits at the left end of the groove at position 0.
    const QPoint handle(slider.left() + 7, slider.top() + 9);
    QVERIFY(window.drag(handle, handle + QPoint(80, 0), 8));

    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return pwmSetups(sentBytes(log)).size() >= 3; }, 5s));
    QTest::qWait(300); // the last positions' exchanges
    const QList<WireByte> log = session.device->log();
    const QList<QByteArray> setups = pwmSetups(session.device->received());
    QVERIFY(setups.size() >= 3);
    int lastDuty = 0;
    for (const QByteArray& setup : setups) {
        const auto duty = static_cast<std::uint8_t>(setup[1]);
        QVERIFY2(duty >= lastDuty, "the duty went back while the handle moved right");
        QVERIFY(duty <= 100);
        QCOMPARE(setup.mid(2), QByteArray(3, '\0')); // the other three sliders stay at 0
        lastDuty = duty;
    }
    // 80 of the groove's ~150 px: about half of the range.
    QVERIFY2(lastDuty >= 30 && lastDuty <= 75, qPrintable(QString::number(lastDuty)));
    QCOMPARE(answersTo(log, 0x12, 6).size(), setups.size()); // each one acknowledged
    QVERIFY(differingPixels(window.screenshot(), session.atStart, slider) > 0);
}

void TstWindowAcceptance::pinBoxesFollowTheDevice() {
    Session session;
    QVERIFY(start(session, {QStringLiteral("--pins"), QStringLiteral("vary")}));
    ProgramWindow& window = *session.window;
    QVERIFY(connect(session));

    // The device's pin bits and the boxes that show them: CS, MISO, CLK, MOSI, AUX.
    const std::array<QRect, 5> boxes{window.control("Pin9"), window.control("Pin10"),
                                     window.control("Pin7"), window.control("Pin8"),
                                     window.control("Pin6")};
    const auto checkBoxesShow = [&](std::uint8_t answer) {
        const QImage shot = window.screenshot();
        for (std::size_t bit = 0; bit < boxes.size(); ++bit)
            if (ticked(shot, boxes[bit]) != (((unsigned{answer} >> bit) & 1U) != 0))
                return false;
        for (int pin = 1; pin <= 5; ++pin) // the power and probe wires stay as they were
            if (ticked(shot, window.control(QStringLiteral("Pin%1").arg(pin))))
                return false;
        return true;
    };
    const auto lastAnswer = [&] {
        return static_cast<std::uint8_t>(answersTo(session.device->log(), 0x5F, 1).last()[0]);
    };

    // "Update Now" three times, the levels stepping every 500 ms in between.
    QSet<int> seen;
    for (int reading = 1; reading <= 3; ++reading) {
        QVERIFY(window.click(QStringLiteral("Button1")));
        QVERIFY(session.device->waitForLog(
            [reading](const QList<WireByte>& log) {
                return answersTo(log, 0x5F, 1).size() == reading;
            },
            3s));
        const std::uint8_t answer = lastAnswer();
        QTRY_VERIFY2_WITH_TIMEOUT(checkBoxesShow(answer), qPrintable(QString::number(answer, 16)),
                                  2000);
        seen.insert(answer);
        QTest::qWait(550);
    }
    QVERIFY(seen.size() >= 2);

    // "0.1 sec" in "Update Interval" polls ten times a second; "N/A" stops it.
    const QRect list = window.control(QStringLiteral("ListBox1"));
    const auto item = [&list](int index) {
        return QPoint(list.center().x(), list.top() + 9 + 15 * index);
    };
    const int before = countSent(session.device->log(), 0x5F);
    QVERIFY(window.clickAt(item(1)));
    QTest::qWait(1000);
    QVERIFY(countSent(session.device->log(), 0x5F) >= before + 5);
    QVERIFY(window.clickAt(item(0)));
    QTest::qWait(300);
    const int stopped = countSent(session.device->log(), 0x5F);
    QTest::qWait(500); // five polling periods
    QCOMPARE(countSent(session.device->log(), 0x5F), stopped);
    QTRY_VERIFY_WITH_TIMEOUT(checkBoxesShow(lastAnswer()), 2000);
}

void TstWindowAcceptance::badPortNameSaysWhy() {
    Session session;
    QVERIFY(start(session, {}));
    ProgramWindow& window = *session.window;
    const QRect button = window.control(QStringLiteral("ButtonConnect"));
    // Rests the pointer on the link panel; Qt shows a tooltip after about
    // 700 ms, as a window of its own. Returns where, if one came.
    const auto toolTip = [&window]() -> std::optional<QRect> {
        window.hover(QPoint(300, 300)); // off the panel first, so the rest starts anew
        QTest::qWait(200);
        window.hover(LinkPanel.center());
        const QDeadlineTimer deadline(2000);
        while (!deadline.hasExpired()) {
            for (const QString& id : visibleWindows(window.pid()))
                if (id != window.windowId())
                    return windowGeometry(id);
            QTest::qWait(100);
        }
        return std::nullopt;
    };

    // A port that does not exist, in the system's own naming.
    const QString noSuchPort =
        programUnderWine() ? QStringLiteral("COM99") : QStringLiteral("/dev/quorvane-no-such-port");
    QVERIFY(window.typeInto(QStringLiteral("PortName"), noSuchPort));
    QVERIFY(window.click(QStringLiteral("ButtonConnect")));
    // "Error: cound not connect!" is longer than "Disconnected."; Windows'
    // lighter font rendering under wine has fewer dark pixels to show it,
    // so there the changed text is what counts.
    if (programUnderWine())
        QTRY_VERIFY_WITH_TIMEOUT(
            differingText(window.screenshot(), session.atStart, LinkPanel) > 50, 3000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(darkPixels(window.screenshot(), LinkPanel) >
                                     darkPixels(session.atStart, LinkPanel) + 50,
                                 3000);
    QVERIFY(differingText(window.screenshot(), session.atStart, button) <= sameText()); // "Connect"
    QVERIFY(session.device->log().isEmpty());

    // The reason, several lines, shows over the link panel.
    const std::optional<QRect> tip = toolTip();
    QVERIFY2(tip, "no tooltip over the link panel");
    QVERIFY2(tip->height() > 30 && tip->width() > 150,
             qPrintable(QStringLiteral("%1x%2").arg(tip->width()).arg(tip->height())));

    // The right port connects, and the reason is gone.
    QVERIFY(window.typeInto(QStringLiteral("PortName"), session.device->port()));
    QVERIFY(connect(session));
    QTRY_VERIFY_WITH_TIMEOUT(
        darkPixels(window.screenshot(), button) > darkPixels(session.atStart, button), 3000);
    QVERIFY2(!toolTip(), "a tooltip remained after connecting");
}

// A window that lists _NET_WM_PING is pinged by the window manager and offered
// to be killed when it does not answer within seconds, which the window does
// not while it waits for the device. The window made in this process, shown,
// hidden and shown again, and made anew by a change of its flags.
void TstWindowAcceptance::windowTakesNoPing() {
    TForm1 form;
    // The QWindow's id: Qt may have made a new native window since the widget
    // took its id.
    const auto protocols = [&form] {
        return wmProtocols(static_cast<quint32>(form.windowHandle()->winId()));
    };
    // The opt-out may take one turn of the event loop after the window shows.
    const auto check = [&protocols](const char* when) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            !protocols().contains(QStringLiteral("_NET_WM_PING")),
            qPrintable(when + QStringLiteral(": ") + protocols().join(QLatin1Char(' '))), 2000);
        QVERIFY2(protocols().contains(QStringLiteral("WM_DELETE_WINDOW")),
                 qPrintable(when + QStringLiteral(": ") + protocols().join(QLatin1Char(' '))));
    };

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    check("shown");
    form.hide();
    QTRY_VERIFY(!form.isVisible());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    check("shown again");
    // Staying on top makes Qt build a new native window as it shows, and write
    // its protocols anew.
    const WId before = form.windowHandle()->winId();
    form.setWindowFlags(form.windowFlags() | Qt::WindowStaysOnTopHint);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.windowHandle()->winId() != before);
    check("with new flags");
}

// The program itself: its window lacks the ping and keeps WM_DELETE_WINDOW,
// and closing it that way while connected, or asking it to end with a signal
// (kill, Ctrl+C in its terminal, a logout), ends the program at once, sends
// nothing more to the device and frees the port and its lock file. Started
// with the port name alone on its command line.
void TstWindowAcceptance::programWindowTakesNoPingAndClosesWhileConnected_data() {
    QTest::addColumn<int>("signal"); // 0: the window's close button
    QTest::newRow("close button") << 0;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TstWindowAcceptance::programWindowTakesNoPingAndClosesWhileConnected() {
    QFETCH(int, signal);
    Session session;
    session.device = std::make_unique<EmulatedDevice>(
        QStringList{QStringLiteral("--start"), QStringLiteral("bitbang")});
    QVERIFY(session.device->ok());
    session.window =
        std::make_unique<ProgramWindow>(session.device->port(), ProgramWindow::PortArgument::Bare);
    QString why;
    QVERIFY2(session.window->waitUntilShown(why), qPrintable(why));
    ProgramWindow& window = *session.window;

    const QStringList protocols = wmProtocols(window.windowId().toUInt());
    QVERIFY2(protocols.contains(QStringLiteral("WM_DELETE_WINDOW")),
             qPrintable(protocols.join(QLatin1Char(' '))));
    QVERIFY2(!protocols.contains(QStringLiteral("_NET_WM_PING")),
             qPrintable(protocols.join(QLatin1Char(' '))));

    QVERIFY(connect(session)); // the port from the bare argument is in the box
    const QString lock = lockFileOf(session.device->port());
    QVERIFY2(QFile::exists(lock), qPrintable(lock));
    if (signal == 0)
        sendDeleteWindow(window.windowId().toUInt());
    else
        QCOMPARE(::kill(static_cast<pid_t>(window.pid()), signal), 0);
    QCOMPARE(window.waitForExit(10s).value_or(-1), 0);
    QTest::qWait(200); // time for a byte sent by mistake to reach the log
    QCOMPARE(session.device->received(), QByteArray(1, '\0')); // no disconnect exchange
    QVERIFY2(!QFile::exists(lock), qPrintable(lock));          // removed, not left stale

    quorvane::serial::TBlockSerial next;
    next.Connect(session.device->port().toStdString());
    QCOMPARE(next.LastError(), 0);
}

// A signal that comes while an exchange waits on the device takes effect when
// the exchange is done: the connect reads its reply in full, and only then
// does the program end, as cleanly as when closed.
void TstWindowAcceptance::endRequestWaitsForTheExchangeUnderWay() {
    Session session;
    // The reply's five bytes 400 ms apart (each gap within the reply timeout):
    // the connect waits 1.6 s on it.
    QVERIFY(start(session, {QStringLiteral("--byte-gap"), QStringLiteral("400")}));
    QVERIFY(session.window->click(QStringLiteral("ButtonConnect")));
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return countSent(log, 0x00) > 0; }, 5s));

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QCOMPARE(::kill(static_cast<pid_t>(session.window->pid()), SIGTERM), 0);
    QCOMPARE(session.window->waitForExit(10s).value_or(-1), 0);
    // Ended with the reply, not at the signal: at least three gaps were left.
    QVERIFY2(sinceSignal.elapsed() >= 1000, qPrintable(QString::number(sinceSignal.elapsed())));
    QVERIFY(answered(session.device->log(), 0x00, "BBIO1"));
    QCOMPARE(countSent(session.device->log(), 0x00), 1); // the connect's one try sufficed
    QVERIFY(!QFile::exists(lockFileOf(session.device->port())));
}

// Started as nohup starts it, with SIGHUP ignored, the program keeps that:
// the terminal it came from may close and the window stays, connected; it
// still ends as usual on SIGTERM.
void TstWindowAcceptance::programStartedWithNohupOutlivesAHangUp() {
    if (programUnderWine())
        QSKIP("wine ends a Windows program on SIGHUP itself");
    Session session;
    session.device = std::make_unique<EmulatedDevice>(
        QStringList{QStringLiteral("--start"), QStringLiteral("bitbang")});
    QVERIFY(session.device->ok());
    session.window = std::make_unique<ProgramWindow>(
        session.device->port(), ProgramWindow::PortArgument::Bare, ProgramWindow::HangUp::Ignored);
    QString why;
    QVERIFY2(session.window->waitUntilShown(why), qPrintable(why));
    QVERIFY(connect(session));

    QCOMPARE(::kill(static_cast<pid_t>(session.window->pid()), SIGHUP), 0);
    QTest::qWait(500); // the time a hang-up took to close the window before
    QVERIFY(session.window->running());

    QCOMPARE(::kill(static_cast<pid_t>(session.window->pid()), SIGTERM), 0);
    QCOMPARE(session.window->waitForExit(10s).value_or(-1), 0);
    QVERIFY(!QFile::exists(lockFileOf(session.device->port())));
}

// --- the pages below the controls ----------------------------------------------

// `shot` with the parts at `parts` taken from `other`: what the keyboard's
// focus draws differently left out of a comparison.
QImage withPartsOf(QImage shot, const QImage& other, const QList<QRect>& parts) {
    for (const QRect& part : parts)
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x)
                shot.setPixel(x, y, other.pixel(x, y));
    return shot;
}

// Where a click ticks a check box of `rect`: on its indicator (a click on the
// rest of a box stretched by its layout does nothing).
QPoint indicatorIn(const QRect& checkBox) {
    return {checkBox.left() + 8, checkBox.center().y()};
}

// Opened from the command line, each page shows below the window's own
// controls, in the program's look: the screen agrees with the page as this
// build lays it out, which the cases below rely on to find the page's
// controls.
void TstWindowAcceptance::pageOpensBelowTheControls_data() {
    QTest::addColumn<QString>("key");
    for (const char* key : {"history", "pins", "frequency", "boardtest", "flash", "scope", "i2c"})
        QTest::newRow(key) << QString::fromLatin1(key);
}

void TstWindowAcceptance::pageOpensBelowTheControls() {
    if (programUnderWine())
        QSKIP("the pages' layout twin is drawn by this build's Qt");
    QFETCH(QString, key);
    Session session;
    QVERIFY(start(session, {}, {QStringLiteral("--page"), key}));
    PageTwin twin(key, session.device->port());
    QVERIFY(twin.opened());
    const QImage& shot = session.atStart;
    QCOMPARE(shot.size(), twin.size());
    QVERIFY(shot.height() > LayoutGeometry.height()); // taller, by the pages
    const QImage expected = twin.picture();
    const QRect pages(0, ControlsHeight, shot.width(), shot.height() - ControlsHeight - 23);
    QVERIFY(darkPixels(shot, pages) > 100);
    const int differing = differingText(shot, expected, pages);
    QVERIFY2(differing <= sameText(), qPrintable(QString::number(differing)));
    // The controls above are the window's own, as in the default window. The
    // real window has the keyboard: its duty slider, focused, draws its ticks
    // in the focus colour, and the port box's text cursor blinks.
    const QImage focusless = withPartsOf(shot, expected,
                                         {session.window->control(QStringLiteral("TrackBar1")),
                                          session.window->control(QStringLiteral("PortName"))});
    const int changed =
        differingText(focusless, expected, QRect(0, 0, shot.width(), ControlsHeight));
    QVERIFY2(changed <= sameText(), qPrintable(QString::number(changed)));
    QVERIFY(session.device->log().isEmpty()); // opening a page sends nothing
}

// The Pins page drives the pins through its keys and a click: the device
// holds what the page set, and the page shows the levels the device read
// back, with a conflict mark where the circuit holds a driven pin at the
// other level.
void TstWindowAcceptance::pinsPageDrivesThePins() {
    if (programUnderWine())
        QSKIP("the pages' layout twin is drawn by this build's Qt");
    Session session;
    QVERIFY(startAtPage(session, QStringLiteral("pins"),
                        {QStringLiteral("--circuit"), QStringLiteral("MISO=0")}));
    ProgramWindow& window = *session.window;
    PageTwin& twin = *session.twin;

    // The keyboard goes to the window once it is clicked (on a label).
    QVERIFY(window.clickAt(twin.control(QStringLiteral("PinLevelCS")).center()));
    // Alt+A reaches AUX's list, Down twice makes it high; MOSI (Alt+O) low,
    // MISO (Alt+I) high against the circuit's low.
    for (const char* keys : {"alt+a", "Down", "Down", "alt+o", "Down", "alt+i", "Down", "Down"}) {
        QVERIFY(xdotool({QStringLiteral("key"), QString::fromLatin1(keys)}));
        QTest::qWait(50); // each change is a request of its own
    }
    QVERIFY(window.clickAt(indicatorIn(twin.control(QStringLiteral("PinPullUps")))));

    const QString held = QStringLiteral("power=off pull-ups=on pwm=off AUX=1 MOSI=0 CLK=in "
                                        "MISO=1 CS=in");
    QTRY_VERIFY2_WITH_TIMEOUT(session.device->state().contains(held),
                              qPrintable(session.device->state()), 5000);
    // Nothing else went out: pin commands only, never 0x5F that would let go.
    for (const char byte : session.device->received().mid(1))
        QVERIFY2((static_cast<std::uint8_t>(byte) & 0x80) != 0 ||
                     (static_cast<std::uint8_t>(byte) & 0xE0) == 0x40,
                 qPrintable(QString::number(static_cast<std::uint8_t>(byte), 16)));
    QVERIFY(countSent(session.device->log(), 0x5F) == 0);
    const std::optional<std::uint8_t> levels = levelsIn(session.device->state());
    QVERIFY(levels);
    QCOMPARE(*levels & 0x12, 0x10); // AUX reads high, MISO the circuit's low

    // The page shows that state and those levels, as the page itself draws them.
    auto& page = twin.page<quorvane::app::PinsPage>();
    quorvane::device::PinState expected;
    using quorvane::device::protocol::Pin;
    expected.driveOutput(Pin::Aux, true);
    expected.driveOutput(Pin::Mosi, false);
    expected.driveOutput(Pin::Miso, true);
    expected.pullUps = true;
    page.showState(expected);
    page.showLevels(*levels);
    const QImage drawn = twin.picture();
    QVERIFY(darkPixels(drawn, twin.control(QStringLiteral("PinConflictMISO"))) > 20);
    // The pull-ups box, clicked last, has the focus frame: its tick is what counts.
    const QRect pullUps = twin.control(QStringLiteral("PinPullUps"));
    QVERIFY(ticked(window.screenshot(), pullUps));
    const QRect pinsPage = twin.control(QStringLiteral("PinsPage"));
    const auto differing = [&] {
        return differingText(withPartsOf(window.screenshot(), drawn, {pullUps}), drawn, pinsPage);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(differing() <= sameText(), qPrintable(QString::number(differing())),
                              3000);

    // The pin poll ("0.1 sec") reads with the directions in force (CLK and CS
    // inputs: 0x45), so the driven pins stay driven; the window's own boxes
    // show the levels it reads: AUX high, MISO low.
    const QRect list = window.control(QStringLiteral("ListBox1"));
    const int requests = countSent(session.device->log(), 0x45);
    QVERIFY(window.clickAt(QPoint(list.center().x(), list.top() + 9 + 15)));
    QVERIFY(session.device->waitForLog(
        [requests](const QList<WireByte>& log) { return countSent(log, 0x45) >= requests + 3; },
        3s));
    QVERIFY(window.clickAt(QPoint(list.center().x(), list.top() + 9))); // "N/A"
    QCOMPARE(countSent(session.device->log(), 0x5F), 0);
    QVERIFY2(session.device->state().contains(held), qPrintable(session.device->state()));
    QTRY_VERIFY_WITH_TIMEOUT(ticked(window.screenshot(), window.control(QStringLiteral("Pin6"))),
                             2000);
    QVERIFY(!ticked(window.screenshot(), window.control(QStringLiteral("Pin10"))));
}

// A count takes two seconds below about 65.5 kHz. Meanwhile the window paints and
// takes keys, its polls wait; the count shows, and the polls come back.
void TstWindowAcceptance::frequencyCountLeavesTheWindowLive() {
    if (programUnderWine())
        QSKIP("the pages' layout twin is drawn by this build's Qt");
    Session session;
    QVERIFY(startAtPage(session, QStringLiteral("frequency"),
                        {QStringLiteral("--firmware"), QStringLiteral("6.1"),
                         QStringLiteral("--frequency"), QStringLiteral("1000")}));
    ProgramWindow& window = *session.window;
    PageTwin& twin = *session.twin;
    const QRect result = twin.control(QStringLiteral("FrequencyResult"));
    const QRect portBox = window.control(QStringLiteral("PortName"));

    // "0.1 sec" in "Update Interval": the pins are polled.
    const QRect list = window.control(QStringLiteral("ListBox1"));
    QVERIFY(window.clickAt(QPoint(list.center().x(), list.top() + 9 + 15)));
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return countSent(log, 0x5F) >= 3; }, 3s));

    QVERIFY(window.clickAt(twin.control(QStringLiteral("FrequencyMeasure")).center()));
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return countSent(log, 0x16) == 1; }, 3s));
    const QImage beforeTyping = window.screenshot();
    QVERIFY(window.typeInto(QStringLiteral("PortName"), QStringLiteral("typed")));
    QTRY_VERIFY_WITH_TIMEOUT(differingText(window.screenshot(), beforeTyping, portBox) > 20, 1000);
    const QImage during = window.screenshot();
    // All that happened while the device was still counting.
    const QList<WireByte> whileCounting = session.device->log();
    const qsizetype count = lastSent(whileCounting, 0x16);
    QVERIFY2(answerAfter(whileCounting, count).isEmpty(), "the count came before the screen");
    QVERIFY(lastSent(whileCounting, 0x5F) < count); // no poll meanwhile
    auto& page = twin.page<quorvane::app::FrequencyPage>();
    page.setCounting(true);
    QVERIFY(differingText(during, twin.picture(), result) <= sameText()); // "counting..."

    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) {
            return answered(log, 0x16, QByteArray("\0\0\x03\xE8", 4));
        },
        4s));
    page.showCount(1000);
    const QImage counted = twin.picture();
    QTRY_VERIFY_WITH_TIMEOUT(differingText(window.screenshot(), counted, result) <= sameText(),
                             2000);
    // The polls come back after the count.
    const int polls = countSent(session.device->log(), 0x5F);
    QVERIFY(session.device->waitForLog(
        [polls](const QList<WireByte>& log) { return countSent(log, 0x5F) >= polls + 3; }, 2s));
}

// The board test runs only once the person has confirmed that the circuit is
// disconnected; the page shows the failed checks, and the echo loop is left.
void TstWindowAcceptance::boardTestRunsOnceConfirmed() {
    if (programUnderWine())
        QSKIP("the pages' layout twin is drawn by this build's Qt");
    Session session;
    QVERIFY(startAtPage(session, QStringLiteral("boardtest"),
                        {QStringLiteral("--selftest-failures"), QStringLiteral("2")}));
    ProgramWindow& window = *session.window;
    PageTwin& twin = *session.twin;
    const QRect run = twin.control(QStringLiteral("BoardTestRun"));

    QVERIFY(window.clickAt(run.center())); // not confirmed: nothing happens
    QTest::qWait(300);
    QCOMPARE(session.device->received(), QByteArray(1, '\0'));

    QVERIFY(window.clickAt(indicatorIn(twin.control(QStringLiteral("BoardTestConfirm")))));
    QVERIFY(window.clickAt(run.center()));
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return answered(log, 0x10, "\x02\x01"); }, 5s));
    // The 0xFF that leaves the echo loop went with the command: the device
    // answered the count, then took it and answered 0x01.
    const QList<WireByte> log = session.device->log();
    QCOMPARE(lastSent(log, 0xFF), lastSent(log, 0x10) + 1);
    QCOMPARE(answerAfter(log, lastSent(log, 0xFF)), QByteArray("\x02\x01"));
    QVERIFY2(session.device->state().startsWith(QStringLiteral("mode=BBIO1 power=off")),
             qPrintable(session.device->state()));
    QVERIFY2(session.device->state().endsWith(QStringLiteral("loop=off")),
             qPrintable(session.device->state()));

    twin.page<quorvane::app::BoardTestPage>().showResult(2);
    const QImage drawn = twin.picture();
    const QRect result = twin.control(QStringLiteral("BoardTestResult"));
    QVERIFY(darkPixels(drawn, result) > 50);
    QTRY_VERIFY_WITH_TIMEOUT(differingText(window.screenshot(), drawn, result) <= sameText(), 2000);
}

// Run streams the probe onto the trace; Stop ends the stream and leaves the
// device in step, answering 0x00 with "BBIO1" again.
void TstWindowAcceptance::scopeDrawsTheStreamAndStops() {
    if (programUnderWine())
        QSKIP("the pages' layout twin is drawn by this build's Qt");
    Session session;
    QVERIFY(startAtPage(session, QStringLiteral("scope"),
                        {QStringLiteral("--stream"), QStringLiteral("sine:50")}));
    ProgramWindow& window = *session.window;
    PageTwin& twin = *session.twin;
    auto& page = twin.page<quorvane::app::ScopePage>();
    const QRect plot = twin.inClient(page, page.traceArea());
    QCOMPARE(traceIn(window.screenshot(), plot).pixels, 0);

    QVERIFY(window.clickAt(twin.control(QStringLiteral("ScopeRun")).center()));
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return countSent(log, 0x15) == 1; }, 3s));
    // A 50 Hz sine between readings 102 and 922 crosses most of the plot's height.
    QTRY_VERIFY2_WITH_TIMEOUT(traceIn(window.screenshot(), plot).rows > plot.height() * 6 / 10,
                              qPrintable(QString::number(traceIn(window.screenshot(), plot).rows)),
                              3000);
    QVERIFY(traceIn(window.screenshot(), plot).pixels > plot.width());
    QVERIFY(session.device->state().startsWith(QStringLiteral("mode=stream")));

    QVERIFY(window.clickAt(twin.control(QStringLiteral("ScopeStop")).center()));
    const auto inStep = [](const QList<WireByte>& log) {
        const qsizetype resync = lastSent(log, 0x00);
        return resync > lastSent(log, 0x15) && answerAfter(log, resync) == "BBIO1";
    };
    QVERIFY(session.device->waitForLog(inStep, 3s));
    QVERIFY2(session.device->state().startsWith(QStringLiteral("mode=BBIO1")),
             qPrintable(session.device->state()));
    // The stream has ended: the device sends nothing more.
    const qsizetype logged = session.device->log().size();
    QTest::qWait(300);
    QCOMPARE(session.device->log().size(), logged);
    QVERIFY(traceIn(window.screenshot(), plot).pixels > plot.width()); // the last page stays
}

// The chip's contents, random: a file that equals it was read from it.
QByteArray randomContents(qsizetype length) {
    QByteArray bytes(length, '\0');
    quint32 state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A file dialog of the program under test, found by its title; its id.
QString fileDialogOf(const ProgramWindow& window, const QString& title) {
    QString found;
    const QDeadlineTimer deadline(5s);
    while (found.isEmpty() && !deadline.hasExpired()) {
        const QStringList dialogs = visibleWindows(window.pid(), QRegularExpression::escape(title));
        if (!dialogs.isEmpty())
            found = dialogs.first();
        else
            QTest::qWait(50);
    }
    return found;
}

// Types `path` into the file dialog and takes it with Return, as a person does.
bool chooseFile(const QString& dialog, const QString& path) {
    return xdotool({QStringLiteral("windowfocus"), dialog}) &&
           xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}) &&
           xdotool(
               {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), path}) &&
           xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

// The Flash page with a W25Q16 on the device's pins: Identify names the chip;
// Read to file asks for a file in a dialog, keeps the window live while it
// reads (the bar moves, a typed port name shows) and leaves a file equal to
// the chip; a Cancel part-way leaves no file and the device back in bitbang
// mode.
void TstWindowAcceptance::flashPageReadsTheChipAndCancels() {
    if (programUnderWine())
        QSKIP("the pages' layout twin is drawn by this build's Qt");
    QTemporaryDir files;
    const QString image = files.filePath(QStringLiteral("chip.bin"));
    const QByteArray contents = randomContents(2 << 20); // a W25Q16: 2 MiB
    {
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }
    const QStringList chip{QStringLiteral("--spi-flash"), QStringLiteral("W25Q16:") + image};
    Session session;
    QVERIFY(startAtPage(session, QStringLiteral("flash"), chip));
    ProgramWindow& window = *session.window;
    PageTwin& twin = *session.twin;
    const QRect result = twin.control(QStringLiteral("FlashResult"));
    const QRect bar = twin.control(QStringLiteral("FlashProgress"));

    // The twin identifies the same chip on a device of its own: what the
    // program's page must show.
    EmulatedDevice twinDevice(QStringList{QStringLiteral("--start"), QStringLiteral("bitbang")} +
                              chip);
    QVERIFY(twinDevice.ok());
    twin.form().setPortName(twinDevice.port());
    twin.form().findChild<QAbstractButton*>(QStringLiteral("ButtonConnect"))->click();
    auto& twinPage = twin.page<quorvane::app::FlashPage>();
    auto* twinIdentify = twinPage.findChild<QAbstractButton*>(QStringLiteral("FlashIdentify"));
    QTRY_VERIFY_WITH_TIMEOUT(twinIdentify->isEnabled(), 5000);
    twinIdentify->click();
    const auto* twinResult = twinPage.findChild<QLabel*>(QStringLiteral("FlashResult"));
    QTRY_VERIFY_WITH_TIMEOUT(twinResult->text().contains(QStringLiteral("W25Q16")), 5000);
    const QImage identified = twin.picture();
    QVERIFY(darkPixels(identified, result) > 100);

    QVERIFY(window.clickAt(twin.control(QStringLiteral("FlashIdentify")).center()));
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return answered(log, 0x9F, "\x01\xEF\x40\x15"); }, 5s));
    QTRY_VERIFY_WITH_TIMEOUT(differingText(window.screenshot(), identified, result) <= sameText(),
                             3000);

    // Read to a file: the dialog takes the typed path.
    const QString readTo = files.filePath(QStringLiteral("read.bin"));
    const QString dialogTitle = QStringLiteral("Read the chip to a file");
    QVERIFY(window.clickAt(twin.control(QStringLiteral("FlashRead")).center()));
    const QString dialog = fileDialogOf(window, dialogTitle);
    QVERIFY2(!dialog.isEmpty(), "no file dialog came");
    QVERIFY(chooseFile(dialog, readTo));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(window.pid(), dialogTitle).isEmpty(), 3000);
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return countSent(log, 0x03) >= 2; }, 5s));
    // While it reads the bar moves and the window takes a typed port name.
    const QImage reading = window.screenshot();
    QTRY_VERIFY_WITH_TIMEOUT(differingPixels(window.screenshot(), reading, bar) > 20, 3000);
    const QRect portBox = window.control(QStringLiteral("PortName"));
    QVERIFY(window.typeInto(QStringLiteral("PortName"), QStringLiteral("typed")));
    QTRY_VERIFY_WITH_TIMEOUT(differingText(window.screenshot(), reading, portBox) > 20, 1000);
    QVERIFY2(session.device->state().startsWith(QStringLiteral("mode=SPI1")),
             qPrintable(session.device->state())); // still reading
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(readTo), 60000);
    {
        QFile read(readTo);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QVERIFY(read.readAll() == contents);
    }
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return answerAfter(log, lastSent(log, 0x00)) == "BBIO1"; },
        3s));

    // A second read, cancelled part-way: no file, the device back in bitbang mode.
    const QString cancelled = files.filePath(QStringLiteral("cancelled.bin"));
    const int readsBefore = countSent(session.device->log(), 0x03);
    QVERIFY(window.clickAt(twin.control(QStringLiteral("FlashRead")).center()));
    const QString second = fileDialogOf(window, dialogTitle);
    QVERIFY2(!second.isEmpty(), "no file dialog came");
    QVERIFY(chooseFile(second, cancelled));
    QVERIFY(session.device->waitForLog(
        [readsBefore](const QList<WireByte>& log) {
            return countSent(log, 0x03) >= readsBefore + 8;
        },
        10s));
    QVERIFY(window.clickAt(twin.control(QStringLiteral("FlashCancel")).center()));
    const auto leftSpi = [](const QList<WireByte>& log) {
        const qsizetype leave = lastSent(log, 0x00);
        return leave > lastSent(log, 0x03) && answerAfter(log, leave) == "BBIO1";
    };
    QVERIFY(session.device->waitForLog(leftSpi, 5s));
    QVERIFY(countSent(session.device->log(), 0x03) < readsBefore + 512); // not the whole chip
    QVERIFY2(session.device->state().startsWith(QStringLiteral("mode=BBIO1")),
             qPrintable(session.device->state()));
    QTest::qWait(300);
    QVERIFY(!QFile::exists(cancelled));
    QCOMPARE(QDir(files.path()).entryList(QDir::Files),
             (QStringList{QStringLiteral("chip.bin"), QStringLiteral("read.bin")}));
}

// --- the cable -------------------------------------------------------------------

// The reason the cable's cases do not run under wine.
constexpr const char* NoDeviceChangeUnderWine =
    "wine broadcasts no WM_DEVICECHANGE when a COM port's link comes or goes in dosdevices";

// The cable pulled: the window says the device went away, its polls stop (the
// bar empties; with the probe polled the history shows a gap), and the
// button still says Disconnect. Plugged back in, the window connects again by
// itself, says so, and polls as before.
void TstWindowAcceptance::pulledCableEndsTheSessionAndReplugReconnects_data() {
    QTest::addColumn<bool>("probePolled");
    QTest::newRow("idle") << false;
    QTest::newRow("voltage polled, history shown") << true;
}

void TstWindowAcceptance::pulledCableEndsTheSessionAndReplugReconnects() {
    if (programUnderWine())
        QSKIP(NoDeviceChangeUnderWine);
    QFETCH(bool, probePolled);
    Session session;
    // Back from the text terminal at the second 0x00: the reconnect is quick.
    const QStringList history{QStringLiteral("--page"), QStringLiteral("history")};
    QVERIFY(connectOnCable(session,
                           {QStringLiteral("--entry-zeros"), QStringLiteral("2"),
                            QStringLiteral("--adc"), QStringLiteral("256")},
                           probePolled ? history : QStringList{}));
    ProgramWindow& window = *session.window;
    const QRect bar = window.control(QStringLiteral("ProgressBar1"));
    const QRect button = window.control(QStringLiteral("ButtonConnect"));
    StatusTwin status;
    if (probePolled) {
        QVERIFY(window.click(QStringLiteral("ButtonADC")));
        QVERIFY(session.device->waitForLog(
            [](const QList<WireByte>& log) { return countSent(log, 0x14) >= 10; }, 5s));
        QTRY_VERIFY_WITH_TIMEOUT(barFill(window.screenshot(), bar) > 0, 2000);
    }
    const QImage connected = window.screenshot(); // the button says "Disconnect"

    QVERIFY(session.device->unplug());
    const QString port = session.device->port();
    QTRY_VERIFY_WITH_TIMEOUT(status.shows(window.screenshot(), WentAway, WaitingForIt.arg(port)),
                             3000);
    QCOMPARE(barFill(window.screenshot(), bar), 0);
    // "Disconnect" still: a click gives up waiting.
    QVERIFY(differingText(window.screenshot(), connected, button) <= sameText());
    QTest::qWait(1500); // the gap in the history, and no poll comes meanwhile
    QVERIFY(status.shows(window.screenshot(), WentAway, WaitingForIt.arg(port)));

    QVERIFY(session.device->plugIn());
    QTRY_VERIFY_WITH_TIMEOUT(status.shows(window.screenshot(), Reconnected, InBinaryMode), 5000);
    // On the new port, from its text terminal: a first 0x00 unanswered, the
    // second answered.
    QVERIFY(answered(session.device->log(), 0x00, "BBIO1"));
    QVERIFY(window.running());
    if (!probePolled) {
        QVERIFY(countSent(session.device->log(), 0x14) == 0);
        return;
    }
    // The probe is polled again, and the history shows the two runs apart.
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return countSent(log, 0x14) >= 10; }, 5s));
    QTRY_VERIFY_WITH_TIMEOUT(barFill(window.screenshot(), bar) > 0, 2000);
    PageTwin twin(QStringLiteral("history"), port);
    QVERIFY(twin.opened());
    auto& view = twin.page<quorvane::app::HistoryView>();
    const QRect trace = twin.inClient(view, view.traceArea());
    const auto twoRunsApart = [&] {
        const QList<std::pair<int, int>> runs = probeLineRuns(window.screenshot(), trace);
        return runs.size() == 2 && runs[1].first - runs[0].second > 5;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        twoRunsApart(),
        qPrintable(QString::number(probeLineRuns(window.screenshot(), trace).size())), 3000);
}

// Disconnect while the device is away: the window stops waiting for it, and
// when it comes back nothing is sent to it.
void TstWindowAcceptance::disconnectWhileUnpluggedStaysDisconnected() {
    if (programUnderWine())
        QSKIP(NoDeviceChangeUnderWine);
    Session session;
    QVERIFY(connectOnCable(session, {QStringLiteral("--entry-zeros"), QStringLiteral("2")}));
    ProgramWindow& window = *session.window;
    const QRect button = window.control(QStringLiteral("ButtonConnect"));
    StatusTwin status;
    QVERIFY(session.device->unplug());
    const QString port = session.device->port();
    QTRY_VERIFY_WITH_TIMEOUT(status.shows(window.screenshot(), WentAway, WaitingForIt.arg(port)),
                             3000);

    QVERIFY(window.click(QStringLiteral("ButtonConnect")));
    QTRY_VERIFY_WITH_TIMEOUT(
        status.shows(window.screenshot(), Disconnected, WaitingForIt.arg(port)), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(
        differingText(window.screenshot(), session.atStart, button) <= sameText(), 3000);

    QVERIFY(session.device->plugIn());
    QTest::qWait(1500); // well past the moment a reconnect would have come
    QVERIFY(session.device->log().isEmpty());
    QVERIFY(status.shows(window.screenshot(), Disconnected, WaitingForIt.arg(port)));
    QVERIFY(differingText(window.screenshot(), session.atStart, button) <= sameText());
}

// A replugged v3 is at its text terminal: the window's own entry takes its
// tries of twenty zeros, some ten seconds. Meanwhile the status bar says it
// is reconnecting and, try by try, how far the entry has got; the rest of
// the window stays drawn.
void TstWindowAcceptance::replugAtTheTextTerminalShowsTheEntryGoingOn() {
    if (programUnderWine())
        QSKIP(NoDeviceChangeUnderWine);
    Session session;
    QVERIFY(connectOnCable(session, {})); // the device's own twenty zeros
    ProgramWindow& window = *session.window;
    const QImage connected = window.screenshot();
    const QRect controls(0, 0, connected.width(), ControlsHeight);
    StatusTwin status;
    QVERIFY(session.device->unplug());
    const QString port = session.device->port();
    QTRY_VERIFY_WITH_TIMEOUT(status.shows(window.screenshot(), WentAway, WaitingForIt.arg(port)),
                             3000);

    QVERIFY(session.device->plugIn());
    std::vector<QImage> tries; // the status bar at each try, 2 to 21
    for (int attempt = 2; attempt <= 21; ++attempt)
        tries.push_back(status.picture(Reconnecting, EntryTry.arg(attempt)));
    QList<int> seen; // the tries shown, in the order they were seen
    const QDeadlineTimer deadline(20s);
    while (!status.shows(window.screenshot(), Reconnected, InBinaryMode) &&
           !deadline.hasExpired()) {
        const QImage shot = window.screenshot();
        const QImage bar = shot.copy(statusBarOf(shot));
        // The try whose picture is nearest (3 and 8 differ in a few pixels).
        int nearest = 0;
        int fewest = std::numeric_limits<int>::max();
        for (std::size_t i = 0; i < tries.size(); ++i)
            if (const int differing = differingText(bar, tries[i], tries[i].rect());
                differing < fewest) {
                fewest = differing;
                nearest = static_cast<int>(i) + 2;
            }
        if (fewest <= sameText() && (seen.isEmpty() || seen.last() != nearest)) {
            seen.append(nearest);
            // The controls stay drawn while the window waits on the device.
            QVERIFY(differingText(shot, connected, controls) <= sameText());
        }
        QTest::qWait(100);
    }
    QVERIFY2(status.shows(window.screenshot(), Reconnected, InBinaryMode),
             "no reconnect within 20 s");
    QStringList seenTexts;
    for (const int attempt : seen)
        seenTexts << QString::number(attempt);
    // A try every half second: most of the nineteen are seen, in order.
    QVERIFY2(seen.size() >= 10, qPrintable(seenTexts.join(QLatin1Char(' '))));
    QVERIFY2(std::is_sorted(seen.begin(), seen.end()),
             qPrintable(seenTexts.join(QLatin1Char(' '))));
    QCOMPARE(countSent(session.device->log(), 0x00), 20); // the device's twenty, no more
}

// --speed 2M: after Connect's entry the line is switched through the text
// terminal's b command and runs at 2,000,000 baud; readings and Info work at
// that speed, and Disconnect's reset brings the device back to 115200.
void TstWindowAcceptance::lineSpeedFromTheCommandLine() {
    Session session;
    // The device's own twenty zeros: the switch sends them all at once.
    QVERIFY(start(session, {}, {QStringLiteral("--speed"), QStringLiteral("2M")}));
    ProgramWindow& window = *session.window;
    QVERIFY(connect(session));
    QTRY_VERIFY2_WITH_TIMEOUT(session.device->state().endsWith(QStringLiteral(" baud=2000000")),
                              qPrintable(session.device->state()), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(session.device->state().startsWith(QStringLiteral("mode=BBIO1")),
                              qPrintable(session.device->state()), 5000);
    if (!programUnderWine()) {
        StatusTwin status;
        QTRY_VERIFY_WITH_TIMEOUT(
            status.shows(
                window.screenshot(), Connected,
                QStringLiteral("The line runs at 2000000 baud (the switch reset the device).")),
            5000);
    }

    // A pin reading, taken and answered at the new speed (a garbled byte would
    // not be the device's 0x5F, nor its answer one the window shows).
    const int before = countSent(session.device->log(), 0x5F);
    QVERIFY(window.click(QStringLiteral("Button1")));
    QVERIFY(session.device->waitForLog(
        [before](const QList<WireByte>& log) { return countSent(log, 0x5F) == before + 1; }, 3s));
    QVERIFY(session.device->state().endsWith(QStringLiteral(" baud=2000000")));

    // Info: the reset brings the device to 115200 for its text; the window
    // follows it there, enters binary mode again (the twenty zeros' ten
    // seconds), and then switches the line to 2M again.
    QVERIFY(window.click(QStringLiteral("ButtonInfo")));
    const QString boxTitle = QStringLiteral("^quorvane$"); // the application's name
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(window.pid(), boxTitle).isEmpty(), 20000);
    const QString box = visibleWindows(window.pid(), boxTitle).first();
    const std::optional<QRect> onScreen = windowGeometry(box);
    QVERIFY(onScreen);
    QVERIFY(darkPixels(grabScreen(*onScreen), QRect(QPoint(), onScreen->size())) > 200);
    // What the device printed after the reset's 0x01, as it sent it.
    const QList<WireByte> wire = session.device->log();
    const QByteArray printed = answerAfter(wire, lastSent(wire, 0x0F));
    QVERIFY2(printed.contains("Bus Pirate v3"), printed.constData());
    if (!programUnderWine()) {
        // Read at the wrong speed the text would be a line of replacement
        // characters, a box of another size.
        QMessageBox expected(QMessageBox::NoIcon, QStringLiteral("quorvane"),
                             QString::fromLatin1(printed.mid(1).trimmed()), QMessageBox::Ok);
        expected.setTextFormat(Qt::PlainText);
        expected.move(0, 0);
        expected.show();
        QVERIFY(QTest::qWaitForWindowExposed(&expected));
        QCOMPARE(onScreen->size(), expected.size());
        expected.hide();
    }
    QTRY_VERIFY2_WITH_TIMEOUT(session.device->state().endsWith(QStringLiteral(" baud=2000000")),
                              qPrintable(session.device->state()), 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(session.device->state().startsWith(QStringLiteral("mode=BBIO1")),
                              qPrintable(session.device->state()), 5000);
    // The box takes the keyboard once clicked; Return is its OK.
    QVERIFY(xdotool({"mousemove", QString::number(onScreen->left() + 20),
                     QString::number(onScreen->top() + 5), "click", "1"}));
    QVERIFY(xdotool({"key", "Return"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(window.pid(), boxTitle).isEmpty(), 3000);
    const int readings = countSent(session.device->log(), 0x5F);
    QVERIFY(window.click(QStringLiteral("Button1")));
    QVERIFY(session.device->waitForLog(
        [readings](const QList<WireByte>& log) { return countSent(log, 0x5F) == readings + 1; },
        3s));

    // Disconnect: the reset, acknowledged, and the device at 115200 again.
    QVERIFY(window.click(QStringLiteral("ButtonConnect")));
    QVERIFY(session.device->waitForLog(
        [](const QList<WireByte>& log) { return answered(log, 0x0F, "\x01"); }, 5s));
    QTRY_VERIFY2_WITH_TIMEOUT(!session.device->state().contains(QStringLiteral("baud=")),
                              qPrintable(session.device->state()), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(differingPixels(window.screenshot(), session.atStart, LinkPanel) == 0,
                             8000); // "Disconnected."
}

int main(int argc, char* argv[]) {
    // The display comes before the application, which connects to it.
    QString whyNoDisplay;
    const std::unique_ptr<VirtualDisplay> display = VirtualDisplay::start(whyNoDisplay);
    if (display) {
        qputenv("DISPLAY", display->name().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    quorvane::app::applyAppearance(); // the program's look, for the box made here
    TstWindowAcceptance test(whyNoDisplay);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_acceptance.moc"
