// The Win32 backend's own rules, which have no POSIX counterpart: how a typed
// port name becomes a device path, and how Windows error codes are worded.

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "serial/open_failure.h"
#include "serial/tblockserial.h"
#include "serial/win32_line.h"

#include <doctest.h>
#include <optional>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

using quorvane::serial::win32PortPathFor;

TEST_CASE("port names as Windows users type them") {
    struct Row {
        std::string typed;
        std::optional<std::string> path;
    };
    const std::vector<Row> rows{
        {"COM1", "\\\\.\\COM1"},
        {"com3", "\\\\.\\COM3"},
        {"CoM12", "\\\\.\\COM12"},
        {"COM255", "\\\\.\\COM255"},
        {"COM007", "\\\\.\\COM7"},
        {"COM0", "COM0"},               // no port number: as it stands
        {"COM", "COM"},                 // no number at all
        {"COM3x", "COM3x"},             // not only digits
        {"COM-3", "COM-3"},             // no sign
        {"\\\\.\\COM4", "\\\\.\\COM4"}, // the device namespace as typed
        {"C:\\file.txt", "C:\\file.txt"},
        {"COM99999999999", std::nullopt}, // names no port
        {"", std::nullopt},
        {std::string("COM1\0", 5), std::nullopt},
    };
    for (const Row& row : rows) {
        CAPTURE(row.typed);
        CHECK(win32PortPathFor(row.typed) == row.path);
    }
}

TEST_CASE("the common Windows errors are worded, the port named") {
    using quorvane::serial::describeOpenFailure;
    using quorvane::serial::PortFacts;
    struct Row {
        int error;
        std::string problem; // on the first line
    };
    const std::vector<Row> rows{
        {ERROR_FILE_NOT_FOUND, "No such port: COM7 does not exist."},
        {ERROR_PATH_NOT_FOUND, "No such port: COM7 does not exist."},
        {ERROR_ACCESS_DENIED, "COM7 is held by another program."},
        {ERROR_SHARING_VIOLATION, "COM7 is held by another program."},
        {ERROR_PRIVILEGE_NOT_HELD, "Permission denied on COM7."},
        {ERROR_INVALID_FUNCTION, "COM7 is not a serial port."},
        {ERROR_DIRECTORY, "COM7 is not a serial port."},
        {ERROR_GEN_FAILURE, "COM7 does not answer"},
        {ERROR_DEVICE_NOT_CONNECTED, "COM7 does not answer"},
        {ERROR_INVALID_PARAMETER, "COM7 refused the line settings 115200 baud 8N1."},
        {quorvane::serial::ErrTimeout, "COM7 did not respond in time."},
    };
    PortFacts facts;
    facts.path = "\\\\.\\COM7";
    for (const Row& row : rows) {
        CAPTURE(row.error);
        const std::string reason = describeOpenFailure(row.error, "COM7", facts);
        CAPTURE(reason);
        const auto lineEnd = reason.find('\n');
        REQUIRE(lineEnd != std::string::npos);
        CHECK(reason.substr(0, lineEnd).find(row.problem) != std::string::npos);
    }
    CHECK(describeOpenFailure(ERROR_FILE_NOT_FOUND, "", PortFacts{}).starts_with("No port name."));
    // A path that is more than the namespace of a COM name is shown too.
    PortFacts longer;
    longer.path = "\\\\.\\port2";
    CHECK(describeOpenFailure(ERROR_FILE_NOT_FOUND, "port", longer).find("port (\\\\.\\port2)") !=
          std::string::npos);
    // Anything else: the system's own sentence.
    const std::string other = describeOpenFailure(ERROR_BAD_UNIT, "COM7", facts);
    CHECK(other.starts_with("Could not open COM7: "));
    CHECK(other.size() > std::string("Could not open COM7: .").size());
}
