/*
 * Works through one flash job as a queue of SPI transfers. next() hands out the front one and
 * complete() routes what it read by its step, which may queue more, so the two calls must
 * alternate. Identification comes first and settles size, address width and range; an erase or
 * write then checks the block-protect bits. After that, whenever the queue runs dry, planNext()
 * queues the next unit at cursor_: a read, an erase with its blank checks, or a sector to rewrite.
 * A failure empties the queue and ends the job.
 */
#include "chips/spi_flash_job.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quorvane::chips {

namespace {

// The usual serial NOR flash commands (JESD216 and the makers' datasheets).
constexpr std::uint8_t ReadId = 0x9F;
constexpr std::uint8_t ReadSfdp = 0x5A;
constexpr std::uint8_t Read3 = 0x03;
// The commands ending in 4 take four address bytes by themselves, so the chip need not be switched
// to another address mode first.
constexpr std::uint8_t Read4 = 0x13;
constexpr std::uint8_t WriteEnable = 0x06;
constexpr std::uint8_t ReadStatus = 0x05;
constexpr std::uint8_t WriteStatus = 0x01;
constexpr std::uint8_t PageProgram3 = 0x02;
constexpr std::uint8_t PageProgram4 = 0x12;
constexpr std::uint8_t SectorErase4 = 0x21;
constexpr std::uint8_t BlockErase3 = 0xD8;
constexpr std::uint8_t BlockErase4 = 0xDC;
constexpr std::uint8_t ChipErase = 0xC7;

constexpr std::uint8_t StatusBusy = 0x01;
constexpr std::uint8_t StatusBlockProtect = 0x1C; // BP0..BP2

constexpr std::uint64_t BlockBytes = 64 * 1024;
// 2^24 bytes, as far as three address bytes reach.
constexpr std::uint64_t ThreeByteLimit = 16 * 1024 * 1024;

std::string byteText(std::uint8_t command) {
    return std::string(1, static_cast<char>(command));
}

// Six digits at least, more when the address needs them: 0x1000 gives "0x001000".
std::string hexAddress(std::uint64_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%06llX", static_cast<unsigned long long>(address));
    return text;
}

// Erased NOR flash reads as ones. The cast is needed because a plain char may be signed, and 0xFF
// would then compare as -1.
bool allErased(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char byte) { return static_cast<std::uint8_t>(byte) == 0xFF; });
}

} // namespace

SpiFlashJob::SpiFlashJob(Options options, Sink sink, Source source)
    : options_(std::move(options))
    , sink_(std::move(sink))
    , source_(std::move(source)) {
    queue(Step::JedecId, SpiTransfer{byteText(ReadId), 3});
}

void SpiFlashJob::queue(Step step, SpiTransfer transfer, std::uint64_t address) {
    queue_.push_back(Pending{step, std::move(transfer), address, {}});
}

// The address goes out high byte first: 0x012345 after command 0x03 gives 03 01 23 45. Its width
// hangs on the same flag as the choice of command, and the two must agree or the chip takes
// address bytes for data.
std::string SpiFlashJob::addressed(std::uint8_t command, std::uint64_t address,
                                   std::size_t dummies) const {
    std::string bytes = byteText(command);
    const int addressBytes = chip_ && chip_->fourByteAddresses ? 4 : 3;
    for (int shift = 8 * (addressBytes - 1); shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((address >> shift) & 0xFFU));
    bytes.append(dummies, '\0');
    return bytes;
}

std::uint8_t SpiFlashJob::readCommand() const {
    return chip_ && chip_->fourByteAddresses ? Read4 : Read3;
}

