/*
 * Keeps the probe's samples in a ring under numbers that go on growing across runs, and picks from
 * the newest segment the stretch a page shows. append fills the ring; chooseFrame weighs the time
 * base, trigger and arming and leaves its choice in frame_, which the statistics, cursor and CSV
 * then read. The ring overwrites its oldest samples while frame_ stays put, so those readers check
 * what is still kept. startSegment has to come before the first sample of a new run.
 */
#include "app/pages/scope_model.h"

#include "device/protocol.h"
#include "device/reading_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace quorvane::app {

namespace p = device::protocol;

// --- the samples -------------------------------------------------------------------------

void ScopeModel::startSegment() {
    // The number the next sample will get: after 500 samples, 0 to 499, the segment starts at 500.
    segmentStart_ = ring_.total();
    if (armedAt_)
        armedAt_ = segmentStart_;
}

void ScopeModel::append(const device::SampleView& samples) {
    samples.forEach([this](std::uint64_t, std::uint16_t reading) { ring_.push(reading); });
}

std::uint64_t ScopeModel::segmentStart() const {
    return std::max(segmentStart_, ring_.oldest());
}

// --- settings ----------------------------------------------------------------------------

int ScopeModel::nearestTimeBase(int ms) {
    // On a tie the first, shorter one wins: 15 ms is 5 from both 10 and 20 and gives 10.
    return *std::min_element(TimeBasesMs.begin(), TimeBasesMs.end(),
                             [ms](int a, int b) { return std::abs(a - ms) < std::abs(b - ms); });
}

int ScopeModel::timeBaseSteppedBy(int steps) const {
    // Found for certain, as the default is in the list and setTimeBaseMs stores offered values
    // only. A step past an end stays there: -1 from 10 ms is 10 ms.
    const auto at = std::find(TimeBasesMs.begin(), TimeBasesMs.end(), timeBaseMs_);
    const auto index = std::clamp<std::ptrdiff_t>((at - TimeBasesMs.begin()) + steps, 0,
                                                  std::ssize(TimeBasesMs) - 1);
    return TimeBasesMs[static_cast<std::size_t>(index)];
}

void ScopeModel::setTimeBaseMs(int ms) {
    timeBaseMs_ = nearestTimeBase(ms);
}

std::size_t ScopeModel::samplesAcross() const {
    return static_cast<std::size_t>(
        std::max(2L, std::lround(timeBaseMs_ * device::ProbeStream::nominalRate() / 1000.0)));
}

void ScopeModel::setTrigger(Edge edge, int level) {
    edge_ = edge;
    level_ = std::clamp(level, 0, p::MaxReading);
}

// --- the frame ---------------------------------------------------------------------------

