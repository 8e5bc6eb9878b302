/*
 * Turns raw bytes that a serial flash chip returned into an identity, a size and its erase and
 * addressing facts. Three bytes become a JedecId, whose value() packs them into the number
 * findPart looks up in the constant table. Sixteen header bytes go through parseSfdpHeader, which
 * yields the place and length of the basic table, and the bytes found there go to
 * parseSfdpBasicTable. Short or unusable input gives an empty optional, a null pointer or an
 * all-zero ID. The functions share only constant data, so they may be called in any order.
 */
#include "chips/spi_flash_parts.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quorvane::chips {

namespace {

// Its 64-bit type makes the sizes in the table and the 4 GiB limit further down 64-bit products.
constexpr std::uint64_t MiB = 1024 * 1024;

// These bytes serve makerName only. The table spells out a maker for each part and can be
// narrower: 0x1F is "Atmel/Adesto" in makerName, while part 0x1F8501 says "Adesto".
constexpr std::uint8_t Winbond = 0xEF;
constexpr std::uint8_t Macronix = 0xC2;
constexpr std::uint8_t GigaDevice = 0xC8;
constexpr std::uint8_t Spansion = 0x01;
constexpr std::uint8_t Issi = 0x9D;
constexpr std::uint8_t Micron = 0x20;
constexpr std::uint8_t MicronNew = 0x2C;
constexpr std::uint8_t Atmel = 0x1F;
constexpr std::uint8_t Sst = 0xBF;

// From the makers' datasheets: the ID 0x9F answers and the size.
constexpr std::array Parts{
    FlashPart{0xEF3014, "Winbond", "W25X80", 1 * MiB},
    FlashPart{0xEF3015, "Winbond", "W25X16", 2 * MiB},
    FlashPart{0xEF3016, "Winbond", "W25X32", 4 * MiB},
    FlashPart{0xEF3017, "Winbond", "W25X64", 8 * MiB},
    FlashPart{0xEF4014, "Winbond", "W25Q80", 1 * MiB},
    FlashPart{0xEF4015, "Winbond", "W25Q16", 2 * MiB},
    FlashPart{0xEF4016, "Winbond", "W25Q32", 4 * MiB},
    FlashPart{0xEF4017, "Winbond", "W25Q64", 8 * MiB},
    FlashPart{0xEF4018, "Winbond", "W25Q128", 16 * MiB},
    FlashPart{0xEF4019, "Winbond", "W25Q256", 32 * MiB},
    FlashPart{0xEF6016, "Winbond", "W25Q32DW", 4 * MiB},
    FlashPart{0xEF6017, "Winbond", "W25Q64DW", 8 * MiB},
    FlashPart{0xEF7018, "Winbond", "W25Q128JV-M", 16 * MiB},
    FlashPart{0xC22014, "Macronix", "MX25L8005", 1 * MiB},
    FlashPart{0xC22015, "Macronix", "MX25L1605", 2 * MiB},
    FlashPart{0xC22016, "Macronix", "MX25L3205", 4 * MiB},
    FlashPart{0xC22017, "Macronix", "MX25L6405", 8 * MiB},
    FlashPart{0xC22018, "Macronix", "MX25L12805", 16 * MiB},
    FlashPart{0xC22019, "Macronix", "MX25L25635", 32 * MiB},
    FlashPart{0xC84014, "GigaDevice", "GD25Q80", 1 * MiB},
    FlashPart{0xC84015, "GigaDevice", "GD25Q16", 2 * MiB},
    FlashPart{0xC84016, "GigaDevice", "GD25Q32", 4 * MiB},
    FlashPart{0xC84017, "GigaDevice", "GD25Q64", 8 * MiB},
    FlashPart{0xC84018, "GigaDevice", "GD25Q128", 16 * MiB},
    FlashPart{0xC84019, "GigaDevice", "GD25Q256", 32 * MiB},
    FlashPart{0x010214, "Spansion", "S25FL016A", 2 * MiB},
    FlashPart{0x010215, "Spansion", "S25FL032A", 4 * MiB},
    FlashPart{0x010216, "Spansion", "S25FL064A", 8 * MiB},
    FlashPart{0x012018, "Spansion", "S25FL128S", 16 * MiB},
    FlashPart{0x010219, "Spansion", "S25FL256S", 32 * MiB},
    FlashPart{0x014015, "Cypress", "S25FL116K", 2 * MiB},
    FlashPart{0x014016, "Cypress", "S25FL132K", 4 * MiB},
    FlashPart{0x014017, "Cypress", "S25FL164K", 8 * MiB},
    FlashPart{0x9D6014, "ISSI", "IS25LP080", 1 * MiB},
    FlashPart{0x9D6015, "ISSI", "IS25LP016", 2 * MiB},
    FlashPart{0x9D6016, "ISSI", "IS25LP032", 4 * MiB},
    FlashPart{0x9D6017, "ISSI", "IS25LP064", 8 * MiB},
    FlashPart{0x9D6018, "ISSI", "IS25LP128", 16 * MiB},
    FlashPart{0x9D6019, "ISSI", "IS25LP256", 32 * MiB},
    FlashPart{0x202014, "Micron", "M25P80", 1 * MiB},
    FlashPart{0x202015, "Micron", "M25P16", 2 * MiB},
    FlashPart{0x202016, "Micron", "M25P32", 4 * MiB},
    FlashPart{0x202017, "Micron", "M25P64", 8 * MiB},
    FlashPart{0x202018, "Micron", "M25P128", 16 * MiB},
    FlashPart{0x20BA16, "Micron", "N25Q032", 4 * MiB},
    FlashPart{0x20BA17, "Micron", "N25Q064", 8 * MiB},
    FlashPart{0x20BA18, "Micron", "N25Q128", 16 * MiB},
    FlashPart{0x20BA19, "Micron", "N25Q256", 32 * MiB},
    FlashPart{0x1F4501, "Atmel", "AT26DF081A", 1 * MiB},
    FlashPart{0x1F4601, "Atmel", "AT26DF161A", 2 * MiB},
    FlashPart{0x1F4701, "Atmel", "AT25DF321", 4 * MiB},
    FlashPart{0x1F4801, "Atmel", "AT25DF641", 8 * MiB},
    FlashPart{0x1F8501, "Adesto", "AT25SF081", 1 * MiB},
    FlashPart{0xBF258E, "SST", "SST25VF080B", 1 * MiB},
    FlashPart{0xBF2541, "SST", "SST25VF016B", 2 * MiB},
    FlashPart{0xBF254A, "SST", "SST25VF032B", 4 * MiB},
    FlashPart{0xBF254B, "SST", "SST25VF064C", 8 * MiB},
    FlashPart{0xBF2641, "SST", "SST26VF016B", 2 * MiB},
    FlashPart{0xBF2642, "SST", "SST26VF032B", 4 * MiB},
    FlashPart{0xBF2643, "SST", "SST26VF064B", 8 * MiB},
};

// Needs four bytes from `offset` on; the caller checks the length. 01 02 03 04 gives 0x04030201.
// The cast to uint8_t comes first because a plain char may be signed, and 0xFF would then read as
// -1.
std::uint32_t littleDword(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{static_cast<std::uint8_t>(bytes[offset + i])} << (8 * i);
    return value;
}

// The three-byte form for SFDP addresses: 80 00 00 gives 0x000080.
std::uint32_t little24(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 3; ++i)
        value |= std::uint32_t{static_cast<std::uint8_t>(bytes[offset + i])} << (8 * i);
    return value;
}

} // namespace

