#include "app/port_candidates.h"

#include "serial/outside_text.h"

#include <algorithm>
#include <utility>

namespace quorvane::app {

namespace {

using serial::BusPirateModel;

// Device text as the list shows it: control characters escaped, spaces trimmed.
QString shown(const std::string& text) {
    return QString::fromStdString(serial::escapedControls(text)).trimmed();
}

QString modelText(BusPirateModel model) {
    return QString::fromUtf8(serial::modelName(model));
}

QString describe(const serial::PortRecord& port, BusPirateModel model) {
    const QString description = shown(port.description);
    const QString manufacturer = shown(port.manufacturer);
    switch (model) {
    case BusPirateModel::V3:
        // The product string names it when its FTDI chip was programmed so.
        return description.contains(QLatin1String("Pirate"), Qt::CaseInsensitive)
                   ? description
                   : QStringLiteral("%1 (%2)").arg(modelText(model), manufacturer);
    case BusPirateModel::MaybeV3:
        return QStringLiteral("FTDI FT232R, %1").arg(modelText(model));
    case BusPirateModel::V4:
        return modelText(model);
    case BusPirateModel::V5Or6:
        return QStringLiteral("%1, without the v3 binary mode").arg(modelText(model));
    case BusPirateModel::None:
        break;
    }
    if (!port.usb)
        return description;
    const QString name = description.isEmpty() ? manufacturer : description;
    const QString ids = QString::fromStdString(serial::idsText(*port.usb));
    return name.isEmpty() ? QStringLiteral("USB serial %1").arg(ids)
                          : QStringLiteral("%1, USB %2").arg(name, ids);
}

// The place in the list: lower first.
int rank(const PortCandidate& candidate, bool onUsb) {
    switch (candidate.model) {
    case BusPirateModel::V3:
    case BusPirateModel::V4:
        return 0;
    case BusPirateModel::MaybeV3:
        return 1;
    case BusPirateModel::V5Or6:
        return 2;
    case BusPirateModel::None:
        break;
    }
    return onUsb ? 3 : 4;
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

QList<PortCandidate> rankPorts(const std::vector<serial::PortRecord>& ports) {
    QList<std::pair<int, PortCandidate>> ranked;
    for (const serial::PortRecord& port : ports) {
        if (port.path.empty())
            continue;
        PortCandidate candidate;
        candidate.model = serial::recognizeBusPirate(port);
        candidate.path = QString::fromStdString(port.path);
        const QString shownPath = QString::fromStdString(serial::escapedControls(port.path));
        const QString what = describe(port, candidate.model);
        candidate.label =
            what.isEmpty() ? shownPath : QStringLiteral("%1 \u2014 %2").arg(shownPath, what);
        ranked.append({rank(candidate, port.usb.has_value()), candidate});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return naturalLess(a.second.path, b.second.path);
    });
    QList<PortCandidate> candidates;
    for (auto& [place, candidate] : ranked)
        candidates.append(std::move(candidate));
    return candidates;
}

} // namespace quorvane::app
