#pragma once

// What a serial NOR flash says about itself: its JEDEC ID (0x9F), its SFDP
// tables (0x5A, JEDEC JESD216) and, for parts without SFDP, a table of
// common parts by ID. Pure functions on bytes; no transfers here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::chips {

// The three bytes 0x9F answers: maker, memory type, capacity.
struct JedecId {
    std::uint8_t maker = 0;
    std::uint8_t type = 0;
    std::uint8_t capacity = 0;

    [[nodiscard]] std::uint32_t value() const;
    // "EF4017"
    [[nodiscard]] std::string hex() const;
    // All 0x00 or all 0xFF: nothing drove MISO, so no chip answered.
    [[nodiscard]] bool absent() const;
    [[nodiscard]] static JedecId fromBytes(std::string_view threeBytes);
    friend bool operator==(const JedecId&, const JedecId&) = default;
};

// The maker's name for a JEDEC maker byte (bank 1), empty when not known.
[[nodiscard]] std::string_view makerName(std::uint8_t maker);

enum class AddressMode {
    ThreeBytes,       // 3-byte addresses only
    ThreeOrFourBytes, // both (the 4-byte commands reach above 16 MiB)
    FourBytes,        // 4-byte addresses only
};

// The facts of the SFDP basic flash parameter table this program uses.
struct SfdpFacts {
    std::uint64_t sizeBytes = 0;
    bool erase4k = false;           // a uniform 4 KiB erase exists
    std::uint8_t erase4kOpcode = 0; // its command (0x20 on most parts)
    AddressMode addresses = AddressMode::ThreeBytes;
    friend bool operator==(const SfdpFacts&, const SfdpFacts&) = default;
};

// Where the basic flash parameter table lies, from the first 16 bytes at
// SFDP address 0 (the header and the first parameter header, which JESD216
// makes the basic table's): nullopt without the "SFDP" signature.
struct SfdpTablePlace {
    std::uint32_t address = 0;
    std::uint32_t lengthBytes = 0;
    friend bool operator==(const SfdpTablePlace&, const SfdpTablePlace&) = default;
};
inline constexpr std::size_t SfdpHeaderBytes = 16;
// The first nine DWORDs hold what is used here (JESD216 has at least nine).
inline constexpr std::size_t SfdpTableBytesUsed = 36;
[[nodiscard]] std::optional<SfdpTablePlace> parseSfdpHeader(std::string_view header);
// Parses the table's bytes (at least the first two DWORDs); nullopt when
// they make no sense (no density, or a density past 4 GiB).
[[nodiscard]] std::optional<SfdpFacts> parseSfdpBasicTable(std::string_view table);

// A part from the table of common parts.
struct FlashPart {
    std::uint32_t id = 0; // maker, type, capacity
    std::string_view maker;
    std::string_view name;
    std::uint64_t sizeBytes = 0;
};
[[nodiscard]] const FlashPart* findPart(JedecId id);

} // namespace quorvane::chips
