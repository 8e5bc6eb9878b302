#include "app/pages/scope_trace.h"

#include "device/protocol.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace quorvane::app {

namespace p = device::protocol;
using Edge = ScopeModel::Edge;

namespace {

const QColor Background{16, 20, 24};
const QColor Grid{58, 66, 76};
const QColor Labels{170, 180, 190};
const QColor TraceColour{90, 220, 130};
const QColor Marker{255, 170, 40};
const QColor CursorColour{150, 180, 255};

// Room for the volts on the left and the times below the trace.
constexpr int LeftMargin = 34;
constexpr int BottomMargin = 16;
constexpr int Divisions = 10;

} // namespace

QString scopeTimeText(double seconds, bool signedText) {
    const QString sign = signedText && seconds >= 0 ? QStringLiteral("+") : QString();
    if (std::abs(seconds) < 1.0)
        return sign + QString::number(seconds * 1000.0, 'f', std::abs(seconds) < 0.1 ? 2 : 1) +
               QStringLiteral(" ms");
    return sign + QString::number(seconds, 'f', 3) + QStringLiteral(" s");
}

ScopeTrace::ScopeTrace(const ScopeModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    // Every paint covers the whole trace: nothing to clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect ScopeTrace::plotIn(const QRect& area) {
    return area.adjusted(LeftMargin, 2, -4, -BottomMargin);
}

