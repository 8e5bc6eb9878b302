#include "sim/pty_device.h"

#include "serial/posix_io/posix_io.h"
#include "serial/posix_io/terminal_baud.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quorvane::sim {

namespace {

// Readers see the old report or the new one, never half of one.
void writeState(const std::string& path, const DeviceState& state) {
    const std::string fresh = path + ".new";
    if (std::FILE* file = std::fopen(fresh.c_str(), "we")) {
        const std::string report = stateReport(state) + "\n";
        const bool written = std::fputs(report.c_str(), file) >= 0;
        if (std::fclose(file) == 0 && written)
            std::rename(fresh.c_str(), path.c_str());
    }
}

using Time = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds FloodTick{5};
// Most bytes written to the pseudo-terminal at once, and most flood bytes owed.
constexpr std::size_t WriteChunk = 4096;
constexpr std::size_t ReadChunk = 256;
// The device's transmit buffer: a reply's last bytes go there at once.
constexpr std::size_t TransmitBufferBytes = 4;
// How long to leave the master alone after it reported a hang-up (see serve()).
constexpr milliseconds DetachedRetry{50};

using posix::PseudoTerminal;
using posix::UniqueFd;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void setFlag(int fd, int getCommand, int setCommand, int flag, const char* what) {
    const int flags = ::fcntl(fd, getCommand);
    if (flags < 0 || ::fcntl(fd, setCommand, flags | flag) < 0)
        throwErrno(what);
}

// A poll() wait to the nanosecond: paced bytes are 87.5 us apart.
timespec toTimespec(Time::duration wait) {
    using std::chrono::nanoseconds;
    const auto ns = std::clamp<nanoseconds>(wait, nanoseconds::zero(), milliseconds{60'000});
    constexpr std::int64_t NsPerSecond = 1'000'000'000;
    return timespec{static_cast<time_t>(ns.count() / NsPerSecond),
                    static_cast<long>(ns.count() % NsPerSecond)};
}

} // namespace

struct PtyDevice::Impl {
    explicit Impl(Options opts);
    ~Impl();

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Under mutex_.
    [[nodiscard]] DeviceState stateAt(Time::time_point when) const;
    void record(LoggedByte::Direction direction, std::uint8_t value, Time::time_point when);

    // Device thread only.
    void serve();
    void readInput(Time::time_point now);
    void takeByte(std::uint8_t value, Time::time_point now);
    [[nodiscard]] std::uint32_t hostBaud() const;
    [[nodiscard]] bool lineHasUart() const;
    [[nodiscard]] std::chrono::nanoseconds byteTimeAt(std::uint32_t baud) const;
    void takeWaiting(Time::time_point now);
    void actOn(std::uint8_t value, std::uint32_t hostSpeed, std::size_t number,
               Time::time_point taken);
    void writeDue(Time::time_point now);
    void writeFlood(Time::time_point now);
    void followStream(DeviceMode before, DeviceMode after, Time::time_point arrived);
    void writeStream(Time::time_point now);
    [[nodiscard]] bool streamSending() const;
    struct Written {
        std::size_t taken = 0; // bytes the pseudo-terminal took (or that were lost)
        Time::time_point at;   // when
    };
    Written writeToMaster(const std::string& bytes);
    [[nodiscard]] std::optional<Time::duration> pollTimeout(Time::time_point now) const;
    void hangUp();

    Options options;
    Time::time_point started = Time::now();
    PseudoTerminal pty; // the client opens its slave; the server holds the master
    // The server's own descriptor of the slave side. While any descriptor of
    // the slave is open, the master never reports a hang-up, so the server can
    // wait on it with plain poll() whether or not a client has the port open;
    // without it the master would report POLLHUP between clients and poll()
    // would return at once, again and again. It also keeps the raw line
    // settings in place from one client to the next.
    UniqueFd slaveKeeper;
    UniqueFd wakeRead;
    UniqueFd wakeWrite;
    UniqueFile logFile;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::unique_ptr<SpiFlashChip> spiFlash; // guarded by mutex, as the model is
    BusPirateModel model;                   // guarded by mutex
    std::vector<LoggedByte> log;            // guarded by mutex
    bool probeVaries = false;               // guarded by mutex
    bool inputsVary = false;                // guarded by mutex
    bool hungUp = false;                    // guarded by mutex
    std::size_t receivedCount = 0;          // guarded by mutex
    std::size_t sentCount = 0;              // guarded by mutex

    // Device thread only.
    // The device's receive buffer: bytes that came while it read nothing
    // from the line (the self-test's checks, a count, an I2C transfer, a long
    // reply leaving), with their number in all received, the speed the host
    // sent it at and when each was off the wire.
    struct WaitingByte {
        std::uint8_t value = 0;
        std::uint32_t hostSpeed = 0;
        std::size_t number = 0;
        Time::time_point arrived;
    };
    std::deque<WaitingByte> waiting;
    Time::time_point readsNothingUntil = Time::time_point::min();
    std::deque<ScheduledByte> outQueue;
    LineTiming lineTiming;
    std::chrono::nanoseconds powerUpByteTime;
    bool writeBlocked = false; // the pseudo-terminal took no more; wait for POLLOUT
    Time::time_point masterQuietUntil = Time::time_point::min();
    std::uint64_t floodSent = 0;
    std::size_t floodPosition = 0;
    // The probe's stream: whether it runs, since when, the bytes sent of it,
    // and the sample whose high byte went out last (finished on a stop).
    bool streaming = false;
    Time::time_point streamStarted;
    std::uint64_t streamBytes = 0;
    std::uint16_t halfSentSample = 0;

    std::atomic<bool> stopping{false};
    std::thread thread;
};

PtyDevice::Impl::Impl(Options opts)
    : options(std::move(opts))
    , spiFlash(options.spiFlash ? std::make_unique<SpiFlashChip>(*options.spiFlash) : nullptr)
    , model(options.start)
    , lineTiming(options.line)
    , powerUpByteTime(options.line.byteTime) {
    model.attachSpiFlash(spiFlash.get());
    for (const I2cPartSpec& part : options.i2cParts)
        if (std::string why; !model.attachI2cPart(part, why))
            throw std::invalid_argument(why);
    model.setI2cPulledUp(options.i2cPulledUp);
    setFlag(pty.master(), F_GETFL, F_SETFL, O_NONBLOCK, "fcntl");

    // Raw mode: every byte passes unchanged, no echo, no line editing.
    slaveKeeper = pty.openSlave();
    if (!slaveKeeper.valid())
        throwErrno("open pseudo-terminal slave");
    termios settings{};
    if (::tcgetattr(slaveKeeper.get(), &settings) != 0)
        throwErrno("tcgetattr");
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    if (::tcsetattr(slaveKeeper.get(), TCSANOW, &settings) != 0)
        throwErrno("tcsetattr");

    int wakePipe[2] = {-1, -1};
    if (::pipe(wakePipe) != 0)
        throwErrno("pipe");
    wakeRead.reset(wakePipe[0]);
    wakeWrite.reset(wakePipe[1]);
    for (const int fd : wakePipe) {
        setFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC, "fcntl");
        setFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK, "fcntl");
    }

