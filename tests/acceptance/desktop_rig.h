#pragma once

// What the acceptance tests need to use the real program as a person would:
// a private X display (Xvfb), the emulated device as its own process with a
// byte log, the program's window found and driven with xdotool, and the
// screen read back as pixels.

#include "tests/support/byte_log.h"

#include <QHash>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace quorvane::acceptance {

// Whether the program under test is quorvane.exe under wine (the suite run
// with QUORVANE_ACCEPTANCE_WINE_RUN and QUORVANE_ACCEPTANCE_EXE set).
[[nodiscard]] bool programUnderWine();

// An Xvfb server on a display number it picks itself (-displayfd), so that
// tests running side by side never collide. Stopped on destruction.
class VirtualDisplay {
public:
    // Empty, with `why` set, when Xvfb is missing or does not come up.
    [[nodiscard]] static std::unique_ptr<VirtualDisplay> start(QString& why);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    [[nodiscard]] const QString& name() const { return name_; } // e.g. ":3"

private:
    VirtualDisplay(pid_t pid, QString name)
        : pid_(pid)
        , name_(std::move(name)) {}
    pid_t pid_;
    QString name_;
};

// Runs xdotool on the display; the tool's standard output, or nullopt when it
// failed or took longer than `timeout`.
std::optional<QString> xdotool(const QStringList& arguments,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The ids of the visible windows of process `pid`, with a title matching
// `titleRegex` when one is given (a tooltip has no title).
[[nodiscard]] QStringList visibleWindows(qint64 pid, const QString& titleRegex = {});
// The names of the protocols in a window's WM_PROTOCOLS property, as the X
// server holds it; the window manager reads them to decide how to treat it.
[[nodiscard]] QStringList wmProtocols(quint32 windowId);
// Asks the window to close as a window manager does when the user closes it:
// a WM_DELETE_WINDOW message.
void sendDeleteWindow(quint32 windowId);
// A window's place and size on the screen, as the X server reports it.
[[nodiscard]] std::optional<QRect> windowGeometry(const QString& windowId);
// What the screen shows in `area` now.
[[nodiscard]] QImage grabScreen(const QRect& area);

using quorvane::testing::WireByte;

// quorvane-sim as a process of its own, logging every byte to a file.
class EmulatedDevice {
public:
    // Cable::Pluggable: the port the program opens is a link that goes with
    // the cable and comes back under the same name, as a USB serial port's
    // device file does: natively in a folder of its own (devFolder(), which
    // the program is told to watch as /dev), under wine the COM port's link.
    enum class Cable { Fixed, Pluggable };
    // Starts `quorvane-sim --log FILE <arguments>` and reads its port path.
    explicit EmulatedDevice(const QStringList& arguments, Cable cable = Cable::Fixed);
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    [[nodiscard]] bool ok() const { return !port_.isEmpty(); }
    [[nodiscard]] const QString& port() const { return port_; }
    // The folder the pluggable port's link is in, natively; empty otherwise.
    [[nodiscard]] QString devFolder() const;
    // Pulls the cable (the device's SIGUSR2): its port and the link go.
    // Returns whether the link went.
    bool unplug();
    // Plugs it back in: a new port, as after power-up (at its text terminal),
    // under the same link; the byte log and the state report start afresh.
    // Returns whether the link is back.
    bool plugIn();
    [[nodiscard]] QList<WireByte> log() const;
    // What lasts on the device now, as its state report says it (e.g.
    // "mode=BBIO1 power=off pull-ups=on ... AUX=1 ... levels=0x10 loop=off").
    [[nodiscard]] QString state() const;
    // The bytes the program sent, in order.
    [[nodiscard]] QByteArray received() const;
    // Waits until the log satisfies `done`; returns whether it did in time.
    bool waitForLog(const std::function<bool(const QList<WireByte>&)>& done,
                    std::chrono::milliseconds timeout) const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString port_;
    QString comLink_; // under wine: the COM port's link to the pseudo-terminal
    QString link_;    // the link a pluggable port comes and goes under
};

// The program's window on the display: started with --port (or the port name
// alone), found by its title and process, clicked and typed into at the
// controls' places from the Designer form, and photographed.
class ProgramWindow {
public:
    enum class PortArgument { Option, Bare };
    // HangUp::Ignored starts the program as nohup does, SIGHUP ignored.
    enum class HangUp { Default, Ignored };
    explicit ProgramWindow(const QString& port, PortArgument given = PortArgument::Option,
                           HangUp hangUp = HangUp::Default);
    // With `options` after the port on the command line (e.g. --page pins),
    // and `environment`'s variables set for the program.
    ProgramWindow(const QString& port, const QStringList& options,
                  const QHash<QString, QString>& environment = {});
    ~ProgramWindow();
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    // Waits for the window to be on screen and drawn; false (and `why`) if not.
    bool waitUntilShown(QString& why);
    [[nodiscard]] qint64 pid() const { return process_.processId(); }
    [[nodiscard]] QString windowId() const { return windowId_; }
    // The client area's place on the screen, as the X server reports it.
    [[nodiscard]] QRect clientArea() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool running() const { return process_.state() == QProcess::Running; }
    // The program's exit code once it has ended by itself within `timeout`.
    [[nodiscard]] std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    // `control` names an object in the form (app/unit1.ui).
    [[nodiscard]] QRect control(const QString& name) const;
    bool click(const QString& control);
    bool clickAt(QPoint inClient);
    bool drag(QPoint fromInClient, QPoint toInClient, int steps);
    bool hover(QPoint inClient);
    bool typeInto(const QString& control, const QString& text); // replaces the text

    // The client area as it is on the screen now.
    [[nodiscard]] QImage screenshot() const;

private:
    void start(const QStringList& arguments, const QHash<QString, QString>& environment = {});

    QProcess process_;
    QString windowId_;
    QRect client_;
};

// The controls' rectangles in the client area, read from the Designer form.
[[nodiscard]] QHash<QString, QRect> formControls();

// --- reading pixels ------------------------------------------------------------

// Pixels in `area` that differ between two pictures of the same size.
[[nodiscard]] int differingPixels(const QImage& a, const QImage& b, const QRect& area);
// Dark pixels (text, ticks) in `area`.
[[nodiscard]] int darkPixels(const QImage& image, const QRect& area);

} // namespace quorvane::acceptance
