/*
 * Asks the window for a probe stream, feeds its samples to a ScopeModel and shows the model's
 * frame as a trace with lines of text. startRunning leads to requestStream, and the window answers
 * through exchangeRefused, exchangeFed and exchangeFinished. New samples reach the screen through
 * scheduleScreen, which spaces out the updates, and followStream, which chooses the frame. run_ is
 * what the user asked for and streaming_ whether a stream is still out; they differ while a
 * stopped stream drains, and much of the ordering here exists for that time.
 */
#include "app/pages/scope_page.h"

#include "app/pages/scope_trace.h"
#include "app/save_file.h"
#include "device/protocol.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorvane::app {

namespace p = device::protocol;

namespace {

// Takes a double because the mean lies between whole readings.
double voltsOf(double reading) {
    return reading * p::ProbeVoltsPerStep;
}

// The whole-number division is exact for the offered time bases: 500 gives "500 ms", 2000 gives "2
// s".
QString timeBaseText(int ms) {
    return ms < 1000 ? QStringLiteral("%1 ms").arg(ms) : QStringLiteral("%1 s").arg(ms / 1000);
}

} // namespace

ScopePage::ScopePage(QWidget* parent)
    : ScopePage(SteadyClock::instance(), parent) {}

ScopePage::ScopePage(const Clock& clock, QWidget* parent)
    : DevicePage(parent)
    , clock_(clock) {
    setObjectName(QStringLiteral("Scope"));
    setAccessibleName(QStringLiteral("Scope"));
    // Comes first: the run state and the texts set below are written to the buttons and labels
    // made here.
    buildControls();
    addShortcuts();
    // A member with a parent: it is destroyed before the base class deletes the page's children
    // and takes itself off that list, so it is not deleted twice.
    screen_.setParent(this); // found by name, as tests drive it
    screen_.setObjectName(QStringLiteral("ScopeScreenUpdate"));
    screen_.setSingleShot(true);
    connect(&screen_, &QTimer::timeout, this, &ScopePage::followStream);
    showRunState();
    updateTexts();
}

