#include "app/pages/history_view.h"

#include "app/save_file.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>
#include <utility>

namespace quorvane::app {

namespace {

using device::ReadingKind;
using device::RingEntry;
using device::protocol::Pin;
using device::protocol::PinsInBitOrder;

// The view's fixed metrics, in pixels: the same picture on every system.
constexpr int Margin = 4;
constexpr int TextRow = 18;     // each line of text above the picture
constexpr int LabelColumn = 48; // the scale and the pin names, left of the picture
constexpr int RightMargin = 8;
constexpr int LaneHeight = 16;        // one pin's lane
constexpr int AxisRow = 16;           // the seconds below the picture
constexpr int AxisTextHalfWidth = 40; // a mark's seconds, centred on it
constexpr int HighTop = 3;            // a high level fills rows 3 to 12 of its lane
constexpr int HighRows = 10;
constexpr int LowRow = 12; // a low level is a line on row 12

// How far back a drawing looks for the reading whose line or level reaches
// into it: the longest pin poll is 20 s.
constexpr Clock::duration LookBackAtLeast = std::chrono::seconds{30};

std::int64_t floorDiv(std::int64_t value, std::int64_t by) {
    const std::int64_t quotient = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

// Seconds between the time axis's marks for a span.
int tickSeconds(int spanSeconds) {
    switch (spanSeconds) {
    case 10:
        return 2;
    case 30:
        return 5;
    case 60:
        return 10;
    case 120:
        return 20;
    case 300:
        return 60;
    case 600:
        return 120;
    case 1800:
        return 300;
    default:
        return 600;
    }
}

QString spanText(int seconds) {
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("%1 h").arg(seconds / 3600);
}

QString voltsText(double reading) {
    return QStringLiteral("%1 V").arg(reading * device::protocol::ProbeVoltsPerStep, 0, 'f', 2);
}

// A text with every digit as 0. Digits are all one width, so two texts of one
// shape are one width: new readings need no new measuring.
QString shapeOf(const QString& text) {
    QString shape = text;
    for (QChar& character : shape)
        if (character.isDigit())
            character = u'0';
    return shape;
}

double secondsOf(Clock::duration time) {
    return std::chrono::duration<double>(time).count();
}

QColor mixed(const QColor& a, const QColor& b, double ofB) {
    return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - ofB) + b.redF() * ofB),
                            static_cast<float>(a.greenF() * (1 - ofB) + b.greenF() * ofB),
                            static_cast<float>(a.blueF() * (1 - ofB) + b.blueF() * ofB));
}

} // namespace

