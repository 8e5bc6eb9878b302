#pragma once

// Text that came from outside the program (a USB device's product and
// manufacturer strings, a device's replies) made fit to show: on a terminal an
// escape sequence in it could retitle the window, clear the screen or move the
// cursor, so every control character, and every byte that is not part of a
// UTF-8 character, is written as a visible \xNN escape instead. Printable
// text, UTF-8 included, passes unchanged.

#include <string>
#include <string_view>

namespace quorvane::serial {

enum class LineEnds {
    Escaped, // one line: CR and LF are escaped too
    Kept,    // a text of lines: CR and LF pass, as the device sent them
};

[[nodiscard]] std::string escapedControls(std::string_view text,
                                          LineEnds lineEnds = LineEnds::Escaped);

} // namespace quorvane::serial
