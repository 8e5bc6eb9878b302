#pragma once

// What the SPI flash suites share: bytes that differ from page to page and
// from an erased chip, and the options of a job over a range.

#include "chips/spi_flash_job.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::testing {

inline std::string flashPattern(std::size_t length, unsigned seed = 7) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * seed + i / 251) & 0xFFU);
    return bytes;
}

inline chips::SpiFlashJob::Options flashRange(chips::SpiFlashJob::Kind kind,
                                              std::uint64_t start = 0,
                                              std::optional<std::uint64_t> length = {}) {
    chips::SpiFlashJob::Options options;
    options.kind = kind;
    options.start = start;
    options.length = length;
    return options;
}

} // namespace quorvane::testing
