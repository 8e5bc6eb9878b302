// The shared POSIX pieces: rounding a wait for poll(), the descriptor owner,
// and pseudo-terminal pairs as the backend, the emulated device and the tests
// use them.

#include "serial/posix_io/posix_io.h"
#include "serial/posix_io/stop_signals.h"
#include "tests/support/qtest_printers.h"

#include <QTest>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using quorvane::posix::ceilToPollMs;
using quorvane::posix::PseudoTerminal;
using quorvane::posix::UniqueFd;
using Duration = std::chrono::steady_clock::duration;

namespace {

// F_GETFD changes nothing and fails for a number that isn't open. Since the kernel reuses numbers,
// the answer speaks for the original descriptor only if nothing was opened since it was closed.
bool isOpenDescriptor(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A descriptor known to be open: one end of a fresh pipe (the other closed).
int freshDescriptor() {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return -1;
    ::close(ends[1]);
    // The caller owns this read end and must close it or hand it to a UniqueFd. On failure the
    // result is -1, so callers check for that first.
    return ends[0];
}

// Waits up to a second for `fd` to be readable; then reads what is there.
std::string readSoon(int fd) {
    pollfd watch{fd, POLLIN, 0};
    // A timeout (0) and an error (-1) both give an empty string, so missing data fails the
    // caller's comparison instead of hanging the test.
    if (::poll(&watch, 1, 1000) != 1)
        return {};
    char buffer[64] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // The length is passed explicitly, so zero bytes in the data survive. A single read returns at
    // most 64 bytes, enough for the short messages here.
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

// The tests work on real kernel objects: each makes its own pipes, pseudo-terminals or signal
// actions, so none depends on what another left behind.
class PosixIoTest : public QObject {
    Q_OBJECT

private slots:
    void ceilToPollMsRoundsUp_data();
    void ceilToPollMsRoundsUp();

    void uniqueFdClosesWhatItOwns();
    void uniqueFdMovesOwnership();

    void pseudoTerminalCarriesBytesBothWays();
    void slaveIsNonBlockingAndCloseOnExec();
    void closedMasterHangsUpTheSlave();

    void stopSignalsAreNotedAndWake_data();
    void stopSignalsAreNotedAndWake();
    void inheritedIgnoreStays();
};

void PosixIoTest::ceilToPollMsRoundsUp_data() {
    QTest::addColumn<Duration>("time");
    QTest::addColumn<int>("pollMs");

    QTest::newRow("zero") << Duration{0ns} << 0;
    // poll() takes a negative timeout as "wait forever", so time that has already run out must
    // become 0.
    QTest::newRow("negative") << Duration{-5ms} << 0;
    // Rounding down would give 0, and a loop waiting for the last fraction of a millisecond would
    // spin without sleeping.
    QTest::newRow("one nanosecond") << Duration{1ns} << 1;
    QTest::newRow("just under 1 ms") << Duration{999'999ns} << 1;
    QTest::newRow("exactly 1 ms") << Duration{1ms} << 1;
    // 1,000,001 ns is 1.000001 ms, so the result is 2: the wait may end late but not early.
    QTest::newRow("just over 1 ms") << Duration{1'000'001ns} << 2;
    QTest::newRow("500 ms") << Duration{500ms} << 500;
    QTest::newRow("beyond a minute") << Duration{90s} << 90'000;
    // A million hours is 3.6e12 ms, far above INT_MAX (2,147,483,647), yet still fits a 64-bit
    // count of nanoseconds. The result has to be capped, not cut down to its low bits.
    QTest::newRow("beyond INT_MAX ms") << Duration{std::chrono::hours(1'000'000)} << INT_MAX;
    // Rounding up by adding almost a millisecond before dividing would overflow on this value.
    QTest::newRow("duration max") << Duration::max() << INT_MAX;
}

void PosixIoTest::ceilToPollMsRoundsUp() {
    QFETCH(Duration, time);
    QFETCH(int, pollMs);
    QCOMPARE(ceilToPollMs(time), pollMs);
}

void PosixIoTest::uniqueFdClosesWhatItOwns() {
    const int first = freshDescriptor();
    const int second = freshDescriptor();
    QVERIFY(first >= 0 && second >= 0);
    {
        // The inner scope ends the owner's life before the last check on the second descriptor.
        UniqueFd fd{first};
        QVERIFY(fd.valid());
        QCOMPARE(fd.get(), first);
        fd.reset(second); // closes the first, takes the second
        QVERIFY(!isOpenDescriptor(first));
        QVERIFY(isOpenDescriptor(second));
        // Closing the old descriptor before taking the new one would close the very one being
        // kept.
        fd.reset(second); // the same descriptor again: kept open
        QVERIFY(isOpenDescriptor(second));
    }
    QVERIFY(!isOpenDescriptor(second)); // closed on destruction

    UniqueFd none;
    QVERIFY(!none.valid());
    QCOMPARE(none.get(), -1);
    none.reset(); // harmless
}

void PosixIoTest::uniqueFdMovesOwnership() {
    const int raw = freshDescriptor();
    QVERIFY(raw >= 0);
    UniqueFd from{raw};
    UniqueFd to{std::move(from)};
    // Reading the moved-from object is deliberate. If it still held the number, both destructors
    // would close it, and the second close could hit an unrelated descriptor.
    QVERIFY(!from.valid()); // a moved-from owner is empty
    QCOMPARE(to.get(), raw);

    UniqueFd assigned;
    assigned = std::move(to);
    QCOMPARE(assigned.get(), raw);
    QVERIFY(isOpenDescriptor(raw));
    // Assigning an empty owner must close what was held, just as reset() does.
    assigned = UniqueFd{};
    QVERIFY(!isOpenDescriptor(raw));
}

void PosixIoTest::pseudoTerminalCarriesBytesBothWays() {
    const PseudoTerminal pty;
    QVERIFY(pty.hasMaster());
    QVERIFY(pty.slavePath().rfind("/dev/", 0) == 0);
    QVERIFY(::isatty(pty.master()) == 1);

    const UniqueFd slave = pty.openSlave();
    QVERIFY(slave.valid());
    // Raw mode has to be set before any bytes are sent. By default the terminal holds input back
    // until a line end, so "BBIO1" would not arrive, and it echoes input to the master, where the
    // echo would mix with the reply.
    termios raw{};
    QCOMPARE(::tcgetattr(slave.get(), &raw), 0);
    ::cfmakeraw(&raw);
    QCOMPARE(::tcsetattr(slave.get(), TCSANOW, &raw), 0);

    QCOMPARE(::write(pty.master(), "BBIO1", 5), ssize_t{5});
    QCOMPARE(readSoon(slave.get()), std::string("BBIO1"));
    QCOMPARE(::write(slave.get(), "\x0F", 1), ssize_t{1});
    QCOMPARE(readSoon(pty.master()), std::string("\x0F"));
}

void PosixIoTest::slaveIsNonBlockingAndCloseOnExec() {
    const PseudoTerminal pty;
    const UniqueFd slave = pty.openSlave();
    QVERIFY(slave.valid());
    // O_NONBLOCK is a file status flag, read with F_GETFL, while close-on-exec belongs to the
    // descriptor and is read with F_GETFD.
    QVERIFY((::fcntl(slave.get(), F_GETFL) & O_NONBLOCK) != 0);
    QVERIFY((::fcntl(slave.get(), F_GETFD) & FD_CLOEXEC) != 0);
    QVERIFY((::fcntl(pty.master(), F_GETFD) & FD_CLOEXEC) != 0);
    char byte = 0;
    // Cleared first, so a value left by an earlier call cannot satisfy the check below.
    errno = 0;
    QCOMPARE(::read(slave.get(), &byte, 1), ssize_t{-1}); // nothing there: no block
    QVERIFY(errno == EAGAIN || errno == EWOULDBLOCK);
}

void PosixIoTest::closedMasterHangsUpTheSlave() {
    PseudoTerminal pty;
    const UniqueFd slave = pty.openSlave();
    QVERIFY(slave.valid());
    pty.closeMaster();
    QVERIFY(!pty.hasMaster());
    QCOMPARE(pty.master(), -1);
    // poll() reports POLLHUP without being asked for it, so requesting POLLIN is enough to see the
    // hang-up.
    pollfd watch{slave.get(), POLLIN, 0};
    QCOMPARE(::poll(&watch, 1, 1000), 1);
    QVERIFY((watch.revents & POLLHUP) != 0);
}

namespace {

bool readable(int fd) {
    // A timeout of 0 looks at the present state without waiting, which lets the tests also check
    // that nothing has arrived.
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

} // namespace

void PosixIoTest::stopSignalsAreNotedAndWake_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// Each stop signal is noted instead of ending the process, wakes a poll() on
// the pipe, and is counted; the first one is kept. Afterwards the signals
// have their old actions back.
void PosixIoTest::stopSignalsAreNotedAndWake() {
    QFETCH(int, signal);
    // With no new action given, sigaction() only reads the current one, which is compared again
    // once the pipe is gone.
    struct sigaction before {};
    QCOMPARE(::sigaction(signal, nullptr, &before), 0);
    {
        const quorvane::posix::StopSignalPipe stops;
        QVERIFY(stops.installed());
        // The signal and the count are read through the class, not the object, and all rows run in
        // one process. Each new pipe must therefore start from 0 again, or the previous row's
        // signal would show here.
        QCOMPARE(quorvane::posix::StopSignalPipe::firstSignal(), 0);
        QVERIFY(!readable(stops.readEnd()));
        // raise() returns only after the handler has run, so the checks below need no waiting.
        QCOMPARE(::raise(signal), 0);
        QCOMPARE(quorvane::posix::StopSignalPipe::firstSignal(), signal);
        QVERIFY(readable(stops.readEnd()));
        // Draining empties the pipe so the next poll() can sleep, but the noted signal stays.
        stops.drain();
        QVERIFY(!readable(stops.readEnd()));
        QCOMPARE(::raise(SIGTERM), 0);
        QCOMPARE(quorvane::posix::StopSignalPipe::firstSignal(), signal); // the first stays
        // In the SIGTERM row both signals are the same, so only the count shows that the second
        // one was noticed.
        QCOMPARE(quorvane::posix::StopSignalPipe::count(), 2);
    }
    struct sigaction after {};
    QCOMPARE(::sigaction(signal, nullptr, &after), 0);
    QVERIFY(after.sa_handler == before.sa_handler);
}

// A program started with a hang-up ignored (nohup) keeps ignoring it.
void PosixIoTest::inheritedIgnoreStays() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    // The action found here is kept so that the end of the test can put it back.
    QCOMPARE(::sigaction(SIGHUP, &ignore, &before), 0);
    {
        const quorvane::posix::StopSignalPipe stops;
        struct sigaction during {};
        ::sigaction(SIGHUP, nullptr, &during);
        QVERIFY(during.sa_handler == SIG_IGN);
        // Had a handler been installed, this would be noted and wake the pipe. Ignored, it leaves
        // no trace.
        QCOMPARE(::raise(SIGHUP), 0);
        QCOMPARE(quorvane::posix::StopSignalPipe::firstSignal(), 0);
        QVERIFY(!readable(stops.readEnd()));
    }
    // One call puts the original action back and reports the one it replaces. That must still be
    // SIG_IGN, which shows that the pipe's destructor did not change it either.
    struct sigaction after {};
    ::sigaction(SIGHUP, &before, &after);
    QVERIFY(after.sa_handler == SIG_IGN);
}

QTEST_APPLESS_MAIN(PosixIoTest)
#include "tst_posix_io.moc"
