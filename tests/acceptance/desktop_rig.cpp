#include "tests/acceptance/desktop_rig.h"

#include "tests/support/window_texts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace quorvane::acceptance {

namespace {

using quorvane::testing::window_texts::WindowTitle;

QString displayName() {
    return QString::fromLocal8Bit(qgetenv("DISPLAY"));
}

// The environment of a program on the test's display, on Qt's X11 platform.
QProcessEnvironment onDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), displayName());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

// Reads one line from `fd` within `timeout`; empty on time-out or end of file.
QByteArray readLine(int fd, std::chrono::milliseconds timeout) {
    QByteArray line;
    const QDeadlineTimer deadline(timeout);
    while (!line.endsWith('\n')) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(deadline.remainingTime()));
        if (ready <= 0)
            return {};
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            return {};
        line.append(c);
    }
    return line.trimmed();
}

// Asks `process` to end, and kills it if it has not within five seconds.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

// The program as a Windows program under wine, when the suite is run so
// (QUORVANE_ACCEPTANCE_WINE_RUN: scripts/wine-run.sh, QUORVANE_ACCEPTANCE_EXE:
// quorvane.exe): wine draws its window on the display like any X client, and
// the devices' ports are COM ports of the wine prefix.
struct UnderWine {
    QString wineRun;
    QString executable;
    QString dosDevices; // the prefix's dosdevices folder
};

const std::optional<UnderWine>& underWine() {
    static const std::optional<UnderWine> wine = []() -> std::optional<UnderWine> {
        const QString run = qEnvironmentVariable("QUORVANE_ACCEPTANCE_WINE_RUN");
        if (run.isEmpty())
            return std::nullopt;
        QProcess prefix; // made on first use, which takes a while
        prefix.start(run, {QStringLiteral("--prefix")});
        prefix.waitForFinished(120'000);
        const QString path = QString::fromLocal8Bit(prefix.readAllStandardOutput()).trimmed();
        if (path.isEmpty())
            qFatal("%s --prefix gave no wine prefix", qPrintable(run));
        return UnderWine{run, qEnvironmentVariable("QUORVANE_ACCEPTANCE_EXE"),
                         path + QStringLiteral("/dosdevices")};
    }();
    return wine;
}

} // namespace

bool programUnderWine() {
    return underWine().has_value();
}

// --- VirtualDisplay -----------------------------------------------------------------

std::unique_ptr<VirtualDisplay> VirtualDisplay::start(QString& why) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        why = QStringLiteral("Xvfb is not installed (Debian package xvfb)");
        return nullptr;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        why = QStringLiteral("no pipe for Xvfb");
        return nullptr;
    }
    // Xvfb writes the display number it chose to the descriptor named by
    // -displayfd; the child gets the pipe's write end as fd 3.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const QByteArray program = QFile::encodeName(xvfb);
    // Tall enough for the window at its place (y 284) with the pages below
    // its controls, some 770 px in all.
    std::string arguments[] = {program.toStdString(), "-displayfd", "3",  "-screen", "0",
                               "1024x1100x24",        "-nolisten",  "tcp"};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    const QByteArray number =
        spawned == 0 ? readLine(pipeFds[0], std::chrono::seconds(20)) : QByteArray();
    ::close(pipeFds[0]);
    if (number.isEmpty()) {
        if (spawned == 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        why = QStringLiteral("Xvfb did not start");
        return nullptr;
    }
    return std::unique_ptr<VirtualDisplay>(
        new VirtualDisplay(pid, QLatin1Char(':') + QString::fromLatin1(number)));
}

VirtualDisplay::~VirtualDisplay() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

// --- xdotool ---------------------------------------------------------------------------

std::optional<QString> xdotool(const QStringList& arguments, std::chrono::milliseconds timeout) {
    QProcess tool;
    tool.setProcessEnvironment(onDisplay());
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(static_cast<int>(timeout.count()))) {
        tool.kill();
        tool.waitForFinished();
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

QStringList visibleWindows(qint64 pid, const QString& titleRegex) {
    // --all: every condition must hold (xdotool's default is any of them).
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--all"),
                          QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                          QString::number(pid)};
    if (titleRegex.isEmpty())
        arguments << QStringLiteral("--classname") << QString();
    else
        arguments << QStringLiteral("--name") << titleRegex;
    return xdotool(arguments).value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// --- X properties, over the test's own connection to the display -----------------------

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class Reply> using XcbReply = std::unique_ptr<Reply, FreeReply>;

xcb_connection_t* x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name) {
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.constData()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

QString atomName(xcb_connection_t* connection, xcb_atom_t atom) {
    const XcbReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply)
        return {};
    return QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                               xcb_get_atom_name_name_length(reply.get()));
}

} // namespace

