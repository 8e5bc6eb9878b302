#include "serial/posix_line.h"

#include "serial/com_name.h"
#include "serial/low_latency.h"
#include "serial/posix_io/posix_io.h"
#include "serial/posix_io/terminal_baud.h"
#include "serial/uucp_lock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace quorvane::serial {

namespace {

// How often waitOutputDrained looks at the output queue: no event tells that
// the queue ran empty, and tcdrain() would block without a limit.
constexpr int DrainCheckMs = 1;

constexpr cc_t Xon = 0x11;
constexpr cc_t Xoff = 0x13;

// errno, or `fallback` when a call failed without setting it.
int errnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

using posix::UniqueFd;

// Time left before `deadline`, as poll() takes it.
int pollMsLeft(const Deadline& deadline) {
    return posix::ceilToPollMs(deadline.remaining());
}

// Sets or clears modem lines (TIOCMBIS / TIOCMBIC). Pseudo-terminals and some
// adapters have no modem lines and refuse the request; that is no failure.
int changeModemLines(int fd, unsigned long request, int lines) {
    if (::ioctl(fd, request, &lines) == 0)
        return 0;
    const int code = errnoOr(EIO);
    const bool noModemLines =
        code == ENOTTY || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
    return noModemLines ? 0 : code;
}

std::optional<speed_t> speedFor(int baud) {
    struct Rate {
        int baud;
        speed_t speed;
    };
    static constexpr std::array rates{
        Rate{50, B50},           Rate{75, B75},           Rate{110, B110},
        Rate{134, B134},         Rate{150, B150},         Rate{200, B200},
        Rate{300, B300},         Rate{600, B600},         Rate{1200, B1200},
        Rate{1800, B1800},       Rate{2400, B2400},       Rate{4800, B4800},
        Rate{9600, B9600},       Rate{19200, B19200},     Rate{38400, B38400},
        Rate{57600, B57600},     Rate{115200, B115200},   Rate{230400, B230400},
#ifdef B4000000
        Rate{460800, B460800},   Rate{500000, B500000},   Rate{576000, B576000},
        Rate{921600, B921600},   Rate{1000000, B1000000}, Rate{1152000, B1152000},
        Rate{1500000, B1500000}, Rate{2000000, B2000000}, Rate{2500000, B2500000},
        Rate{3000000, B3000000}, Rate{3500000, B3500000}, Rate{4000000, B4000000},
#endif
    };
    const auto found =
        std::find_if(rates.begin(), rates.end(), [baud](const Rate& r) { return r.baud == baud; });
    if (found == rates.end())
        return std::nullopt;
    return found->speed;
}

tcflag_t charSizeFor(int dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    case 8:
        return CS8;
    default:
        return 0;
    }
}

// The c_cflag parity bits for a parity letter, or nullopt for an unknown one.
std::optional<tcflag_t> parityFlagsFor(char parity) {
    switch (parity) {
    case 'N':
    case 'n':
        return tcflag_t{0};
    case 'O':
    case 'o':
        return tcflag_t{PARENB | PARODD};
    case 'E':
    case 'e':
        return tcflag_t{PARENB};
    // Mark and space: "stick" parity, the parity bit always 1 or always 0.
    case 'M':
    case 'm':
        return tcflag_t{PARENB | PARODD | CMSPAR};
    case 'S':
    case 's':
        return tcflag_t{PARENB | CMSPAR};
    default:
        return std::nullopt;
    }
}

// The termios bits this backend sets; everything compared after tcsetattr.
constexpr tcflag_t ControlMask =
    CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD | HUPCL;
constexpr tcflag_t InputMask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                               ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL;
constexpr tcflag_t OutputMask = OPOST | OLCUC | ONLCR | OCRNL | ONOCR | ONLRET;
constexpr tcflag_t LocalMask = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN;

