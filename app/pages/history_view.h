#pragma once

// HistoryView: the probe and the pins over time, from the readings the window
// already takes: it observes the window's HistoryModel, which records whether
// or not the view is shown, and keeps no readings of its own. The probe is a trace in its 0 to 1023
// range (0 to 6.6 V), the five pins logic lanes beneath it, all on one time axis in seconds since
// the recording's first reading, the newest reading at the right edge.
//
// The picture is kept as an image one pixel column per span/width of time and
// drawn incrementally: twice a second (not at every reading) the image
// moves left by the columns time has advanced, and only the columns the new
// readings touch are drawn. On screen the same: what is shown moves left
// (QWidget::scroll) and only the new columns and the seconds under them are
// painted. A change of span or size draws it afresh.
//
// The two lines of text above the picture (the latest volts, minimum, maximum
// and mean over the span; the time, volts and pin levels at the cursor) are
// labels, so that screen readers read them as they change.

#include "app/pages/history_model.h"
#include "device/protocol.h"
#include "serial/clock.h"

#include <QImage>
#include <QStaticText>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

class QAction;
class QLabel;

namespace quorvane::app {

class HistoryView final : public QWidget {
    Q_OBJECT

public:
    // The spans the view offers, shortest first; it opens at one minute.
    static constexpr std::array<int, 8> SpanSeconds{10, 30, 60, 120, 300, 600, 1800, 3600};
    static constexpr int DefaultSpanSeconds = 60;
    // The height the view is given when the window grows to show it, and the
    // least height at which it is shown at all.
    static constexpr int PreferredHeight = 260;
    static constexpr int MinimumHeight = 170;
    // About this often the screen shows new readings. A reading that comes
    // this long after the readings last shown (less a little for the poll's
    // jitter) shows them in its own wake-up; the timer shows the last ones
    // of a poll that stopped.
    static constexpr int ScreenUpdateMs = 500;
    static constexpr std::chrono::milliseconds ShowAfter{450};
    // The two lines of text follow the readings about once a second: a person
    // reads them, and a screen reader speaks each change. The timer, the
    // span, a pause and the cursor bring them up to date at once.
    static constexpr std::chrono::milliseconds TextsAfter{950};

    // A view of `model`'s readings, those recorded before it and those to
    // come; `model` outlives the view.
    explicit HistoryView(HistoryModel& model, QWidget* parent = nullptr);
    ~HistoryView() override;
    HistoryView(const HistoryView&) = delete;
    HistoryView& operator=(const HistoryView&) = delete;

    [[nodiscard]] const device::ReadingRing& readings() const { return model_.readings(); }

    // --- what is shown ---------------------------------------------------------------
    void setSpanSeconds(int seconds); // to the nearest offered span
    [[nodiscard]] int spanSeconds() const { return spanSeconds_; }
    void setPaused(bool paused); // the picture freezes; recording goes on
    [[nodiscard]] bool isPaused() const { return paused_; }

    // The text readouts, as the labels show them.
    [[nodiscard]] QString summaryText() const;
    [[nodiscard]] QString cursorText() const;

    // Where the picture lies in the view: the probe's trace (reading 0 on the
    // bottom row, 1023 on the top row) and each pin's lane (high fills its
    // middle row). One column per span/width, the newest at the right.
    [[nodiscard]] QRect traceArea() const;
    [[nodiscard]] QRect laneArea(device::protocol::Pin pin) const;

    // --- keeping ---------------------------------------------------------------------
    // Write every reading kept as CSV, or the view as a PNG picture; an empty
    // text on success, else why not. The recording is kept either way.
    [[nodiscard]] QString saveCsv(const QString& path) const;
    [[nodiscard]] QString savePicture(const QString& path);

    // How many pixel columns have been drawn since the view was made; a fresh
    // drawing counts every column.
    [[nodiscard]] std::uint64_t columnsDrawn() const { return columnsDrawn_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void addActions();
    void layOutLabels();
    void fitLabel(QLabel& label) const;
    // The picture's band: the trace and the lanes, in view coordinates.
    [[nodiscard]] QRect pictureArea() const;
    [[nodiscard]] int columns() const { return pictureArea().width(); }
    [[nodiscard]] Clock::duration columnTime() const;
    [[nodiscard]] std::int64_t columnOf(Clock::duration sinceFirst) const;
    // The newest time shown: the newest entry's, or the moment of the pause.
    [[nodiscard]] Clock::duration shownEnd() const;

    void readingsChanged(const HistoryChange& change);
    // New readings to show: now when they are due, else by the timer.
    void showWhenDue(std::optional<Clock::duration> readingAt);
    // What a catch-up did to the picture: the columns it moved left by and the
    // first column it drew, or `whole` when it drew the picture afresh.
    struct PictureChange {
        int shift = 0;
        int firstColumn = 0;
        bool whole = false;
    };
    // Draws the readings recorded since the picture was last brought up to
    // date; nullopt when there were none.
    std::optional<PictureChange> catchUp();
    void drawAfresh();
    void drawColumns(std::int64_t first, std::int64_t last);
    void drawProbe(class QPainter& painter, std::size_t from, Clock::duration until) const;
    void drawPins(QPainter& painter, std::size_t from, Clock::duration until) const;
    // What a paint shows within one of its rectangles, clipped to it.
    void paintPart(QPainter& painter, const QRect& part) const;
    void paintAxisSeconds(QPainter& painter, const QRect& area) const;
    [[nodiscard]] std::size_t firstEntryFor(Clock::duration from) const;
    [[nodiscard]] Clock::duration lookBack() const;
    [[nodiscard]] int imageColumnOf(Clock::duration sinceFirst) const;

    void stepSpan(int steps);
    void moveCursor(int columns);
    void placeCursor(int x);
    void updateTexts();
    // The picture brought up to date on screen, and the texts with it when
    // `texts` says so (or when they are due).
    enum class Texts { WhenDue, Now };
    void showOnScreen(Texts texts = Texts::Now);
    void saveCsvAs();
    void savePictureAs();
    void showSaveFailure(const QString& path, const QString& why);

    HistoryModel& model_;
    const device::ReadingRing& ring_; // the model's
    int observation_ = 0;
    int spanSeconds_ = DefaultSpanSeconds;
    bool paused_ = false;
    std::optional<Clock::duration> pausedAt_;

    QImage picture_;                       // the band, one pixel column per columnTime()
    std::int64_t pictureEnd_ = 0;          // the picture's newest column
    bool pictureStale_ = true;             // draw afresh before the next paint
    std::optional<std::int64_t> drawFrom_; // the first column new readings touch
    std::uint64_t columnsDrawn_ = 0;

    std::optional<int> cursorX_; // in the picture, 0 the oldest column shown
    QLabel* summary_ = nullptr;  // owned by the view
    QLabel* cursorLine_ = nullptr;
    QAction* pauseAction_ = nullptr;
    QTimer screenUpdate_;
    std::optional<Clock::duration> shownUpTo_; // the newest reading last shown
    std::optional<Clock::duration> textsUpTo_; // the newest reading the texts last told
    // The seconds under the marks in the picture, by their seconds, laid out.
    mutable std::map<std::int64_t, QStaticText> axisTexts_;
};

} // namespace quorvane::app
