#pragma once

// What the device exchanges need of the window: the message panel and a
// synchronous repaint of the status bar. The window implements it; tests record
// it.

#include <string_view>

namespace quorvane::device {

class StatusView {
public:
    virtual ~StatusView() = default;

    // Replaces the message panel's text. Bytes from the device are shown one
    // byte, one character, as plain text.
    virtual void setMessage(std::string_view text) = 0;

    // Paints the whole status bar now, so a text set before a blocking wait is
    // on screen during the wait.
    virtual void repaintStatus() = 0;

    // The entry into binary mode goes on to try `attempt` of `attempts`: a
    // device at its text terminal answers only after its twentieth 0x00, some
    // ten seconds in all. A window shows it; by default it is not shown.
    virtual void showEntryTry(int attempt, int attempts) {
        static_cast<void>(attempt);
        static_cast<void>(attempts);
    }
};

} // namespace quorvane::device