    if (!options.logPath.empty()) {
        logFile.reset(std::fopen(options.logPath.c_str(), "we"));
        if (!logFile)
            throwErrno("open log file");
    }

    model.setTerminalMode(options.terminalMode);
    model.setProbeValue(options.probeValue);
    model.setInputLevels(options.inputLevels);
    model.setBitbangWorld(options.bitbang);
    if (options.waitingData > 0)
        model.leaveWaitingForData(options.waitingData, 0);
    probeVaries = options.probeVaries;
    inputsVary = options.inputsVary;
    if (options.faults.floodPattern.empty())
        options.faults.flood = false;

    thread = std::thread([this] { serve(); });
}

PtyDevice::Impl::~Impl() {
    stopping = true;
    const char wake = 1;
    [[maybe_unused]] const auto written = ::write(wakeWrite.get(), &wake, 1);
    if (thread.joinable())
        thread.join();
    if (spiFlash)
        spiFlash->flush();
}

DeviceState PtyDevice::Impl::stateAt(Time::time_point when) const {
    DeviceState state = model.state();
    const auto elapsed = when - started;
    if (probeVaries && options.probeCycle > milliseconds::zero()) {
        // A triangle: up from 0 to 1023 in the first half of the cycle, back
        // down in the second.
        const auto cycle = std::chrono::duration_cast<Time::duration>(options.probeCycle);
        const double phase =
            static_cast<double>((elapsed % cycle).count()) / static_cast<double>(cycle.count());
        const double height = phase < 0.5 ? phase * 2.0 : (1.0 - phase) * 2.0;
        state.probeValue = static_cast<std::uint16_t>(std::lround(height * 1023.0));
    }
    if (inputsVary && options.inputStep > milliseconds::zero()) {
        const auto steps = elapsed / options.inputStep;
        state.inputLevels = static_cast<std::uint8_t>(steps & pin::All);
    }
    return state;
}

