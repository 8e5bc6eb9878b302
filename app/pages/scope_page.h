#pragma once

// ScopePage: the probe's stream (quorvane-cli's `stream`, 5,714 samples a
// second) as a trace a person can read: a time base from 10 ms to 10 s
// across the page, run / stop / single, a trigger on a level (rising or
// falling, with a marker) so that a periodic signal stands still, a cursor
// readout (time and volts), the minimum, maximum and mean of what is shown
// and the frequency estimated from the trigger's crossings, and saving as CSV
// (quorvane-cli stream's columns) or as a PNG picture.
//
// The page never touches the line: it is a DevicePage. Run and Single make a
// ProbeStream and ask the window to run it (exchangeRequested); Stop asks it
// to end (stopRequested). After each of the window's looks at the line
// (exchangeFed) the page takes the stream's new samples in place from its
// ring (addSamples) into a ring of the page's own; the trace follows them
// some thirty times a second, not at each hand-over, and the readouts four
// times a second (text a person reads, and a screen reader speaks).
//
// The readouts are labels, so that screen readers read them as they change.
// Keys on the trace: Left and Right move the cursor, Up and Down the time
// base, Space runs or stops, Ctrl+S saves as CSV, Ctrl+Shift+S the picture.

#include "app/pages/device_page.h"
#include "device/probe_stream.h"
#include "serial/clock.h"

#include <QLineF>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace quorvane::app {

class ScopePage final : public DevicePage {
    Q_OBJECT

public:
    // Time across the page, in milliseconds: 10 ms to 10 s in 1-2-5 steps.
    static constexpr std::array<int, 10> TimeBasesMs{10,  20,   50,   100,  200,
                                                     500, 1000, 2000, 5000, 10000};
    static constexpr int DefaultTimeBaseMs = 50;
    // Two screens of the widest time base: a held frame outlives new samples.
    static constexpr std::size_t RingSamples = std::size_t{1} << 17;
    // The screen follows the stream in the wake-up that brought the samples,
    // once at least this long has passed since it last did: the window hands
    // samples over about every 16 ms, so the trace follows every second
    // hand-over and costs the process no wake-up of its own.
    static constexpr int ScreenGapMs = 24;
    // When no hand-over comes in time (the stream ended, a late look), a timer
    // shows what came: at most this long after the screen last followed.
    static constexpr int ScreenUpdateMs = 40;
    // The readouts change at most this often while the page follows the stream.
    static constexpr int TextUpdateMs = 250;
    // The trigger point lies this far into the page (a tenth shows what led up to it).
    static constexpr double PreTrigger = 0.1;
    // A crossing counts once the signal was this many steps on the other side.
    static constexpr int TriggerHysteresis = 8;

    enum class Run { Stopped, Running, Single };
    enum class Edge { Off, Rising, Falling };

    explicit ScopePage(QWidget* parent = nullptr);
    // The screen's pace taken from `clock` (a test's own), which must outlive the page.
    explicit ScopePage(const Clock& clock, QWidget* parent = nullptr);

    // --- from the window (DevicePage) -------------------------------------------------
    void exchangeRefused(const device::Outcome& why) override;
    void exchangeFed() override;
    void exchangeFinished() override;
    void linkChanged(bool connected) override;

    // What those do with the stream, also for a feeder of its own (a test, a
    // benchmark): new samples, in place, numbers continuing from the last.
    void addSamples(const device::SampleView& samples);
    // Whether the stream runs (the window started or ended it), and its rate.
    void setStreaming(bool streaming, std::optional<double> measuredRate = std::nullopt);
    // The stream ended by itself (a device fell silent, a pulled cable): why.
    void streamEnded(const QString& why);

    // --- settings ---------------------------------------------------------------------
    void setTimeBaseMs(int ms); // to the nearest offered time base
    [[nodiscard]] int timeBaseMs() const { return timeBaseMs_; }
    void setTrigger(Edge edge, int level); // level as a reading, 0 to 1023
    [[nodiscard]] Edge triggerEdge() const { return edge_; }
    [[nodiscard]] int triggerLevel() const { return level_; }
    [[nodiscard]] Run runState() const { return run_; }

    // Run: ask for the stream and follow it; Single: the same, until the
    // first triggered page, then stop; Stop: freeze the page and end the stream.
    void run();
    void single();
    void stop();

    // --- what is shown ----------------------------------------------------------------
    // The samples on the page: the number of the first, how many, and where
    // the trigger fired (nullopt when free-running or not yet triggered).
    struct Frame {
        std::uint64_t first = 0;
        std::size_t count = 0;
        std::optional<std::uint64_t> trigger;
    };
    [[nodiscard]] const Frame& frame() const { return frame_; }
    // Brings the page up to the samples kept, at once (the screen does it by itself).
    void refreshNow();

