#pragma once

// The 24Cxx serial EEPROMs, 24C01 (128 bytes) to 24C512 (64 KiB): how a
// memory address is sent, the page a write may fill, and the jobs that read,
// verify and write a whole part.
//
// Up to the 24C16 a part takes one address byte and the address bits above
// it in the device address (0x50 to 0x57 are blocks of 256 bytes of one
// part); from the 24C32 it takes two address bytes, high first. A write goes
// to one page at most (it wraps within the page); after it the part is busy
// for its write cycle and does not acknowledge its address until done, so
// the writer polls the address, with a bounded patience.

#include "chips/i2c_transfer.h"

#include <optional>
#include <string_view>

namespace quorvane::chips {

inline constexpr std::uint8_t EepromBaseAddress = 0x50;

struct EepromGeometry {
    std::size_t size = 0;     // bytes
    std::size_t pageSize = 0; // bytes a write may fill
    int addressBytes = 1;     // memory address bytes after the device address

    // 128, 256, ... 65536 bytes; none for any other size.
    [[nodiscard]] static std::optional<EepromGeometry> forSize(std::size_t bytes);
    // "24C256", "32768", "32k", "32K", "32KiB"; none for anything else.
    [[nodiscard]] static std::optional<EepromGeometry> parse(std::string_view text);

    // "24C256"
    [[nodiscard]] std::string name() const;
    // The device address that reaches `memoryAddress`: `base` with the block
    // bits of a part up to the 24C16.
    [[nodiscard]] std::uint8_t deviceAddress(std::uint8_t base, std::size_t memoryAddress) const;
    // The memory address as the part takes it, high byte first.
    [[nodiscard]] Bytes addressBytesFor(std::size_t memoryAddress) const;
    // Bytes a read can take from `memoryAddress` on in one transfer without
    // leaving the block its device address reaches.
    [[nodiscard]] std::size_t blockLeft(std::size_t memoryAddress) const;

    friend bool operator==(const EepromGeometry&, const EepromGeometry&) = default;
};

// Reads the whole part, in transfers of at most `chunk` bytes (a carrier
// that must stop within a bound keeps them short).
class EepromRead final : public I2cJob {
public:
    EepromRead(EepromGeometry geometry, std::uint8_t base, std::size_t chunk);

    [[nodiscard]] std::optional<I2cTransfer> next() override;
    void take(const I2cResult& result) override;
    [[nodiscard]] std::size_t done() const override { return data_.size(); }
    [[nodiscard]] std::size_t total() const override { return geometry_.size; }

    [[nodiscard]] const Bytes& data() const { return data_; }

private:
    [[nodiscard]] I2cTransfer transferAt(std::size_t memoryAddress) const;

    EepromGeometry geometry_;
    std::uint8_t base_;
    std::size_t chunk_;
    Bytes data_;
};

// Compares the part with `image` (as long as the part), reading as
// EepromRead does; fails at the end naming the first difference and how
// many bytes differ.
class EepromVerify final : public I2cJob {
public:
    EepromVerify(EepromGeometry geometry, std::uint8_t base, std::size_t chunk, Bytes image);

    [[nodiscard]] std::optional<I2cTransfer> next() override;
    void take(const I2cResult& result) override;
    [[nodiscard]] std::size_t done() const override { return read_.done(); }
    [[nodiscard]] std::size_t total() const override { return read_.total(); }

    [[nodiscard]] std::size_t differences() const { return differences_; }

private:
    EepromRead read_;
    Bytes image_;
    std::size_t differences_ = 0;
};

// Writes `image` (as long as the part) page by page, polls the address after
// each page until the part acknowledges (at most `maxPolls` times), then
// verifies what it wrote.
class EepromWrite final : public I2cJob {
public:
    static constexpr int DefaultMaxPolls = 200;

    EepromWrite(EepromGeometry geometry, std::uint8_t base, std::size_t chunk, Bytes image,
                int maxPolls = DefaultMaxPolls);

    [[nodiscard]] std::optional<I2cTransfer> next() override;
    void take(const I2cResult& result) override;
    // Bytes written, then bytes verified: twice the part in all.
    [[nodiscard]] std::size_t done() const override { return written_ + verify_.done(); }
    [[nodiscard]] std::size_t total() const override { return 2 * geometry_.size; }

    [[nodiscard]] std::size_t written() const { return written_; }
    // Polls the write cycles took, in all (each page's acknowledged poll counted).
    [[nodiscard]] int polls() const { return polls_; }

private:
    enum class Step { Writing, Polling, Verifying };

    [[nodiscard]] std::size_t pageLength() const;

    EepromGeometry geometry_;
    std::uint8_t base_;
    Bytes image_;
    int maxPolls_;
    Step step_ = Step::Writing;
    std::size_t written_ = 0;
    std::size_t pending_ = 0; // bytes of the page whose write cycle runs
    int pollsThisPage_ = 0;
    int polls_ = 0;
    EepromVerify verify_;
};

} // namespace quorvane::chips
