#include "cli/stream.h"

#include "device/reading_csv.h"

#include <algorithm>
#include <chrono>

namespace quorvane::cli {

namespace {

using Progress = device::LongExchange::Progress;
using Wake = StopRequests::Wake;

// How long the final writes wait on the output at a time.
constexpr std::chrono::hours FinalWriteWait{1};

// The stream's run, one look at a time.
class StreamRun {
public:
    StreamRun(const StreamOptions& options, device::ProbeStream& stream, StreamIo& io)
        : stream_(stream)
        , io_(io)
        , limit_(options.sampleLimit()) {}

    StreamResult run(bool header) {
        if (!io_.pirate.begin(stream_).answered()) {
            result_.end = StreamEnd::NoAnswer;
            return result_;
        }
        if (header) {
            text_ = device::streamHeader();
            headerLeft_ = true;
        }
        Progress progress = Progress::Waiting;
        while (progress == Progress::Waiting) {
            if (stopping_ && io_.urgent())
                break; // closing the link ends the hold
            progress = look();
            takeSamples();
            offer();
            if (!stopping_ && limit_ && next_ >= *limit_)
                stop(StreamEnd::Finished);
        }
        if (progress == Progress::Failed && result_.end != StreamEnd::OutputClosed &&
            result_.end != StreamEnd::OutputFailed)
            result_.end = StreamEnd::NoAnswer;
        if (result_.end == StreamEnd::Finished || result_.end == StreamEnd::NoAnswer)
            writeTheRest();
        return result_;
    }

private:
    Progress look() {
        if (stopping_)
            return io_.pirate.pump(StreamSlice);
        waitWriting(io_.clock.now() + StreamLook);
        return io_.pirate.pump(Milliseconds::zero());
    }

    // Waits until `deadline`, giving the output what it takes meanwhile.
    void waitWriting(Clock::time_point deadline) {
        bool forOutput = true;
        for (;;) {
            switch (io_.wait(deadline, forOutput && wantsOutput())) {
            case Wake::Deadline:
                return;
            case Wake::Stop:
                stop(StreamEnd::Stopped);
                return;
            case Wake::Output:
                // An output that says it is ready and takes nothing is not
                // asked again before the deadline (no spinning on it).
                forOutput = offer();
                break;
            }
        }
    }

    // Once the stream is over: the samples still in the ring, all of them,
    // however long the output takes, unless a stop request comes.
    void writeTheRest() {
        for (;;) {
            takeSamples();
            if (!wantsOutput())
                return;
            if (offer())
                continue;
            switch (io_.wait(io_.clock.now() + FinalWriteWait, true)) {
            case Wake::Stop:
                stop(StreamEnd::Stopped);
                result_.end = StreamEnd::Stopped;
                return;
            case Wake::Output:
                if (!offer()) // ready, yet took nothing: wait a look before asking again
                    std::ignore = io_.wait(io_.clock.now() + StreamLook, false);
                break;
            case Wake::Deadline:
                break;
            }
        }
    }

    [[nodiscard]] bool wantsOutput() const { return !outputDone_ && !text_.empty(); }

    // The first reason to stop is the run's end. After a stop request
    // nothing more is written.
    void stop(StreamEnd why) {
        if (why == StreamEnd::Stopped)
            outputDone_ = true;
        if (stopping_)
            return;
        stopping_ = true;
        result_.end = why;
        io_.pirate.requestStop();
    }

    // Turns the ring's new samples into lines, up to the text held ahead and
    // the limit; samples that left the ring meanwhile are a gap.
    void takeSamples() {
        if (outputDone_)
            return;
        const device::SampleView view = stream_.since(next_);
        if (view.missed > 0) {
            result_.missed += view.missed;
            if (!gapOpen_)
                ++result_.gaps;
            gapOpen_ = true; // until a sample after it is taken
        }
        next_ = view.first;
        const std::uint64_t end = limit_ ? std::min(view.end(), *limit_) : view.end();
        const auto take = [this, end](std::span<const std::uint16_t> readings) {
            for (const std::uint16_t reading : readings) {
                if (next_ >= end || text_.size() >= StreamTextAhead)
                    return;
                device::appendStreamLine(text_, next_, device::ProbeStream::secondsOf(next_),
                                         reading);
                ++next_;
                gapOpen_ = false;
            }
        };
        take(view.head);
        take(view.tail);
    }

    // Gives the output what it takes of the text now; true when it took some.
    bool offer() {
        if (!wantsOutput())
            return false;
        OutputStep step = io_.writeNow(text_);
        countWritten(std::string_view(text_).substr(0, step.taken));
        text_.erase(0, step.taken);
        if (step.result.kind != OutputResult::Kind::Written)
            outputEnded(std::move(step.result));
        return step.taken > 0;
    }

    // Each whole line taken is a sample written, but for the header.
    void countWritten(std::string_view taken) {
        auto lines = static_cast<std::uint64_t>(std::count(taken.begin(), taken.end(), '\n'));
        if (headerLeft_ && lines > 0) {
            headerLeft_ = false;
            --lines;
        }
        result_.written += lines;
    }

    // An output that takes no more ends the run; a failed one is the run's
    // end also when the samples were all in (its last lines are lost).
    void outputEnded(OutputResult output) {
        outputDone_ = true;
        StreamEnd why = StreamEnd::Stopped;
        if (output.kind == OutputResult::Kind::Closed)
            why = StreamEnd::OutputClosed;
        if (output.kind == OutputResult::Kind::Failed)
            why = StreamEnd::OutputFailed;
        if (why != StreamEnd::Stopped && (!stopping_ || result_.end == StreamEnd::Finished)) {
            result_.end = why;
            result_.reason = std::move(output.reason);
        }
        stop(why);
    }

    device::ProbeStream& stream_;
    StreamIo& io_;
    std::optional<std::uint64_t> limit_;
    StreamResult result_;
    std::uint64_t next_ = 0; // the number of the next sample to turn into a line
    std::string text_;       // lines ready for the output, whole
    bool headerLeft_ = false;
    bool gapOpen_ = false;
    bool stopping_ = false;
    bool outputDone_ = false;
};

} // namespace

StreamResult streamSamples(const StreamOptions& options, device::ProbeStream& stream,
                           StreamIo& io) {
    return StreamRun(options, stream, io).run(options.header);
}

} // namespace quorvane::cli
