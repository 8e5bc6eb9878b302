#pragma once

// What the desktop needs to know about this program, one file per system.
//
// A session that ends, a kill or a Ctrl+C in the terminal that started the
// program must end it as its close button does, so that the port, its lock
// file and the driver's settings are given back.
//
// Every exchange with the device blocks the window, some for several seconds
// (a connect to a device at its text terminal, Info, a disconnect). Desktops
// take a window that does not answer for about five seconds as hung and offer
// to kill it, which would leave the device in binary mode in the middle of an
// exchange. The window blocks on purpose and says so in its status bar, so the
// program opts out of that hang detection in each system's standard way.

#include <functional>

class QObject;
class QString;
class QWidget;

namespace quorvane::app::desktop {

// Once at start, before the QApplication is made: settings the system's
// window toolkit reads when it starts, and standard streams the program was
// started without held, so that no file it opens takes their place.
void prepareProcess();

// For each top-level window, before it is first shown. The window keeps the
// opt-out for as long as it lives, across hide and show.
void keepFromBeingCalledHung(QWidget& window);

// Once, after the window exists: the system's requests to end the program
// (SIGTERM, SIGINT and SIGHUP) close every window as the user would, and
// destructors run as the event loop ends. A request that comes during an
// exchange takes effect when the exchange is done and the event loop runs
// again. `owner` keeps the listener.
void closeWindowsOnEndRequests(QObject& owner);

// Calls `changed` on the user-interface thread when serial ports may have come
// or gone, from the system's own events (Linux: inotify on /dev, /dev/serial
// and /dev/serial/by-id, or on QUORVANE_DEV and the same folders under it when
// set; Windows: WM_DEVICECHANGE). A burst of events may call it several times.
// `owner` keeps the watch.
void watchPortChanges(QObject& owner, std::function<void()> changed);

// The text of --help, --version or a bad command line, for the person who
// started the program: on standard output (standard error when `error`), or
// where the system has none for a window program, the console it was started
// from, or else a message box. Works before and without a QApplication.
void tellStarter(const QString& text, bool error);

} // namespace quorvane::app::desktop
