// Windows: the system replaces a window that has not answered messages for
// five seconds with a greyed-out "(Not Responding)" ghost that offers to end
// the program. DisableProcessWindowsGhosting() turns that off for the process.

#include "app/desktop/desktop.h"

#include <windows.h>

namespace quorvane::app::desktop {

void prepareProcess() {
    DisableProcessWindowsGhosting();
}

void keepFromBeingCalledHung(QWidget& /*window*/) {
    // Nothing per window: ghosting is off for the whole process.
}

void closeWindowsOnEndRequests(QObject& /*owner*/) {
    // Nothing to add: a window program gets no console signals, and the
    // system's requests (taskkill, a logout) come as window messages that Qt
    // already turns into a close of the window.
}

} // namespace quorvane::app::desktop