// No transfer comes back while the last one still awaits complete() either, so a caller has to ask
// finished() whether the job is over.
std::optional<SpiTransfer> SpiFlashJob::next(FlashClock::time_point) {
    if (finished() || current_)
        return std::nullopt;
    if (queue_.empty())
        planNext();
    if (finished())
        return std::nullopt;
    if (queue_.empty()) {
        finish();
        return std::nullopt;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    // Settled on handing out, not on queueing: when busyCommand() queues a poll, the enable of the
    // command after it is not in the queue yet.
    if (current_->step == Step::PollBusy)
        takeEnableAlong(*current_);
    return current_->transfer;
}

// The chip takes nothing but a status read while busy: an enable clocked in
// then is ignored, one clocked in after a read that found it idle is taken.
// So the enable goes along with every poll; the poll that finds the chip
// idle stands for it, and the one queued is dropped.
void SpiFlashJob::takeEnableAlong(Pending& poll) {
    // The poll itself is off the queue by now, so the front is what follows it.
    const bool enableNext = !queue_.empty() && queue_.front().step == Step::Command &&
                            queue_.front().transfer == SpiTransfer{byteText(WriteEnable), 0};
    poll.transfer.thenCommand =
        enableNext ? std::optional<std::uint8_t>{WriteEnable} : std::nullopt;
}

void SpiFlashJob::complete(std::string_view read, FlashClock::time_point now) {
    if (!current_ || finished())
        return;
    const Pending done = std::move(*current_);
    current_.reset();
    // A missing answer counts as 0xFF, busy and protected, so it cannot pass for a chip that is
    // ready to be changed.
    const auto status = read.empty() ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(read[0]);
    switch (done.step) {
    case Step::JedecId:
        identified(std::string(read));
        break;
    case Step::SfdpHeader:
        sfdpHeader(read);
        break;
    case Step::SfdpTable:
        sfdpTable(read);
        break;
    case Step::ProtectCheck:
    case Step::ProtectRecheck:
        protectCheck(status, done.step == Step::ProtectRecheck);
        break;
    case Step::Command:
        break;
    // The patience runs from here, when the command has gone out, not from its queueing. A sector
    // may queue many page programs at once, and each gets its full time.
    case Step::StartBusy:
        busyDeadline_ = now + done.patience;
        break;
    case Step::PollBusy:
        poll(status, done.transfer.thenCommand.has_value(), now);
        break;
    case Step::ReadChunk:
        chunkRead(read, done.address);
        break;
    case Step::ReadSector:
        sectorRead(read);
        break;
    case Step::VerifySector:
        sectorVerified(read);
        break;
    case Step::BlankCheck:
        blankChecked(read, done.address);
        break;
    }
}

// ---- identification ----

void SpiFlashJob::identified(const std::string& id) {
    const JedecId jedec = JedecId::fromBytes(id);
    if (id.size() < 3 || jedec.absent()) {
        fail(Failure::NoChip, "no chip answered: its ID reads " + jedec.hex());
        return;
    }
    // Set before the size is known, so that the ID can still be shown when a later step fails.
    // chipKnown() relies on it being there.
    chip_ = FlashChip{};
    chip_->id = jedec;
    queue(Step::SfdpHeader,
          SpiTransfer{std::string{static_cast<char>(ReadSfdp), 0, 0, 0, 0}, SfdpHeaderBytes});
}

// A chip without a usable SFDP header is no failure: chipKnown() then falls back on the table of
// parts or the ID.
void SpiFlashJob::sfdpHeader(std::string_view bytes) {
    sfdpPlace_ = parseSfdpHeader(bytes);
    if (!sfdpPlace_) {
        chipKnown(std::nullopt);
        return;
    }
    const std::uint32_t address = sfdpPlace_->address;
    // Command, three address bytes, one dummy byte: the form of an SFDP read whatever the chip's
    // size.
    std::string command = byteText(ReadSfdp);
    for (int shift = 16; shift >= 0; shift -= 8)
        command.push_back(static_cast<char>((address >> shift) & 0xFFU));
    command.push_back('\0');
    // The length is the chip's own claim, so it is capped at what the parser uses.
    const std::size_t length = std::min<std::size_t>(sfdpPlace_->lengthBytes, SfdpTableBytesUsed);
    queue(Step::SfdpTable, SpiTransfer{command, length});
}

void SpiFlashJob::sfdpTable(std::string_view bytes) {
    chipKnown(parseSfdpBasicTable(bytes));
}

// The size comes from SFDP first, then from the table of parts, then from the ID's capacity byte.
// The maker and name come from the table when the part is in it, even if SFDP gave the size.
void SpiFlashJob::chipKnown(std::optional<SfdpFacts> sfdp) {
    FlashChip& chip = *chip_;
    const FlashPart* part = findPart(chip.id);
    chip.maker = part ? std::string(part->maker) : std::string(makerName(chip.id.maker));
    if (part)
        chip.name = part->name;
    if (sfdp) {
        chip.sizeBytes = sfdp->sizeBytes;
        chip.sizeFromSfdp = true;
        // 0x00 and 0xFF are no usable opcodes; the default 0x20 then stays.
        if (sfdp->erase4k && sfdp->erase4kOpcode != 0x00 && sfdp->erase4kOpcode != 0xFF)
            chip.sectorErase = sfdp->erase4kOpcode;
    } else if (part) {
        chip.sizeBytes = part->sizeBytes;
    } else if (chip.id.capacity >= 0x10 && chip.id.capacity <= 0x1F) {
        // Most makers give the size as a power of two in the capacity byte.
        chip.sizeBytes = std::uint64_t{1} << chip.id.capacity;
    } else {
        fail(Failure::UnknownSize,
             "the chip " + chip.id.hex() + " has no SFDP table and is not among the known parts");
        return;
    }
    // Strictly above: the last address of a 16 MiB chip, 0xFFFFFF, still fits three bytes.
    chip.fourByteAddresses = chip.sizeBytes > ThreeByteLimit;
    if (options_.kind == Kind::Identify) {
        finish();
        return;
    }
    // Checked first so that the subtractions below cannot wrap. A start right at the chip's end
    // passes and leaves an empty range when no length is given.
    if (options_.start > chip.sizeBytes) {
        fail(Failure::OutOfRange, "the start " + hexAddress(options_.start) +
                                      " is past the chip's end (" + std::to_string(chip.sizeBytes) +
                                      " bytes)");
        return;
    }
    total_ = options_.length.value_or(chip.sizeBytes - options_.start);
    // Compared with what is left, not as start plus length, which could overflow. On a 1 MiB chip
    // a start of 0xF0000 leaves 0x10000 bytes.
    if (total_ > chip.sizeBytes - options_.start) {
        fail(Failure::OutOfRange,
             "the range passes the chip's end (" + std::to_string(chip.sizeBytes) + " bytes)");
        return;
    }
    // An erase off the sector bounds would take bytes outside the range with it. A write has no
    // such rule, since sectorRead() puts the neighbouring bytes back.
    if (options_.kind == Kind::Erase &&
        (options_.start % FlashSectorBytes != 0 || total_ % FlashSectorBytes != 0)) {
        fail(Failure::OutOfRange, "an erase starts and ends on 4 KiB sectors");
        return;
    }
    cursor_ = options_.start;
    // operationBegun_ stays false for an erase or write until protectCheck() finds the bits clear;
    // planNext() plans nothing before that.
    if (options_.kind == Kind::Erase || options_.kind == Kind::Write)
        queue(Step::ProtectCheck, SpiTransfer{byteText(ReadStatus), 1});
    else
        operationBegun_ = true;
}

void SpiFlashJob::protectCheck(std::uint8_t status, bool recheck) {
    const std::uint8_t protect = status & StatusBlockProtect;
    if (protect == 0) {
        operationBegun_ = true;
        unprotected_ = recheck;
        return;
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned{status});
    if (recheck) {
        fail(Failure::Protected, std::string("the block-protect bits stay set (status ") + text +
                                     "): the status register is locked (SRP and the WP pin)");
        return;
    }
    if (!options_.unprotect) {
        fail(Failure::Protected, std::string("the chip is write-protected: block-protect bits "
                                             "set (status ") +
                                     text + ")");
        return;
    }
    // A locked register ignores the write without saying so, hence the second status read once the
    // chip is idle. The job begins only if that one shows the bits clear.
    queue(Step::Command, SpiTransfer{byteText(WriteEnable), 0});
    queue_.push_back(Pending{Step::StartBusy,
                             SpiTransfer{std::string{static_cast<char>(WriteStatus), 0}, 0}, 0,
                             options_.patience.statusWrite});
    queue(Step::PollBusy, SpiTransfer{byteText(ReadStatus), 1});
    queue(Step::ProtectRecheck, SpiTransfer{byteText(ReadStatus), 1});
}

// ---- the operations, a unit at a time ----

void SpiFlashJob::planNext() {
    if (!operationBegun_)
        return;
    // Tested before the stop request, so a stop that arrives during the last unit still ends as
    // done. A verify reports its differences here, after the whole range has been compared.
    if (cursor_ >= rangeEnd()) {
        if (options_.kind == Kind::Verify && differing_ > 0) {
            fail(Failure::Mismatch, "differs from the file at " + hexAddress(*firstDifference_) +
                                        ": " + std::to_string(differing_) + " bytes differ");
            return;
        }
        finish();
        return;
    }
    // The queue is empty at this point, so the unit before has been finished along with its checks
    // and a stop cannot leave a sector half written.
    if (stopRequested_) {
        state_ = State::Stopped;
        message_ = "stopped at " + hexAddress(cursor_);
        return;
    }
    switch (options_.kind) {
    case Kind::Identify:
        finish();
        return;
    case Kind::Read:
    case Kind::Verify: {
        // A range of 10000 bytes in chunks of 4096 goes as 4096, 4096 and 1808. cursor_ moves on
        // at planning, so the chunk's own address travels with the transfer.
        const std::size_t chunk = std::clamp<std::size_t>(options_.readChunk, 256, FlashReadChunk);
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk, rangeEnd() - cursor_));
        queue(Step::ReadChunk, SpiTransfer{addressed(readCommand(), cursor_), length}, cursor_);
        cursor_ += length;
        return;
    }
    case Kind::Erase:
        planErase();
        return;
    case Kind::Write:
        // Rounded down to the sector: a start of 0x1234 reads from 0x1000. cursor_ stays put until
        // the sector is verified or found to need no change.
        sectorAddress_ = cursor_ / FlashSectorBytes * FlashSectorBytes;
        queue(Step::ReadSector,
              SpiTransfer{addressed(readCommand(), sectorAddress_), FlashSectorBytes});
        return;
    }
}