// The maker lands in bits 23..16, so EF 40 17 becomes 0xEF4017, the same layout as FlashPart::id.
std::uint32_t JedecId::value() const {
    return (std::uint32_t{maker} << 16) | (std::uint32_t{type} << 8) | capacity;
}

std::string JedecId::hex() const {
    // Six digits and the terminating null need seven bytes; value() has no more than 24 bits, so
    // %06X cannot print a seventh digit.
    char text[8];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(value()));
    return text;
}

bool JedecId::absent() const {
    return value() == 0 || value() == 0xFFFFFF;
}

JedecId JedecId::fromBytes(std::string_view threeBytes) {
    JedecId id;
    // Fewer than three bytes leave the ID all zero, which absent() reports as no chip; bytes past
    // the third are ignored.
    if (threeBytes.size() >= 3) {
        id.maker = static_cast<std::uint8_t>(threeBytes[0]);
        id.type = static_cast<std::uint8_t>(threeBytes[1]);
        id.capacity = static_cast<std::uint8_t>(threeBytes[2]);
    }
    return id;
}

// The view points at a string literal, so it stays valid for the whole run.
std::string_view makerName(std::uint8_t maker) {
    switch (maker) {
    case Winbond:
        return "Winbond";
    case Macronix:
        return "Macronix";
    case GigaDevice:
        return "GigaDevice";
    case Spansion:
        return "Spansion/Cypress";
    case Issi:
        return "ISSI";
    case Micron:
    case MicronNew:
        return "Micron";
    case Atmel:
        return "Atmel/Adesto";
    case Sst:
        return "SST";
    default:
        return {};
    }
}

