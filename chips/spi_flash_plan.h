#pragma once

// The erase and program plan of one erase sector: erase only where a bit must
// go from 0 to 1 (programming only takes bits from 1 to 0), program only the
// pages that differ from what the chip will hold.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvane::chips {

inline constexpr std::size_t FlashPageBytes = 256;
inline constexpr std::size_t FlashSectorBytes = 4096;

struct SectorPlan {
    bool erase = false;
    std::vector<std::size_t> pages; // offsets of the pages to program, ascending
    friend bool operator==(const SectorPlan&, const SectorPlan&) = default;
};

// `current` is what the sector holds, `wanted` what it must hold (as long).
[[nodiscard]] SectorPlan planSector(std::string_view current, std::string_view wanted,
                                    std::size_t pageBytes = FlashPageBytes);

// The first offset where `a` and `b` differ and how many bytes differ, over
// the shorter length; nullopt-like: `count` 0 when equal.
struct Difference {
    std::size_t first = 0;
    std::size_t count = 0;
};
[[nodiscard]] Difference compareBytes(std::string_view a, std::string_view b);

} // namespace quorvane::chips