// The chip drops its write enable after each program or erase, so every such command needs a fresh
// one in front, and a poll behind to hold back what follows until it is idle.
void SpiFlashJob::busyCommand(std::string command, std::chrono::milliseconds patience) {
    queue(Step::Command, SpiTransfer{byteText(WriteEnable), 0});
    queue_.push_back(Pending{Step::StartBusy, SpiTransfer{std::move(command), 0}, 0, patience});
    queue(Step::PollBusy, SpiTransfer{byteText(ReadStatus), 1});
}

// Takes the largest erase that fits at cursor_. The range 0xF000 to 0x22000 goes as one sector,
// the block at 0x10000, then two sectors. sectorsErased_ counts erase commands, so a block or a
// whole chip adds one.
void SpiFlashJob::planErase() {
    const bool fourByte = chip_->fourByteAddresses;
    std::uint64_t unit = FlashSectorBytes;
    // The flag keeps later calls from erasing again; they go on with the blank check alone.
    if (options_.start == 0 && total_ == chip_->sizeBytes && cursor_ == 0 && !wholeChipErase_) {
        wholeChipErase_ = true;
        busyCommand(byteText(ChipErase), options_.patience.chip);
        ++sectorsErased_;
        unit = 0;
    } else if (wholeChipErase_) {
        unit = 0; // erased already: only the blank check
    } else if (cursor_ % BlockBytes == 0 && rangeEnd() - cursor_ >= BlockBytes) {
        unit = BlockBytes;
        busyCommand(addressed(fourByte ? BlockErase4 : BlockErase3, cursor_),
                    options_.patience.block);
        ++sectorsErased_;
    } else {
        busyCommand(addressed(fourByte ? SectorErase4 : chip_->sectorErase, cursor_),
                    options_.patience.sector);
        ++sectorsErased_;
    }
    // Checked blank after, a read at a time; a whole chip's check is planned
    // one read at a time, the others with their erase.
    const std::uint64_t checked = unit == 0 ? FlashReadChunk : unit;
    // These reads sit behind the erase's poll, so they go out only once the chip is idle. A 64 KiB
    // block queues sixteen of them.
    for (std::uint64_t offset = 0; offset < checked && cursor_ < rangeEnd();
         offset += FlashReadChunk) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(FlashReadChunk, rangeEnd() - cursor_));
        queue(Step::BlankCheck, SpiTransfer{addressed(readCommand(), cursor_), length}, cursor_);
        cursor_ += length;
    }
}

