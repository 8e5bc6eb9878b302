#pragma once

// One job on a serial NOR flash (identify, read, verify, erase, write) as a
// sequence of SPI transfers: each is bytes written with CS low, then a count
// of bytes read before CS goes high. The job hands out one transfer at a time
// (next) and takes what it read (complete); whoever carries the transfers
// knows nothing of flash, and the job knows nothing of what carries them.
//
// Memory stays bounded by a sector whatever the chip's size: read data goes
// to a sink as it comes, image data is asked of a source per sector.

#include "chips/spi_flash_parts.h"
#include "chips/spi_flash_plan.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::chips {

using FlashClock = std::chrono::steady_clock;

struct SpiTransfer {
    SpiTransfer() = default;
    SpiTransfer(std::string written, std::size_t read)
        : write(std::move(written))
        , readLength(read) {}

    std::string write;          // bytes clocked out, CS low
    std::size_t readLength = 0; // bytes read after them (0xFF sent), CS still low
    // A one-byte command clocked out right after, CS raised between and
    // around it, nothing read: the write enable a busy poll takes along, so
    // that a program need not wait for a round trip of its own to enable.
    std::optional<std::uint8_t> thenCommand;
    friend bool operator==(const SpiTransfer&, const SpiTransfer&) = default;
};

// The largest read of one transfer.
inline constexpr std::size_t FlashReadChunk = 4096;

// What identification found.
struct FlashChip {
    JedecId id;
    std::string maker; // empty when not known
    std::string name;  // empty when not known
    std::uint64_t sizeBytes = 0;
    bool sizeFromSfdp = false;
    bool fourByteAddresses = false; // above 16 MiB
    std::uint8_t sectorErase = 0x20;
};

// Bounded patience for the busy bit after each kind of command, from the
// datasheets' maxima with room (the line's round trips count too).
struct FlashPatience {
    std::chrono::milliseconds page{100};
    std::chrono::milliseconds sector{2000};
    std::chrono::milliseconds block{5000};
    std::chrono::milliseconds chip{400'000};
    std::chrono::milliseconds statusWrite{500};
};

class SpiFlashJob {
public:
    enum class Kind { Identify, Read, Verify, Erase, Write };
    enum class State { Running, Done, Failed, Stopped };
    enum class Failure {
        None,
        NoChip,      // the ID was all 0x00 or all 0xFF
        UnknownSize, // neither SFDP nor the table of parts gave a size
        OutOfRange,  // the range passes the chip's end, or is not on sectors (erase)
        Protected,   // block-protect bits forbid the erase or write
        Mismatch,    // verify: the chip differs; write: the chip did not take it
        NotBlank,    // erase: not all 0xFF afterwards
        BusyTimeout, // the busy bit stayed set past its patience
        Source,      // the image could not be read
        Sink,        // the data read could not be stored
    };

    struct Options {
        Kind kind = Kind::Identify;
        std::uint64_t start = 0;
        std::optional<std::uint64_t> length; // empty: to the chip's end (write: required)
        bool unprotect = false;              // clear the block-protect bits first
        // The longest read of one transfer for a read or verify (a stop
        // waits for the transfer under way): 256 to FlashReadChunk.
        std::size_t readChunk = FlashReadChunk;
        FlashPatience patience;
    };

    // Read and verify data, in order; false stops the job (Failure::Sink).
    using Sink = std::function<bool(std::uint64_t address, std::string_view bytes)>;
    // The image's bytes from `offset` (from the range's start), `length` of them.
    using Source =
        std::function<bool(std::uint64_t offset, std::size_t length, std::string& bytes)>;

    explicit SpiFlashJob(Options options, Sink sink = {}, Source source = {});

    // The next transfer to make; nullopt once the job has finished.
    [[nodiscard]] std::optional<SpiTransfer> next(FlashClock::time_point now);
    // What the transfer last handed out read (its readLength bytes).
    void complete(std::string_view read, FlashClock::time_point now);
    // End early: a read or verify after the transfer under way, an erase or
    // a write once the sector under way is done.
    void stop() { stopRequested_ = true; }

