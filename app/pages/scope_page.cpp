#include "app/pages/scope_page.h"

#include "app/save_file.h"
#include "device/protocol.h"
#include "device/reading_csv.h"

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
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

namespace quorvane::app {

namespace p = device::protocol;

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

double voltsOf(double reading) {
    return reading * p::ProbeVoltsPerStep;
}

// "12.5 ms" below a second, "1.25 s" from there on; signed when asked.
QString timeText(double seconds, bool signedText = false) {
    const QString sign = signedText && seconds >= 0 ? QStringLiteral("+") : QString();
    if (std::abs(seconds) < 1.0)
        return sign + QString::number(seconds * 1000.0, 'f', std::abs(seconds) < 0.1 ? 2 : 1) +
               QStringLiteral(" ms");
    return sign + QString::number(seconds, 'f', 3) + QStringLiteral(" s");
}

QString timeBaseText(int ms) {
    return ms < 1000 ? QStringLiteral("%1 ms").arg(ms) : QStringLiteral("%1 s").arg(ms / 1000);
}

} // namespace

// The trace itself: the page paints it and takes its mouse and keys.
class ScopePage::Trace final : public QWidget {
public:
    explicit Trace(ScopePage& page)
        : QWidget(&page)
        , page_(page) {
        // Every paint covers the whole trace: nothing to clear first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        page_.paintTrace(painter, rect(), event->region());
    }

private:
    ScopePage& page_;
};

ScopePage::ScopePage(QWidget* parent)
    : ScopePage(SteadyClock::instance(), parent) {}

ScopePage::ScopePage(const Clock& clock, QWidget* parent)
    : DevicePage(parent)
    , clock_(clock) {
    setObjectName(QStringLiteral("Scope"));
    setAccessibleName(QStringLiteral("Scope"));
    buildControls();
    addShortcuts();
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
    triggerLevel_->setValue(voltsOf(level_));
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

    auto* trace = new Trace(*this);
    trace->setObjectName(QStringLiteral("ScopeTrace"));
    trace->setAccessibleName(QStringLiteral("Scope trace"));
    trace->setAccessibleDescription(QStringLiteral(
        "The probe in volts over the time base. Left and Right move the cursor, Up and Down "
        "change the time base, Space runs or stops."));
    trace->setFocusPolicy(Qt::StrongFocus);
    trace->setMouseTracking(true);
    trace->setMinimumHeight(80);
    trace->installEventFilter(this);
    trace_ = trace;

    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("ScopeReadout"));
    cursorLine_ = new QLabel(this);
    cursorLine_->setObjectName(QStringLiteral("ScopeCursor"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("ScopeStatus"));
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
    if (streaming_)
        return;
    stream_ = std::make_unique<device::ProbeStream>();
    nextSample_ = 0;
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
    nextSample_ = samples.end();
    addSamples(samples);
    if (measuredRate_ != stream_->measuredRate()) {
        measuredRate_ = stream_->measuredRate();
        scheduleScreen();
    }
}

void ScopePage::exchangeFinished() {
    exchangeFed(); // the last samples, drained after the stop
    using Ending = device::ProbeStream::Ending;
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
    if (!stream_->inStep())
        streamEnded(QStringLiteral("the device did not answer in binary mode after it"));
    else
        setStreaming(false, measuredRate_);
}

void ScopePage::linkChanged(bool connected) {
    connected_ = connected;
    showRunState();
}

void ScopePage::addSamples(const device::SampleView& samples) {
    if (run_ == Run::Stopped)
        return; // the page is frozen; what still drains after a stop is not shown
    samples.forEach([this](std::uint64_t, std::uint16_t reading) { ring_.push(reading); });
    scheduleScreen();
}

void ScopePage::setStreaming(bool streaming, std::optional<double> measuredRate) {
    streaming_ = streaming;
    measuredRate_ = measuredRate;
    if (streaming) {
        ended_.clear();
    } else if (run_ != Run::Stopped) {
        chooseFrame(); // the page shows the last samples that came
        run_ = Run::Stopped;
    }
    showRunState();
    updateTexts();
}

void ScopePage::streamEnded(const QString& why) {
    ended_ = why;
    setStreaming(false);
}

// --- settings -----------------------------------------------------------------------------

void ScopePage::setTimeBaseMs(int ms) {
    const auto nearest =
        std::min_element(TimeBasesMs.begin(), TimeBasesMs.end(),
                         [ms](int a, int b) { return std::abs(a - ms) < std::abs(b - ms); });
    if (*nearest == timeBaseMs_)
        return;
    timeBaseMs_ = *nearest;
    const QSignalBlocker quiet(timeBase_);
    timeBase_->setCurrentIndex(timeBase_->findData(timeBaseMs_));
    refreshNow();
}