HistoryView::HistoryView(HistoryModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , ring_(model.readings()) {
    setObjectName(QStringLiteral("History"));
    setAccessibleName(QStringLiteral("Reading history"));
    setAccessibleDescription(QStringLiteral(
        "The probe in volts and the five pins over time, the newest on the right. Left and "
        "Right move the cursor, Up and Down change the span, Space pauses, Ctrl+S saves as CSV, "
        "the menu key offers more."));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumHeight(MinimumHeight);
    // paintEvent fills all it paints, so Qt may move the picture on screen
    // (scroll) rather than paint it again.
    setAttribute(Qt::WA_OpaquePaintEvent);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("HistorySummary"));
    cursorLine_ = new QLabel(this);
    cursorLine_->setObjectName(QStringLiteral("HistoryCursor"));
    // Readouts: assistive tools read what they show as their names.
    summary_->setAccessibleDescription(QStringLiteral("The probe over the span"));
    cursorLine_->setAccessibleDescription(QStringLiteral("At the cursor"));
    for (QLabel* label : {summary_, cursorLine_}) {
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    addActions();
    layOutLabels();
    updateTexts();
    // The screen follows the readings twice a second, not at each one:
    // the picture moves a column or so a reading, and the bar shows the latest.
    screenUpdate_.setParent(this); // found by name, as tests drive it
    screenUpdate_.setObjectName(QStringLiteral("HistoryScreenUpdate"));
    screenUpdate_.setSingleShot(true);
    screenUpdate_.setInterval(ScreenUpdateMs);
    connect(&screenUpdate_, &QTimer::timeout, this, [this] { showOnScreen(); });
    observation_ = model_.observe([this](const HistoryChange& change) { readingsChanged(change); });
}

HistoryView::~HistoryView() {
    model_.unobserve(observation_);
}

void HistoryView::addActions() {
    const auto add = [this](const QString& text, const QKeySequence& keys, auto handler) {
        auto* action = new QAction(text, this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
        return action;
    };
    pauseAction_ =
        add(QStringLiteral("Pause"), QKeySequence(Qt::Key_Space), [this] { setPaused(!paused_); });
    pauseAction_->setCheckable(true);
    add(QStringLiteral("Shorter span"), QKeySequence(Qt::Key_Up), [this] { stepSpan(-1); });
    add(QStringLiteral("Longer span"), QKeySequence(Qt::Key_Down), [this] { stepSpan(1); });
    add(QStringLiteral("Save as CSV..."), QKeySequence::Save, [this] { saveCsvAs(); });
    add(QStringLiteral("Save picture..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
        [this] { savePictureAs(); });
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// --- following the recording ---------------------------------------------------------

void HistoryView::readingsChanged(const HistoryChange& change) {
    if (paused_)
        return; // frozen: drawn afresh on resuming
    const std::optional<Clock::duration> shownAt =
        change.reading ? std::optional{change.at} : std::nullopt;
    if (!isVisible() || picture_.isNull() || pictureStale_) {
        pictureStale_ = true; // drawn when next shown
        if (isVisible())
            showWhenDue(shownAt);
        return;
    }
    // From the reading the new one continues: its line or level runs on.
    std::int64_t first = pictureEnd_;
    if (change.continuesFrom)
        first = std::min(first, columnOf(*change.continuesFrom));
    drawFrom_ = std::min(drawFrom_.value_or(first), first);
    showWhenDue(shownAt);
}

// In the reading's own wake-up, not in one of the timer's: the window wakes
// for its polls anyway, and every wake-up of an idle machine costs more than
// the drawing it does.
void HistoryView::showWhenDue(std::optional<Clock::duration> readingAt) {
    if (readingAt &&
        (!shownUpTo_ || *readingAt < *shownUpTo_ || *readingAt - *shownUpTo_ >= ShowAfter)) {
        showOnScreen(Texts::WhenDue);
        return;
    }
    if (!screenUpdate_.isActive())
        screenUpdate_.start();
}

std::optional<HistoryView::PictureChange> HistoryView::catchUp() {
    if (paused_ || !drawFrom_ || picture_.isNull())
        return std::nullopt;
    const std::int64_t first = *drawFrom_;
    drawFrom_.reset();
    const std::int64_t newEnd = columnOf(ring_.newest());
    const std::int64_t advance = newEnd - pictureEnd_;
    if (advance >= columns()) {
        drawAfresh();
        return PictureChange{0, 0, true};
    }
    // Move what is drawn left by the columns time has advanced.
    const int shift = static_cast<int>(std::max<std::int64_t>(advance, 0));
    if (shift > 0) {
        const auto bytes = static_cast<std::size_t>(picture_.bytesPerLine());
        const auto shiftBytes = static_cast<std::size_t>(shift) * 4;
        for (int row = 0; row < picture_.height(); ++row) {
            uchar* line = picture_.scanLine(row);
            std::memmove(line, line + shiftBytes, bytes - shiftBytes);
        }
    }
    pictureEnd_ = std::max(newEnd, pictureEnd_);
    drawColumns(first, pictureEnd_);
    const auto firstColumn = std::clamp<std::int64_t>(columns() - 1 - (pictureEnd_ - first), 0,
                                                      std::max(columns() - 1, 0));
    return PictureChange{shift, static_cast<int>(firstColumn), false};
}

void HistoryView::showOnScreen(Texts texts) {
    screenUpdate_.stop();
    if (!ring_.empty())
        shownUpTo_ = ring_.newest();
    const bool textsDue = !textsUpTo_ || !shownUpTo_ || *shownUpTo_ < *textsUpTo_ ||
                          *shownUpTo_ - *textsUpTo_ >= TextsAfter;
    if (texts == Texts::Now || textsDue)
        updateTexts(); // a label repaints only when its text changed
    const QRect band = pictureArea();
    // The picture and the seconds under it, to the view's right edge.
    const QRect withAxis(band.left(), band.top(), width() - band.left(), band.height() + AxisRow);
    // Caught up here only, never in a paint, so that the screen always shows
    // the picture as it stands (or as it stood, moved along by `scroll`).
    const bool stale = pictureStale_;
    const std::optional<PictureChange> change = stale ? std::nullopt : catchUp();
    if (stale || (change && change->whole)) {
        update(withAxis);
        return;
    }
    if (!change)
        return;
    // What is on screen moves with the picture (Qt moves it in the window's
    // buffer), so only the columns drawn anew are painted: not the band. The
    // seconds move too, to the view's edge, where the last ones reach.
    const QRect axis(band.left(), band.bottom() + 1, width() - band.left(), AxisRow);
    if (change->shift > 0) {
        scroll(-change->shift, 0, band);
        scroll(-change->shift, 0, axis);
    }
    const int x = band.left() + change->firstColumn;
    update(QRect(x, band.top(), band.right() - x + 1, band.height()));
    // A mark's seconds stand centred on it, so they reach back from the new columns.
    const int axisLeft = std::max(x - AxisTextHalfWidth, band.left());
    update(QRect(axisLeft, axis.top(), width() - axisLeft, AxisRow));
    if (cursorX_) {
        // The cursor stays where it is; the picture moved under it.
        const int cursor = band.left() + *cursorX_;
        update(QRect(cursor, band.top(), 1, band.height()));
        if (cursor - change->shift >= band.left())
            update(QRect(cursor - change->shift, band.top(), 1, band.height()));
    }
}

// --- geometry ------------------------------------------------------------------------

QRect HistoryView::pictureArea() const {
    const int top = Margin + 2 * TextRow + 4;
    const int bottom = height() - AxisRow - Margin; // exclusive
    return {LabelColumn, top, std::max(width() - LabelColumn - RightMargin, 0),
            std::max(bottom - top, 0)};
}

QRect HistoryView::traceArea() const {
    const QRect band = pictureArea();
    return {band.left(), band.top(), band.width(),
            std::max(band.height() - int{PinsInBitOrder.size()} * LaneHeight, 0)};
}

QRect HistoryView::laneArea(Pin pin) const {
    const QRect trace = traceArea();
    return {trace.left(), trace.bottom() + 1 + static_cast<int>(pin) * LaneHeight, trace.width(),
            LaneHeight};
}

Clock::duration HistoryView::columnTime() const {
    const Clock::duration span = std::chrono::seconds{spanSeconds_};
    return span / std::max(columns(), 1);
}

std::int64_t HistoryView::columnOf(Clock::duration sinceFirst) const {
    return floorDiv(sinceFirst.count(), columnTime().count());
}

int HistoryView::imageColumnOf(Clock::duration sinceFirst) const {
    const std::int64_t back = pictureEnd_ - columnOf(sinceFirst);
    // Far-off points are held just outside, where clipping hides them.
    return static_cast<int>(std::clamp<std::int64_t>(columns() - 1 - back, -100000, 100000));
}

Clock::duration HistoryView::shownEnd() const {
    return pausedAt_.value_or(ring_.newest());
}

void HistoryView::layOutLabels() {
    summary_->move(Margin, Margin);
    cursorLine_->move(Margin, Margin + TextRow);
    fitLabel(*summary_);
    fitLabel(*cursorLine_);
}

// A label as wide as its text (at most the view's width), and of a fixed
// size: a new text repaints the text, not the empty width beside it, and does
// not ask the view to lay the label out again.
void HistoryView::fitLabel(QLabel& label) const {
    const int widest = std::max(width() - 2 * Margin, 0);
    const int text = label.fontMetrics().horizontalAdvance(label.text()) + 2;
    label.setFixedSize(std::min(text, widest), TextRow);
}

// --- drawing --------------------------------------------------------------------------

void HistoryView::drawAfresh() {
    const QRect band = pictureArea();
    if (band.isEmpty()) {
        picture_ = {};
        return;
    }
    if (picture_.size() != band.size())
        picture_ = QImage(band.size(), QImage::Format_RGB32);
    pictureEnd_ = columnOf(shownEnd());
    pictureStale_ = false;
    drawFrom_.reset();
    drawColumns(pictureEnd_ - band.width() + 1, pictureEnd_);
}

// How far back a drawing or the cursor looks for the reading whose line or
// level reaches into its columns.
Clock::duration HistoryView::lookBack() const {
    return std::max<Clock::duration>(std::chrono::seconds{spanSeconds_}, LookBackAtLeast);
}

std::size_t HistoryView::firstEntryFor(Clock::duration from) const {
    return model_.firstEntryFor(from, lookBack());
}

void HistoryView::drawColumns(std::int64_t first, std::int64_t last) {
    const int width = picture_.width();
    first = std::max(first, pictureEnd_ - width + 1);
    last = std::min(last, pictureEnd_);
    if (picture_.isNull() || first > last)
        return;
    columnsDrawn_ += static_cast<std::uint64_t>(last - first + 1);
    const Clock::duration step = columnTime();
    const int left = imageColumnOf(step * first);
    const int right = imageColumnOf(step * last);

    QPainter painter(&picture_);
    painter.setClipRect(QRect(left, 0, right - left + 1, picture_.height()));
    const QPalette& colours = palette();
    painter.fillRect(picture_.rect(), colours.color(QPalette::Base));

    // The grid: mid-range of the probe, the lanes' borders, the axis's marks.
    const QRect trace = traceArea().translated(-pictureArea().topLeft());
    painter.setPen(mixed(colours.color(QPalette::Base), colours.color(QPalette::Text), 0.15));
    painter.drawLine(left, trace.top() + trace.height() / 2, right,
                     trace.top() + trace.height() / 2);
    for (std::size_t lane = 0; lane < PinsInBitOrder.size(); ++lane) {
        const int top = trace.bottom() + 1 + static_cast<int>(lane) * LaneHeight;
        painter.drawLine(left, top, right, top);
    }
    const std::int64_t tick =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds{tickSeconds(spanSeconds_)})
            .count();
    for (std::int64_t column = first; column <= last; ++column) {
        const std::int64_t start = column * step.count();
        if (floorDiv(start + step.count() - 1, tick) != floorDiv(start - 1, tick)) {
            const int x = imageColumnOf(step * column);
            painter.drawLine(x, 0, x, picture_.height() - 1);
        }
    }

    const std::size_t from = firstEntryFor(step * first);
    const Clock::duration until = step * (last + 1);
    drawPins(painter, from, until);
    drawProbe(painter, from, until);
}

void HistoryView::drawProbe(QPainter& painter, std::size_t from, Clock::duration until) const {
    const int bottom = traceArea().height() - 1;
    const auto rowOf = [bottom](int reading) {
        const int clamped = std::clamp(reading, 0, device::protocol::MaxReading);
        return bottom - (clamped * bottom * 2 + device::protocol::MaxReading) /
                            (2 * device::protocol::MaxReading);
    };
    painter.setPen(palette().color(QPalette::Highlight));
    std::optional<QPoint> previous;
    for (std::size_t i = from; i < ring_.size(); ++i) {
        const RingEntry& entry = ring_[i];
        if (entry.kind != ReadingKind::Probe)
            continue;
        if (entry.endsRun) {
            previous.reset();
            continue;
        }
        const QPoint point(imageColumnOf(entry.sinceFirst), rowOf(entry.value));
        if (previous)
            painter.drawLine(*previous, point);
        else
            painter.drawPoint(point);
        previous = point;
        if (entry.sinceFirst >= until)
            break; // the line to it runs off the right edge
    }
}

void HistoryView::drawPins(QPainter& painter, std::size_t from, Clock::duration until) const {
    const int laneTop = traceArea().height();
    const QPalette& colours = palette();
    const QColor high = mixed(colours.color(QPalette::Base), colours.color(QPalette::Text), 0.55);
    const QColor low = mixed(colours.color(QPalette::Base), colours.color(QPalette::Text), 0.35);
    // The levels of `pins` held from column `x1` to `x2`.
    const auto hold = [&](std::uint16_t pins, int x1, int x2) {
        x2 = std::max(x1, x2);
        for (const Pin pin : PinsInBitOrder) {
            const int top = laneTop + static_cast<int>(pin) * LaneHeight;
            if (device::protocol::pinLevel(static_cast<std::uint8_t>(pins), pin)) {
                painter.fillRect(x1, top + HighTop, x2 - x1 + 1, HighRows, high);
            } else {
                painter.setPen(low);
                painter.drawLine(x1, top + LowRow, x2, top + LowRow);
            }
        }
    };
    std::optional<RingEntry> previous;
    for (std::size_t i = from; i < ring_.size(); ++i) {
        const RingEntry& entry = ring_[i];
        if (entry.kind != ReadingKind::Pins)
            continue;
        if (previous)
            hold(previous->value, imageColumnOf(previous->sinceFirst),
                 imageColumnOf(entry.sinceFirst) - (entry.endsRun ? 0 : 1));
        previous = entry.endsRun ? std::nullopt : std::optional<RingEntry>{entry};
        if (entry.sinceFirst >= until)
            return;
    }
    // The levels read last hold until now while the poll goes on.
    if (previous && ring_.running(ReadingKind::Pins))
        hold(previous->value, imageColumnOf(previous->sinceFirst), picture_.width() - 1);
}

void HistoryView::paintEvent(QPaintEvent* event) {
    // New readings are not caught up here: what is on screen outside this
    // paint shows the picture as it stands, which showOnScreen moves along.
    if (pictureStale_)
        drawAfresh();
    QPainter painter(this);
    // Part by part, each clipped to its own rectangle: under a clip of several
    // rectangles (a new line of text, new columns, the seconds under them) Qt
    // fills span by span and hands every tall fill to its thread pool, waking
    // the pool's threads at every update. And only a part's own texts are
    // laid out, not every text in between.
    for (const QRect& part : event->region()) {
        painter.setClipRect(part);
        paintPart(painter, part);
    }
}

void HistoryView::paintPart(QPainter& painter, const QRect& part) const {
    const QPalette& colours = palette();
    painter.fillRect(part, colours.color(QPalette::Window));
    const QRect band = pictureArea();
    if (band.isEmpty())
        return;
    if (const QRect shown = part & band; !shown.isEmpty())
        painter.drawImage(shown.topLeft(), picture_, shown.translated(-band.topLeft()));

    // The scale and the lanes' names, left of the picture.
    painter.setPen(colours.color(QPalette::WindowText));
    const QRect trace = traceArea();
    if (part.intersects(QRect(0, band.top(), band.left(), band.height()))) {
        const int textWidth = LabelColumn - Margin - 4;
        painter.drawText(QRect(Margin, trace.top(), textWidth, TextRow),
                         Qt::AlignRight | Qt::AlignTop, QStringLiteral("6.6 V"));
        painter.drawText(QRect(Margin, trace.bottom() - TextRow + 1, textWidth, TextRow),
                         Qt::AlignRight | Qt::AlignBottom, QStringLiteral("0 V"));
        for (const Pin pin : PinsInBitOrder)
            painter.drawText(
                QRect(Margin, laneArea(pin).top(), textWidth, LaneHeight),
                Qt::AlignRight | Qt::AlignVCenter,
                QString::fromLatin1(device::protocol::pinName(pin).data(),
                                    static_cast<qsizetype>(device::protocol::pinName(pin).size())));
    }

    // The seconds under the axis's marks, kept right of the scale.
    const QRect axis(band.left(), band.bottom() + 1, width() - band.left(), AxisRow);
    if (const QRect seconds = part & axis; !seconds.isEmpty()) {
        paintAxisSeconds(painter, seconds);
        painter.setClipRect(part);
    }

    if (cursorX_) {
        const int x = band.left() + *cursorX_;
        if (x >= part.left() && x <= part.right()) {
            painter.setPen(colours.color(QPalette::Text));
            painter.drawLine(x, band.top(), x, band.bottom());
        }
    }
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = band.adjusted(-2, -2, 2, 2);
        // The frame's lines only, not the picture inside them.
        if (part.intersects(focus.rect) && !focus.rect.adjusted(2, 2, -2, -2).contains(part))
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void HistoryView::paintAxisSeconds(QPainter& painter, const QRect& area) const {
    painter.setClipRect(area);
    const QRect band = pictureArea();
    const Clock::duration step = columnTime();
    const int tick = tickSeconds(spanSeconds_);
    const std::int64_t oldest = pictureEnd_ - band.width() + 1;
    const auto firstTick = floorDiv(oldest * step.count() + step.count() - 1,
                                    std::chrono::nanoseconds{std::chrono::seconds{tick}}.count()) +
                           1;
    const std::int64_t firstMark = std::max<std::int64_t>(firstTick, 0);
    // Marks that moved out of the picture are laid out no more.
    axisTexts_.erase(axisTexts_.begin(), axisTexts_.lower_bound(firstMark * tick));
    for (std::int64_t mark = firstMark;; ++mark) {
        const Clock::duration at = std::chrono::seconds{mark * tick};
        if (columnOf(at) > pictureEnd_)
            break;
        const int x = band.left() + imageColumnOf(at);
        if (x + AxisTextHalfWidth < area.left())
            continue; // outside what is painted: no need to lay out its text
        // A mark's text is laid out once, not at each of the paints that
        // show it while it is near the newest columns.
        const std::int64_t seconds = mark * tick;
        auto text = axisTexts_.find(seconds);
        if (text == axisTexts_.end()) {
            QStaticText laidOut(QStringLiteral("%1 s").arg(seconds));
            laidOut.setTextFormat(Qt::PlainText);
            laidOut.prepare(QTransform(), painter.font());
            text = axisTexts_.emplace(seconds, std::move(laidOut)).first;
        }
        const QSizeF size = text->second.size();
        painter.drawStaticText(
            QPointF(x - size.width() / 2, band.bottom() + 1 + (AxisRow - size.height()) / 2),
            text->second);
    }
}

void HistoryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutLabels();
    pictureStale_ = true;
    if (cursorX_)
        cursorX_ = std::clamp(*cursorX_, 0, std::max(columns() - 1, 0));
    updateTexts();
}

void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    pictureStale_ = true;
    updateTexts();
}

void HistoryView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        pictureStale_ = true;
        update();
    }
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        axisTexts_.clear();
        layOutLabels(); // the texts' widths in the new font
    }
}