void ScopeTrace::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = rect();
    const QRect plot = plotIn(area);
    if (plot.width() < 4 || plot.height() < 4) {
        painter.fillRect(area, Background);
        return;
    }
    const QPixmap& back = background(area, plot);
    if (shape_.plot != plot)
        shape_ = shapeOf(plot);
    // Part by part, each clipped to its own rectangle: under a clip of several
    // rectangles Qt fills span by span and hands tall fills to its thread
    // pool, which would wake its threads at every frame.
    const qreal ratio = back.devicePixelRatio();
    for (const QRect& part : event->region()) {
        painter.setClipRect(part);
        const QRectF inBackground(QPointF(part.topLeft() - area.topLeft()) * ratio,
                                  QSizeF(part.size()) * ratio);
        painter.drawPixmap(QRectF(part), back, inBackground);
        paintSamples(painter, part);
        paintMarkers(painter, plot);
        if (hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(QPen(Labels, 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(area.adjusted(0, 0, -1, -1));
        }
    }
}

ScopeTrace::Overlay ScopeTrace::overlay() const {
    return Overlay{model_.triggerEdge(), model_.triggerLevel(), model_.frame().trigger.has_value(),
                   model_.timeBaseMs(),  model_.cursor(),       hasFocus()};
}

// Only what the trace changed is painted again: a quiet probe, or a signal
// held still by the trigger, changes little of the trace, where the whole of
// it would go to the screen thirty times a second. One rectangle around
// every change, not one for each: the screen takes each rectangle of a
// region as a request of its own. What lies over the trace (the trigger's
// marks, the cursor, the times under it) changing paints it whole.
bool ScopeTrace::showFrame() {
    const QRect plot = plotIn(rect());
    const Overlay now = overlay();
    if (plot.width() < 4 || plot.height() < 4 || shape_.plot != plot || now != shownOverlay_) {
        shape_ = shapeOf(plot);
        shownOverlay_ = now;
        update();
        return true;
    }
    Shape next = shapeOf(plot);
    const QRect changed = changedBetween(shape_, next);
    shape_ = std::move(next);
    if (!changed.isEmpty())
        update(changed);
    return !changed.isEmpty();
}

// Every pixel two drawings of the same plot may differ in: around each
// upright line or segment of the line that is not in both (a pixel either
// way for how Qt rounds).
QRect ScopeTrace::changedBetween(const Shape& was, const Shape& is) {
    QRect changed;
    const auto add = [&changed](QPointF from, QPointF to) {
        changed |= QRectF(from, to).normalized().toAlignedRect().adjusted(-1, -1, 2, 2);
    };
    if (was.columns.size() != is.columns.size() || was.line.empty() != is.line.empty())
        return was.plot.adjusted(-1, -1, 1, 1);
    for (std::size_t column = 0; column < is.columns.size(); ++column) {
        if (was.columns[column] == is.columns[column])
            continue;
        for (const std::optional<QLineF>& upright : {was.columns[column], is.columns[column]})
            if (upright)
                add(upright->p1(), upright->p2());
    }
    // A point moved: the segments on either side of it, in both drawings.
    const std::size_t points = std::max(was.line.size(), is.line.size());
    for (std::size_t point = 0; point < points; ++point) {
        const bool inBoth = point < was.line.size() && point < is.line.size();
        if (inBoth && was.line[point] == is.line[point])
            continue;
        for (const std::vector<QPointF>* line : {&was.line, &is.line}) {
            if (point >= line->size())
                continue;
            const QPointF& at = (*line)[point];
            add(point > 0 ? (*line)[point - 1] : at, at);
            add(at, point + 1 < line->size() ? (*line)[point + 1] : at);
        }
    }
    return changed;
}

// The samples: a line through them, or each column's lowest to highest
// when a column holds several, the previous column's last sample included so
// that the columns join.
ScopeTrace::Shape ScopeTrace::shapeOf(const QRect& plot) const {
    Shape shape;
    shape.plot = plot;
    const ScopeModel::Frame& frame = model_.frame();
    const std::size_t across = model_.samplesAcross();
    const std::uint64_t end = frame.first + frame.count;
    const std::uint64_t first = std::max(frame.first, model_.oldest());
    if (frame.count == 0 || first >= end || end > model_.total())
        return shape;
    const auto yOf = [&plot](double reading) {
        return plot.bottom() - reading * (plot.height() - 1) / p::MaxReading;
    };
    if (across <= 2 * std::size_t(plot.width())) {
        const double step = static_cast<double>(plot.width() - 1) / static_cast<double>(across - 1);
        shape.line.reserve(static_cast<std::size_t>(end - first));
        for (std::uint64_t number = first; number < end; ++number) {
            shape.line.emplace_back(plot.left() + static_cast<double>(number - frame.first) * step,
                                    yOf(model_.at(number)));
        }
        return shape;
    }
    shape.columns.resize(static_cast<std::size_t>(plot.width()));
    std::optional<int> previous;
    const double perColumn = static_cast<double>(across) / plot.width();
    for (int column = 0; column < plot.width(); ++column) {
        const auto from = frame.first + static_cast<std::uint64_t>(column * perColumn);
        const auto to = std::min<std::uint64_t>(
            end, frame.first + static_cast<std::uint64_t>((column + 1) * perColumn));
        if (from < first || from >= to)
            continue;
        int low = previous.value_or(p::MaxReading);
        int high = previous.value_or(0);
        for (std::uint64_t number = from; number < to; ++number) {
            const int reading = model_.at(number);
            low = std::min(low, reading);
            high = std::max(high, reading);
        }
        const double x = plot.left() + column;
        shape.columns[static_cast<std::size_t>(column)] =
            QLineF(QPointF(x, yOf(low)), QPointF(x, yOf(high)));
        previous = model_.at(to - 1);
    }
    return shape;
}
const QPixmap& ScopeTrace::background(const QRect& area, const QRect& plot) {
    const qreal ratio = devicePixelRatioF();
    const bool fromTrigger = model_.frame().trigger.has_value();
    const BackgroundKey key{area.size(), ratio, model_.timeBaseMs(), fromTrigger};
    if (!background_.isNull() && key == backgroundKey_)
        return background_;
    backgroundKey_ = key;
    background_ = QPixmap(area.size() * ratio);
    background_.setDevicePixelRatio(ratio);
    background_.fill(Background);
    QPainter painter(&background_);
    painter.translate(-area.topLeft());
    // The grid: a division a tenth of the time base, a line a volt.
    painter.setPen(Grid);
    for (int division = 0; division <= Divisions; ++division) {
        const int x = plot.left() + division * (plot.width() - 1) / Divisions;
        painter.drawLine(x, plot.top(), x, plot.bottom());
    }
    painter.setFont(QFont(font().family(), 7));
    for (int volt = 0; volt <= 6; ++volt) {
        const double y =
            plot.bottom() - (volt / p::ProbeVoltsPerStep) * (plot.height() - 1) / p::MaxReading;
        painter.setPen(Grid);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(Labels);
        painter.drawText(QRectF(area.left(), y - 7, LeftMargin - 4, 14),
                         static_cast<int>(Qt::AlignRight | Qt::AlignVCenter),
                         QStringLiteral("%1 V").arg(volt));
    }
    // Times at the start, middle and end, from the trigger when it fired.
    const double spanSeconds = model_.timeBaseMs() / 1000.0;
    const double zeroAt = fromTrigger ? ScopeModel::PreTrigger : 0.0;
    const std::array<std::pair<double, Qt::Alignment>, 3> ticks{
        {{0.0, Qt::AlignLeft}, {0.5, Qt::AlignHCenter}, {1.0, Qt::AlignRight}}};
    constexpr double TickWidth = 120;
    for (const auto& [at, align] : ticks) {
        const double x = plot.left() + at * (plot.width() - 1) - at * TickWidth;
        painter.drawText(QRectF(x, plot.bottom() + 2, TickWidth, BottomMargin - 2),
                         static_cast<int>(align | Qt::AlignTop),
                         scopeTimeText((at - zeroAt) * spanSeconds, fromTrigger));
    }
    return background_;
}

// The shape's part within `part`. A cosmetic pen, not antialiased: Qt draws
// it directly, where a wider one is turned into a path and filled at every
// paint, and every pixel of it is the trace's full colour, not a faint blend
// on the steep edges of a fast signal.
void ScopeTrace::paintSamples(QPainter& painter, const QRect& part) const {
    QPen pen(TraceColour, 1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (!shape_.line.empty()) {
        // The points are in order of x. The part's segments are drawn as the
        // whole line draws them, not as a line's first or last (whose ends Qt
        // draws differently): so the line reaches a few pixels beyond the part.
        constexpr double Beyond = 4.0;
        const auto byX = [](const QPointF& point, double x) { return point.x() < x; };
        auto from = std::lower_bound(shape_.line.begin(), shape_.line.end(),
                                     static_cast<double>(part.left()) - Beyond, byX);
        auto to = std::lower_bound(from, shape_.line.end(),
                                   static_cast<double>(part.right()) + Beyond, byX);
        if (from != shape_.line.begin())
            --from;
        if (to != shape_.line.end())
            ++to;
        if (to - from > 1)
            painter.drawPolyline(&*from, static_cast<int>(to - from));
        return;
    }
    if (shape_.columns.empty())
        return;
    const int last = static_cast<int>(shape_.columns.size()) - 1;
    const int first = std::clamp(part.left() - shape_.plot.left(), 0, last);
    const int end = std::clamp(part.right() - shape_.plot.left(), 0, last) + 1;
    std::vector<QLineF> lines;
    lines.reserve(static_cast<std::size_t>(end - first));
    for (int column = first; column < end; ++column)
        if (const std::optional<QLineF>& upright = shape_.columns[static_cast<std::size_t>(column)])
            lines.push_back(*upright);
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

// The trigger: its level dashed, a mark at the edge, and where it fired; the cursor.
// Straight lines on whole pixels with cosmetic pens: a dashed pen of any
// width, or any line drawn antialiased, is stroked into a path at every paint.
void ScopeTrace::paintMarkers(QPainter& painter, const QRect& plot) const {
    const auto pen = [](const QColor& colour, Qt::PenStyle style) {
        QPen made(colour, 1, style);
        made.setCosmetic(true);
        return made;
    };
    painter.setRenderHint(QPainter::Antialiasing, false);
    const Edge edge = model_.triggerEdge();
    if (edge != Edge::Off) {
        const int y = static_cast<int>(std::lround(
            plot.bottom() - model_.triggerLevel() * (plot.height() - 1.0) / p::MaxReading));
        painter.setPen(pen(Marker, Qt::DashLine));
        painter.drawLine(plot.left(), y, plot.right(), y);
        if (model_.frame().trigger) {
            const int x = static_cast<int>(
                std::lround(plot.left() + ScopeModel::PreTrigger * (plot.width() - 1)));
            painter.setPen(pen(Marker, Qt::DotLine));
            painter.drawLine(x, plot.top(), x, plot.bottom());
        }
        const int tip = edge == Edge::Rising ? -5 : 5;
        const QPoint arrow[3] = {QPoint(plot.right() - 8, y - tip), QPoint(plot.right() - 4, y),
                                 QPoint(plot.right(), y - tip)};
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen(Marker, Qt::SolidLine));
        painter.drawPolyline(arrow, 3);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    if (const std::optional<double> cursor = model_.cursor()) {
        const int x = static_cast<int>(std::lround(plot.left() + *cursor * (plot.width() - 1)));
        painter.setPen(pen(CursorColour, Qt::SolidLine));
        painter.drawLine(x, plot.top(), x, plot.bottom());
    }
}

} // namespace quorvane::app