void PtyDevice::Impl::record(LoggedByte::Direction direction, std::uint8_t value,
                             Time::time_point when) {
    if (options.keepByteLog)
        log.push_back(LoggedByte{direction, value, when});
    if (logFile) {
        const double seconds = std::chrono::duration<double>(when - started).count();
        const std::string line = logLine(seconds, direction, value) + "\n";
        std::fputs(line.c_str(), logFile.get());
    }
}

// The device's thread: waits in poll() for input from the client, for room to
// write, for the next reply byte to fall due or for the stop signal.
void PtyDevice::Impl::serve() {
    if (options.faults.hangUpAfter == std::size_t{0}) {
        hangUp();
        return;
    }
    while (!stopping) {
        const Time::time_point now = Time::now();
        takeWaiting(now);
        writeDue(now);
        writeFlood(now);
        writeStream(now);
        if (!pty.hasMaster())
            return; // hung up mid-stream
        if (logFile)
            std::fflush(logFile.get());

        // The master reports POLLHUP only when no descriptor of the slave is
        // open, which slaveKeeper prevents; should it happen all the same, the
        // master is left out of the wait for a short while instead of
        // returning from poll() at once again and again.
        const bool watchMaster = now >= masterQuietUntil;
        pollfd watched[2] = {
            {wakeRead.get(), POLLIN, 0},
            {pty.master(), static_cast<short>(POLLIN | (writeBlocked ? POLLOUT : 0)), 0},
        };
        const std::optional<Time::duration> wait = pollTimeout(now);
        const timespec timeout = toTimespec(wait.value_or(Time::duration::zero()));
        const int ready = ::ppoll(watched, watchMaster ? 2 : 1, wait ? &timeout : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            char drain[16];
            while (::read(wakeRead.get(), drain, sizeof drain) > 0) {
            }
        }
        if (!watchMaster)
            continue;
        const short events = watched[1].revents;
        if ((events & POLLOUT) != 0)
            writeBlocked = false;
        if ((events & POLLIN) != 0) {
            readInput(Time::now());
            if (!pty.hasMaster())
                return; // hung up
        } else if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            masterQuietUntil = Time::now() + DetachedRetry;
        }
    }
}

std::optional<Time::duration> PtyDevice::Impl::pollTimeout(Time::time_point now) const {
    Time::duration wait = Time::duration::max();
    if (!waiting.empty())
        wait = std::min(wait, readsNothingUntil - now);
    if (!writeBlocked) {
        if (!outQueue.empty())
            wait = std::min(wait, outQueue.front().due - now);
        if (options.faults.flood || streamSending())
            wait = std::min<Time::duration>(wait, FloodTick);
    }
    if (now < masterQuietUntil)
        wait = std::min(wait, masterQuietUntil - now);
    if (wait == Time::duration::max())
        return std::nullopt;
    return wait;
}

void PtyDevice::Impl::readInput(Time::time_point now) {
    std::uint8_t buffer[ReadChunk];
    const ssize_t count = ::read(pty.master(), buffer, sizeof buffer);
    if (count <= 0) {
        // EAGAIN: nothing after all. EIO: no slave open (see serve()).
        if (count == 0 || errno == EIO)
            masterQuietUntil = now + DetachedRetry;
        return;
    }
    for (ssize_t i = 0; i < count && pty.hasMaster(); ++i)
        takeByte(buffer[i], now);
}

// The speed the host set on its side of the pseudo-terminal.
std::uint32_t PtyDevice::Impl::hostBaud() const {
    return posix::terminalBaud(slaveKeeper.get()).value_or(PowerUpBaud);
}

// Hardware v4 speaks USB itself: no UART, so no speed to get wrong.
bool PtyDevice::Impl::lineHasUart() const {
    return options.bitbang.firmware != Firmware::V7_1;
}