void ScopePage::setTrigger(Edge edge, int level) {
    edge_ = edge;
    level_ = std::clamp(level, 0, p::MaxReading);
    {
        const QSignalBlocker quietEdge(triggerEdge_);
        const QSignalBlocker quietLevel(triggerLevel_);
        triggerEdge_->setCurrentIndex(triggerEdge_->findData(int(edge_)));
        triggerLevel_->setValue(voltsOf(level_));
    }
    refreshNow();
}

void ScopePage::run() {
    run_ = Run::Running;
    ended_.clear();
    showRunState();
    requestStream();
    updateTexts();
}

void ScopePage::single() {
    run_ = Run::Single;
    ended_.clear();
    armedAt_ = ring_.total();
    waitingForTrigger_ = true;
    showRunState();
    requestStream();
    updateTexts();
}

void ScopePage::stop() {
    const bool wasRunning = run_ != Run::Stopped;
    run_ = Run::Stopped;
    screen_.stop();
    if (streaming_ && wasRunning)
        emit stopRequested();
    showRunState();
    updateTexts();
}

void ScopePage::showRunState() {
    runButton_->setEnabled(connected_ && run_ != Run::Running);
    stopButton_->setEnabled(run_ != Run::Stopped);
    singleButton_->setEnabled(connected_ && run_ != Run::Single);
}

// --- the page ----------------------------------------------------------------------------

std::size_t ScopePage::samplesAcross() const {
    return static_cast<std::size_t>(
        std::max(2L, std::lround(timeBaseMs_ * p::StreamNominalRate / 1000.0)));
}

bool ScopePage::keeps(std::uint64_t number) const {
    return number >= ring_.oldest() && number < ring_.total();
}

std::uint16_t ScopePage::sampleAt(std::uint64_t number) const {
    return ring_.at(number);
}

std::vector<std::uint64_t> ScopePage::crossings(std::uint64_t from, std::uint64_t to) const {
    std::vector<std::uint64_t> found;
    if (edge_ == Edge::Off)
        return found;
    const bool rising = edge_ == Edge::Rising;
    const int before = rising ? level_ - TriggerHysteresis : level_ + TriggerHysteresis;
    bool armed = false;
    for (std::uint64_t number = std::max(from, ring_.oldest()); number < to; ++number) {
        const int reading = sampleAt(number);
        const bool onTheOtherSide = rising ? reading < before : reading > before;
        const bool across = rising ? reading >= level_ : reading <= level_;
        if (onTheOtherSide) {
            armed = true;
        } else if (armed && across) {
            found.push_back(number);
            armed = false;
        }
    }
    return found;
}

// The newest crossing, looked for over the newest samples first, then over
// twice as many, and so on: a periodic signal is found in the first look,
// not after a scan of two pages thirty times a second. A look that starts
// later finds the same crossings once the signal was on the other side in
// it, so the newest one it finds is the newest there is.
std::optional<std::uint64_t> ScopePage::lastCrossing(std::uint64_t from, std::uint64_t to) const {
    if (to <= from)
        return std::nullopt;
    for (std::uint64_t span = std::max<std::uint64_t>(samplesAcross() / 4, 64);; span *= 2) {
        const std::uint64_t start = to - from > span ? to - span : from;
        const std::vector<std::uint64_t> found = crossings(start, to);
        if (!found.empty())
            return found.back();
        if (start == from)
            return std::nullopt;
    }
}

void ScopePage::chooseFrame() {
    const std::uint64_t total = ring_.total();
    const std::size_t across = samplesAcross();
    if (edge_ == Edge::Off) {
        const std::uint64_t first = std::max(ring_.oldest(), total > across ? total - across : 0);
        frame_ = Frame{first, static_cast<std::size_t>(total - first), std::nullopt};
        waitingForTrigger_ = false;
        return;
    }
    const auto before = static_cast<std::size_t>(static_cast<double>(across) * PreTrigger);
    const std::size_t after = across - before;
    waitingForTrigger_ = true;
    if (total < after + before)
        return;
    // The newest crossing with a whole page around it, looked for over two pages.
    const std::uint64_t newest = total - after;
    std::uint64_t from = newest > 2 * across ? newest - 2 * across : 0;
    from = std::max(from, ring_.oldest() + before);
    if (run_ == Run::Single)
        from = std::max(from, armedAt_);
    const auto crossing = lastCrossing(from, newest + 1);
    if (!crossing)
        return;
    frame_ = Frame{*crossing - before, across, crossing};
    waitingForTrigger_ = false;
    if (run_ == Run::Single)
        stop();
}

