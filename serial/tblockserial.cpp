/*
 * Turns single waits on a backend into receives of one byte, an exact count, a line or whatever is
 * there, and passes sends straight through. A wait appends to the end of buffer_ and receives take
 * from its front, so bytes keep their order from one receive to the next. Sends, receives and
 * CanWrite check that the line is open first, then leave their outcome in lastError_, which the
 * next call overwrites. Connect has to succeed before any of them can do more than report
 * ErrPortNotOpen.
 */
#include "serial/tblockserial.h"

#include <algorithm>
#include <utility>

namespace quorvane::serial {

namespace {

constexpr std::string_view CrLf{"\r\n"};

Clock::duration toDuration(int timeoutMs) {
    return Milliseconds{std::max(timeoutMs, 0)};
}

} // namespace

TBlockSerial::TBlockSerial()
    : TBlockSerial(makeSystemLine(), SteadyClock::instance()) {}

// The clock serves only RecvString's overall deadline; the length of each single wait is handed to
// the backend.
TBlockSerial::TBlockSerial(std::unique_ptr<LineBackend> line, Clock& clock)
    : line_(std::move(line))
    , clock_(clock) {}

TBlockSerial::~TBlockSerial() = default;

bool TBlockSerial::isOpen() const {
    return line_->isOpen();
}

void TBlockSerial::Connect(const std::string& comport) {
    // Cleared before the open, so bytes from an earlier connection are gone even when the open
    // fails.
    buffer_.clear();
    lastError_ = line_->open(comport);
}

void TBlockSerial::Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow) {
    if (!line_->isOpen()) {
        lastError_ = ErrPortNotOpen;
        return;
    }
    lastError_ = line_->configure(LineSettings{baud, bits, parity, stop, softflow, hardflow});
}

void TBlockSerial::CloseSocket() {
    line_->close();
    buffer_.clear();
    lastError_ = 0;
}

int TBlockSerial::writeAll(std::string_view data) {
    if (!line_->isOpen())
        return ErrPortNotOpen;
    return line_->write(data, SendTimeout, ErrTimeout);
}

void TBlockSerial::SendByte(std::uint8_t data) {
    const char byte = static_cast<char>(data);
    lastError_ = writeAll(std::string_view{&byte, 1});
}

void TBlockSerial::SendBlock(const std::string& data) {
    const auto length = static_cast<std::uint32_t>(data.size());
    std::string prefix(4, '\0');
    // Shifting fixes the byte order whatever the machine's own: a length of 300 (0x12C) goes out
    // as 2C 01 00 00.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        prefix[i] = static_cast<char>((length >> (8 * i)) & 0xFFu);
    lastError_ = writeAll(prefix);
    if (lastError_ == ErrPortNotOpen)
        return;
    lastError_ = writeAll(data);
}

int TBlockSerial::waitForMore(Clock::duration timeout) {
    const WaitResult result = line_->waitAndRead(timeout, buffer_);
    switch (result.outcome) {
    case WaitOutcome::Data:
        return 0;
    case WaitOutcome::LineError:
        return result.code;
    // Gone is folded into a timeout here and its code dropped. RecvPacket needs that code, so it
    // calls waitAndRead itself.
    case WaitOutcome::TimedOut:
    case WaitOutcome::Gone:
        break;
    }
    return ErrTimeout;
}

std::uint8_t TBlockSerial::RecvByte(int timeout) {
    if (!line_->isOpen()) {
        lastError_ = ErrPortNotOpen;
        return 0;
    }
    lastError_ = 0;
    if (buffer_.empty()) {
        lastError_ = waitForMore(toDuration(timeout));
        // A line error may still have delivered bytes; they stay buffered.
        if (lastError_ != 0 || buffer_.empty()) {
            // A wait can report no error and still leave the buffer empty; without this test
            // front() below would run on an empty string.
            if (lastError_ == 0)
                lastError_ = ErrTimeout;
            return 0;
        }
    }
    const auto byte = static_cast<std::uint8_t>(buffer_.front());
    buffer_.erase(0, 1);
    return byte;
}