void SpiFlashJob::poll(std::uint8_t status, bool enabledAlong, FlashClock::time_point now) {
    // Idle is tested before the deadline, so a chip found ready late still passes.
    if ((status & StatusBusy) == 0) {
        if (enabledAlong && !queue_.empty() && queue_.front().step == Step::Command)
            queue_.pop_front(); // the enable went along, after the chip was idle
        return;
    }
    if (now >= busyDeadline_) {
        fail(Failure::BusyTimeout, "the chip stayed busy past its time");
        return;
    }
    // Put at the front, ahead of commands that the chip would ignore while busy.
    queue_.push_front(Pending{Step::PollBusy, SpiTransfer{byteText(ReadStatus), 1}, 0, {}});
}

void SpiFlashJob::chunkRead(std::string_view bytes, std::uint64_t address) {
    if (options_.kind == Kind::Read) {
        if (sink_ && !sink_(address, bytes)) {
            fail(Failure::Sink, "the data read could not be stored");
            return;
        }
    } else {
        std::string wanted;
        // The source counts from the range's start: with a start of 0x1000, address 0x1800 asks
        // for offset 0x800.
        if (!source_ || !source_(address - options_.start, bytes.size(), wanted) ||
            wanted.size() != bytes.size()) {
            fail(Failure::Source, "the file could not be read");
            return;
        }
        const Difference difference = compareBytes(bytes, wanted);
        // Chunks come in rising order, so the first difference kept is the lowest. A verify
        // carries on past it to count the rest.
        if (difference.count > 0 && !firstDifference_)
            firstDifference_ = address + difference.first;
        differing_ += difference.count;
        if (sink_ && !sink_(address, bytes)) {
            fail(Failure::Sink, "the data read could not be stored");
            return;
        }
    }
    done_ += bytes.size();
}