// Fills `t` with `s` in binary (raw) mode. Returns 0 or EINVAL for a value
// with no termios equivalent.
int toTermios(const LineSettings& s, termios& t) {
    // A speed termios has no constant for is set afterwards (setTerminalBaud).
    const std::optional<speed_t> speed =
        s.baud > 0 ? speedFor(s.baud).value_or(B38400) : speedFor(s.baud);
    const tcflag_t charSize = charSizeFor(s.dataBits);
    const std::optional<tcflag_t> parity = parityFlagsFor(s.parity);
    if (!speed || charSize == 0 || !parity || s.stopBitCode < 0 || s.stopBitCode > 2)
        return EINVAL;

    // Raw: no echo, no line editing, no signals, no byte translated or dropped.
    t.c_iflag &= ~InputMask;
    t.c_oflag &= ~OutputMask;
    t.c_lflag &= ~LocalMask;

    t.c_cflag &= ~ControlMask;
    t.c_cflag |= charSize | *parity | CLOCAL | CREAD | HUPCL;
    if (*parity != 0)
        t.c_iflag |= INPCK;
    // POSIX has no one and a half stop bits: code 1 gives two, as does code 2.
    // (A 16550 UART sends one and a half when set to two with 5 data bits.)
    if (s.stopBitCode != 0)
        t.c_cflag |= CSTOPB;
    if (s.softFlow)
        t.c_iflag |= IXON | IXOFF;
    if (s.hardFlow)
        t.c_cflag |= CRTSCTS;
    t.c_cc[VSTART] = Xon;
    t.c_cc[VSTOP] = Xoff;
    // VMIN 1: an empty non-blocking read gives EAGAIN. With VMIN 0 it would
    // return 0, which could not be told apart from a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    if (::cfsetispeed(&t, *speed) != 0 || ::cfsetospeed(&t, *speed) != 0)
        return EINVAL;
    return 0;
}

bool sameLineSettings(const termios& a, const termios& b) {
    return (a.c_cflag & ControlMask) == (b.c_cflag & ControlMask) &&
           (a.c_iflag & InputMask) == (b.c_iflag & InputMask) &&
           (a.c_oflag & OutputMask) == (b.c_oflag & OutputMask) &&
           (a.c_lflag & LocalMask) == (b.c_lflag & LocalMask) &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b) &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] &&
           a.c_cc[VSTART] == b.c_cc[VSTART] && a.c_cc[VSTOP] == b.c_cc[VSTOP];
}

// Errors after which the port will not come back (hang-up, device removed).
bool meansGone(int code) {
    return code == EIO || code == ENXIO || code == ENODEV || code == EBADF;
}

// Makes `fd` this program's port: it must be a terminal, and nobody else may
// hold it. flock() is what really excludes: root passes TIOCEXCL.
int claimTerminal(int fd) {
    errno = 0;
    if (::isatty(fd) == 0)
        return errnoOr(ENOTTY);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errnoOr(EWOULDBLOCK);
    if (::ioctl(fd, TIOCEXCL) != 0)
        return errnoOr(EIO);
    return 0;
}

class PosixLine final : public LineBackend {
public:
    PosixLine(const Clock& clock, std::string lockFolder)
        : clock_(clock)
        , lock_(std::move(lockFolder)) {}
    ~PosixLine() override { close(); }

    PosixLine(const PosixLine&) = delete;
    PosixLine& operator=(const PosixLine&) = delete;

    int open(const std::string& name) override;
    void close() override;
    [[nodiscard]] bool isOpen() const override { return fd_.valid(); }
    int configure(const LineSettings& settings) override;
    WaitResult waitAndRead(Clock::duration timeout, std::string& into) override;
    int write(std::string_view data, Clock::duration timeout, int timeoutCode) override;
    bool waitOutputDrained(Clock::duration timeout) override;
    [[nodiscard]] int readinessDescriptor() const override { return fd_.valid() ? fd_.get() : -1; }

private:
    // open() once our lock file is in place: the descriptor, the terminal's
    // claim, low latency and the line. On failure the port may be left open.
    int openLocked(const std::string& path);

    struct ReadResult {
        bool gotBytes = false;
        std::optional<WaitResult> stop; // why reading ended, when not by EAGAIN
    };
    // Reads every byte waiting at the port: until a read comes back short or
    // reports EAGAIN.
    ReadResult readWaiting(std::string& into) const;
    // 0 when the port can take more, -1 when the deadline passed, or errno.
    int waitWritable(const Deadline& deadline) const;

    const Clock& clock_;
    UniqueFd fd_;
    UucpLock lock_;
    LowLatency lowLatency_;
};