void ScopePage::buildControls() {
    const auto button = [this](const QString& text, const QString& name, const QString& help) {
        auto* made = new QPushButton(text, this);
        made->setObjectName(name);
        made->setAccessibleDescription(help);
        made->setToolTip(help);
        return made;
    };
    runButton_ = button(QStringLiteral("&Run"), QStringLiteral("ScopeRun"),
                        QStringLiteral("Stream the probe and follow it (Alt+R)"));
    stopButton_ = button(QStringLiteral("S&top"), QStringLiteral("ScopeStop"),
                         QStringLiteral("Freeze the page and end the stream (Alt+T)"));
    singleButton_ =
        button(QStringLiteral("Si&ngle"), QStringLiteral("ScopeSingle"),
               QStringLiteral("Stream until the trigger fires once, then stop (Alt+N)"));
    connect(runButton_, &QPushButton::clicked, this, &ScopePage::run);
    connect(stopButton_, &QPushButton::clicked, this, &ScopePage::stop);
    connect(singleButton_, &QPushButton::clicked, this, &ScopePage::single);

    timeBase_ = new QComboBox(this);
    timeBase_->setObjectName(QStringLiteral("ScopeTimeBase"));
    timeBase_->setAccessibleName(QStringLiteral("Time base, across the page"));
    for (const int ms : TimeBasesMs)
        timeBase_->addItem(timeBaseText(ms), ms);
    // Chosen before the signal is connected. Filling the list already moves its index to the first
    // entry, and a handler run then would refresh labels and a trace that do not exist yet.
    timeBase_->setCurrentIndex(timeBase_->findData(DefaultTimeBaseMs));
    connect(timeBase_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setTimeBaseMs(timeBase_->itemData(index).toInt()); });

    triggerEdge_ = new QComboBox(this);
    triggerEdge_->setObjectName(QStringLiteral("ScopeTrigger"));
    triggerEdge_->setAccessibleName(QStringLiteral("Trigger"));
    triggerEdge_->addItem(QStringLiteral("Off"), int(Edge::Off));
    triggerEdge_->addItem(QStringLiteral("Rising"), int(Edge::Rising));
    triggerEdge_->addItem(QStringLiteral("Falling"), int(Edge::Falling));
    triggerLevel_ = new QDoubleSpinBox(this);
    triggerLevel_->setObjectName(QStringLiteral("ScopeTriggerLevel"));
    triggerLevel_->setAccessibleName(QStringLiteral("Trigger level in volts"));
    triggerLevel_->setRange(0.0, voltsOf(p::MaxReading));
    triggerLevel_->setSingleStep(0.05);
    triggerLevel_->setDecimals(2);
    triggerLevel_->setSuffix(QStringLiteral(" V"));
    triggerLevel_->setValue(voltsOf(model_.triggerLevel()));
    // Both controls are read whichever one changed, as the model takes edge and level together.
    // The volts are rounded to the nearest reading, and setTrigger writes back the voltage of that
    // reading.
    const auto triggerChanged = [this] {
        setTrigger(static_cast<Edge>(triggerEdge_->currentData().toInt()),
                   static_cast<int>(std::lround(triggerLevel_->value() / p::ProbeVoltsPerStep)));
    };
    connect(triggerEdge_, &QComboBox::currentIndexChanged, this, triggerChanged);
    connect(triggerLevel_, &QDoubleSpinBox::valueChanged, this, triggerChanged);

    auto* saveCsvButton = button(QStringLiteral("Save CSV..."), QStringLiteral("ScopeSaveCsv"),
                                 QStringLiteral("Save the page's samples as CSV (Ctrl+S)"));
    auto* savePictureButton =
        button(QStringLiteral("Save picture..."), QStringLiteral("ScopeSavePicture"),
               QStringLiteral("Save the page as a PNG picture (Ctrl+Shift+S)"));
    connect(saveCsvButton, &QPushButton::clicked, this, &ScopePage::saveCsvAs);
    connect(savePictureButton, &QPushButton::clicked, this, &ScopePage::savePictureAs);

    const auto label = [this](const QString& text, QWidget* buddy) {
        auto* made = new QLabel(text, this);
        made->setBuddy(buddy);
        return made;
    };
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : {static_cast<QWidget*>(runButton_), static_cast<QWidget*>(stopButton_),
                            static_cast<QWidget*>(singleButton_)})
        controls->addWidget(widget);
    controls->addSpacing(8);
    controls->addWidget(label(QStringLiteral("Time &base:"), timeBase_));
    controls->addWidget(timeBase_);
    controls->addWidget(label(QStringLiteral("Tri&gger:"), triggerEdge_));
    controls->addWidget(triggerEdge_);
    controls->addWidget(label(QStringLiteral("&Level:"), triggerLevel_));
    controls->addWidget(triggerLevel_);
    controls->addStretch(1);
    controls->addWidget(saveCsvButton);
    controls->addWidget(savePictureButton);

    auto* trace = new ScopeTrace(model_, this);
    trace->setObjectName(QStringLiteral("ScopeTrace"));
    trace->setAccessibleName(QStringLiteral("Scope trace"));
    trace->setAccessibleDescription(QStringLiteral(
        "The probe in volts over the time base. Left and Right move the cursor, Up and Down "
        "change the time base, Space runs or stops."));
    trace->setFocusPolicy(Qt::StrongFocus);
    // Moves arrive without a button held, so the cursor follows the pointer as it hovers over the
    // trace.
    trace->setMouseTracking(true);
    trace->setMinimumHeight(80);
    // The page handles the trace's keys and mouse in its own eventFilter, where the cursor, time
    // base and run state can be reached.
    trace->installEventFilter(this);
    trace_ = trace;

    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("ScopeReadout"));
    cursorLine_ = new QLabel(this);
    cursorLine_->setObjectName(QStringLiteral("ScopeCursor"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("ScopeStatus"));
    // Left to itself a label guesses whether its text is rich text; these show what they are
    // given, letter for letter.
    for (QLabel* text : {readout_, cursorLine_, status_})
        text->setTextFormat(Qt::PlainText);
    auto* readouts = new QHBoxLayout;
    readouts->setContentsMargins(0, 0, 0, 0);
    readouts->addWidget(readout_, 1);
    readouts->addWidget(cursorLine_);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(3);
    page->addLayout(controls);
    page->addWidget(trace_, 1);
    page->addLayout(readouts);
    page->addWidget(status_);
}