void PtyDevice::Impl::takeByte(std::uint8_t value, Time::time_point now) {
    const DeviceFaults& faults = options.faults;
    std::size_t received = 0;
    bool deaf = false;
    const std::uint32_t hostSpeed = lineHasUart() ? hostBaud() : PowerUpBaud;
    {
        const std::lock_guard lock(mutex);
        received = ++receivedCount;
        record(LoggedByte::Direction::In, value, now);
        deaf = model.state().overrun;
    }
    changed.notify_all();

    if (faults.hangUpAfter && received >= *faults.hangUpAfter) {
        hangUp();
        return;
    }
    // The device has the byte once it is off the wire. While it reads nothing
    // from the line, the byte waits in its receive buffer; on a v3 a fifth
    // overruns it (a v4's USB holds the bytes back instead). The bytes that
    // the device has taken from the buffer by then have left it.
    const Time::time_point arrived = lineTiming.arrival(now);
    takeWaiting(arrived);
    if (deaf)
        return;
    if (waiting.empty() && arrived >= readsNothingUntil) {
        actOn(value, hostSpeed, received, arrived);
        return;
    }
    const bool bufferLimited = options.bitbang.firmware != Firmware::V7_1;
    if (!bufferLimited || waiting.size() < BusPirateModel::ReceiveBuffer) {
        waiting.push_back(WaitingByte{value, hostSpeed, received, arrived});
        return;
    }
    {
        const std::lock_guard lock(mutex);
        model.overrun();
        if (!options.statePath.empty())
            writeState(options.statePath, model.state());
    }
    changed.notify_all();
}

void PtyDevice::Impl::takeWaiting(Time::time_point now) {
    while (!waiting.empty() && readsNothingUntil <= now) {
        const WaitingByte byte = waiting.front();
        waiting.pop_front();
        actOn(byte.value, byte.hostSpeed, byte.number, std::max(byte.arrived, readsNothingUntil));
    }
}

// `taken`: when the device takes the byte, off the wire and out of its
// receive buffer; `hostSpeed`: the speed the host sent it at.
void PtyDevice::Impl::actOn(std::uint8_t value, std::uint32_t hostSpeed, std::size_t number,
                            Time::time_point taken) {
    const DeviceFaults& faults = options.faults;
    std::vector<Output> replies;
    DeviceMode before{};
    DeviceMode after{};
    std::uint32_t speedBefore = PowerUpBaud;
    std::uint32_t speedAfter = PowerUpBaud;
    std::chrono::microseconds readsNothing{0};
    {
        const std::lock_guard lock(mutex);
        const bool answering =
            !faults.silent && (!faults.answerFirst || number <= *faults.answerFirst);
        before = model.state().mode;
        speedBefore = lineHasUart() ? model.state().lineBaud : PowerUpBaud;
        if (answering) {
            const DeviceState inputs = stateAt(taken);
            model.setProbeValue(inputs.probeValue);
            model.setInputLevels(inputs.inputLevels);
            model.setByteTime(taken);
            // The device's UART takes what it samples at its own speed.
            replies = model.feed(readAtSpeed(value, hostSpeed, speedBefore).value);
            readsNothing = model.readsNothingFor();
        }
        after = model.state().mode;
        speedAfter = lineHasUart() ? model.state().lineBaud : PowerUpBaud;
        if (!options.statePath.empty())
            writeState(options.statePath, model.state());
    }
    changed.notify_all();

    followStream(before, after, taken);
    const bool garbled = faults.garbleAfter && number > *faults.garbleAfter;
    // A reply at once goes out at the speed the byte came in at; one that
    // follows later (the text after a reset) at the speed the device has then.
    // The host reads them at the speed its port has when they reach it.
    std::size_t answerBytes = 0;
    for (Output& reply : replies) {
        const std::uint32_t speed = reply.delay > milliseconds::zero() ? speedAfter : speedBefore;
        lineTiming.setByteTime(byteTimeAt(speed));
        if (garbled)
            for (char& byte : reply.bytes)
                byte = static_cast<char>(~byte);
        answerBytes += reply.bytes.size();
        const std::size_t queued = outQueue.size();
        lineTiming.queue(outQueue, faults.stray + reply.bytes, taken + reply.delay);
        for (auto byte = outQueue.begin() + static_cast<std::ptrdiff_t>(queued);
             byte != outQueue.end(); ++byte)
            byte->sentAt = lineHasUart() ? speed : 0;
    }
    readsNothingUntil = taken + readsNothing;
    if (readsNothing > std::chrono::microseconds::zero() && options.line.paceBytes &&
        answerBytes > TransmitBufferBytes) {
        // The answer after the work leaves byte by byte: the device reads on
        // once all but what its transmit buffer holds is sent.
        readsNothingUntil +=
            byteTimeAt(speedAfter) * static_cast<std::int64_t>(answerBytes - TransmitBufferBytes);
    }
    lineTiming.setByteTime(byteTimeAt(speedAfter));
    options.line.byteTime = byteTimeAt(speedAfter);
}

