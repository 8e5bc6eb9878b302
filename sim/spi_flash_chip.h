#pragma once

// The emulated device's own serial NOR flash chips, as their datasheets and
// JEDEC JESD216 describe them: JEDEC ID, SFDP (where the part has it), read
// and fast read, write enable and disable, the status registers with the
// busy bit and the block-protect bits, page program, 4 KiB, 32 KiB, 64 KiB
// and chip erase with their busy times, and the 4-byte commands of parts
// above 16 MiB. Byte by byte, as the SPI pins carry them; times are given by
// the caller (the moment CS moves or a byte is clocked), so that a test runs
// it on a virtual time line.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::sim {

struct SpiFlashModel {
    std::string_view name;
    std::uint8_t id[3];
    std::uint64_t sizeBytes;
    bool sfdp; // older parts answer SFDP with 0xFF
};

// The models quorvane-sim offers by name (W25Q64, MX25L3205, W25Q256, ...).
[[nodiscard]] const SpiFlashModel* findSpiFlashModel(std::string_view name);
[[nodiscard]] std::string spiFlashModelNames();

struct SpiFlashOptions {
    std::string model = "W25Q64";
    std::string imagePath;  // empty: the chip starts erased
    bool writeBack = false; // the image file rewritten (whole) when SPI mode is left and at the end
    double busyScale = 1.0; // the busy times multiplied by this (0.01: a hundred times faster)
    std::uint8_t status = 0;   // status register 1 at the start (block protect: bits 2 to 4)
    bool statusLocked = false; // SRP with WP low: writes of the status are ignored
};

class SpiFlashChip {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Throws std::runtime_error for an unknown model or an image that cannot
    // be read or is larger than the chip.
    explicit SpiFlashChip(const SpiFlashOptions& options);

    void select(TimePoint at);
    // One byte clocked: MOSI in, MISO out.
    std::uint8_t exchange(std::uint8_t mosi, TimePoint at);
    // CS high: a program, erase or status write starts here.
    void deselect(TimePoint at);

    [[nodiscard]] const SpiFlashModel& model() const { return model_; }
    [[nodiscard]] const std::vector<std::uint8_t>& memory() const { return memory_; }
    [[nodiscard]] std::uint8_t status(TimePoint at) const;
    [[nodiscard]] bool busy(TimePoint at) const { return at < busyUntil_; }
    // Programs and erases done so far.
    [[nodiscard]] std::uint64_t pagesProgrammed() const { return pagesProgrammed_; }
    [[nodiscard]] std::uint64_t erases() const { return erases_; }

    // Writes the image back when asked to (whole, through a file beside it);
    // false when it could not. True when nothing is to be written.
    bool flush();

    // Typical busy times (the datasheet's, before the scale).
    static constexpr std::chrono::microseconds PageTime{700};
    static constexpr std::chrono::milliseconds SectorTime{45};
    static constexpr std::chrono::milliseconds Block32Time{120};
    static constexpr std::chrono::milliseconds Block64Time{150};
    static constexpr std::chrono::milliseconds StatusWriteTime{10};
    // A whole chip, per MiB (20 s for 8 MiB).
    static constexpr std::chrono::milliseconds ChipTimePerMiB{2500};

private:
    [[nodiscard]] std::size_t addressBytes(std::uint8_t command) const;
    [[nodiscard]] bool isProtected(std::uint64_t from, std::uint64_t length) const;
    void startBusy(TimePoint at, std::chrono::nanoseconds typical);
    void runCommand(TimePoint at);
    void erase(std::uint64_t address, std::uint64_t length, std::chrono::nanoseconds time,
               TimePoint at);

    SpiFlashModel model_;
    SpiFlashOptions options_;
    std::vector<std::uint8_t> memory_;
    std::vector<std::uint8_t> sfdp_;
    std::uint8_t status1_ = 0;
    std::uint8_t status2_ = 0;
    bool writeEnabled_ = false;
    bool fourByteMode_ = false;
    TimePoint busyUntil_{};
    bool dirty_ = false;

    // The command under way while CS is low.
    bool selected_ = false;
    bool ignoring_ = false; // busy at select: all but the status read ignored
    std::vector<std::uint8_t> command_;
    std::uint64_t cursor_ = 0;
    std::vector<std::uint8_t> pageData_;

    std::uint64_t pagesProgrammed_ = 0;
    std::uint64_t erases_ = 0;
};

} // namespace quorvane::sim
