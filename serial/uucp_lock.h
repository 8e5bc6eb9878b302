#pragma once

// UUCP lock files: the convention by which terminal programs and serial
// libraries keep out of each other's ports. A port /dev/ttyUSB0 is taken while
// the lock folder holds "LCK..ttyUSB0" with the holder's process id, written as
// ten characters and a newline. flock() and TIOCEXCL only stop programs that
// lock the same way (and TIOCEXCL not even root); this stops the rest.
//
// The lock folder is shared by every user and this program may run as root, so
// nothing found there is trusted: a symbolic link is never followed, a lock is
// written completely into a fresh file of its own and then linked into place,
// and only our own lock or a stale one (its process gone, or contents that are
// no process id) is ever removed.
//
// A folder that is missing or not writable is no failure: the caller carries on
// with its other locks.

#include "serial/open_failure.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace quorvane::serial {

// Where lock files live: /run/lock, or /var/lock where /run/lock is missing.
[[nodiscard]] std::string defaultLockFolder();

// The lock file's name for a device path: symbolic links resolved first, then
// the part below /dev with '/' replaced by '_' ("/dev/pts/3": "LCK..pts_3").
// std::nullopt when the path does not resolve to a file below /dev.
[[nodiscard]] std::optional<std::string> lockFileNameFor(const std::string& devicePath);

// The live process, other than this one, whose lock in `folder` covers
// `devicePath`, with its name from /proc/PID/comm; std::nullopt when there is
// none (or no lock could be read).
[[nodiscard]] std::optional<PortHolder> findLockHolder(const std::string& folder,
                                                       const std::string& devicePath);

// Our lock on one port, held from a successful acquire() until release() or
// destruction.
class UucpLock {
public:
    explicit UucpLock(std::string folder = defaultLockFolder());
    ~UucpLock();
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the lock for `devicePath`, replacing a stale one. Returns EBUSY
    // when another live process holds it, or another UucpLock of this process
    // does, else 0: the lock is ours, or none
    // could be written (no folder, no permission, no room, a path outside
    // /dev), which held() tells. Releases a lock held before.
    int acquire(const std::string& devicePath);

    // Removes our lock file, if it is still ours. Harmless when none is held.
    void release();

    [[nodiscard]] bool held() const { return !lockPath_.empty(); }
    [[nodiscard]] const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string lockPath_;
    // The identity of the file we linked into place, so that release() removes
    // that file and no other put there since.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace quorvane::serial