QStringList wmProtocols(quint32 windowId) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr)
        return {};
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, windowId, atom(connection, "WM_PROTOCOLS"), XCB_ATOM_ATOM,
                         0, 64),
        nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << atomName(connection, atoms[i]);
    return names;
}

void sendDeleteWindow(quint32 windowId) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = windowId;
    message.type = atom(connection, "WM_PROTOCOLS");
    message.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, windowId, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

std::optional<QRect> windowGeometry(const QString& windowId) {
    const std::optional<QString> shell =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId});
    if (!shell)
        return std::nullopt;
    QHash<QString, int> values; // X=203, Y=284, WIDTH=650 ...
    for (const QString& line : shell->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        values.insert(line.section(QLatin1Char('='), 0, 0),
                      line.section(QLatin1Char('='), 1).toInt());
    const QRect geometry(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                         values.value(QStringLiteral("WIDTH")),
                         values.value(QStringLiteral("HEIGHT")));
    return geometry.isEmpty() ? std::nullopt : std::optional<QRect>(geometry);
}

QImage grabScreen(const QRect& area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// --- EmulatedDevice ------------------------------------------------------------------------

namespace {

// The next line `process` prints within ten seconds; empty if none.
QString nextLine(QProcess& process) {
    const QDeadlineTimer deadline(std::chrono::seconds(10));
    while (!process.canReadLine() && !deadline.hasExpired())
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

// Whether the link at `path` is there (QFileInfo::exists follows it).
bool linkPresent(const QString& path) {
    return QFileInfo(path).isSymLink();
}

bool waitForLink(const QString& path, bool present) {
    const QDeadlineTimer deadline(std::chrono::seconds(5));
    while (linkPresent(path) != present) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace

EmulatedDevice::EmulatedDevice(const QStringList& arguments, Cable cable) {
    process_.setProgram(QStringLiteral(QUORVANE_SIM_EXECUTABLE));
    QStringList options{QStringLiteral("--log"), dir_.filePath("wire.log"),
                        QStringLiteral("--state"), dir_.filePath("state")};
    QString comPort;
    if (const auto& wine = underWine()) {
        // COM61 and up: one link per device, as a USB adapter's COM port.
        static int nextNumber = 61;
        const int number = nextNumber++;
        comLink_ = QStringLiteral("%1/com%2").arg(wine->dosDevices).arg(number);
        QFile::remove(comLink_);
        options << QStringLiteral("--link") << comLink_;
        comPort = QStringLiteral("COM%1").arg(number);
        link_ = comLink_;
    } else if (cable == Cable::Pluggable) {
        // Named as the kernel names an FTDI adapter's port.
        QDir(dir_.path()).mkdir(QStringLiteral("dev"));
        link_ = dir_.filePath(QStringLiteral("dev/ttyUSB0"));
        options << QStringLiteral("--link") << link_;
        comPort = link_;
    }
    process_.setArguments(options + arguments);
    process_.start();
    if (!process_.waitForStarted())
        return;
    port_ = nextLine(process_);
    if (!port_.isEmpty() && !comPort.isEmpty())
        port_ = comPort;
}

QString EmulatedDevice::devFolder() const {
    return !link_.isEmpty() && comLink_.isEmpty() ? QFileInfo(link_).path() : QString();
}

bool EmulatedDevice::unplug() {
    if (link_.isEmpty() || ::kill(static_cast<pid_t>(process_.processId()), SIGUSR2) != 0)
        return false;
    return waitForLink(link_, false);
}

bool EmulatedDevice::plugIn() {
    if (link_.isEmpty() || ::kill(static_cast<pid_t>(process_.processId()), SIGUSR2) != 0)
        return false;
    return !nextLine(process_).isEmpty() && waitForLink(link_, true);
}

EmulatedDevice::~EmulatedDevice() {
    stop(process_);
    if (!comLink_.isEmpty())
        QFile::remove(comLink_);
}

QList<WireByte> EmulatedDevice::log() const {
    const std::vector<WireByte> bytes =
        quorvane::testing::readByteLog(dir_.filePath("wire.log").toStdString());
    return QList<WireByte>(bytes.begin(), bytes.end());
}

QString EmulatedDevice::state() const {
    QFile report(dir_.filePath("state"));
    if (!report.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(report.readAll()).trimmed();
}

QByteArray EmulatedDevice::received() const {
    QByteArray bytes;
    for (const WireByte& byte : log())
        if (byte.in)
            bytes.append(static_cast<char>(byte.value));
    return bytes;
}

bool EmulatedDevice::waitForLog(const std::function<bool(const QList<WireByte>&)>& done,
                                std::chrono::milliseconds timeout) const {
    const QDeadlineTimer deadline(timeout);
    while (!done(log())) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// --- ProgramWindow ---------------------------------------------------------------------------

QHash<QString, QRect> formControls() {
    QHash<QString, QRect> controls;
    QFile form(QStringLiteral(QUORVANE_FORM));
    if (!form.open(QIODevice::ReadOnly))
        return controls;
    QXmlStreamReader xml(&form);
    QStringList widgets; // the open <widget> elements' names
    QString property;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("widget"))
                widgets.append(xml.attributes().value(QLatin1String("name")).toString());
            else if (xml.name() == QLatin1String("property"))
                property = xml.attributes().value(QLatin1String("name")).toString();
            else if (xml.name() == QLatin1String("rect") && property == QLatin1String("geometry") &&
                     !widgets.isEmpty()) {
                QRect rect;
                while (xml.readNextStartElement()) {
                    const int value = xml.readElementText().toInt();
                    if (xml.name() == QLatin1String("x"))
                        rect.moveLeft(value);
                    else if (xml.name() == QLatin1String("y"))
                        rect.moveTop(value);
                    else if (xml.name() == QLatin1String("width"))
                        rect.setWidth(value);
                    else if (xml.name() == QLatin1String("height"))
                        rect.setHeight(value);
                }
                controls.insert(widgets.last(), rect);
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("widget")) {
            widgets.removeLast();
        }
    }
    return controls;
}

ProgramWindow::ProgramWindow(const QString& port, PortArgument given, HangUp hangUp) {
    if (hangUp == HangUp::Ignored)
        process_.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    start(given == PortArgument::Bare ? QStringList{port}
                                      : QStringList{QStringLiteral("--port"), port});
}

ProgramWindow::ProgramWindow(const QString& port, const QStringList& options,
                             const QHash<QString, QString>& environment) {
    start(QStringList{QStringLiteral("--port"), port} + options, environment);
}

void ProgramWindow::start(const QStringList& arguments, const QHash<QString, QString>& extra) {
    QProcessEnvironment withExtra = onDisplay();
    for (auto variable = extra.begin(); variable != extra.end(); ++variable)
        withExtra.insert(variable.key(), variable.value());
    process_.setProcessEnvironment(withExtra);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    if (const auto& wine = underWine()) {
        QProcessEnvironment environment = process_.processEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM")); // Qt for Windows has its own
        environment.insert(QStringLiteral("QUORVANE_WINE_DISPLAY"), displayName());
        process_.setProcessEnvironment(environment);
        process_.start(wine->wineRun, QStringList{wine->executable} + arguments);
        return;
    }
    process_.start(QStringLiteral(QUORVANE_EXECUTABLE), arguments);
}

std::optional<int> ProgramWindow::waitForExit(std::chrono::milliseconds timeout) {
    if (!process_.waitForFinished(static_cast<int>(timeout.count())) ||
        process_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_.exitCode();
}

// Closes the window as a person does, so the program lets go of its port
// (and its lock file) on the way out; only a program that does not end in
// time gets a signal.
ProgramWindow::~ProgramWindow() {
    if (process_.state() == QProcess::NotRunning)
        return;
    if (!windowId_.isEmpty()) {
        sendDeleteWindow(windowId_.toUInt());
        if (process_.waitForFinished(5000))
            return;
    }
    stop(process_);
}

bool ProgramWindow::waitUntilShown(QString& why) {
    if (!process_.waitForStarted()) {
        why = QStringLiteral("quorvane did not start: ") + process_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(std::chrono::seconds(20));
    while (windowId_.isEmpty()) {
        if (deadline.hasExpired() || process_.state() != QProcess::Running) {
            why = QStringLiteral("no window appeared; output: ") +
                  QString::fromLocal8Bit(process_.readAll());
            return false;
        }
        const QStringList found = visibleWindows(
            pid(), QLatin1Char('^') + QRegularExpression::escape(WindowTitle) + QLatin1Char('$'));
        if (!found.isEmpty())
            windowId_ = found.first();
        else
            QTest::qWait(100);
    }
    const std::optional<QRect> geometry = windowGeometry(windowId_);
    if (!geometry) {
        why = QStringLiteral("xdotool getwindowgeometry failed");
        return false;
    }
    client_ = *geometry;
    // Mapped is not yet drawn (unpainted parts show black): wait until two
    // pictures 100 ms apart agree and the Connect button's caption is there.
    // Wine draws in pieces, slowly on a busy machine: there, four pictures.
    const QRect button = control(QStringLiteral("ButtonConnect"));
    const int agreeing = programUnderWine() ? 3 : 1;
    QImage previous;
    int agreed = 0;
    while (agreed < agreeing) {
        if (deadline.hasExpired()) {
            why = QStringLiteral("the window was never drawn");
            return false;
        }
        QTest::qWait(100);
        const QImage shot = screenshot();
        agreed = shot == previous && darkPixels(shot, button) > 0 ? agreed + 1 : 0;
        previous = shot;
    }
    return true;
}

QRect ProgramWindow::clientArea() const {
    return client_;
}

QString ProgramWindow::title() const {
    return xdotool({QStringLiteral("getwindowname"), windowId_}).value_or(QString()).trimmed();
}

QRect ProgramWindow::control(const QString& name) const {
    static const QHash<QString, QRect> controls = formControls();
    return controls.value(name);
}

// No "mousemove --sync": it waits for the pointer to move and so never
// returns when the pointer already stands there. The X server handles the
// move and the click in the order they were sent.
bool ProgramWindow::clickAt(QPoint inClient) {
    const QPoint at = client_.topLeft() + inClient;
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

bool ProgramWindow::click(const QString& name) {
    const QRect rect = control(name);
    return !rect.isNull() && clickAt(rect.center());
}

bool ProgramWindow::hover(QPoint inClient) {
    const QPoint at = client_.topLeft() + inClient;
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())})
        .has_value();
}

bool ProgramWindow::drag(QPoint fromInClient, QPoint toInClient, int steps) {
    if (!hover(fromInClient) || !xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}))
        return false;
    for (int step = 1; step <= steps; ++step) {
        const QPoint at = fromInClient + (toInClient - fromInClient) * step / steps;
        if (!hover(at))
            return false;
        QTest::qWait(40); // a hand moves, the program answers each position
    }
    return xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}).has_value();
}

