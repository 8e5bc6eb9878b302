#pragma once

// TBlockSerial: the blocking serial link to the device.
//
// Byte strings: std::string holds raw bytes; every value 0 to 255 passes
// unchanged in both directions. Times are milliseconds unless a type says
// otherwise.
//
// Every call sets LastError() afresh, to 0 or to one of: ErrTimeout,
// ErrPortNotOpen, or the operating system's error code (errno, or
// GetLastError() on Windows) of the call that failed. No call throws.
//
// Receive buffer: bytes that have arrived but have not been handed out. Every
// receive takes from it first; bytes a receive does not consume stay for the
// next receive. It is emptied by Connect and CloseSocket, by ClearRecvBuffer,
// and by a failed RecvBufferStr (which drops what that call collected).
//
// Waiting rule: when the buffer does not hold enough, a receive waits for the
// port. A wait ends as soon as at least one byte has arrived (then every byte
// waiting is taken into the buffer), or after `timeout` ms without a byte. A
// receive still short of bytes after a wait that brought some waits again with
// the full timeout, so the limit applies to each pause in the data, not to the
// whole call. A wait that ends empty ends the receive with ErrTimeout. A port
// that failed underneath (cable pulled) also ends receives with ErrTimeout, at
// once, so that read-until-timeout loops always end.
//
// A timeout below 0 counts as 0: one look at the port without waiting.
//
// Threading: one thread. Calls block that thread and never run an event loop.

#include "serial/clock.h"
#include "serial/line_backend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvane::serial {

inline constexpr int ErrTimeout = 9997;
inline constexpr int ErrPortNotOpen = 9994;

// How long a send may wait for the port to take its bytes.
inline constexpr Milliseconds SendTimeout{30000};

// An optional bound on one RecvString call against a device that never pauses
// and never ends a line. The call ends like a timeout (ErrTimeout, bytes kept
// buffered) once the buffer holds maxBytes without a CR LF, or maxDuration
// after it began: its last wait is cut short so that it ends on time.
struct RecvBound {
    std::size_t maxBytes = SIZE_MAX;
    Clock::duration maxDuration = Clock::duration::max();
};

class TBlockSerial {
public:
    // A link over the OS serial backend and the real clock.
    TBlockSerial();
    // A link over any backend; `clock` must outlive this object.
    TBlockSerial(std::unique_ptr<LineBackend> line, Clock& clock);
    ~TBlockSerial();

    TBlockSerial(const TBlockSerial&) = delete;
    TBlockSerial& operator=(const TBlockSerial&) = delete;

    // Opens the port named as the user typed it: "COMn" (any case, n > 0) is
    // the system's n-th serial port, anything else is passed to the OS as it
    // is. Call only while closed. Empties the receive buffer.
    void Connect(const std::string& comport);

    // Applies line settings; see LineSettings for the codes.
    void Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow);

    // Discards pending data, empties the receive buffer, drops DTR and RTS and
    // closes. Harmless on a closed port. LastError is 0 afterwards.
    void CloseSocket();

    // Writes one byte; returns once the port has taken it, or after
    // SendTimeout with ErrTimeout (pending output discarded).
    void SendByte(std::uint8_t data);

    // Writes data's length as 4 bytes, least significant first, then the data,
    // as two writes; LastError describes the second.
    void SendBlock(const std::string& data);

    // The next byte. 0 with ErrTimeout when none came within `timeout`; 0 with
    // the error code when the port reported an error (bytes that came stay
    // buffered). A received 0x00 differs from a timeout only by LastError.
    std::uint8_t RecvByte(int timeout);

    // Exactly `length` bytes. On a timeout or error returns "" and drops the
    // bytes this call collected; bytes beyond `length` stay buffered.
    // `length` <= 0 returns "" at once with LastError 0.
    std::string RecvBufferStr(int length, int timeout);

    // The bytes before the first CR LF, which is consumed; the bytes after it
    // stay buffered. On a timeout (or when `bound` is exceeded, reported as a
    // timeout) or error returns "" and keeps everything collected buffered.
    std::string RecvString(int timeout, const RecvBound& bound = {});

    // Every byte that has arrived: the buffer's, or when it is empty what one
    // wait of at most `timeout` brings. "" with ErrTimeout when nothing came.
    // Unlike the other receives, a port that failed underneath ends it with
    // the OS error code (ErrTimeout when it gave none), so that a caller that
    // waits in slices can tell a pulled cable from silence.
    std::string RecvPacket(int timeout);

    // True at once when no output is waiting, else whether the output queue
    // runs empty within `timeout`. False with ErrPortNotOpen when closed.
    bool CanWrite(int timeout);

    [[nodiscard]] int LastError() const { return lastError_; }

    // Drops every byte held in the receive buffer.
    void ClearRecvBuffer();

    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] std::size_t bufferedCount() const { return buffer_.size(); }
    // The line's descriptor to watch for input (LineBackend::readinessDescriptor),
    // -1 when there is none. Bytes already in the receive buffer do not show there.
    [[nodiscard]] int readinessDescriptor() const { return line_->readinessDescriptor(); }

private:
    // Waits once for more input under the waiting rule. Returns 0 when bytes
    // came, else the code the receive ends with.
    int waitForMore(Clock::duration timeout);
    int writeAll(std::string_view data);

    std::unique_ptr<LineBackend> line_;
    Clock& clock_;
    std::string buffer_;
    int lastError_ = 0;
};

} // namespace quorvane::serial
