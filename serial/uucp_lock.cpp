#include "serial/uucp_lock.h"

#include "serial/posix_io/posix_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorvane::serial {

namespace {

constexpr std::string_view DevPrefix{"/dev/"};

// A lock is eleven bytes; anything much longer is no lock.
constexpr std::size_t LockReadLimit = 64;

// Attempts to replace a stale lock that keeps coming back before giving up.
constexpr int LinkAttempts = 4;

using posix::UniqueFd;

// Ten characters and a newline: the process id right-aligned, as every
// program that follows the convention writes it.
std::string lockContents(pid_t pid) {
    std::array<char, 24> text{};
    const int length = std::snprintf(text.data(), text.size(), "%10d\n", static_cast<int>(pid));
    return {text.data(), static_cast<std::size_t>(std::max(length, 0))};
}

// The process id in a lock's text: digits, with blanks before and blanks or
// a newline after. Anything else is no lock anybody wrote by the convention.
std::optional<pid_t> parsePid(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    long long pid = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size())
        return std::nullopt;
    if (pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool processLives(pid_t pid) {
    // EPERM: it exists, it just belongs to someone else.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string programName(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return {};
    std::array<char, 64> text{};
    const ssize_t got = ::read(fd.get(), text.data(), text.size());
    if (got <= 0)
        return {};
    std::string name(text.data(), static_cast<std::size_t>(got));
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// What a lock file found in the folder amounts to.
enum class Verdict {
    Absent,    // no file of that name
    Stale,     // its process is gone, or it holds no process id, or it is no plain file
    Ours,      // it names this process
    Live,      // another process that is alive holds it
    Unreadable // it could not be looked at (no permission): neither trusted nor removed
};

struct Inspection {
    Verdict verdict = Verdict::Absent;
    pid_t pid = 0;
    // The file judged, so that removal takes that file and not a newer one.
    dev_t device = 0;
    ino_t inode = 0;
};

Inspection inspectLock(const std::string& path) {
    Inspection found;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        found.verdict = errno == ENOENT ? Verdict::Absent : Verdict::Unreadable;
        return found;
    }
    found.device = link.st_dev;
    found.inode = link.st_ino;
    // A symbolic link, a FIFO or a device node is no lock, and is never opened.
    found.verdict = Verdict::Stale;
    if (!S_ISREG(link.st_mode))
        return found;

    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            found.verdict = Verdict::Absent;
        else if (errno != ELOOP)
            found.verdict = Verdict::Unreadable;
        return found;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != link.st_dev ||
        opened.st_ino != link.st_ino) {
        found.verdict = Verdict::Unreadable; // replaced while we looked
        return found;
    }
    std::array<char, LockReadLimit> text{};
    const ssize_t got = ::read(fd.get(), text.data(), text.size());
    if (got < 0) {
        found.verdict = Verdict::Unreadable;
        return found;
    }
    const std::optional<pid_t> pid =
        parsePid(std::string_view(text.data(), static_cast<std::size_t>(got)));
    if (!pid)
        return found;
    found.pid = *pid;
    if (*pid == ::getpid())
        found.verdict = Verdict::Ours;
    else if (processLives(*pid))
        found.verdict = Verdict::Live;
    return found;
}

// Removes the file at `path` if it is still the one with these ids. True when
// no such file is there any more.
bool removeIfSame(const std::string& path, dev_t device, ino_t inode) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0)
        return errno == ENOENT;
    if (now.st_dev != device || now.st_ino != inode)
        return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// The lock files that UucpLock objects of this process hold now. A lock that
