// The reasons for a failed open on POSIX systems, from errno values.

#include "open_failure.h"
#include "posix_line.h"
#include "tblockserial.h"
#include "uucp_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvane::serial {

namespace {

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
}

// "COM3 (/dev/ttyS2)" for a COM name, the path alone otherwise.
std::string portShown(const std::string& portName, const std::string& path) {
    if (path.empty() || path == portName)
        return portName.empty() ? std::string("The empty port name") : portName;
    return portName + " (" + path + ")";
}

std::string permissionAdvice(const PortFacts& facts) {
    if (facts.group && !facts.group->empty() && *facts.group != "root")
        return "It belongs to the group \"" + *facts.group + "\": add yourself to it with\n" +
               "    sudo usermod -aG " + *facts.group + " $USER\n" + "then log out and in again.";
    return "Add yourself to the group that owns it, usually \"dialout\":\n"
           "    sudo usermod -aG dialout $USER\n"
           "then log out and in again.";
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
    return port + " is held by another program: " + holder.program + " (" + process + ").\nClose " +
           holder.program + " and connect again.";
}

} // namespace

std::string describeOpenFailure(int error, const std::string& portName, const PortFacts& facts) {
    // One line says what is wrong, the next what to do about it.
    const std::string port = portShown(portName, facts.path);
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        if (isBlank(portName))
            return "No port name.\nType the port, e.g. /dev/ttyUSB0.";
        return "No such port: " + port +
               " does not exist.\n"
               "Check the name and the cable; a USB adapter shows up as\n"
               "/dev/ttyUSB0 or /dev/ttyACM0 once plugged in.";
    case EACCES:
    case EPERM:
        return "Permission denied on " + port + ".\n" + permissionAdvice(facts);
    case EBUSY:
    case EWOULDBLOCK:
        if (facts.holder)
            return heldBy(port, *facts.holder);
        return port + " is held by another program.\n"
                      "Close the other program (a terminal such as screen or minicom,\n"
                      "or another Quorvane) and connect again.";
    case ENOTTY:
    case EISDIR:
        return port + " is not a serial port.\n"
                      "Choose the device, e.g. /dev/ttyUSB0.";
    case EIO:
    case ENXIO:
    case ENODEV:
        return port + " does not answer: no hardware behind the port,\n"
                      "or the device was just unplugged. Plug it in and connect again.";
    case EINVAL:
        return port + " refused the line settings 115200 baud 8N1.\n"
                      "It is no serial port the Bus Pirate could be on.";
    case ErrTimeout:
        return port + " did not respond in time.\nCheck the cable and connect again.";
    case 0:
        return "Could not connect to " + port + ": unexpected error.\nConnect again.";
    default:
        return "Could not open " + port + ": " + std::strerror(error) + ".";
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
    if (const std::optional<LockHolder> holder = findLockHolder(lockFolder, *path))
        facts.holder = PortHolder{holder->pid, holder->program};
    return facts;
}

std::string describeOpenFailure(int error, const std::string& portName) {
    return describeOpenFailure(error, portName, inspectPort(portName));
}

} // namespace quorvane::serial