// --- using it ------------------------------------------------------------------------

void HistoryView::setSpanSeconds(int seconds) {
    const auto nearest =
        std::min_element(SpanSeconds.begin(), SpanSeconds.end(), [seconds](int a, int b) {
            return std::abs(a - seconds) < std::abs(b - seconds);
        });
    if (*nearest == spanSeconds_)
        return;
    spanSeconds_ = *nearest;
    pictureStale_ = true;
    updateTexts();
    update();
}

void HistoryView::stepSpan(int steps) {
    const auto* at = std::find(SpanSeconds.begin(), SpanSeconds.end(), spanSeconds_);
    const auto index = std::clamp<std::ptrdiff_t>((at - SpanSeconds.begin()) + steps, 0,
                                                  std::ssize(SpanSeconds) - 1);
    setSpanSeconds(SpanSeconds[static_cast<std::size_t>(index)]);
}

void HistoryView::setPaused(bool paused) {
    if (paused == paused_)
        return;
    paused_ = paused;
    pausedAt_ = paused ? std::optional<Clock::duration>{ring_.newest()} : std::nullopt;
    pauseAction_->setChecked(paused);
    pictureStale_ = true;
    updateTexts();
    update();
}

void HistoryView::moveCursor(int columns) {
    // The first move puts the cursor on the newest column.
    placeCursor(cursorX_ ? *cursorX_ + columns : this->columns() - 1);
}

