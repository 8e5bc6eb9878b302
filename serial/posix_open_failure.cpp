// The reasons for a failed open on POSIX systems, from errno values.

#include "serial/open_failure.h"
#include "serial/open_failure_words.h"
#include "serial/outside_text.h"
#include "serial/posix_line.h"
#include "serial/tblockserial.h"
#include "serial/usb_ports.h"
#include "serial/uucp_lock.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvane::serial {

namespace {

// The udev rules give a Bus Pirate's port to the user logged in at the
// machine's own seat, and to no one else: over ssh the group is still needed.
std::string withoutGroup(const PortFacts& facts) {
    const std::string rules =
        facts.udevRulesFile.empty() ? std::string("Quorvane's package") : facts.udevRulesFile;
    return " At the machine's own seat a Bus Pirate needs no group: the udev rules in " + rules +
           " give its port to the user logged in there; over ssh you still need the group.";
}

std::string permissionAdvice(const PortFacts& facts) {
    if (facts.group && !facts.group->empty() && *facts.group != "root")
        return "It belongs to the group \"" + *facts.group + "\": add yourself to it with\n" +
               "    sudo usermod -aG " + *facts.group + " $USER\n" + "then log out and in again." +
               withoutGroup(facts);
    return "Add yourself to the group that owns it, usually \"dialout\":\n"
           "    sudo usermod -aG dialout $USER\n"
           "then log out and in again." +
           withoutGroup(facts);
}

std::optional<std::string> groupName(gid_t gid) {
    const long bufferSize = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize > 0 ? bufferSize : 16384));
    group entry{};
    group* found = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return std::to_string(gid); // a group without a name still has its number
    return std::string(found->gr_name);
}

// "/dev/ttyUSB0 is held by another program: minicom (process 1234)."
std::string heldBy(const std::string& port, const PortHolder& holder) {
    const std::string process = "process " + std::to_string(holder.pid);
    if (holder.program.empty())
        return port + " is held by another program (" + process +
               ").\nClose that program and connect again.";
    // Any process may give itself any name.
    const std::string program = escapedControls(holder.program);
    return port + " is held by another program: " + program + " (" + process + ").\nClose " +
           program + " and connect again.";
}

} // namespace

std::string describeOpenFailure(int error, const std::string& portName, const PortFacts& facts) {
    using namespace words;
    // One line says what is wrong, the next what to do about it.
    const std::string port =
        portShown(portName, facts.path, !facts.path.empty() && facts.path != portName);
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        if (isBlank(portName))
            return noPortName("/dev/ttyUSB0");
        return noSuchPort(port, "Check the name and the cable; a USB adapter shows up as\n"
                                "/dev/ttyUSB0 or /dev/ttyACM0 once plugged in.");
    case EACCES:
    case EPERM:
        return permissionDenied(port, permissionAdvice(facts));
    case EBUSY:
    case EWOULDBLOCK:
        if (facts.holder)
            return heldBy(port, *facts.holder);
        return heldByAnotherProgram(port, "screen or minicom");
    case ENOTTY:
    case EISDIR:
        return notASerialPort(port, "the device, e.g. /dev/ttyUSB0");
    case EIO:
    case ENXIO:
    case ENODEV:
        return doesNotAnswer(port);
    case EINVAL:
        return refusedLineSettings(port);
    case ErrTimeout:
        return timedOut(port);
    case 0:
        return unexpectedError(port);
    default:
        return couldNotOpen(port, std::strerror(error));
    }
}

PortFacts inspectPort(const std::string& portName) {
    return inspectPort(portName, defaultLockFolder());
}

PortFacts inspectPort(const std::string& portName, const std::string& lockFolder) {
    PortFacts facts;
    const std::optional<std::string> path = portPathFor(portName);
    if (!path)
        return facts;
    facts.path = *path;
    struct stat status {};
    if (!path->empty() && ::stat(path->c_str(), &status) == 0)
        facts.group = groupName(status.st_gid);
    facts.holder = findLockHolder(lockFolder, *path);
    facts.udevRulesFile = udevRulesFile();
    return facts;
}

} // namespace quorvane::serial