// names this process and is among them is a port this process already uses;
// one that is not was left behind (by a process that had our id before).
class HeldHere {
public:
    static HeldHere& instance() {
        static HeldHere held;
        return held;
    }
    [[nodiscard]] bool contains(const std::string& path) const {
        const std::scoped_lock guard(mutex_);
        return paths_.contains(path);
    }
    void add(const std::string& path) {
        const std::scoped_lock guard(mutex_);
        paths_.insert(path);
    }
    void remove(const std::string& path) {
        const std::scoped_lock guard(mutex_);
        paths_.erase(path);
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
};

// Our lock, written in full, under a temporary name of its own.
struct WrittenLock {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Writes our lock into a new file in `folder`, never into one that was there
// before. std::nullopt when the folder takes no file.
std::optional<WrittenLock> writeTemporaryLock(const std::string& folder) {
    WrittenLock written{folder + "/LTMP.XXXXXX"};
    // mkostemp creates exclusively (O_CREAT | O_EXCL), which follows no link.
    const UniqueFd fd(::mkostemp(written.path.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    const std::string contents = lockContents(::getpid());
    struct stat status {};
    const bool ok = ::fchmod(fd.get(), 0644) == 0 &&
                    ::write(fd.get(), contents.data(), contents.size()) ==
                        static_cast<ssize_t>(contents.size()) &&
                    ::fstat(fd.get(), &status) == 0;
    if (!ok) {
        ::unlink(written.path.c_str());
        return std::nullopt;
    }
    written.device = status.st_dev;
    written.inode = status.st_ino;
    return written;
}

} // namespace

std::string defaultLockFolder() {
    struct stat status {};
    if (::stat("/run/lock", &status) == 0 && S_ISDIR(status.st_mode))
        return "/run/lock";
    return "/var/lock";
}

std::optional<std::string> lockFileNameFor(const std::string& devicePath) {
    if (devicePath.empty() || devicePath.find('\0') != std::string::npos)
        return std::nullopt;
    std::error_code error;
    const std::string path = std::filesystem::canonical(devicePath, error).string();
    if (error)
        return std::nullopt;
    if (path.size() <= DevPrefix.size() || path.compare(0, DevPrefix.size(), DevPrefix) != 0)
        return std::nullopt;
    std::string below = path.substr(DevPrefix.size());
    std::replace(below.begin(), below.end(), '/', '_');
    return "LCK.." + below;
}

std::optional<PortHolder> findLockHolder(const std::string& folder, const std::string& devicePath) {
    const std::optional<std::string> name = lockFileNameFor(devicePath);
    if (!name)
        return std::nullopt;
    const Inspection found = inspectLock(folder + "/" + *name);
    if (found.verdict != Verdict::Live)
        return std::nullopt;
    return PortHolder{found.pid, programName(found.pid)};
}

UucpLock::UucpLock(std::string folder)
    : folder_(std::move(folder)) {}

UucpLock::~UucpLock() {
    release();
}

int UucpLock::acquire(const std::string& devicePath) {
    release();
    const std::optional<std::string> name = lockFileNameFor(devicePath);
    if (!name)
        return 0;
    const std::string path = folder_ + "/" + *name;
    // Complete before it appears under the lock's name: nobody ever reads a
    // half-written lock and takes it for a stale one.
    const std::optional<WrittenLock> written = writeTemporaryLock(folder_);
    if (!written)
        return 0;

    int result = 0;
    for (int attempt = 0; attempt < LinkAttempts; ++attempt) {
        // link() fails when the name exists in any form, a symbolic link
        // included, so nothing planted there is ever written through.
        if (::link(written->path.c_str(), path.c_str()) == 0) {
            lockPath_ = path;
            device_ = written->device;
            inode_ = written->inode;
            HeldHere::instance().add(path);
            break;
        }
        if (errno != EEXIST)
            break; // e.g. no hard links on this file system: no lock then
        const Inspection found = inspectLock(path);
        if (found.verdict == Verdict::Live ||
            (found.verdict == Verdict::Ours && HeldHere::instance().contains(path))) {
            result = EBUSY;
            break;
        }
        if (found.verdict == Verdict::Unreadable)
            break;
        // Stale, or left over with our id: take it over.
        if (found.verdict != Verdict::Absent && !removeIfSame(path, found.device, found.inode))
            break;
    }
    ::unlink(written->path.c_str());
    return result;
}

void UucpLock::release() {
    if (lockPath_.empty())
        return;
    // Still the file we linked, and still naming us: a file number alone is no
    // proof, since a new file may get the number of one just removed.
    const Inspection found = inspectLock(lockPath_);
    if (found.verdict == Verdict::Ours && found.device == device_ && found.inode == inode_)
        removeIfSame(lockPath_, device_, inode_);
    HeldHere::instance().remove(lockPath_);
    lockPath_.clear();
}

} // namespace quorvane::serial
