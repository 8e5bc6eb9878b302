#pragma once

// The floor the device exchanges are measured against: a serial line driven
// with nothing but open(), write(), poll() and read(), with no receive buffer,
// no error bookkeeping and no deadline arithmetic. No serial layer can do the
// same bytes in less time.

#include "serial/posix_io/posix_io.h"

#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace quorvane::bench {

class PlainLine {
public:
    // Opens `path` raw at 115200 8N1 and discards whatever was pending.
    explicit PlainLine(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
        termios t{};
        if (!fd_.valid() || ::tcgetattr(fd_.get(), &t) != 0)
            return;
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B115200);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ok_ = ::tcsetattr(fd_.get(), TCSANOW, &t) == 0 && ::tcflush(fd_.get(), TCIOFLUSH) == 0;
    }

    [[nodiscard]] bool ok() const { return ok_; }

    // One write() for the one byte.
    bool send(std::uint8_t byte) const { return ::write(fd_.get(), &byte, 1) == 1; }

    // Exactly `count` bytes, waiting at most `timeoutMs` for each part of them;
    // "" when a wait ends empty.
    [[nodiscard]] std::string receive(std::size_t count, int timeoutMs) const {
        std::string got(count, '\0');
        std::size_t have = 0;
        while (have < count) {
            pollfd watch{fd_.get(), POLLIN, 0};
            if (::poll(&watch, 1, timeoutMs) <= 0)
                return {};
            const ssize_t n = ::read(fd_.get(), got.data() + have, count - have);
            if (n <= 0)
                return {};
            have += static_cast<std::size_t>(n);
        }
        return got;
    }

    // The bytes a well-behaved device answers must all have been read.
    [[nodiscard]] bool nothingPending() const {
        pollfd watch{fd_.get(), POLLIN, 0};
        return ::poll(&watch, 1, 0) == 0;
    }

private:
    posix::UniqueFd fd_;
    bool ok_ = false;
};

} // namespace quorvane::bench