// JESD216: "SFDP" at 0, then minor and major revision, the number of
// parameter headers less one and an unused byte; the first parameter header
// (ID 0x00, 0xFF: the basic table) holds its length in DWORDs at byte 3 and
// its address at bytes 4 to 6.
std::optional<SfdpTablePlace> parseSfdpHeader(std::string_view header) {
    // The length test comes first, so the fixed offsets below stay inside the view.
    if (header.size() < SfdpHeaderBytes || header.substr(0, 4) != "SFDP")
        return std::nullopt;
    // The first parameter header fills bytes 8 to 15; the offsets below count from its start.
    const std::string_view parameter = header.substr(8, 8);
    const auto idLow = static_cast<std::uint8_t>(parameter[0]);
    const auto dwords = static_cast<std::uint8_t>(parameter[3]);
    // Two DWORDs are the eight bytes parseSfdpBasicTable needs at least.
    if (idLow != 0x00 || dwords < 2)
        return std::nullopt;
    // The length is turned from DWORDs into bytes: 9 gives 36.
    return SfdpTablePlace{little24(parameter, 4), std::uint32_t{dwords} * 4};
}

// DWORD 1: bits 1..0 01 for a 4 KiB erase, bits 15..8 its command, bits
// 18..17 the address bytes. DWORD 2: the density, in bits less one, or
// 2^N bits when bit 31 is set.
std::optional<SfdpFacts> parseSfdpBasicTable(std::string_view table) {
    if (table.size() < 8)
        return std::nullopt;
    const std::uint32_t first = littleDword(table, 0);
    const std::uint32_t density = littleDword(table, 4);
    std::uint64_t bits = 0;
    // Bit 31 selects the power-of-two form: 0x80000020 means 2^32 bits, 512 MiB.
    if ((density & 0x8000'0000U) != 0) {
        const std::uint32_t exponent = density & 0x7FFF'FFFFU;
        // Bounded before the shift, since shifting a 64-bit value by 64 or more is undefined. 2^35
        // bits are exactly 4 GiB.
        if (exponent < 10 || exponent > 35)
            return std::nullopt;
        bits = std::uint64_t{1} << exponent;
    } else {
        // The linear form: 0x07FFFFFF plus one is 2^27 bits, 16 MiB.
        bits = std::uint64_t{density} + 1;
    }
    constexpr std::uint64_t MaxBytes = std::uint64_t{4} * 1024 * MiB;
    // A density field of 0 means one bit here and fails the whole-byte test. Exponents 10 to 12
    // pass the check above but stay below 1024 bytes and end here.
    if (bits % 8 != 0 || bits / 8 > MaxBytes || bits / 8 < 1024)
        return std::nullopt;
    SfdpFacts facts;
    facts.sizeBytes = bits / 8;
    facts.erase4k = (first & 0x3U) == 0x1U;
    // Copied whether or not erase4k is set, so look at erase4k before using it.
    facts.erase4kOpcode = static_cast<std::uint8_t>((first >> 8) & 0xFFU);
    switch ((first >> 17) & 0x3U) {
    case 0x1:
        facts.addresses = AddressMode::ThreeOrFourBytes;
        break;
    case 0x2:
        facts.addresses = AddressMode::FourBytes;
        break;
    // Both 0 and 3 land here.
    default:
        facts.addresses = AddressMode::ThreeBytes;
        break;
    }
    return facts;
}

// Returns a pointer into the constant table, valid for the whole run and not to be freed, or null
// for an ID that is not listed.
const FlashPart* findPart(JedecId id) {
    const auto found = std::find_if(Parts.begin(), Parts.end(),
                                    [&](const FlashPart& part) { return part.id == id.value(); });
    return found == Parts.end() ? nullptr : &*found;
}

} // namespace quorvane::chips