int PosixLine::open(const std::string& name) {
    close();
    // An empty name or one with a NUL byte names nothing the OS could open.
    if (name.empty() || name.find('\0') != std::string::npos)
        return ENOENT;
    const std::optional<std::string> path = portPathFor(name);
    if (!path)
        return ENOENT;

    // The lock file first: a port locked by a running program is left alone
    // (even opening a real port would raise its modem lines), and with ours in
    // place no other program can take the port while we open it.
    if (const int code = lock_.acquire(*path); code != 0)
        return code;
    const int code = openLocked(*path);
    if (code != 0) {
        close();
        lock_.release(); // close() only does that for a port that got opened
    }
    return code;
}

int PosixLine::openLocked(const std::string& path) {
    // Non-blocking so that a modem line without carrier cannot hang the open.
    UniqueFd fd{::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)};
    if (!fd.valid())
        return errnoOr(ENOENT);
    if (const int code = claimTerminal(fd.get()); code != 0)
        return code; // the flock, if taken, goes with the descriptor
    fd_ = std::move(fd);
    lowLatency_ = LowLatency::request(fd_.get());

    if (const int code = configure(LineSettings{}); code != 0)
        return code;
    if (const int code = changeModemLines(fd_.get(), TIOCMBIS, TIOCM_DTR | TIOCM_RTS); code != 0)
        return code;
    if (::tcflush(fd_.get(), TCIOFLUSH) != 0)
        return errnoOr(EIO);
    return 0;
}

void PosixLine::close() {
    if (!fd_.valid())
        return;
    const int fd = fd_.get();
    lowLatency_.restore(fd);
    // Flush first: closing a serial port with output pending waits for it.
    ::tcflush(fd, TCIOFLUSH);
    changeModemLines(fd, TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    fd_.reset();
    lock_.release();
}

int PosixLine::configure(const LineSettings& settings) {
    if (!fd_.valid())
        return EBADF;
    const int fd = fd_.get();
    termios before{};
    if (::tcgetattr(fd, &before) != 0)
        return errnoOr(EIO);
    termios wanted = before;
    if (const int code = toTermios(settings, wanted); code != 0)
        return code;
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0)
        return errnoOr(EINVAL);

    // tcsetattr succeeds when any part was applied; read back to be sure the
    // driver kept all of it (a pseudo-terminal, for one, forces 8 bits and no
    // parity). If not, put the old settings back and refuse.
    termios applied{};
    if (::tcgetattr(fd, &applied) != 0)
        return errnoOr(EIO);
    if (!sameLineSettings(wanted, applied)) {
        ::tcsetattr(fd, TCSANOW, &before);
        return EINVAL;
    }
    if (!speedFor(settings.baud)) {
        const auto baud = static_cast<std::uint32_t>(settings.baud);
        if (posix::setTerminalBaud(fd, baud) != 0 || posix::terminalBaud(fd) != baud) {
            ::tcsetattr(fd, TCSANOW, &before);
            return EINVAL;
        }
    }
    // DTR always; RTS too unless the RTS/CTS handshake drives it.
    const int lines = TIOCM_DTR | (settings.hardFlow ? 0 : TIOCM_RTS);
    return changeModemLines(fd, TIOCMBIS, lines);
}

PosixLine::ReadResult PosixLine::readWaiting(std::string& into) const {
    std::array<char, 4096> chunk{};
    ReadResult result;
    for (;;) {
        const ssize_t got = ::read(fd_.get(), chunk.data(), chunk.size());
        if (got > 0) {
            into.append(chunk.data(), static_cast<std::size_t>(got));
            result.gotBytes = true;
            // A short read took all the port had: asking again would only
            // cost a system call to hear EAGAIN. Later bytes wake the next poll.
            if (static_cast<std::size_t>(got) < chunk.size())
                return result;
            continue;
        }
        if (got == 0) {
            // End of file on a terminal in raw mode: it was hung up.
            result.stop = WaitResult{WaitOutcome::Gone, EIO};
            return result;
        }
        const int code = errnoOr(EIO);
        if (code == EINTR)
            continue;
        if (code != EAGAIN && code != EWOULDBLOCK)
            result.stop =
                WaitResult{meansGone(code) ? WaitOutcome::Gone : WaitOutcome::LineError, code};
        return result;
    }
}