// The options' byte time is the one at the speed of power-up.
std::chrono::nanoseconds PtyDevice::Impl::byteTimeAt(std::uint32_t baud) const {
    return baud == PowerUpBaud ? powerUpByteTime : wireByteTime(baud);
}

PtyDevice::Impl::Written PtyDevice::Impl::writeToMaster(const std::string& bytes) {
    const ssize_t written = ::write(pty.master(), bytes.data(), bytes.size());
    const Time::time_point at = Time::now();
    if (written < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            writeBlocked = true;
            return {0, at};
        }
        // Nobody can read them: lost, as on a line without a listener.
        return {bytes.size(), at};
    }
    const auto taken = static_cast<std::size_t>(written);
    if (taken < bytes.size())
        writeBlocked = true;
    if (taken > 0) {
        {
            const std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < taken; ++i)
                record(LoggedByte::Direction::Out, static_cast<std::uint8_t>(bytes[i]), at);
            sentCount += taken;
        }
        changed.notify_all();
    }
    return {taken, at};
}

void PtyDevice::Impl::writeDue(Time::time_point now) {
    const milliseconds gap = options.faults.byteGap;
    // With a byte gap the bytes go out one at a time, each due the gap after
    // the one before it went out.
    const std::size_t limit = gap > milliseconds::zero() ? 1 : WriteChunk;
    while (!writeBlocked && !outQueue.empty() && outQueue.front().due <= now) {
        std::string chunk;
        const std::uint32_t host = hostBaud();
        for (const ScheduledByte& byte : outQueue) {
            if (byte.due > now || chunk.size() >= limit)
                break;
            // A byte whose stop bit the host's UART finds low reaches a raw
            // terminal as 0x00.
            const ReadByte read = byte.sentAt == 0 ? ReadByte{byte.value, false}
                                                   : readAtSpeed(byte.value, byte.sentAt, host);
            chunk.push_back(static_cast<char>(read.framingError ? 0 : read.value));
        }
        const Written written = writeToMaster(chunk);
        outQueue.erase(outQueue.begin(),
                       outQueue.begin() + static_cast<std::ptrdiff_t>(written.taken));
        if (gap > milliseconds::zero() && written.taken > 0 && !outQueue.empty())
            outQueue.front().due = std::max(outQueue.front().due, written.at + gap);
    }
}

// The flood goes out at the line's pace, between replies that are due.
void PtyDevice::Impl::writeFlood(Time::time_point now) {
    if (!options.faults.flood || writeBlocked)
        return;
    if (!outQueue.empty() && outQueue.front().due <= now)
        return;
    // At the wire's pace (WireByteTime115200).
    const auto expected = static_cast<std::uint64_t>(
        std::chrono::duration<double, std::nano>(now - started) / WireByteTime115200);
    if (expected <= floodSent)
        return;
    // A client that stopped reading does not get a burst afterwards.
    floodSent = std::max(floodSent, expected - std::min<std::uint64_t>(expected, WriteChunk));
    const std::string& pattern = options.faults.floodPattern;
    std::string chunk;
    for (std::uint64_t i = floodSent; i < expected; ++i)
        chunk.push_back(pattern[(floodPosition + chunk.size()) % pattern.size()]);
    const std::size_t taken = writeToMaster(chunk).taken;
    floodSent += taken;
    floodPosition = (floodPosition + taken) % pattern.size();
}

// ---- the probe's stream ----

void PtyDevice::Impl::followStream(DeviceMode before, DeviceMode after, Time::time_point arrived) {
    if (before != DeviceMode::ProbeStream && after == DeviceMode::ProbeStream) {
        streaming = true;
        streamStarted = arrived;
        streamBytes = 0;
    } else if (before == DeviceMode::ProbeStream && after != DeviceMode::ProbeStream) {
        streaming = false;
        if (streamBytes % 2 != 0) { // the sample on its way is finished
            const auto low = static_cast<char>(halfSentSample & 0xFF);
            lineTiming.queue(outQueue, std::string(1, low), arrived);
        }
    }
}

bool PtyDevice::Impl::streamSending() const {
    const auto& stall = options.faults.streamStallAfter;
    return streaming && (!stall || streamBytes < 2 * *stall);
}

