/*
 * Plans the erase and the page writes that turn one sector's present bytes into the wanted ones,
 * and counts where two byte ranges differ.
 */
#include "chips/spi_flash_plan.h"

#include <algorithm>
#include <cstdint>

namespace quorvane::chips {

namespace {

bool needsErase(std::string_view current, std::string_view wanted) {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto have = static_cast<std::uint8_t>(current[i]);
        const auto want = static_cast<std::uint8_t>(wanted[i]);
        // Finds a bit that is 1 in `want` and 0 in `have`: 0x1F over 0x0F leaves 0x10, so erase;
        // 0x0F over 0x1F leaves 0.
        if ((want & ~have & 0xFFU) != 0)
            return true;
    }
    return false;
}

bool allErased(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char byte) { return static_cast<std::uint8_t>(byte) == 0xFF; });
}

} // namespace

SectorPlan planSector(std::string_view current, std::string_view wanted, std::size_t pageBytes) {
    SectorPlan plan;
    const std::size_t length = std::min(current.size(), wanted.size());
    current = current.substr(0, length);
    wanted = wanted.substr(0, length);
    plan.erase = needsErase(current, wanted);
    // `pageBytes` must be above 0, or the loop would not advance.
    for (std::size_t offset = 0; offset < length; offset += pageBytes) {
        const std::string_view want = wanted.substr(offset, pageBytes);
        // An erase sets the whole sector to 0xFF, so pages that already matched need programming
        // again, and only pages wanted as all 0xFF can be left out.
        const bool differs =
            plan.erase ? !allErased(want) : want != current.substr(offset, pageBytes);
        if (differs)
            plan.pages.push_back(offset);
    }
    return plan;
}

Difference compareBytes(std::string_view a, std::string_view b) {
    Difference difference;
    const std::size_t length = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        if (a[i] == b[i])
            continue;
        if (difference.count == 0)
            difference.first = i;
        ++difference.count;
    }
    return difference;
}

} // namespace quorvane::chips
