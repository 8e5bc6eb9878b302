#pragma once

// Why a connect failed, in words a user can act on. The link panel keeps its
// short "Error: cound not connect!"; this text goes into its tooltip.

#include <QString>
#include <optional>

namespace quorvane::app {

// What the system says about the path behind a port name, gathered at the
// moment of the failure.
struct PortFacts {
    QString path;                 // the OS path the name stands for ("COM3": /dev/ttyS2)
    std::optional<QString> group; // the group owning the path, when it exists
};

// The reason for a failed connect to `portName` with OS error `error` (an
// errno value, or one of the serial link's own codes): plain text, the
// problem on the first line and what to do on the next. Pure: `facts` carries
// everything it needs from the system.
[[nodiscard]] QString connectFailureReason(int error, const QString& portName,
                                           const PortFacts& facts);

// The facts for `portName`: its OS path and, via stat(), its owning group.
[[nodiscard]] PortFacts inspectPort(const QString& portName);

// connectFailureReason with the facts read from the system now.
[[nodiscard]] QString explainConnectFailure(int error, const QString& portName);

} // namespace quorvane::app
