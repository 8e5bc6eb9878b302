#pragma once

// The emulated device's byte log (quorvane-sim --log FILE), read back: one
// byte a line, "0.001234 out 42 B": seconds since the device started, "in"
// (the program sent it) or "out" (the device answered), the byte in two hex
// digits and, for printable bytes, the character. No Qt, so every suite can
// use it, those that run under wine included.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::testing {

// One byte on the wire, as the emulated device logged it.
struct WireByte {
    double seconds = 0; // since the device started
    bool in = false;    // true: the program sent it; false: the device answered
    std::uint8_t value = 0;
};

// The bytes of the log's complete lines (a last line still being written is
// left for the next read); lines of any other form are skipped.
inline std::vector<WireByte> parseByteLog(const std::string& text) {
    std::vector<WireByte> bytes;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        std::istringstream fields(text.substr(start, end - start));
        WireByte byte;
        std::string direction;
        std::string hex;
        if (!(fields >> byte.seconds >> direction >> hex) || hex.size() != 2 ||
            (direction != "in" && direction != "out") ||
            hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            continue;
        byte.in = direction == "in";
        byte.value = static_cast<std::uint8_t>(std::stoi(hex, nullptr, 16));
        bytes.push_back(byte);
    }
    return bytes;
}

// The log file at `path`; empty when it cannot be read.
inline std::vector<WireByte> readByteLog(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return parseByteLog(text.str());
}

// The bytes the device received, in order.
inline std::string bytesReceived(const std::vector<WireByte>& log) {
    std::string received;
    for (const WireByte& byte : log)
        if (byte.in)
            received.push_back(static_cast<char>(byte.value));
    return received;
}

} // namespace quorvane::testing
