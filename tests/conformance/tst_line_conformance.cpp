// The serial link's contract, checked the same way on every system: this one
// source runs natively against the POSIX backend and, cross-built, under wine
// against the Win32 backend through COMn. The far ends are emulated devices on
// pseudo-terminals that with_far_ends.sh starts; their port names come from the
// environment (see there).

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "serial/open_failure.h"
#include "serial/tblockserial.h"
#include "tests/support/byte_log.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <doctest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using quorvane::serial::ErrPortNotOpen;
using quorvane::serial::ErrTimeout;
using quorvane::serial::TBlockSerial;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Slack for a busy machine (wine adds its own): waits may end this much late.
constexpr milliseconds Slack{400};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    REQUIRE_MESSAGE(value != nullptr,
                    name << " is not set: run the suite through with_far_ends.sh");
    return value;
}

std::string allByteValues() {
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Opens `port` at 115200 8N1 as the window's connect does.
void connect(TBlockSerial& ser, const std::string& port) {
    ser.Connect(port);
    REQUIRE_MESSAGE(ser.LastError() == 0, "opening " << port << ": error " << ser.LastError());
    ser.Config(115200, 8, 'N', 0, false, false);
    REQUIRE(ser.LastError() == 0);
}

// 0x00 to a device in binary bitbang mode: it answers "BBIO1".
std::string bitbangReply(TBlockSerial& ser) {
    ser.SendByte(0x00);
    REQUIRE(ser.LastError() == 0);
    return ser.RecvBufferStr(5, 1000);
}

// The bytes a device's log shows it received.
std::string bytesLogged(const std::string& logPath) {
    return quorvane::testing::bytesReceived(quorvane::testing::readByteLog(logPath));
}

// The bytes the device logging to `logPath` has received once it has taken at
// least `count`, or what it had after 3 s.
std::string bytesLoggedOnce(const std::string& logPath, std::size_t count) {
    const auto start = Clock::now();
    std::string received = bytesLogged(logPath);
    while (received.size() < count && since(start) < milliseconds{3000}) {
        std::this_thread::sleep_for(milliseconds{50});
        received = bytesLogged(logPath);
    }
    return received;
}

std::vector<std::string> splitNames(const std::string& names) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= names.size()) {
        const auto end = names.find(';', start);
        const std::string part =
            names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

} // namespace

TEST_CASE("every byte value passes unchanged in both directions") {
    SUBCASE("from the device") {
        TBlockSerial ser;
        connect(ser, environment("QUORVANE_PORT_STRAY"));
        ser.SendByte(0x00);
        const std::string reply = ser.RecvBufferStr(256 + 5, 1000);
        CHECK(ser.LastError() == 0);
        CHECK(reply == allByteValues() + "BBIO1");
        CHECK(ser.bufferedCount() == 0); // nothing left over
        // Nothing echoed back: the device took the one byte sent, and in a
        // moment more nothing else.
        const std::string logPath = environment("QUORVANE_STRAY_LOG");
        CHECK(bytesLoggedOnce(logPath, 1) == std::string(1, '\0'));
        std::this_thread::sleep_for(milliseconds{100});
        CHECK(bytesLogged(logPath) == std::string(1, '\0'));
    }
    SUBCASE("to the device") {
        TBlockSerial ser;
        connect(ser, environment("QUORVANE_PORT_SILENT"));
        const std::string sent = allByteValues();
        for (const char byte : sent) {
            ser.SendByte(static_cast<std::uint8_t>(byte));
            REQUIRE(ser.LastError() == 0);
        }
        // The device logs as it takes the bytes: give it a moment to catch up.
        CHECK(bytesLoggedOnce(environment("QUORVANE_SILENT_LOG"), sent.size()) == sent);
    }
}

TEST_CASE("the waiting rule") {
    SUBCASE("a wait ends as soon as a byte arrives") {
        TBlockSerial ser;
        connect(ser, environment("QUORVANE_PORT_BITBANG"));
        ser.SendByte(0x00);
        const auto start = Clock::now();
        const std::uint8_t first = ser.RecvByte(3000);
        CHECK(ser.LastError() == 0);
        CHECK(first == 'B');
        CHECK(since(start) < milliseconds{1000});
        CHECK(ser.RecvBufferStr(4, 1000) == "BIO1");
    }
    SUBCASE("silence ends a wait after its timeout, not before") {
        TBlockSerial ser;
        connect(ser, environment("QUORVANE_PORT_SILENT"));
        for (const int timeout : {100, 500}) {
            CAPTURE(timeout);
            const auto start = Clock::now();
            CHECK(ser.RecvByte(timeout) == 0);
            const milliseconds took = since(start);
            CHECK(ser.LastError() == ErrTimeout);
            CHECK(took >= milliseconds{timeout});
            CHECK(took < milliseconds{timeout} + Slack);
        }
    }
    SUBCASE("the limit applies to each pause, not to the whole receive") {
        // Five bytes 200 ms apart: more than the 500 ms limit in all, but no
        // single pause reaches it.
        TBlockSerial ser;
        connect(ser, environment("QUORVANE_PORT_GAP"));
        ser.SendByte(0x00);
        const auto start = Clock::now();
        CHECK(ser.RecvBufferStr(5, 500) == "BBIO1");
        CHECK(ser.LastError() == 0);
        CHECK(since(start) >= milliseconds{600});
        CHECK(since(start) < milliseconds{1000} + Slack); // no wait after the last byte
    }
}

