#include "serial/low_latency.h"

#include <sys/ioctl.h>

#if __has_include(<linux/serial.h>)
#include <linux/serial.h>
#endif

namespace quorvane::serial {

#if defined(TIOCGSERIAL) && defined(TIOCSSERIAL) && defined(ASYNC_LOW_LATENCY)

namespace {

// serial_struct keeps its flags in a signed int, the kernel's ASYNC_ bits
// are unsigned.
constexpr int LowLatencyFlag = static_cast<int>(ASYNC_LOW_LATENCY);

} // namespace

LowLatency LowLatency::request(int fd) {
    LowLatency result;
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return result;
    if ((info.flags & LowLatencyFlag) != 0)
        return result; // already on: leave it as it is, and so on close
    info.flags |= LowLatencyFlag;
    result.changed_ = ::ioctl(fd, TIOCSSERIAL, &info) == 0;
    return result;
}

void LowLatency::restore(int fd) {
    if (!changed_)
        return;
    changed_ = false;
    // Read afresh: only our flag goes back, whatever else changed meanwhile.
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return;
    info.flags &= ~LowLatencyFlag;
    ::ioctl(fd, TIOCSSERIAL, &info);
}

#else

// Systems without the request: nothing to ask for, nothing to put back.
LowLatency LowLatency::request(int /*fd*/) {
    return {};
}

void LowLatency::restore(int /*fd*/) {}

#endif

} // namespace quorvane::serial