void ScopePage::addShortcuts() {
    const auto add = [this](const QString& text, const QKeySequence& keys, auto handler) {
        auto* action = new QAction(text, this);
        action->setShortcut(keys);
        // The keys work while the focus is on the page or a widget inside it, which leaves the
        // same keys free for other parts of the window.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
    };
    add(QStringLiteral("Save as CSV..."), QKeySequence::Save, [this] { saveCsvAs(); });
    add(QStringLiteral("Save picture..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
        [this] { savePictureAs(); });
}

// --- from the window --------------------------------------------------------------------

void ScopePage::requestStream() {
    // Covers two cases: a change between Run and Single carries on with the stream under way, and
    // a run asked for while a stop drains is started later by exchangeFinished.
    if (streaming_)
        return;
    stream_ = std::make_unique<device::ProbeStream>();
    // Counts within this stream and so starts again at 0, unlike the model's sample numbers, which
    // go on across streams.
    nextSample_ = 0;
    stopAsked_ = false;
    // Has to come before the emit: a refusal is handled inside it and sets streaming_ back to
    // false, which this call would undo if it came after.
    setStreaming(true); // a refusal comes back at once and says why
    emit exchangeRequested(stream_.get());
}

void ScopePage::exchangeRefused(const device::Outcome& why) {
    streamEnded(why.reply == device::Outcome::Reply::Busy
                    ? QStringLiteral("the link is busy with another page's exchange")
                    : QStringLiteral("not connected"));
}

void ScopePage::exchangeFed() {
    if (!stream_)
        return;
    const device::SampleView samples = stream_->since(nextSample_);
    // Moved on even when the samples are dropped below, so that they do not turn up in a later
    // call.
    nextSample_ = samples.end();
    if (!stopAsked_) // what drains after a stop belongs to no run
        addSamples(samples);
    // The rate is part of the status text, so a new figure needs a screen update even when no
    // samples were taken.
    if (measuredRate_ != stream_->measuredRate()) {
        measuredRate_ = stream_->measuredRate();
        scheduleScreen();
    }
}

void ScopePage::exchangeFinished() {
    exchangeFed(); // the last samples, drained after the stop
    using Ending = device::ProbeStream::Ending;
    // The three failures end the run with their reason, including a run asked for while the stop
    // was draining, since streamEnded puts run_ back to Stopped.
    switch (stream_ ? stream_->ending() : Ending::Stopped) {
    case Ending::FellSilent:
        streamEnded(QStringLiteral("the device stopped sending"));
        return;
    case Ending::LineLost:
        streamEnded(QStringLiteral("the port failed (a pulled cable?)"));
        return;
    case Ending::Overran:
        streamEnded(QStringLiteral("the device went on sending after the stop"));
        return;
    case Ending::Running:
    case Ending::Stopped:
        break;
    }
    // Looked at before the rerun below, so a device that is not back in step is not asked for
    // another stream.
    if (!stream_->inStep()) {
        streamEnded(QStringLiteral("the device did not answer in binary mode after it"));
    } else if (stopAsked_ && run_ != Run::Stopped) {
        // Run again while the stop drained: a stream of its own, once the
        // window is done with this one.
        streaming_ = false;
        // The delay of 0 lets the window's call into this method return before stream_ is
        // replaced. run_ is looked at again because a stop may come before the timer fires.
        QTimer::singleShot(0, this, [this] {
            if (run_ != Run::Stopped)
                requestStream();
        });
    } else {
        // The rate is handed back in, as setStreaming stores whatever it is given and would
        // otherwise lose the last measurement.
        setStreaming(false, measuredRate_);
    }
}

void ScopePage::linkChanged(bool connected) {
    connected_ = connected;
    showRunState();
}

void ScopePage::addSamples(const device::SampleView& samples) {
    if (run_ == Run::Stopped)
        return; // the page is frozen; what still drains after a stop is not shown
    model_.append(samples);
    scheduleScreen();
}

// Ending a stream also ends the run, so the buttons and texts follow when the device and not the
// user stopped it. A run already stopped keeps its frozen frame.
void ScopePage::setStreaming(bool streaming, std::optional<double> measuredRate) {
    streaming_ = streaming;
    measuredRate_ = measuredRate;
    if (streaming) {
        ended_.clear();
    } else if (run_ != Run::Stopped) {
        // streaming_ is already false, so a single shot that fires in this last choice calls
        // stop() without asking the window to stop a stream that is over.
        chooseFrame(); // the page shows the last samples that came
        run_ = Run::Stopped;
    }
    showRunState();
    updateTexts();
}

void ScopePage::streamEnded(const QString& why) {
    // Stored before setStreaming, which writes the status text from it and clears it only when a
    // stream starts.
    ended_ = why;
    setStreaming(false);
}

// --- settings -----------------------------------------------------------------------------

void ScopePage::setTimeBaseMs(int ms) {
    // Compares the offered value, not the one given: with 50 ms set, 60 also lands on 50 and
    // nothing is redrawn.
    if (ScopeModel::nearestTimeBase(ms) == model_.timeBaseMs())
        return;
    model_.setTimeBaseMs(ms);
    const QSignalBlocker quiet(timeBase_);
    timeBase_->setCurrentIndex(timeBase_->findData(model_.timeBaseMs()));
    refreshNow();
}

void ScopePage::setTrigger(Edge edge, int level) {
    model_.setTrigger(edge, level);
    {
        // Without the blockers, changing the edge list would run triggerChanged with the new edge
        // and the level still in the spin box, and so overwrite the level just stored in the
        // model.
        const QSignalBlocker quietEdge(triggerEdge_);
        const QSignalBlocker quietLevel(triggerLevel_);
        triggerEdge_->setCurrentIndex(triggerEdge_->findData(int(model_.triggerEdge())));
        triggerLevel_->setValue(voltsOf(model_.triggerLevel()));
    }
    refreshNow();
}

void ScopePage::run() {
    startRunning(Run::Running);
}

void ScopePage::single() {
    startRunning(Run::Single);
}

// A run after a stop is a new segment: the samples that came meanwhile were
// not taken, so the two runs do not join.
void ScopePage::startRunning(Run how) {
    // Going from Run to Single or back without a stop keeps the segment, because the samples join
    // up.
    if (run_ == Run::Stopped)
        model_.startSegment();
    if (how == Run::Single)
        model_.arm();
    else
        model_.disarm();
    // Set before requestStream: a refusal arrives inside that call, and setStreaming returns run_
    // to Stopped only if it finds a run there.
    run_ = how;
    // Also cleared before the request, so that the reason for a refusal is not wiped after it was
    // set.
    ended_.clear();
    showRunState();
    requestStream();
    updateTexts();
}

void ScopePage::stop() {
    const bool wasRunning = run_ != Run::Stopped;
    // Set ahead of the signal, so samples that arrive while the window handles the stop are
    // already turned away.
    run_ = Run::Stopped;
    screen_.stop();
    // A second stop while the stream drains finds run_ stopped and asks for nothing.
    if (streaming_ && wasRunning) {
        // Stays set until the next requestStream. It keeps the draining samples out of a run
        // started in the meantime, when run_ alone would let them in.
        stopAsked_ = true;
        emit stopRequested();
    }
    showRunState();
    updateTexts();
}

// Run stays enabled during a single shot and Single during a run, so one can be changed into the
// other; starting needs a link, stopping does not.
void ScopePage::showRunState() {
    runButton_->setEnabled(connected_ && run_ != Run::Running);
    stopButton_->setEnabled(run_ != Run::Stopped);
    singleButton_->setEnabled(connected_ && run_ != Run::Single);
}

// --- the page ----------------------------------------------------------------------------

void ScopePage::chooseFrame() {
    // A single shot ends here, at the first triggered frame. Callers must read run_ again
    // afterwards, as stop() changes it.
    if (model_.chooseFrame() && run_ == Run::Single)
        stop();
}

void ScopePage::scheduleScreen() {
    using std::chrono::milliseconds;
    // Before the first update there is no time to measure from; the longest duration makes that
    // update happen at once.
    const auto since =
        screenFollowedAt_ ? clock_.now() - *screenFollowedAt_ : Clock::duration::max();
    // After a quiet spell new samples are shown straight away; in a steady flow they wait for the
    // timer.
    if (since > milliseconds(ScreenGapMs)) {
        followStream();
        return;
    }
    // A timer already running is left alone: restarted for each batch, it could be put off for as
    // long as samples keep coming.
    if (!screen_.isActive()) {
        // Waits for what is left of the interval: were it 30 ms with 12 gone, 18 remain. The floor
        // of 1 covers an interval that has already passed.
        const auto left =
            std::chrono::duration_cast<milliseconds>(milliseconds(ScreenUpdateMs) - since);
        screen_.start(static_cast<int>(std::max<milliseconds::rep>(left.count(), 1)));
    }
}

// For a changed setting: the texts do not wait for their interval, and a stopped page keeps the
// frame it was frozen with.
void ScopePage::refreshNow() {
    if (run_ != Run::Stopped)
        chooseFrame();
    updateTexts();
    showFrame();
}

void ScopePage::followStream() {
    // When scheduleScreen calls directly, a pending timer would bring a second update right behind
    // this one.
    screen_.stop();
    const Clock::time_point now = clock_.now();
    screenFollowedAt_ = now;
    if (run_ != Run::Stopped)
        chooseFrame();
    // Texts change at a slower pace than the trace. run_ is read after chooseFrame, so a single
    // shot that has just fired shows its final figures at once.
    if (run_ == Run::Stopped || !textsUpdatedAt_ ||
        now - *textsUpdatedAt_ > std::chrono::milliseconds(TextUpdateMs))
        updateTexts();
    showFrame();
}

void ScopePage::showFrame() {
    emit screenFollowed(trace_->showFrame());
}

// --- texts ---------------------------------------------------------------------------------

QString ScopePage::readoutText() const {
    const std::optional<ScopeModel::Statistics> figures = model_.statistics();
    if (!figures)
        return QStringLiteral("No samples on the page.");
    const auto volts = [](double reading) { return QString::number(voltsOf(reading), 'f', 2); };
    const std::optional<double>& hertz = figures->hertz;
    // Two decimals below 100 Hz and one from there on: 49.987 gives "49.99 Hz", 1234.56 gives
    // "1234.6 Hz".
    return QStringLiteral("Min %1 V, max %2 V, mean %3 V, frequency %4")
        .arg(volts(figures->low), volts(figures->high), volts(figures->mean),
             hertz ? QString::number(*hertz, 'f', *hertz < 100 ? 2 : 1) + QStringLiteral(" Hz")
                   : QStringLiteral("unknown (needs the trigger and two crossings)"));
}

QString ScopePage::cursorText() const {
    const std::optional<ScopeModel::CursorSample> at = model_.cursorSample();
    if (!at)
        return QStringLiteral("Cursor: none");
    return QStringLiteral("Cursor: %1, %2 V")
        .arg(scopeTimeText(at->seconds, at->fromTrigger),
             QString::number(voltsOf(at->reading), 'f', 2));
}

QString ScopePage::statusText() const {
    const QString rate = QStringLiteral("%1 samples a second, the line's nominal rate (the times)")
                             .arg(static_cast<int>(device::ProbeStream::nominalRate()));
    const QString measured =
        measuredRate_ ? QStringLiteral("; %1 measured").arg(*measuredRate_, 0, 'f', 0) : QString();
    switch (run_) {
    case Run::Stopped:
        return ended_.isEmpty() ? QStringLiteral("Stopped.")
                                : QStringLiteral("Stopped: %1").arg(ended_);
    case Run::Running:
    case Run::Single:
        // Waiting is told apart from running because the trace still shows the previous frame
        // until the trigger fires.
        if (model_.waitingForTrigger())
            return (run_ == Run::Single ? QStringLiteral("Single: waiting for the trigger; ")
                                        : QStringLiteral("Waiting for the trigger; ")) +
                   rate + measured + QLatin1Char('.');
        return QStringLiteral("Running: ") + rate + measured + QLatin1Char('.');
    }
    return {};
}

void ScopePage::updateTexts() {
    // Only a change is set: a screen reader reads a label as it changes.
    const auto set = [](QLabel* label, const QString& text) {
        if (label->text() != text)
            label->setText(text);
    };
    set(readout_, readoutText());
    set(cursorLine_, cursorText());
    set(status_, statusText());
    // Texts set for a cursor move or a setting count too, and put off the next ones that
    // followStream would write.
    textsUpdatedAt_ = clock_.now();
}

// In the page's coordinates, since a widget's geometry is relative to its parent.
QRect ScopePage::traceArea() const {
    return ScopeTrace::plotIn(trace_->geometry());
}

// --- the cursor and the keys --------------------------------------------------------------

void ScopePage::setCursorFraction(double fraction) {
    // Leaves the frame alone, so the cursor can be moved over a frozen page; values outside 0 to 1
    // are clamped by the model.
    model_.setCursor(fraction);
    updateTexts();
    showFrame();
}

// `samples` counts the model's cursor steps, which on a wide page are several samples each.
void ScopePage::moveCursor(int samples) {
    setCursorFraction(model_.cursorSteppedBy(samples));
}

void ScopePage::stepTimeBase(int steps) {
    setTimeBaseMs(model_.timeBaseSteppedBy(steps));
}

bool ScopePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched != trace_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        // The mouse position is relative to the trace, so the plot is shifted back from the page's
        // coordinates.
        const QRect plot = traceArea().translated(-trace_->geometry().topLeft());
        const double x = static_cast<QMouseEvent*>(event)->position().x();
        // The last pixel column stands for 1: in a plot 501 wide starting at 40, x = 290 gives 250
        // / 500 = 0.5. A plot one pixel wide would divide by zero.
        if (plot.width() > 1)
            setCursorFraction((x - plot.left()) / (plot.width() - 1));
        return false;
    }
    case QEvent::KeyPress: {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
            moveCursor(-1);
            // True ends the key here; keys not listed return false and go on to the trace.
            return true;
        case Qt::Key_Right:
            moveCursor(1);
            return true;
        case Qt::Key_Up:
            stepTimeBase(-1);
            return true;
        case Qt::Key_Down:
            stepTimeBase(1);
            return true;
        case Qt::Key_Space:
            if (run_ == Run::Stopped)
                run();
            else
                stop();
            return true;
        default:
            return false;
        }
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        showFrame();
        return false;
    default:
        return false;
    }
}