TEST_CASE("a port is held by one program at a time") {
    const std::string port = environment("QUORVANE_PORT_BITBANG");
    TBlockSerial holder;
    connect(holder, port);

    TBlockSerial other;
    other.Connect(port);
    CHECK(other.LastError() != 0);
    CHECK(other.LastError() != ErrTimeout);
    CHECK_FALSE(other.isOpen());
    // The holder is not disturbed.
    CHECK(bitbangReply(holder) == "BBIO1");

    holder.CloseSocket();
    connect(other, port);
    CHECK(bitbangReply(other) == "BBIO1");
}

TEST_CASE("names that are no port fail at once with the system's error") {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "quorvane-conformance-folder";
    const fs::path file = fs::temp_directory_path() / "quorvane-conformance-file.txt";
    fs::create_directories(folder);
    std::ofstream(file) << "not a serial port\n";

    for (const std::string& name :
         {std::string{"COM99"}, std::string{}, file.string(), folder.string()}) {
        CAPTURE(name);
        TBlockSerial ser;
        const auto start = Clock::now();
        ser.Connect(name);
        CHECK(ser.LastError() != 0);
        CHECK(ser.LastError() != ErrTimeout);
        CHECK(ser.LastError() != ErrPortNotOpen);
        CHECK_FALSE(ser.isOpen());
        CHECK(since(start) < milliseconds{1000});
        // Still closed: a send does nothing.
        ser.SendByte(0x00);
        CHECK(ser.LastError() == ErrPortNotOpen);
    }
    fs::remove(file);
    fs::remove(folder);
}

TEST_CASE("a failed open is explained in the system's terms") {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "quorvane-conformance-reasons";
    const fs::path file = fs::temp_directory_path() / "quorvane-conformance-reasons.txt";
    fs::create_directories(folder);
    std::ofstream(file) << "not a serial port\n";
    const std::string held = environment("QUORVANE_PORT_BITBANG");
    TBlockSerial holder;
    connect(holder, held);

    struct Row {
        std::string name;
        std::string problem; // what the first line must say
    };
    for (const Row& row : {Row{"COM99", "No such port: COM99"}, Row{"", "No port name."},
                           Row{file.string(), "is not a serial port."},
                           Row{folder.string(), "is not a serial port."},
                           Row{held, "is held by another program."}}) {
        CAPTURE(row.name);
        TBlockSerial ser;
        ser.Connect(row.name);
        REQUIRE(ser.LastError() != 0);
        const std::string reason = quorvane::serial::describeOpenFailure(ser.LastError(), row.name);
        CAPTURE(reason);
        const auto lineEnd = reason.find('\n');
        REQUIRE(lineEnd != std::string::npos); // the problem, then what to do
        CHECK(reason.substr(0, lineEnd).find(row.problem) != std::string::npos);
        CHECK(reason.size() > lineEnd + 1);
    }
    fs::remove(file);
    fs::remove(folder);
}

TEST_CASE("the port opens by each of its names") {
    for (const std::string& name : splitNames(environment("QUORVANE_PORT_OTHER_NAMES"))) {
        CAPTURE(name);
        TBlockSerial ser;
        connect(ser, name);
        CHECK(bitbangReply(ser) == "BBIO1");
    }
}

TEST_CASE("the far end closing ends receives") {
    TBlockSerial ser;
    connect(ser, environment("QUORVANE_PORT_HANGUP"));
    ser.SendByte(0x00); // the device answers, then hangs up
    CHECK(ser.LastError() == 0);

    // A receive waiting when the far end goes ends within its wait at the
    // latest, with ErrTimeout, so that read-until-silence loops end.
    const auto waiting = Clock::now();
    const std::string reply = ser.RecvBufferStr(6, 2000);
    CHECK(ser.LastError() == ErrTimeout);
    CHECK(reply.empty());
    CHECK(since(waiting) < milliseconds{2000} + Slack);

    // Once it is gone, every receive ends at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = Clock::now();
        CHECK(ser.RecvByte(2000) == 0);
        CHECK(ser.LastError() == ErrTimeout);
        CHECK(since(start) < milliseconds{300});
    }
    // A send reports the system's error.
    ser.SendByte(0x00);
    CHECK(ser.LastError() != 0);
    CHECK(ser.LastError() != ErrTimeout);
    CHECK(ser.isOpen());
    ser.CloseSocket();
    CHECK(ser.LastError() == 0);
    CHECK_FALSE(ser.isOpen());
}

TEST_CASE("connect, close and connect again with one object") {
    const std::string port = environment("QUORVANE_PORT_BITBANG");
    TBlockSerial ser;
    for (int round = 0; round < 3; ++round) {
        CAPTURE(round);
        connect(ser, port);
        CHECK(ser.isOpen());
        CHECK(ser.CanWrite(100));
        CHECK(ser.LastError() == 0);
        CHECK(bitbangReply(ser) == "BBIO1");
        // Bytes left unread when the port closes do not reach the next connect.
        ser.SendByte(0x00);
        CHECK(ser.RecvByte(1000) == 'B');
        ser.CloseSocket();
        CHECK(ser.LastError() == 0);
        CHECK_FALSE(ser.isOpen());
        ser.CloseSocket(); // harmless when closed
        CHECK(ser.LastError() == 0);
    }
    connect(ser, port);
    ser.RecvByte(50);
    CHECK(ser.LastError() == ErrTimeout);
}