void ScopePage::scheduleScreen() {
    using std::chrono::milliseconds;
    const auto since =
        screenFollowedAt_ ? clock_.now() - *screenFollowedAt_ : Clock::duration::max();
    if (since > milliseconds(ScreenGapMs)) {
        followStream();
        return;
    }
    if (!screen_.isActive()) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(milliseconds(ScreenUpdateMs) - since);
        screen_.start(static_cast<int>(std::max<milliseconds::rep>(left.count(), 1)));
    }
}

void ScopePage::refreshNow() {
    if (run_ != Run::Stopped)
        chooseFrame();
    updateTexts();
    showFrame();
}

void ScopePage::followStream() {
    screen_.stop();
    const Clock::time_point now = clock_.now();
    screenFollowedAt_ = now;
    if (run_ != Run::Stopped)
        chooseFrame();
    if (run_ == Run::Stopped || !textsUpdatedAt_ ||
        now - *textsUpdatedAt_ > std::chrono::milliseconds(TextUpdateMs))
        updateTexts();
    showFrame();
}

// --- texts ---------------------------------------------------------------------------------

std::optional<double> ScopePage::frequency() const {
    const std::vector<std::uint64_t> found = crossings(frame_.first, frame_.first + frame_.count);
    if (found.size() < 2)
        return std::nullopt;
    const auto span = static_cast<double>(found.back() - found.front());
    return static_cast<double>(found.size() - 1) * p::StreamNominalRate / span;
}

QString ScopePage::readoutText() const {
    const std::uint64_t end = frame_.first + frame_.count;
    if (frame_.count == 0 || !keeps(frame_.first) || !keeps(end - 1))
        return QStringLiteral("No samples on the page.");
    int low = p::MaxReading;
    int high = 0;
    double sum = 0;
    for (std::uint64_t number = frame_.first; number < end; ++number) {
        const int reading = sampleAt(number);
        low = std::min(low, reading);
        high = std::max(high, reading);
        sum += reading;
    }
    const auto volts = [](double reading) { return QString::number(voltsOf(reading), 'f', 2); };
    const std::optional<double> hertz = frequency();
    return QStringLiteral("Min %1 V, max %2 V, mean %3 V, frequency %4")
        .arg(volts(low), volts(high), volts(sum / static_cast<double>(frame_.count)),
             hertz ? QString::number(*hertz, 'f', *hertz < 100 ? 2 : 1) + QStringLiteral(" Hz")
                   : QStringLiteral("unknown (needs the trigger and two crossings)"));
}

QString ScopePage::cursorText() const {
    if (!cursor_ || frame_.count == 0)
        return QStringLiteral("Cursor: none");
    const auto offset =
        static_cast<std::uint64_t>(std::lround(*cursor_ * static_cast<double>(frame_.count - 1)));
    const std::uint64_t number = frame_.first + offset;
    if (!keeps(number))
        return QStringLiteral("Cursor: none");
    const std::uint64_t zero = frame_.trigger.value_or(frame_.first);
    const double seconds =
        (static_cast<double>(number) - static_cast<double>(zero)) / p::StreamNominalRate;
    return QStringLiteral("Cursor: %1, %2 V")
        .arg(timeText(seconds, frame_.trigger.has_value()),
             QString::number(voltsOf(sampleAt(number)), 'f', 2));
}