std::string TBlockSerial::RecvBufferStr(int length, int timeout) {
    if (!line_->isOpen()) {
        lastError_ = ErrPortNotOpen;
        return {};
    }
    lastError_ = 0;
    // This must come before the cast below, which would turn -1 into a huge count.
    if (length <= 0)
        return {};
    const auto wanted = static_cast<std::size_t>(length);
    // With 4 wanted and 1 buffered, a wait that brings 2 leaves 3 and so waits again; if the next
    // brings 3, 4 are returned and 2 stay.
    while (buffer_.size() < wanted) {
        if (const int code = waitForMore(toDuration(timeout)); code != 0) {
            // What this call collected is dropped: the whole buffer, since the
            // call took the buffer's bytes first.
            buffer_.clear();
            lastError_ = code;
            return {};
        }
    }
    std::string result = buffer_.substr(0, wanted);
    buffer_.erase(0, wanted);
    return result;
}

std::string TBlockSerial::RecvString(int timeout, const RecvBound& bound) {
    if (!line_->isOpen()) {
        lastError_ = ErrPortNotOpen;
        return {};
    }
    lastError_ = 0;
    // Set once per call, so all the waits in the loop share the one limit.
    const Deadline giveUp(clock_, bound.maxDuration);
    std::size_t searchFrom = 0;
    for (;;) {
        // Searching comes before the bound is tested, so a complete line is returned even from an
        // overfull buffer or after the deadline. After "OK\r" the next search starts at index 2
        // and finds the pair once the LF arrives, without rescanning the rest.
        if (const auto end = buffer_.find(CrLf, searchFrom); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + CrLf.size());
            return line;
        }
        // A CR at the very end may be the first half of a CR LF still coming.
        searchFrom = buffer_.empty() ? 0 : buffer_.size() - 1;
        if (buffer_.size() >= bound.maxBytes || giveUp.expired()) {
            lastError_ = ErrTimeout;
            return {};
        }
        // The bound also shortens the last wait, so the call ends on time.
        const Clock::duration wait = std::min(toDuration(timeout), giveUp.remaining());
        if (const int code = waitForMore(wait); code != 0) {
            lastError_ = code;
            return {};
        }
    }
}

std::string TBlockSerial::RecvPacket(int timeout) {
    if (!line_->isOpen()) {
        lastError_ = ErrPortNotOpen;
        return {};
    }
    lastError_ = 0;
    if (buffer_.empty()) {
        // Called directly rather than through waitForMore, to keep the code that comes with Gone.
        const WaitResult result = line_->waitAndRead(toDuration(timeout), buffer_);
        switch (result.outcome) {
        case WaitOutcome::Data:
            break;
        case WaitOutcome::LineError:
        case WaitOutcome::Gone:
            // A failure that carries code 0 becomes ErrTimeout, so it can't be mistaken for
            // success.
            lastError_ = result.code != 0 ? result.code : ErrTimeout;
            break;
        case WaitOutcome::TimedOut:
            lastError_ = ErrTimeout;
            break;
        }
        // Bytes a failing wait still delivered are handed out with its code.
    }
    // The exchange leaves buffer_ empty, so these bytes are not handed out twice.
    return std::exchange(buffer_, {});
}

bool TBlockSerial::CanWrite(int timeout) {
    if (!line_->isOpen()) {
        lastError_ = ErrPortNotOpen;
        return false;
    }
    lastError_ = 0;
    // False with lastError_ still 0 means that the output did not drain in time; a closed port
    // sets ErrPortNotOpen instead.
    return line_->waitOutputDrained(toDuration(timeout));
}

void TBlockSerial::ClearRecvBuffer() {
    buffer_.clear();
}

} // namespace quorvane::serial
