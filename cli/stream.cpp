#include "cli/stream.h"

#include "device/reading_csv.h"

#include <cmath>

namespace quorvane::cli {

namespace {

using Progress = device::LongExchange::Progress;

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
        if (header)
            writeOut(device::streamHeader());
        Progress progress = Progress::Waiting;
        while (progress == Progress::Waiting) {
            if (stopping_ && io_.urgent())
                break; // closing the link ends the hold
            progress = look();
            handOver();
            if (!stopping_ && limit_ && result_.written >= *limit_)
                stop(StreamEnd::Finished);
        }
        if (progress == Progress::Failed && result_.end != StreamEnd::OutputClosed &&
            result_.end != StreamEnd::OutputFailed)
            result_.end = StreamEnd::NoAnswer;
        return result_;
    }

private:
    Progress look() {
        if (stopping_)
            return io_.pirate.pump(StreamSlice);
        if (!io_.waitUntil(io_.clock.now() + StreamLook))
            stop(StreamEnd::Stopped);
        return io_.pirate.pump(Milliseconds::zero());
    }

    // The first reason to stop is the run's end.
    void stop(StreamEnd why) {
        if (stopping_)
            return;
        stopping_ = true;
        result_.end = why;
        io_.pirate.requestStop();
    }

    // The samples that came since the last look, as one write.
    void handOver() {
        const device::SampleView view = stream_.since(next_);
        next_ = view.end();
        result_.missed += view.missed;
        if (outputDone_)
            return;
        text_.clear();
        view.forEach([this](std::uint64_t number, std::uint16_t reading) {
            if (limit_ && result_.written >= *limit_)
                return;
            device::appendStreamLine(text_, number, device::ProbeStream::secondsOf(number),
                                     reading);
            ++result_.written;
        });
        if (!text_.empty())
            writeOut(text_);
    }

    // Writes `text`; an output that does not take it ends the run.
    void writeOut(const std::string& text) {
        OutputResult output = io_.write(text);
        if (output.kind == OutputResult::Kind::Written)
            return;
        outputDone_ = true;
        switch (output.kind) {
        case OutputResult::Kind::Written:
        case OutputResult::Kind::Stopped:
            stop(StreamEnd::Stopped);
            break;
        case OutputResult::Kind::Closed:
            stop(StreamEnd::OutputClosed);
            break;
        case OutputResult::Kind::Failed:
            if (!stopping_)
                result_.reason = std::move(output.reason);
            stop(StreamEnd::OutputFailed);
            break;
        }
    }

    device::ProbeStream& stream_;
    StreamIo& io_;
    std::optional<std::uint64_t> limit_;
    StreamResult result_;
    std::uint64_t next_ = 0;
    std::string text_;
    bool stopping_ = false;
    bool outputDone_ = false;
};

} // namespace

StreamResult streamSamples(const StreamOptions& options, device::ProbeStream& stream,
                           StreamIo& io) {
    return StreamRun(options, stream, io).run(options.header);
}

} // namespace quorvane::cli
