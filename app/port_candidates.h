#pragma once

// How the port box offers the serial ports: in which order and under which
// label. Which port is a Bus Pirate is the serial layer's answer
// (serial::recognizeBusPirate), the same quorvane-cli gives; this is its
// presentation alone, a pure function over the serial layer's records so that
// it can be checked without hardware.

#include "serial/usb_ports.h"

#include <QList>
#include <QString>
#include <vector>

namespace quorvane::app {

struct PortCandidate {
    QString path;  // what goes into the port box
    QString label; // what the list shows: the path and what is behind it
    serial::BusPirateModel model = serial::BusPirateModel::None;
};

// Best first: a Bus Pirate v3 or v4, then an FT232R that may be a v3, then a
// Bus Pirate 5 or 6 (marked: Quorvane cannot talk to it), other USB serial
// ports, the rest; within each, by path in natural order (ttyUSB2 before
// ttyUSB10). Ports without a path are left out. Texts from the devices have
// their control characters escaped.
[[nodiscard]] QList<PortCandidate> rankPorts(const std::vector<serial::PortRecord>& ports);

} // namespace quorvane::app
