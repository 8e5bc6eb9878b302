#pragma once

// "COMn", the name the device's users type for a serial port on every system:
// the letters in any case, then n, a positive decimal number (leading zeros
// allowed). Each line backend maps n to its own path; this is the one place
// that reads the name.

#include <cstdint>
#include <string_view>

namespace quorvane::serial {

struct ComName {
    enum class Kind {
        Other,   // no COM name ("COM0", "COMx", "/dev/ttyUSB0" ...): a path as it stands
        Com,     // "COMn" with n in `number`
        TooLarge // "COMn" with n too large to name any port
    };
    Kind kind = Kind::Other;
    std::uint32_t number = 0; // 1 and up when kind is Com
};

[[nodiscard]] ComName parseComName(std::string_view name);

} // namespace quorvane::serial