bool ProgramWindow::typeInto(const QString& name, const QString& text) {
    // With no window manager, wine gives its window the keyboard only when
    // asked to; Qt's X11 platform takes it on the click.
    if (programUnderWine() && !xdotool({QStringLiteral("windowfocus"), windowId_}))
        return false;
    const QImage before = screenshot();
    if (!click(name) || !xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}) ||
        !xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}))
        return false;
    if (programUnderWine()) {
        // Wine hands the keys on a while after xdotool has returned: wait
        // until the box has changed and then holds still for 300 ms.
        const QRect box = control(name);
        const QDeadlineTimer deadline(std::chrono::seconds(5));
        QImage previous;
        int stillFor = 0;
        while (stillFor < 3 && !deadline.hasExpired()) {
            QTest::qWait(100);
            const QImage shot = screenshot();
            const bool changed = differingPixels(shot, before, box) > 0;
            stillFor = changed && shot == previous ? stillFor + 1 : 0;
            previous = shot;
        }
    }
    return true;
}

QImage ProgramWindow::screenshot() const {
    return grabScreen(client_);
}

// --- pixels -----------------------------------------------------------------------------------

int differingPixels(const QImage& a, const QImage& b, const QRect& area) {
    int count = 0;
    const QRect inside = area & a.rect() & b.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return count;
}

int darkPixels(const QImage& image, const QRect& area) {
    int count = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
    return count;
}

} // namespace quorvane::acceptance