WaitResult PosixLine::waitAndRead(Clock::duration timeout, std::string& into) {
    if (!fd_.valid())
        return {WaitOutcome::Gone, EBADF};
    const Deadline deadline(clock_, timeout);
    pollfd watch{fd_.get(), POLLIN, 0};
    for (;;) {
        watch.revents = 0;
        // The deadline, not the poll timeout, decides: a signal that cuts a
        // poll short leads to a new poll for the time that is left.
        const int ready = ::poll(&watch, 1, pollMsLeft(deadline));
        if (ready < 0) {
            const int code = errnoOr(EIO);
            if (code == EINTR)
                continue;
            return {WaitOutcome::LineError, code};
        }
        if (ready == 0) {
            if (deadline.expired())
                return {WaitOutcome::TimedOut, 0};
            continue;
        }
        if ((watch.revents & POLLNVAL) != 0)
            return {WaitOutcome::Gone, EBADF};
        if ((watch.revents & POLLIN) != 0) {
            const ReadResult read = readWaiting(into);
            // A line error is reported with the bytes kept. Bytes that came
            // before a hang-up are handed out; the hang-up shows at the next wait.
            if (read.stop && read.stop->outcome == WaitOutcome::LineError)
                return *read.stop;
            if (read.gotBytes)
                return {WaitOutcome::Data, 0};
            if (read.stop)
                return *read.stop;
        }
        if ((watch.revents & (POLLHUP | POLLERR)) != 0)
            return {WaitOutcome::Gone, EIO};
        // Readable but empty (another reader was faster): wait on.
        if (deadline.expired())
            return {WaitOutcome::TimedOut, 0};
    }
}

int PosixLine::waitWritable(const Deadline& deadline) const {
    pollfd watch{fd_.get(), POLLOUT, 0};
    for (;;) {
        watch.revents = 0;
        const int ready = ::poll(&watch, 1, pollMsLeft(deadline));
        if (ready > 0)
            return 0; // writable, or hung up: the next write() tells which
        if (ready == 0) {
            if (deadline.expired())
                return -1;
            continue;
        }
        if (const int code = errnoOr(EIO); code != EINTR)
            return code;
    }
}

int PosixLine::write(std::string_view data, Clock::duration timeout, int timeoutCode) {
    if (!fd_.valid())
        return EBADF;
    const Deadline deadline(clock_, timeout);
    while (!data.empty()) {
        const ssize_t taken = ::write(fd_.get(), data.data(), data.size());
        if (taken > 0) {
            data.remove_prefix(static_cast<std::size_t>(taken));
            continue;
        }
        if (taken < 0) {
            const int code = errnoOr(EIO);
            if (code == EINTR)
                continue;
            if (code != EAGAIN && code != EWOULDBLOCK)
                return code;
        }
        // The port's output queue is full: wait until it takes more.
        const int waited = waitWritable(deadline);
        if (waited < 0) {
            ::tcflush(fd_.get(), TCOFLUSH);
            return timeoutCode;
        }
        if (waited != 0)
            return waited;
    }
    return 0;
}

bool PosixLine::waitOutputDrained(Clock::duration timeout) {
    if (!fd_.valid())
        return false;
    const Deadline deadline(clock_, timeout);
    for (;;) {
        int queued = 0;
        if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0)
            return false;
        if (queued == 0)
            return true;
        if (deadline.expired())
            return false;
        // A pause, not a spin: poll() with no descriptors sleeps.
        ::poll(nullptr, 0, std::min(DrainCheckMs, pollMsLeft(deadline)));
    }
}

} // namespace

std::optional<std::string> portPathFor(const std::string& name) {
    const ComName com = parseComName(name);
    switch (com.kind) {
    case ComName::Kind::Com:
        return "/dev/ttyS" + std::to_string(com.number - 1);
    case ComName::Kind::TooLarge:
        return std::nullopt;
    case ComName::Kind::Other:
        break;
    }
    return name;
}

std::unique_ptr<LineBackend> makePosixLine() {
    return makePosixLine(defaultLockFolder());
}

std::unique_ptr<LineBackend> makePosixLine(const std::string& lockFolder) {
    return std::make_unique<PosixLine>(SteadyClock::instance(), lockFolder);
}

std::unique_ptr<LineBackend> makeSystemLine() {
    return makePosixLine();
}

} // namespace quorvane::serial
