#pragma once

// What `quorvane-cli flash ...` was asked to do.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::cli {

struct FlashOptions {
    enum class Action { Id, Read, Verify, Erase, Write };
    Action action = Action::Id;
    std::string file; // read, verify, write; "-" for standard output (read)
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> length;
    std::uint8_t spiSpeed = 6; // 4 MHz; slower for long wires
    bool power = false;
    bool pullUps = false;
    bool unprotect = false;
};

} // namespace quorvane::cli
