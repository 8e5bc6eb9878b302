#include "connect_failure.h"

#include "posix_line.h"
#include "tblockserial.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvane::app {

namespace {

// "COM3 (/dev/ttyS2)" for a COM name, the path alone otherwise.
QString portShown(const QString& portName, const QString& path) {
    if (path.isEmpty() || path == portName)
        return portName.isEmpty() ? QStringLiteral("The empty port name") : portName;
    return QStringLiteral("%1 (%2)").arg(portName, path);
}

QString permissionAdvice(const PortFacts& facts) {
    if (facts.group && !facts.group->isEmpty() && *facts.group != QLatin1String("root"))
        return QStringLiteral("It belongs to the group \"%1\": add yourself to it with\n"
                              "    sudo usermod -aG %1 $USER\n"
                              "then log out and in again.")
            .arg(*facts.group);
    return QStringLiteral("Add yourself to the group that owns it, usually \"dialout\":\n"
                          "    sudo usermod -aG dialout $USER\n"
                          "then log out and in again.");
}

QString osText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<QString> groupName(gid_t gid) {
    long bufferSize = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize > 0 ? bufferSize : 16384));
    group entry{};
    group* found = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return QString::number(gid); // a group without a name still has its number
    return QString::fromLocal8Bit(found->gr_name);
}

} // namespace

QString connectFailureReason(int error, const QString& portName, const PortFacts& facts) {
    // One line says what is wrong, the next what to do about it.
    const QString port = portShown(portName, facts.path);
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        if (portName.trimmed().isEmpty())
            return QStringLiteral("No port name.\nType the port, e.g. /dev/ttyUSB0.");
        return QStringLiteral("No such port: %1 does not exist.\n"
                              "Check the name and the cable; a USB adapter shows up as\n"
                              "/dev/ttyUSB0 or /dev/ttyACM0 once plugged in.")
            .arg(port);
    case EACCES:
    case EPERM:
        return QStringLiteral("Permission denied on %1.\n%2").arg(port, permissionAdvice(facts));
    case EBUSY:
    case EWOULDBLOCK:
        return QStringLiteral("%1 is held by another program.\n"
                              "Close the other program (a terminal such as screen or minicom,\n"
                              "or another Quorvane) and connect again.")
            .arg(port);
    case ENOTTY:
    case EISDIR:
        return QStringLiteral("%1 is not a serial port.\n"
                              "Choose the device, e.g. /dev/ttyUSB0.")
            .arg(port);
    case EIO:
    case ENXIO:
    case ENODEV:
        return QStringLiteral("%1 does not answer: no hardware behind the port,\n"
                              "or the device was just unplugged. Plug it in and connect again.")
            .arg(port);
    case EINVAL:
        return QStringLiteral("%1 refused the line settings 115200 baud 8N1.\n"
                              "It is no serial port the Bus Pirate could be on.")
            .arg(port);
    case serial::ErrTimeout:
        return QStringLiteral("%1 did not respond in time.\nCheck the cable and connect again.")
            .arg(port);
    case 0:
        return QStringLiteral("Could not connect to %1: unexpected error.\nConnect again.")
            .arg(port);
    default:
        return QStringLiteral("Could not open %1: %2.").arg(port, osText(error));
    }
}

PortFacts inspectPort(const QString& portName) {
    PortFacts facts;
    const std::optional<std::string> path =
        serial::portPathFor(QFile::encodeName(portName).toStdString());
    if (!path)
        return facts;
    facts.path = QFile::decodeName(QByteArray::fromStdString(*path));
    struct stat status {};
    if (!path->empty() && ::stat(path->c_str(), &status) == 0)
        facts.group = groupName(status.st_gid);
    return facts;
}

QString explainConnectFailure(int error, const QString& portName) {
    return connectFailureReason(error, portName, inspectPort(portName));
}

} // namespace quorvane::app
