#pragma once

// Which serial ports the port box offers, in which order and under which
// label. The ranking is a pure function over plain records so that it can be
// checked without hardware; scanSerialPorts() fills the records from the
// serial layer's listing, which quorvane-cli reads too.

#include "serial/usb_ports.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorvane::app {

// What the system tells about one serial port; the fields of
// serial::PortRecord that the ranking needs, as the window shows them.
struct PortRecord {
    QString systemLocation; // the path to open, e.g. "/dev/ttyUSB0"
    QString description;    // USB product string or driver's description
    QString manufacturer;
    std::optional<quint16> vendorId; // USB ids, absent for built-in ports
    std::optional<quint16> productId;
};

// Best first: a port is a Bus Pirate when its USB ids say so, possibly one
// when it carries the FTDI chip of the v3 without naming itself; a Bus Pirate
// 5 or 6 is marked as one, after them, since Quorvane cannot talk to it.
enum class PortKind { BusPirate, MaybeBusPirate, NewerBusPirate, UsbSerial, Other };

struct PortCandidate {
    QString path;  // what goes into the port box
    QString label; // what the list shows: the path and what is behind it
    PortKind kind = PortKind::Other;
};

[[nodiscard]] PortKind classifyPort(const PortRecord& port);

// The ports ranked by kind, then by path in natural order (ttyUSB2 before
// ttyUSB10); ports without a path are left out.
[[nodiscard]] QList<PortCandidate> rankPorts(const QList<PortRecord>& ports);

// The serial layer's records as the window shows them.
[[nodiscard]] QList<PortRecord> toPortRecords(const std::vector<serial::PortRecord>& ports);

// The serial ports present now (serial::listSerialPorts). Reads the system's
// device list: call it only from a user's action, never while an exchange is
// running.
[[nodiscard]] QList<PortRecord> scanSerialPorts();

} // namespace quorvane::app
