#pragma once

// ScopeTrace: the scope model's frame drawn as a trace: the grid with the
// volts beside it and the times under it, the samples, the trigger's level
// and where it fired, the cursor. It paints only what a new frame changed,
// and keeps the grid drawn until its size, the time base or the trigger's
// firing changes: the page shows thirty frames a second.

#include "app/pages/scope_model.h"

#include <QLineF>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;
class QRegion;

namespace quorvane::app {

// "12.5 ms" below a second, "1.25 s" from there on; signed when asked.
[[nodiscard]] QString scopeTimeText(double seconds, bool signedText = false);

class ScopeTrace final : public QWidget {
    Q_OBJECT

public:
    // Draws `model`, which must outlive the trace.
    explicit ScopeTrace(const ScopeModel& model, QWidget* parent = nullptr);

    // Where the samples are drawn within a trace of `area`, where reading 0
    // is the bottom row and 1023 the top.
    [[nodiscard]] static QRect plotIn(const QRect& area);
    // Brings the screen to the model's frame, painting only what changed;
    // true when a repaint is on its way, false when the screen showed it already.
    bool showFrame();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The trace as drawn for the frame: the points of a line through the
    // samples (a few samples a column), or each column's upright line from
    // its lowest to its highest sample (many), in the trace's coordinates.
    struct Shape {
        QRect plot;
        std::vector<QPointF> line;
        std::vector<std::optional<QLineF>> columns;
    };
    [[nodiscard]] Shape shapeOf(const QRect& plot) const;
    // The pixels in which two shapes of the same plot may be drawn apart.
    [[nodiscard]] static QRect changedBetween(const Shape& was, const Shape& is);
    // What the trace shows besides the samples; when it changes, the trace is
    // painted whole.
    struct Overlay {
        ScopeModel::Edge edge = ScopeModel::Edge::Off;
        int level = 0;
        bool triggered = false;
        int timeBaseMs = 0;
        std::optional<double> cursor;
        bool focused = false;
        bool operator==(const Overlay&) const = default;
    };
    [[nodiscard]] Overlay overlay() const;
    // The grid, the volts beside it and the times under it, drawn afresh
    // only when one of them changes.
    [[nodiscard]] const QPixmap& background(const QRect& area, const QRect& plot);
    void paintSamples(QPainter& painter, const QRect& part) const;
    void paintMarkers(QPainter& painter, const QRect& plot) const;

    const ScopeModel& model_;
    // What the background was drawn for: the trace's size, the screen's
    // pixel ratio, and the times under it.
    struct BackgroundKey {
        QSize size;
        qreal ratio = 0;
        int timeBaseMs = 0;
        bool fromTrigger = false;
        bool operator==(const BackgroundKey&) const = default;
    };
    BackgroundKey backgroundKey_;
    QPixmap background_;
    // What the screen shows: the trace's shape and what lies over it.
    Shape shape_;
    Overlay shownOverlay_;
};

} // namespace quorvane::app
