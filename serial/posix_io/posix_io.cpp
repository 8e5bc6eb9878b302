#include "serial/posix_io/posix_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quorvane::posix {

namespace {

[[noreturn]] void throwErrno(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what);
}

} // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

void holdClosedStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one.
        static_cast<void>(::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY));
    }
}

int ceilToPollMs(std::chrono::steady_clock::duration wait) {
    if (wait <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

PseudoTerminal::PseudoTerminal()
    : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!master_.valid())
        throwErrno(errno, "posix_openpt");
    if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
        throwErrno(errno, "grantpt/unlockpt");
    char name[128] = {};
    if (const int code = ::ptsname_r(master_.get(), name, sizeof name); code != 0)
        throwErrno(code, "ptsname_r");
    slavePath_ = name;
}

UniqueFd PseudoTerminal::openSlave() const {
    return UniqueFd{::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)};
}

} // namespace quorvane::posix