    [[nodiscard]] QString readoutText() const;
    [[nodiscard]] QString cursorText() const;
    [[nodiscard]] QString statusText() const;
    // The frequency from the trigger's crossings on the page; nullopt
    // without a trigger or with fewer than two crossings.
    [[nodiscard]] std::optional<double> frequency() const;
    // Puts the cursor on the sample at this fraction of the page (0 to 1).
    void setCursorFraction(double fraction);

    // The trace's area in the page, where reading 0 is the bottom row and
    // 1023 the top.
    [[nodiscard]] QRect traceArea() const;

    // --- keeping ----------------------------------------------------------------------
    // The page's samples as CSV, or the page as a PNG picture; an empty text
    // on success, else why not.
    [[nodiscard]] QString saveCsv(const QString& path) const;
    [[nodiscard]] QString savePicture(const QString& path);

signals:
    // The screen was brought to the page's frame: a repaint of what changed
    // is on its way, or (`repainting` false) it showed the frame already.
    void screenFollowed(bool repainting);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Trace;
    friend class Trace;

    // Makes a stream and asks the window to run it, unless one runs.
    void requestStream();
    void buildControls();
    void addShortcuts();
    // Where the samples are drawn within the trace's `area`.
    [[nodiscard]] static QRect plotIn(const QRect& area);
    void paintTrace(class QPainter& painter, const QRect& area, const QRegion& region);
    // The grid, the volts beside it and the times under it, drawn afresh
    // only when one of them changes.
    [[nodiscard]] const QPixmap& background(const QRect& area, const QRect& plot);
    void paintSamples(QPainter& painter, const QRect& part) const;
    void paintMarkers(QPainter& painter, const QRect& plot) const;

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
        Edge edge = Edge::Off;
        int level = 0;
        bool triggered = false;
        int timeBaseMs = 0;
        std::optional<double> cursor;
        bool focused = false;
        bool operator==(const Overlay&) const = default;
    };
    [[nodiscard]] Overlay overlay() const;
    // Brings the screen to the frame chosen, painting only what changed.
    void showFrame();
    [[nodiscard]] std::size_t samplesAcross() const;
    [[nodiscard]] std::uint16_t sampleAt(std::uint64_t number) const;
    [[nodiscard]] bool keeps(std::uint64_t number) const;
    // The newest crossing of the trigger in [from, to), if any.
    [[nodiscard]] std::optional<std::uint64_t> lastCrossing(std::uint64_t from,
                                                            std::uint64_t to) const;
    [[nodiscard]] std::vector<std::uint64_t> crossings(std::uint64_t from, std::uint64_t to) const;
    void chooseFrame();
    void updateTexts();
    // New samples to show: now, when the screen's gap has passed, else by the timer.
    void scheduleScreen();
    // Brings the screen to the stream, from a hand-over or the timer: the
    // trace always, the readouts when due.
    void followStream();
    void stepTimeBase(int steps);
    void moveCursor(int samples);
    void showRunState();
    void saveCsvAs();
    void savePictureAs();
    // Asks for a file name, saves with `save`, and says why when that failed.
    void saveAs(const QString& title, const QString& name, const QString& filter,
                const std::function<QString(const QString&)>& save);

    std::unique_ptr<device::ProbeStream> stream_; // the one asked for, kept until the next
    std::uint64_t nextSample_ = 0;                // the stream's next sample to take
    device::SampleRing ring_{RingSamples};
    Run run_ = Run::Stopped;
    bool connected_ = true; // as the window last said; a page of its own can always run
    bool streaming_ = false;
    std::optional<double> measuredRate_;
    QString ended_;
    int timeBaseMs_ = DefaultTimeBaseMs;
    Edge edge_ = Edge::Off;
    int level_ = 512;
    std::uint64_t armedAt_ = 0; // Single: crossings from this sample on
    Frame frame_;
    bool waitingForTrigger_ = false;
    std::optional<double> cursor_; // fraction of the page
    QTimer screen_;
    const Clock& clock_;
    std::optional<Clock::time_point> screenFollowedAt_;
    std::optional<Clock::time_point> textsUpdatedAt_;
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

    QWidget* trace_ = nullptr; // owned by the page
    QPushButton* runButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* singleButton_ = nullptr;
    QComboBox* timeBase_ = nullptr;
    QComboBox* triggerEdge_ = nullptr;
    QDoubleSpinBox* triggerLevel_ = nullptr;
    QLabel* readout_ = nullptr;
    QLabel* cursorLine_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace quorvane::app