std::vector<std::uint64_t> ScopeModel::crossings(std::uint64_t from, std::uint64_t to) const {
    std::vector<std::uint64_t> found;
    if (edge_ == Edge::Off)
        return found;
    const bool rising = edge_ == Edge::Rising;
    // For a rising edge at 512 the signal must fall below 504 before reaching 512 counts again, so
    // noise between 505 and 514 adds no further crossings.
    const int before = rising ? level_ - TriggerHysteresis : level_ + TriggerHysteresis;
    // Starts unarmed, so a signal already past the level at `from` is no crossing.
    bool armed = false;
    for (std::uint64_t number = std::max(from, ring_.oldest()); number < std::min(to, total());
         ++number) {
        const int reading = at(number);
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
std::optional<std::uint64_t> ScopeModel::lastCrossing(std::uint64_t from, std::uint64_t to) const {
    if (to <= from)
        return std::nullopt;
    for (std::uint64_t span = std::max<std::uint64_t>(samplesAcross() / 4, 64);; span *= 2) {
        // Tested by difference, as to - span could wrap below zero. Once start equals from, the
        // whole range has been searched.
        const std::uint64_t start = to - from > span ? to - span : from;
        const std::vector<std::uint64_t> found = crossings(start, to);
        if (!found.empty())
            return found.back();
        if (start == from)
            return std::nullopt;
    }
}

bool ScopeModel::chooseFrame() {
    const std::uint64_t total = ring_.total();
    const std::uint64_t start = segmentStart();
    const std::size_t across = samplesAcross();
    if (edge_ == Edge::Off) {
        // Until a page of samples has come the frame starts with the segment and grows; after that
        // it slides along with the newest sample.
        const std::uint64_t first = std::max(start, total > across ? total - across : 0);
        frame_ = Frame{first, static_cast<std::size_t>(total - first), std::nullopt};
        waitingForTrigger_ = false;
        return false;
    }
    // A page of 1000 samples has 100 before the trigger and 900 from it on.
    const auto before = static_cast<std::size_t>(static_cast<double>(across) * PreTrigger);
    const std::size_t after = across - before;
    waitingForTrigger_ = true;
    if (total < start + after + before)
        return false;
    // The newest crossing with a whole page around it in the segment, looked for over two pages.
    const std::uint64_t newest = total - after;
    std::uint64_t from = newest > 2 * across ? newest - 2 * across : 0;
    // With 10000 samples so far and 1000 across, the newest usable crossing is 9100 and the search
    // starts at 7100. The start is raised to keep the part before the trigger inside the segment,
    // and to pass over crossings from before the arming.
    from = std::max({from, start + before, armedAt_.value_or(0)});
    const auto crossing = lastCrossing(from, newest + 1);
    if (!crossing)
        return false;
    frame_ = Frame{*crossing - before, across, crossing};
    waitingForTrigger_ = false;
    return true;
}

bool ScopeModel::frameKept() const {
    // Kept samples are one unbroken range, so the frame's two ends answer for the rest.
    return frame_.count > 0 && keeps(frame_.first) && keeps(frame_.first + frame_.count - 1);
}

// --- what is read from it ----------------------------------------------------------------

std::optional<ScopeModel::Statistics> ScopeModel::statistics() const {
    if (!frameKept())
        return std::nullopt;
    Statistics figures{p::MaxReading, 0, 0, frequency()};
    double sum = 0;
    for (std::uint64_t number = frame_.first; number < frame_.first + frame_.count; ++number) {
        const int reading = at(number);
        figures.low = std::min(figures.low, reading);
        figures.high = std::max(figures.high, reading);
        sum += reading;
    }
    figures.mean = sum / static_cast<double>(frame_.count);
    return figures;
}

std::optional<double> ScopeModel::frequency() const {
    const std::vector<std::uint64_t> found = crossings(frame_.first, frame_.first + frame_.count);
    if (found.size() < 2)
        return std::nullopt;
    const auto span = static_cast<double>(found.back() - found.front());
    // Five crossings, 400 samples from first to last, hold four periods of 100 samples, so the
    // frequency is the rate divided by 100.
    return static_cast<double>(found.size() - 1) * device::ProbeStream::nominalRate() / span;
}

void ScopeModel::setCursor(std::optional<double> fraction) {
    cursor_ = fraction ? std::optional(std::clamp(*fraction, 0.0, 1.0)) : std::nullopt;
}

std::optional<ScopeModel::CursorSample> ScopeModel::cursorSample() const {
    if (!cursor_ || frame_.count == 0)
        return std::nullopt;
    const auto offset =
        static_cast<std::uint64_t>(std::lround(*cursor_ * static_cast<double>(frame_.count - 1)));
    const std::uint64_t number = frame_.first + offset;
    if (!keeps(number))
        return std::nullopt;
    const std::uint64_t zero = frame_.trigger.value_or(frame_.first);
    // Converted before subtracting: a cursor left of the trigger has a negative time, where
    // unsigned numbers would wrap.
    const double seconds = (static_cast<double>(number) - static_cast<double>(zero)) /
                           device::ProbeStream::nominalRate();
    return CursorSample{seconds, at(number), frame_.trigger.has_value()};
}

double ScopeModel::cursorSteppedBy(int samples) const {
    const double across = static_cast<double>(std::max<std::size_t>(samplesAcross() - 1, 1));
    // On a page of 1001 samples a step is 10 samples, a hundredth of the width; on one of 51 it is
    // a single sample, a fiftieth.
    const double stepBy = std::max(1.0, across / 100.0) * samples / across;
    return std::clamp(cursor_.value_or(0.5) + stepBy, 0.0, 1.0);
}

std::string ScopeModel::csv() const {
    std::string text = device::streamHeader();
    const std::uint64_t end = std::min<std::uint64_t>(frame_.first + frame_.count, total());
    for (std::uint64_t number = std::max(frame_.first, ring_.oldest()); number < end; ++number) {
        // Counted from the frame's start even when its first samples are gone, so the remaining
        // rows keep their number and time.
        const std::uint64_t onPage = number - frame_.first;
        device::appendStreamLine(text, onPage, device::ProbeStream::secondsOf(onPage), at(number));
    }
    return text;
}

} // namespace quorvane::app
