#pragma once

// ScopePage: the probe's stream (quorvane-cli's `stream`, at the line's
// nominal rate) as a trace a person can read: a time base from 10 ms to 10 s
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
// ring (addSamples) into its ScopeModel, where each Run starts a segment of
// its own; the trace (ScopeTrace) follows them some thirty times a second,
// not at each hand-over, and the readouts four times a second (text a
// person reads, and a screen reader speaks). The page itself only wires
// these: the model chooses, measures and writes; the trace draws.
//
// The readouts are labels, so that screen readers read them as they change.
// Keys on the trace: Left and Right move the cursor, Up and Down the time
// base, Space runs or stops, Ctrl+S saves as CSV, Ctrl+Shift+S the picture.

#include "app/pages/device_page.h"
#include "app/pages/scope_model.h"
#include "device/probe_stream.h"
#include "serial/clock.h"

#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace quorvane::app {

class ScopeTrace;

class ScopePage final : public DevicePage {
    Q_OBJECT

public:
    static constexpr auto TimeBasesMs = ScopeModel::TimeBasesMs;
    static constexpr int DefaultTimeBaseMs = ScopeModel::DefaultTimeBaseMs;
    static constexpr std::size_t RingSamples = ScopeModel::RingSamples;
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
    static constexpr double PreTrigger = ScopeModel::PreTrigger;
    static constexpr int TriggerHysteresis = ScopeModel::TriggerHysteresis;

    enum class Run { Stopped, Running, Single };
    using Edge = ScopeModel::Edge;
    using Frame = ScopeModel::Frame;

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
    [[nodiscard]] int timeBaseMs() const { return model_.timeBaseMs(); }
    void setTrigger(Edge edge, int level); // level as a reading, 0 to 1023
    [[nodiscard]] Edge triggerEdge() const { return model_.triggerEdge(); }
    [[nodiscard]] int triggerLevel() const { return model_.triggerLevel(); }
    [[nodiscard]] Run runState() const { return run_; }

    // Run: ask for the stream and follow it, in a new segment when the page
    // was stopped; Single: the same, until the first triggered page, then
    // stop; Stop: freeze the page and end the stream.
    void run();
    void single();
    void stop();

    // --- what is shown ----------------------------------------------------------------
    [[nodiscard]] const ScopeModel& model() const { return model_; }
    [[nodiscard]] const Frame& frame() const { return model_.frame(); }
    // Brings the page up to the samples kept, at once (the screen does it by itself).
    void refreshNow();

    [[nodiscard]] QString readoutText() const;
    [[nodiscard]] QString cursorText() const;
    [[nodiscard]] QString statusText() const;
    // The frequency from the trigger's crossings on the page; nullopt
    // without a trigger or with fewer than two crossings.
    [[nodiscard]] std::optional<double> frequency() const { return model_.frequency(); }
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
    // Makes a stream and asks the window to run it, unless one runs.
    void requestStream();
    // Run or Single from here on; a new segment when the page was stopped.
    void startRunning(Run how);
    void buildControls();
    void addShortcuts();
    // Brings the screen to the frame chosen, painting only what changed.
    void showFrame();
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
    ScopeModel model_;
    Run run_ = Run::Stopped;
    bool connected_ = true; // as the window last said; a page of its own can always run
    bool streaming_ = false;
    bool stopAsked_ = false; // the page asked the stream to end: it is draining
    std::optional<double> measuredRate_;
    QString ended_;
    QTimer screen_;
    const Clock& clock_;
    std::optional<Clock::time_point> screenFollowedAt_;
    std::optional<Clock::time_point> textsUpdatedAt_;

    ScopeTrace* trace_ = nullptr; // owned by the page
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