void SpiFlashJob::blankChecked(std::string_view bytes, std::uint64_t address) {
    if (!allErased(bytes)) {
        // Some byte is known to differ, so the search cannot run off the end.
        const auto first = std::find_if(bytes.begin(), bytes.end(), [](char byte) {
            return static_cast<std::uint8_t>(byte) != 0xFF;
        });
        const auto at = address + static_cast<std::uint64_t>(first - bytes.begin());
        firstDifference_ = at;
        fail(Failure::NotBlank, "not blank after the erase at " + hexAddress(at));
        return;
    }
    done_ += bytes.size();
}

// The sector as it is; the image laid over the part of it in the range.
void SpiFlashJob::sectorRead(std::string_view bytes) {
    // The old bytes around the image are to be written back after an erase, so an incomplete
    // sector must not get further than this.
    if (bytes.size() != FlashSectorBytes) {
        fail(Failure::Mismatch, "a short read at " + hexAddress(sectorAddress_));
        return;
    }
    // With a start of 0x1800 and a length of 0x1000, sector 0x1000 takes 0x800 image bytes from
    // its middle on, and sector 0x2000 takes the other 0x800 at its beginning.
    const std::uint64_t from = std::max(sectorAddress_, options_.start);
    const std::uint64_t to = std::min(sectorAddress_ + FlashSectorBytes, rangeEnd());
    std::string image;
    if (!source_ || !source_(from - options_.start, static_cast<std::size_t>(to - from), image) ||
        image.size() != to - from) {
        fail(Failure::Source, "the file could not be read");
        return;
    }
    sectorWanted_ = std::string(bytes);
    sectorWanted_.replace(static_cast<std::size_t>(from - sectorAddress_), image.size(), image);
    const SectorPlan plan = planSector(bytes, sectorWanted_);
    const bool fourByte = chip_->fourByteAddresses;
    if (plan.erase) {
        busyCommand(addressed(fourByte ? SectorErase4 : chip_->sectorErase, sectorAddress_),
                    options_.patience.sector);
        ++sectorsErased_;
    }
    // One command per page, each with its own enable and wait: a page program that runs past its
    // page's end wraps round to the page's start.
    for (const std::size_t offset : plan.pages) {
        std::string command =
            addressed(fourByte ? PageProgram4 : PageProgram3, sectorAddress_ + offset);
        command += std::string_view(sectorWanted_).substr(offset, FlashPageBytes);
        busyCommand(std::move(command), options_.patience.page);
        ++pagesProgrammed_;
    }
    // A changed sector counts as done only in sectorVerified(). One that needs no change has
    // nothing to verify and moves on here.
    if (plan.erase || !plan.pages.empty()) {
        queue(Step::VerifySector,
              SpiTransfer{addressed(readCommand(), sectorAddress_), FlashSectorBytes});
        return;
    }
    done_ += to - from;
    cursor_ = sectorAddress_ + FlashSectorBytes;
}

// The whole sector is compared, the bytes outside the range included, as an erase took those away
// too and they had to be written back.
void SpiFlashJob::sectorVerified(std::string_view bytes) {
    const Difference difference = compareBytes(bytes, sectorWanted_);
    if (difference.count > 0 || bytes.size() != sectorWanted_.size()) {
        firstDifference_ = sectorAddress_ + difference.first;
        differing_ = difference.count;
        fail(Failure::Mismatch, "the chip did not take the write at " +
                                    hexAddress(*firstDifference_) + ": " +
                                    std::to_string(difference.count) + " bytes differ");
        return;
    }
    const std::uint64_t from = std::max(sectorAddress_, options_.start);
    const std::uint64_t to = std::min(sectorAddress_ + FlashSectorBytes, rangeEnd());
    done_ += to - from;
    // Counted from the sector, not from cursor_, which may have begun inside it: 0x1800 goes on to
    // 0x2000. Past the range's end is fine, as planNext() tests for at or beyond.
    cursor_ = sectorAddress_ + FlashSectorBytes;
}

// The first outcome stands; a later failure does not replace it. Clearing the queue drops the
// commands still waiting for the chip.
void SpiFlashJob::fail(Failure failure, std::string message) {
    if (finished())
        return;
    state_ = State::Failed;
    failure_ = failure;
    message_ = std::move(message);
    queue_.clear();
}

void SpiFlashJob::finish() {
    if (!finished())
        state_ = State::Done;
}

} // namespace quorvane::chips
