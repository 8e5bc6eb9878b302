#include "pty.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quorvane::testing {

namespace {

using SteadyTime = std::chrono::steady_clock;

int msUntil(SteadyTime::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - SteadyTime::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error_ = std::string("posix_openpt: ") + std::strerror(errno);
        return;
    }
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error_ = std::string("grantpt/unlockpt: ") + std::strerror(errno);
        return;
    }
    if (const char* name = ::ptsname(master_); name != nullptr)
        slavePath_ = name;
    else
        error_ = std::string("ptsname: ") + std::strerror(errno);
}

Pty::~Pty() {
    closeMaster();
}

void Pty::closeMaster() {
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

bool Pty::send(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Pty::receive(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto end = SteadyTime::now() + timeout;
    std::string got;
    std::array<char, 4096> chunk{};
    while (got.size() < count) {
        pollfd watch{master_, POLLIN, 0};
        const int ready = ::poll(&watch, 1, msUntil(end));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (watch.revents & POLLIN) == 0)
            break;
        const ssize_t n = ::read(master_, chunk.data(), std::min(chunk.size(), count - got.size()));
        if (n <= 0)
            break;
        got.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return got;
}

std::string Pty::receiveUntilQuiet(std::chrono::milliseconds quiet) const {
    std::string got;
    for (;;) {
        std::string more = receive(65536, quiet);
        if (more.empty())
            return got;
        got += more;
    }
}

int Pty::openSlave() const {
    return ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

FdGuard::~FdGuard() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace quorvane::testing