// The samples go out at the wire's pace from the stream's start, after any
// reply that is due; a client that stopped reading loses whole samples.
void PtyDevice::Impl::writeStream(Time::time_point now) {
    if (!streamSending() || writeBlocked || now < streamStarted)
        return;
    if (!outQueue.empty() && outQueue.front().due <= now)
        return;
    const DeviceFaults& faults = options.faults;
    if (faults.streamHangUpAfter && streamBytes >= 2 * *faults.streamHangUpAfter) {
        streaming = false;
        hangUp();
        return;
    }
    auto expected = static_cast<std::uint64_t>(
        std::chrono::duration<double, std::nano>(now - streamStarted) / options.line.byteTime);
    if (faults.streamStallAfter)
        expected = std::min(expected, 2 * *faults.streamStallAfter);
    if (faults.streamHangUpAfter)
        expected = std::min(expected, 2 * *faults.streamHangUpAfter);
    if (expected <= streamBytes)
        return;
    if (expected - streamBytes > WriteChunk && streamBytes % 2 == 0)
        streamBytes = (expected - WriteChunk + 1) / 2 * 2;

    std::uint16_t probe = 0;
    {
        const std::lock_guard lock(mutex);
        probe = stateAt(now).probeValue;
    }
    const StreamSignal& signal = options.streamSignal;
    std::string chunk;
    std::uint64_t byte = streamBytes;
    if (byte % 2 != 0) // the low byte of the sample cut in two by the last write
        chunk.push_back(static_cast<char>(halfSentSample & 0xFF));
    std::uint16_t sample = 0;
    for (byte += chunk.size(); byte < expected; ++byte) {
        if (byte % 2 == 0)
            sample = streamSample(signal, byte / 2, probe);
        chunk.push_back(static_cast<char>(byte % 2 == 0 ? sample >> 8 : sample & 0xFF));
    }
    const std::uint64_t first = streamBytes;
    streamBytes += writeToMaster(chunk).taken;
    if (streamBytes % 2 != 0 && streamBytes - 1 >= first)
        halfSentSample = streamSample(signal, (streamBytes - 1) / 2, probe);
}

void PtyDevice::Impl::hangUp() {
    pty.closeMaster();
    slaveKeeper.reset();
    outQueue.clear();
    // The callback first, so that whoever waits for the hang-up sees it done.
    if (options.onHangUp)
        options.onHangUp();
    {
        const std::lock_guard lock(mutex);
        hungUp = true;
    }
    changed.notify_all();
}

// ---- PtyDevice ----

PtyDevice::PtyDevice(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

PtyDevice::~PtyDevice() = default;

const std::string& PtyDevice::portPath() const {
    return impl_->pty.slavePath();
}

DeviceState PtyDevice::state() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->stateAt(Time::now());
}

void PtyDevice::setProbeValue(std::uint16_t value) {
    {
        const std::lock_guard lock(impl_->mutex);
        impl_->probeVaries = false;
        impl_->model.setProbeValue(value);
    }
    impl_->changed.notify_all();
}

void PtyDevice::setInputLevels(std::uint8_t levels) {
    {
        const std::lock_guard lock(impl_->mutex);
        impl_->inputsVary = false;
        impl_->model.setInputLevels(levels);
    }
    impl_->changed.notify_all();
}

std::vector<LoggedByte> PtyDevice::byteLog() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

namespace {
std::string bytesOf(const std::vector<LoggedByte>& log, LoggedByte::Direction direction) {
    std::string bytes;
    for (const LoggedByte& entry : log) {
        if (entry.direction == direction)
            bytes.push_back(static_cast<char>(entry.value));
    }
    return bytes;
}
} // namespace

std::string PtyDevice::bytesReceived() const {
    return bytesOf(byteLog(), LoggedByte::Direction::In);
}

std::string PtyDevice::bytesSent() const {
    return bytesOf(byteLog(), LoggedByte::Direction::Out);
}

bool PtyDevice::waitForState(const std::function<bool(const DeviceState&)>& condition,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout,
                                   [&] { return condition(impl_->stateAt(Time::now())); });
}

bool PtyDevice::waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->receivedCount >= count; });
}

bool PtyDevice::waitForSent(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->sentCount >= count; });
}

bool PtyDevice::hungUp() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->hungUp;
}

bool PtyDevice::waitForHangUp(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->hungUp; });
}

std::string PtyDevice::logLine(double seconds, LoggedByte::Direction direction,
                               std::uint8_t value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.6f %s %02X", seconds,
                  direction == LoggedByte::Direction::In ? "in" : "out", unsigned{value});
    std::string line{text};
    if (value >= 0x21 && value <= 0x7E) {
        line += ' ';
        line += static_cast<char>(value);
    }
    return line;
}

} // namespace quorvane::sim
