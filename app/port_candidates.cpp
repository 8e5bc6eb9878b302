#include "app/port_candidates.h"

#include <algorithm>
#include <utility>

namespace quorvane::app {

namespace {

bool says(const QString& text) {
    return text.contains(QLatin1String("Bus Pirate"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("BusPirate"), Qt::CaseInsensitive);
}

bool namesBusPirate(const PortRecord& port) {
    return says(port.description) || says(port.manufacturer);
}

serial::BusPirateModel model(const PortRecord& port) {
    serial::PortRecord record;
    if (port.vendorId && port.productId)
        record.usb = serial::UsbIds{*port.vendorId, *port.productId};
    return serial::recognizeBusPirate(record);
}

QString idsText(const PortRecord& port) {
    return QStringLiteral("%1:%2")
        .arg(*port.vendorId, 4, 16, QLatin1Char('0'))
        .arg(port.productId.value_or(0), 4, 16, QLatin1Char('0'));
}

QString describe(const PortRecord& port, PortKind kind) {
    switch (kind) {
    case PortKind::BusPirate:
        if (model(port) == serial::BusPirateModel::V4)
            return QStringLiteral("Bus Pirate v4");
        // The product string names it when its FTDI chip was programmed so.
        return says(port.description)
                   ? port.description.trimmed()
                   : QStringLiteral("Bus Pirate v3 (%1)").arg(port.manufacturer.trimmed());
    case PortKind::MaybeBusPirate:
        return QStringLiteral("FTDI FT232R, as on the Bus Pirate v3");
    case PortKind::NewerBusPirate:
        return QStringLiteral("Bus Pirate 5/6, without the v3 binary mode");
    case PortKind::UsbSerial: {
        const QString name = port.description.trimmed().isEmpty() ? port.manufacturer.trimmed()
                                                                  : port.description.trimmed();
        return name.isEmpty() ? QStringLiteral("USB serial %1").arg(idsText(port))
                              : QStringLiteral("%1, USB %2").arg(name, idsText(port));
    }
    case PortKind::Other:
        return port.description.trimmed();
    }
    return {};
}

// "/dev/ttyUSB2" before "/dev/ttyUSB10": the trailing number compares as a number.
bool naturalLess(const QString& a, const QString& b) {
    const auto split = [](const QString& path) {
        qsizetype digits = path.size();
        while (digits > 0 && path.at(digits - 1).isDigit())
            --digits;
        const QString number = path.mid(digits);
        return std::pair{path.left(digits), number.isEmpty() ? -1LL : number.toLongLong()};
    };
    const auto [stemA, numberA] = split(a);
    const auto [stemB, numberB] = split(b);
    if (stemA != stemB)
        return stemA < stemB;
    if (numberA != numberB)
        return numberA < numberB;
    return a < b;
}

} // namespace

PortKind classifyPort(const PortRecord& port) {
    switch (model(port)) {
    case serial::BusPirateModel::V4:
        return PortKind::BusPirate;
    case serial::BusPirateModel::V3:
        return namesBusPirate(port) ? PortKind::BusPirate : PortKind::MaybeBusPirate;
    case serial::BusPirateModel::V5Or6:
        return PortKind::NewerBusPirate;
    case serial::BusPirateModel::None:
        break;
    }
    if (port.vendorId)
        return PortKind::UsbSerial;
    return PortKind::Other;
}

QList<PortCandidate> rankPorts(const QList<PortRecord>& ports) {
    QList<PortCandidate> candidates;
    for (const PortRecord& port : ports) {
        if (port.systemLocation.isEmpty())
            continue;
        const PortKind kind = classifyPort(port);
        const QString what = describe(port, kind);
        candidates.append({port.systemLocation,
                           what.isEmpty()
                               ? port.systemLocation
                               : QStringLiteral("%1 \u2014 %2").arg(port.systemLocation, what),
                           kind});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PortCandidate& a, const PortCandidate& b) {
                         if (a.kind != b.kind)
                             return a.kind < b.kind;
                         return naturalLess(a.path, b.path);
                     });
    return candidates;
}

QList<PortRecord> toPortRecords(const std::vector<serial::PortRecord>& ports) {
    QList<PortRecord> records;
    for (const serial::PortRecord& port : ports) {
        PortRecord record{QString::fromStdString(port.path),
                          QString::fromStdString(port.description),
                          QString::fromStdString(port.manufacturer),
                          {},
                          {}};
        if (port.usb) {
            record.vendorId = port.usb->vendor;
            record.productId = port.usb->product;
        }
        records.append(record);
    }
    return records;
}

QList<PortRecord> scanSerialPorts() {
    return toPortRecords(serial::listSerialPorts());
}

} // namespace quorvane::app