    [[nodiscard]] State state() const { return state_; }
    [[nodiscard]] bool finished() const { return state_ != State::Running; }
    [[nodiscard]] Failure failure() const { return failure_; }
    // One line on what went wrong (or where a stop left off).
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const std::optional<FlashChip>& chip() const { return chip_; }
    [[nodiscard]] Kind kind() const { return options_.kind; }

    // Progress over the range, in bytes.
    [[nodiscard]] std::uint64_t bytesDone() const { return done_; }
    [[nodiscard]] std::uint64_t bytesTotal() const { return total_; }
    [[nodiscard]] std::uint64_t rangeStart() const { return options_.start; }
    // Where a stop left off: the first address not handled.
    [[nodiscard]] std::uint64_t stoppedAt() const { return options_.start + done_; }

    // Verify and write: the first differing address and how many differ.
    [[nodiscard]] std::optional<std::uint64_t> firstDifference() const { return firstDifference_; }
    [[nodiscard]] std::uint64_t differingBytes() const { return differing_; }
    // Write and erase: what was done.
    [[nodiscard]] std::uint64_t sectorsErased() const { return sectorsErased_; }
    [[nodiscard]] std::uint64_t pagesProgrammed() const { return pagesProgrammed_; }
    // The block-protect bits were set and cleared.
    [[nodiscard]] bool unprotected() const { return unprotected_; }

private:
    enum class Step {
        JedecId,
        SfdpHeader,
        SfdpTable,
        ProtectCheck,
        ProtectRecheck,
        Command,   // no answer needed (write enable, a write of the status)
        StartBusy, // a program or erase command: its patience starts
        PollBusy,
        ReadChunk,
        ReadSector,
        VerifySector,
        BlankCheck,
    };
    struct Pending {
        Step step;
        SpiTransfer transfer;
        std::uint64_t address = 0;
        std::chrono::milliseconds patience{0};
    };

    void identified(const std::string& id);
    void sfdpHeader(std::string_view bytes);
    void sfdpTable(std::string_view bytes);
    void chipKnown(std::optional<SfdpFacts> sfdp);
    void beginOperation();
    void protectCheck(std::uint8_t status, bool recheck);
    void planNext();
    void planErase();
    void sectorRead(std::string_view bytes);
    void sectorVerified(std::string_view bytes);
    void blankChecked(std::string_view bytes, std::uint64_t address);
    void chunkRead(std::string_view bytes, std::uint64_t address);
    void poll(std::uint8_t status, bool enabledAlong, FlashClock::time_point now);
    // A busy poll with the write enable queued behind it takes it along.
    void takeEnableAlong(Pending& poll);

    void busyCommand(std::string command, std::chrono::milliseconds patience);
    void queue(Step step, SpiTransfer transfer, std::uint64_t address = 0);
    [[nodiscard]] std::string addressed(std::uint8_t command, std::uint64_t address,
                                        std::size_t dummies = 0) const;
    [[nodiscard]] std::uint8_t readCommand() const;
    [[nodiscard]] std::uint64_t rangeEnd() const { return options_.start + total_; }
    void fail(Failure failure, std::string message);
    void finish();

    Options options_;
    Sink sink_;
    Source source_;
    State state_ = State::Running;
    Failure failure_ = Failure::None;
    std::string message_;
    std::optional<FlashChip> chip_;
    std::optional<SfdpTablePlace> sfdpPlace_;

    std::deque<Pending> queue_;
    std::optional<Pending> current_; // handed out, awaiting completion
    bool operationBegun_ = false;
    bool stopRequested_ = false;
    FlashClock::time_point busyDeadline_{};

    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t cursor_ = 0; // next address to plan
    std::string sectorWanted_;
    std::uint64_t sectorAddress_ = 0;
    std::optional<std::uint64_t> firstDifference_;
    std::uint64_t differing_ = 0;
    std::uint64_t sectorsErased_ = 0;
    std::uint64_t pagesProgrammed_ = 0;
    bool unprotected_ = false;
    bool wholeChipErase_ = false;
};

} // namespace quorvane::chips
