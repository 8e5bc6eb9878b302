#pragma once

// Bytes written as numbers, as the device's tables give them: {0x00, 0x5F}.
// No dependencies, so every level's suites can share it.

#include <initializer_list>
#include <string>

namespace quorvane::testing {

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

} // namespace quorvane::testing