QString ScopePage::statusText() const {
    const QString rate = QStringLiteral("%1 samples a second, the line's nominal rate (the times)")
                             .arg(static_cast<int>(p::StreamNominalRate));
    const QString measured =
        measuredRate_ ? QStringLiteral("; %1 measured").arg(*measuredRate_, 0, 'f', 0) : QString();
    switch (run_) {
    case Run::Stopped:
        return ended_.isEmpty() ? QStringLiteral("Stopped.")
                                : QStringLiteral("Stopped: %1").arg(ended_);
    case Run::Running:
    case Run::Single:
        if (waitingForTrigger_)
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
    textsUpdatedAt_ = clock_.now();
}

// --- the trace -----------------------------------------------------------------------------

QRect ScopePage::traceArea() const {
    const QRect all = trace_->geometry();
    return all.adjusted(LeftMargin, 2, -4, -BottomMargin);
}

QRect ScopePage::plotIn(const QRect& area) {
    return area.adjusted(LeftMargin, 2, -4, -BottomMargin);
}

void ScopePage::paintTrace(QPainter& painter, const QRect& area, const QRegion& region) {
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
    for (const QRect& part : region) {
        painter.setClipRect(part);
        const QRectF inBackground(QPointF(part.topLeft() - area.topLeft()) * ratio,
                                  QSizeF(part.size()) * ratio);
        painter.drawPixmap(QRectF(part), back, inBackground);
        paintSamples(painter, part);
        paintMarkers(painter, plot);
        if (trace_->hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(QPen(Labels, 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(area.adjusted(0, 0, -1, -1));
        }
    }
}

ScopePage::Overlay ScopePage::overlay() const {
    return Overlay{edge_,       level_,  frame_.trigger.has_value(),
                   timeBaseMs_, cursor_, trace_->hasFocus()};
}

// Only what the trace changed is painted again: a quiet probe, or a signal
// held still by the trigger, changes little of the trace, where the whole of
// it would go to the screen thirty times a second. One rectangle around
// every change, not one for each: the screen takes each rectangle of a
// region as a request of its own. What lies over the trace (the trigger's
// marks, the cursor, the times under it) changing paints it whole.
void ScopePage::showFrame() {
    const QRect plot = plotIn(trace_->rect());
    const Overlay now = overlay();
    if (plot.width() < 4 || plot.height() < 4 || shape_.plot != plot || now != shownOverlay_) {
        shape_ = shapeOf(plot);
        shownOverlay_ = now;
        trace_->update();
        emit screenFollowed(true);
        return;
    }
    Shape next = shapeOf(plot);
    const QRect changed = changedBetween(shape_, next);
    shape_ = std::move(next);
    if (!changed.isEmpty())
        trace_->update(changed);
    emit screenFollowed(!changed.isEmpty());
}

// Every pixel two drawings of the same plot may differ in: around each
// upright line or segment of the line that is not in both (a pixel either
// way for how Qt rounds).
QRect ScopePage::changedBetween(const Shape& was, const Shape& is) {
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
ScopePage::Shape ScopePage::shapeOf(const QRect& plot) const {
    Shape shape;
    shape.plot = plot;
    const std::size_t across = samplesAcross();
    const std::uint64_t end = frame_.first + frame_.count;
    const std::uint64_t first = std::max(frame_.first, ring_.oldest());
    if (frame_.count == 0 || first >= end || end > ring_.total())
        return shape;
    const auto yOf = [&plot](double reading) {
        return plot.bottom() - reading * (plot.height() - 1) / p::MaxReading;
    };
    if (across <= 2 * std::size_t(plot.width())) {
        const double step = static_cast<double>(plot.width() - 1) / static_cast<double>(across - 1);
        shape.line.reserve(static_cast<std::size_t>(end - first));
        for (std::uint64_t number = first; number < end; ++number) {
            shape.line.emplace_back(plot.left() + static_cast<double>(number - frame_.first) * step,
                                    yOf(sampleAt(number)));
        }
        return shape;
    }
    shape.columns.resize(static_cast<std::size_t>(plot.width()));
    std::optional<int> previous;
    const double perColumn = static_cast<double>(across) / plot.width();
    for (int column = 0; column < plot.width(); ++column) {
        const auto from = frame_.first + static_cast<std::uint64_t>(column * perColumn);
        const auto to = std::min<std::uint64_t>(
            end, frame_.first + static_cast<std::uint64_t>((column + 1) * perColumn));
        if (from < first || from >= to)
            continue;
        int low = previous.value_or(p::MaxReading);
        int high = previous.value_or(0);
        for (std::uint64_t number = from; number < to; ++number) {
            const int reading = sampleAt(number);
            low = std::min(low, reading);
            high = std::max(high, reading);
        }
        const double x = plot.left() + column;
        shape.columns[static_cast<std::size_t>(column)] =
            QLineF(QPointF(x, yOf(low)), QPointF(x, yOf(high)));
        previous = sampleAt(to - 1);
    }
    return shape;
}

const QPixmap& ScopePage::background(const QRect& area, const QRect& plot) {
    const qreal ratio = trace_->devicePixelRatioF();
    const BackgroundKey key{area.size(), ratio, timeBaseMs_, frame_.trigger.has_value()};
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
    painter.setFont(QFont(trace_->font().family(), 7));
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
    const double spanSeconds = timeBaseMs_ / 1000.0;
    const double zeroAt = frame_.trigger ? PreTrigger : 0.0;
    const std::array<std::pair<double, Qt::Alignment>, 3> ticks{
        {{0.0, Qt::AlignLeft}, {0.5, Qt::AlignHCenter}, {1.0, Qt::AlignRight}}};
    constexpr double TickWidth = 120;
    for (const auto& [at, align] : ticks) {
        const double x = plot.left() + at * (plot.width() - 1) - at * TickWidth;
        painter.drawText(QRectF(x, plot.bottom() + 2, TickWidth, BottomMargin - 2),
                         static_cast<int>(align | Qt::AlignTop),
                         timeText((at - zeroAt) * spanSeconds, frame_.trigger.has_value()));
    }
    return background_;
}

// The shape's part within `part`. A cosmetic pen, not antialiased: Qt draws
// it directly, where a wider one is turned into a path and filled at every
// paint, and every pixel of it is the trace's full colour, not a faint blend
// on the steep edges of a fast signal.
void ScopePage::paintSamples(QPainter& painter, const QRect& part) const {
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
void ScopePage::paintMarkers(QPainter& painter, const QRect& plot) const {
    const auto pen = [](const QColor& colour, Qt::PenStyle style) {
        QPen made(colour, 1, style);
        made.setCosmetic(true);
        return made;
    };
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (edge_ != Edge::Off) {
        const int y = static_cast<int>(
            std::lround(plot.bottom() - level_ * (plot.height() - 1.0) / p::MaxReading));
        painter.setPen(pen(Marker, Qt::DashLine));
        painter.drawLine(plot.left(), y, plot.right(), y);
        if (frame_.trigger) {
            const int x =
                static_cast<int>(std::lround(plot.left() + PreTrigger * (plot.width() - 1)));
            painter.setPen(pen(Marker, Qt::DotLine));
            painter.drawLine(x, plot.top(), x, plot.bottom());
        }
        const int tip = edge_ == Edge::Rising ? -5 : 5;
        const QPoint arrow[3] = {QPoint(plot.right() - 8, y - tip), QPoint(plot.right() - 4, y),
                                 QPoint(plot.right(), y - tip)};
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen(Marker, Qt::SolidLine));
        painter.drawPolyline(arrow, 3);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    if (cursor_) {
        const int x = static_cast<int>(std::lround(plot.left() + *cursor_ * (plot.width() - 1)));
        painter.setPen(pen(CursorColour, Qt::SolidLine));
        painter.drawLine(x, plot.top(), x, plot.bottom());
    }
}

void ScopePage::setCursorFraction(double fraction) {
    cursor_ = std::clamp(fraction, 0.0, 1.0);
    updateTexts();
    showFrame();
}

void ScopePage::moveCursor(int samples) {
    const double across = static_cast<double>(std::max<std::size_t>(samplesAcross() - 1, 1));
    const double stepBy = std::max(1.0, across / 100.0) * samples / across;
    setCursorFraction(cursor_.value_or(0.5) + stepBy);
}

void ScopePage::stepTimeBase(int steps) {
    const auto at = std::find(TimeBasesMs.begin(), TimeBasesMs.end(), timeBaseMs_);
    const auto index = std::clamp<std::ptrdiff_t>((at - TimeBasesMs.begin()) + steps, 0,
                                                  std::ssize(TimeBasesMs) - 1);
    setTimeBaseMs(TimeBasesMs[static_cast<std::size_t>(index)]);
}

bool ScopePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched != trace_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QRect plot = traceArea().translated(-trace_->geometry().topLeft());
        const double x = static_cast<QMouseEvent*>(event)->position().x();
        if (plot.width() > 1)
            setCursorFraction((x - plot.left()) / (plot.width() - 1));
        return false;
    }
    case QEvent::KeyPress: {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
            moveCursor(-1);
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
    std::string text = device::streamHeader();
    const std::uint64_t end = frame_.first + frame_.count;
    for (std::uint64_t number = std::max(frame_.first, ring_.oldest());
         number < std::min(end, ring_.total()); ++number) {
        const std::uint64_t onPage = number - frame_.first;
        device::appendStreamLine(text, onPage, device::ProbeStream::secondsOf(onPage),
                                 sampleAt(number));
    }
    return saveText(path, text);
}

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

void ScopePage::saveAs(const QString& title, const QString& name, const QString& filter,
                       const std::function<QString(const QString&)>& save) {
    const QString path = QFileDialog::getSaveFileName(this, title, name, filter);
    if (path.isEmpty())
        return;
    if (const QString why = save(path); !why.isEmpty())
        QMessageBox::warning(
            this, QGuiApplication::applicationDisplayName(),
            QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), why));
}

} // namespace quorvane::app