// --- keeping -----------------------------------------------------------------------------

QString ScopePage::saveCsv(const QString& path) const {
    return saveText(path, model_.csv());
}

// Takes the whole page, controls and readouts with the trace. Not const, because grab() is not.
QString ScopePage::savePicture(const QString& path) {
    return savePng(path, grab().toImage());
}

void ScopePage::saveCsvAs() {
    saveAs(QStringLiteral("Save as CSV"), QStringLiteral("quorvane-scope.csv"),
           QStringLiteral("CSV files (*.csv);;All files (*)"),
           [this](const QString& path) { return saveCsv(path); });
}

void ScopePage::savePictureAs() {
    saveAs(QStringLiteral("Save picture"), QStringLiteral("quorvane-scope.png"),
           QStringLiteral("PNG pictures (*.png);;All files (*)"),
           [this](const QString& path) { return savePicture(path); });
}

// Shared by both kinds of file. `save` runs before this returns and hands back an empty text for
// success or else the reason, which is shown to the user.
void ScopePage::saveAs(const QString& title, const QString& name, const QString& filter,
                       const std::function<QString(const QString&)>& save) {
    const QString path = QFileDialog::getSaveFileName(this, title, name, filter);
    // An empty path means the dialog was cancelled, which is no error.
    if (path.isEmpty())
        return;
    if (const QString why = save(path); !why.isEmpty())
        QMessageBox::warning(
            this, QGuiApplication::applicationDisplayName(),
            QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), why));
}

} // namespace quorvane::app