void HistoryView::placeCursor(int x) {
    cursorX_ = std::clamp(x, 0, std::max(columns() - 1, 0));
    updateTexts();
    update();
}

void HistoryView::mouseMoveEvent(QMouseEvent* event) {
    const QRect band = pictureArea();
    const QPoint at = event->position().toPoint();
    if (band.contains(at))
        cursorX_ = at.x() - band.left();
    else
        cursorX_.reset();
    updateTexts();
    update();
}

void HistoryView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (!hasFocus() && cursorX_) {
        cursorX_.reset();
        updateTexts();
        update();
    }
}

void HistoryView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    stepSpan(delta > 0 ? -1 : 1); // away from the user: a closer look
    event->accept();
}

void HistoryView::keyPressEvent(QKeyEvent* event) {
    const bool wide = (event->modifiers() & Qt::ShiftModifier) != 0;
    switch (event->key()) {
    case Qt::Key_Left:
        moveCursor(wide ? -10 : -1);
        break;
    case Qt::Key_Right:
        moveCursor(wide ? 10 : 1);
        break;
    case Qt::Key_Home:
        placeCursor(0);
        break;
    case Qt::Key_End:
        placeCursor(columns() - 1);
        break;
    case Qt::Key_Plus:
        stepSpan(-1);
        break;
    case Qt::Key_Minus:
        stepSpan(1);
        break;
    case Qt::Key_Escape:
        if (!cursorX_) {
            QWidget::keyPressEvent(event);
            return;
        }
        cursorX_.reset();
        updateTexts();
        update();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void HistoryView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void HistoryView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// --- the readouts ---------------------------------------------------------------------

QString HistoryView::summaryText() const {
    const Clock::duration end = shownEnd();
    const ProbeSummary probe = model_.probeSummary(end - std::chrono::seconds{spanSeconds_}, end);
    const QString paused = paused_ ? QStringLiteral("Paused. ") : QString();
    const QString span = spanText(spanSeconds_);
    if (probe.count == 0)
        return QStringLiteral("%1Probe: no reading in the last %2").arg(paused, span);
    return QStringLiteral("%1Probe: latest %2, minimum %3, maximum %4, mean %5 over the last %6")
        .arg(paused, voltsText(probe.latest), voltsText(probe.lowest), voltsText(probe.highest),
             voltsText(probe.mean), span);
}

QString HistoryView::cursorText() const {
    if (!cursorX_)
        return QStringLiteral("Cursor: point at the picture, or Left and Right while it has focus");
    const Clock::duration step = columnTime();
    const std::int64_t column = columnOf(shownEnd()) - (columns() - 1 - *cursorX_);
    const Clock::duration start = step * column;
    // What was read last by the end of the cursor's column, in a run still going on.
    const ReadAt read = model_.readAt(start, start + step, lookBack());
    QString text = QStringLiteral("At %1 s: ").arg(secondsOf(start), 0, 'f', 2);
    text += read.probe ? voltsText(*read.probe) : QStringLiteral("no probe reading");
    if (!read.pins)
        return text + QStringLiteral("; no pin reading");
    QStringList levels;
    for (const Pin pin : PinsInBitOrder)
        levels << QStringLiteral("%1 %2")
                      .arg(QLatin1String(
                          device::protocol::pinName(pin).data(),
                          static_cast<qsizetype>(device::protocol::pinName(pin).size())))
                      .arg(device::protocol::pinLevel(*read.pins, pin) ? 1 : 0);
    return text + QStringLiteral("; ") + levels.join(QStringLiteral(", "));
}

void HistoryView::updateTexts() {
    textsUpTo_ = ring_.empty() ? std::nullopt : std::optional{ring_.newest()};
    for (const auto& [label, text] :
         {std::pair{summary_, summaryText()}, std::pair{cursorLine_, cursorText()}}) {
        if (label->text() == text)
            continue;
        // New numbers in the same words (the summary, once a second) leave
        // the label as wide as it was: measuring it would lay the text out.
        const bool sameShape = shapeOf(label->text()) == shapeOf(text);
        label->setText(text);
        if (!sameShape)
            fitLabel(*label);
    }
}

// --- keeping ----------------------------------------------------------------------------

QString HistoryView::saveCsv(const QString& path) const {
    return saveText(path, ring_.csv());
}

QString HistoryView::savePicture(const QString& path) {
    showOnScreen(); // the newest readings too
    return savePng(path, grab().toImage());
}

void HistoryView::saveCsvAs() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save as CSV"), QStringLiteral("quorvane-history.csv"),
        QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    if (const QString why = saveCsv(path); !why.isEmpty())
        showSaveFailure(path, why);
}

void HistoryView::savePictureAs() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save picture"), QStringLiteral("quorvane-history.png"),
        QStringLiteral("PNG pictures (*.png);;All files (*)"));
    if (path.isEmpty())
        return;
    if (const QString why = savePicture(path); !why.isEmpty())
        showSaveFailure(path, why);
}

void HistoryView::showSaveFailure(const QString& path, const QString& why) {
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                    QStringLiteral("Could not save %1: %2\nThe recording is kept.")
                        .arg(QDir::toNativeSeparators(path), why),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace quorvane::app
