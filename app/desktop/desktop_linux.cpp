// Linux: on X11 a window that lists _NET_WM_PING in its WM_PROTOCOLS is pinged
// by the window manager (GNOME's does when the user clicks it), and one that
// does not answer within about five seconds is offered to be killed. Qt lists
// that protocol whenever it makes the native window; here it is taken out
// again, leaving WM_DELETE_WINDOW and the others as Qt set them. Wayland
// compositors ping the client, not a window, and offer no opt-out; there, as
// on the offscreen platform, nothing is done.
//
// End requests come as signals, taken by the program's one self-pipe
// (serial/posix_io/stop_signals.h); the event loop reads the pipe through a
// QSocketNotifier and closes the windows there. A hang-up the program was
// started to ignore (nohup) stays ignored.

#include "app/desktop/desktop.h"
#include "serial/posix_io/posix_io.h"
#include "serial/posix_io/stop_signals.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>
#include <xcb/xcb.h>

namespace quorvane::app::desktop {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); } // libxcb allocates with malloc
};
template <class Reply> using XcbReply = std::unique_ptr<Reply, FreeReply>;

// The two atoms the opt-out needs. Both requests go out before either reply
// is waited for: one round trip to the server.
struct PingAtoms {
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t ping = XCB_ATOM_NONE;
};

PingAtoms pingAtoms(xcb_connection_t* connection) {
    const auto request = [connection](std::string_view name) {
        return xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    };
    const auto answer = [connection](xcb_intern_atom_cookie_t cookie) {
        const XcbReply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    };
    const xcb_intern_atom_cookie_t protocols = request("WM_PROTOCOLS");
    const xcb_intern_atom_cookie_t ping = request("_NET_WM_PING");
    return {answer(protocols), answer(ping)};
}

void dropPingProtocol(xcb_connection_t* connection, const PingAtoms& atoms, xcb_window_t window) {
    const auto [protocols, ping] = atoms;
    if (protocols == XCB_ATOM_NONE || ping == XCB_ATOM_NONE)
        return;
    constexpr std::uint32_t MaxAtoms = 64; // Qt sets five at most
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, protocols, XCB_ATOM_ATOM, 0, MaxAtoms),
        nullptr));
    if (!reply || reply->format != 32)
        return;
    const auto* first = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const auto count =
        static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / sizeof(xcb_atom_t);
    std::vector<xcb_atom_t> kept(first, first + count);
    if (std::erase(kept, ping) == 0)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(kept.size()), kept.data());
    xcb_flush(connection);
}

// Lives as the window's child and takes the protocol out at every show. Qt
// writes WM_PROTOCOLS each time it makes a native window, and it may make a
// new one while showing (after a change of the stays-on-top flags): so once
// when the Show event comes, before the window is mapped, and once more when
// the show is done. Window managers follow later changes of the property.
class PingOptOut final : public QObject {
public:
    PingOptOut(QWidget& window, xcb_connection_t* connection)
        : QObject(&window)
        , window_(window)
        , connection_(connection)
        , atoms_(pingAtoms(connection)) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show && window_.isWindow()) {
            dropPing();
            QMetaObject::invokeMethod(this, &PingOptOut::dropPing, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void dropPing() {
        // The QWindow's id, not the widget's: the widget keeps the id of the
        // native window it made first.
        if (const QWindow* handle = window_.windowHandle())
            dropPingProtocol(connection_, atoms_, static_cast<xcb_window_t>(handle->winId()));
    }

    QWidget& window_;
    xcb_connection_t* connection_;
    PingAtoms atoms_; // looked up once: they stay for the connection's life
};

// The folders whose entries are the serial ports: /dev and udev's by-id links.
QStringList portFolders() {
    const char* root = std::getenv("QUORVANE_DEV");
    const QString dev =
        root != nullptr && *root != '\0' ? QString::fromLocal8Bit(root) : QStringLiteral("/dev");
    return {dev, dev + QStringLiteral("/serial"), dev + QStringLiteral("/serial/by-id")};
}

// Watches the folders that exist; one that appears later (by-id with the first
// USB serial port) is taken up at the next change of its parent.
void watchPresentFolders(QFileSystemWatcher& watcher) {
    const QStringList watched = watcher.directories();
    for (const QString& folder : portFolders()) {
        if (!watched.contains(folder) && QFileInfo(folder).isDir())
            watcher.addPath(folder);
    }
}

} // namespace

void prepareProcess() {
    // Started with a stream closed, the port would take its number and Qt's
    // messages on standard error would go to the device.
    posix::holdClosedStandardStreams();
    // Qt's X11 backing store shares its image with the X server through MIT-SHM
    // and, before painting into a part the server may still be reading, waits
    // for a round trip to the server. The voltage bar repaints the same 320 x
    // 24 pixels with every reading, so each reading paid for that round trip:
    // a sleep of this thread and a wake-up of Qt's X connection thread. Sent
    // over the socket, the few kilobytes that change cost less than the wait.
    // Without a display nothing is shared anyway; a variable the user set is
    // left as it is.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // The window's hang-detection opt-out is per window (keepFromBeingCalledHung).
}

void keepFromBeingCalledHung(QWidget& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return; // Wayland, offscreen
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr)
        return;
    new PingOptOut(window, connection); // owned by the window
}

void tellStarter(const QString& text, bool error) {
    QByteArray bytes = text.toLocal8Bit();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    std::fputs(bytes.constData(), error ? stderr : stdout);
}

void closeWindowsOnEndRequests(QObject& owner) {
    // Kept for the process's life: a signal may come at any moment, even while
    // the program ends.
    static posix::StopSignalPipe endRequests;
    if (!endRequests.installed())
        return; // the signals keep their default: the program ends at once
    auto* notifier = new QSocketNotifier(endRequests.readEnd(), QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        endRequests.drain();
        QApplication::closeAllWindows();
    });
}

void watchPortChanges(QObject& owner, std::function<void()> changed) {
    auto* watcher = new QFileSystemWatcher(&owner); // owned by `owner`
    watchPresentFolders(*watcher);
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher,
                     [watcher, changed = std::move(changed)] {
                         watchPresentFolders(*watcher);
                         changed();
                     });
}

} // namespace quorvane::app::desktop
