/*
 * Simulates a serial NOR flash chip one SPI byte at a time, with its contents held in memory. A
 * caller opens a command with select, clocks bytes through exchange and closes it with deselect;
 * reads answer during exchange, while programs, erases, status writes and mode switches take
 * effect in runCommand at deselect. The contents change at once there, and the duration shows only
 * through busyUntil_, compared with the time the caller passes in. Programs, erases and status
 * writes need a write enable command first, which startBusy uses up. flush saves the memory to the
 * image file.
 */
#include "sim/spi_flash_chip.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvane::sim {

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t PageBytes = 256;
constexpr std::uint64_t ThreeByteLimit = 16 * MiB;

constexpr std::array Models{
    SpiFlashModel{"W25Q16", {0xEF, 0x40, 0x15}, 2 * MiB, true},
    SpiFlashModel{"W25Q64", {0xEF, 0x40, 0x17}, 8 * MiB, true},
    SpiFlashModel{"W25Q128", {0xEF, 0x40, 0x18}, 16 * MiB, true},
    SpiFlashModel{"W25Q256", {0xEF, 0x40, 0x19}, 32 * MiB, true},
    SpiFlashModel{"MX25L3205", {0xC2, 0x20, 0x16}, 4 * MiB, false},
    SpiFlashModel{"GD25Q80", {0xC8, 0x40, 0x14}, 1 * MiB, true},
};

constexpr std::uint8_t Busy = 0x01;
constexpr std::uint8_t WriteEnabled = 0x02;
constexpr std::uint8_t BlockProtect = 0x1C;
constexpr std::uint8_t StatusWritable = 0xFC; // BP, TB, SEC, SRP

// The SFDP of a part: header, one parameter header, the basic table (nine
// DWORDs of JESD216) at 0x30.
std::vector<std::uint8_t> sfdpTable(const SpiFlashModel& model) {
    std::vector<std::uint8_t> table(0x30 + 36, 0xFF);
    const std::uint8_t header[] = {'S',  'F',  'D',  'P',  0x06, 0x01, 0x00, 0xFF,
                                   0x00, 0x06, 0x01, 0x09, 0x30, 0x00, 0x00, 0xFF};
    std::copy(std::begin(header), std::end(header), table.begin());
    const bool large = model.sizeBytes > ThreeByteLimit;
    // DWORD 1: 4 KiB erase (01), its command 0x20, address bytes 3 or 3-or-4.
    const std::uint32_t first = 0xFFF920E5U & ~(0x3U << 17);
    const std::uint32_t dword1 = first | (large ? (0x1U << 17) : 0U);
    // The density is given as the highest bit address, so 8 MiB gives 0x03FFFFFF, stored low byte
    // first as FF FF FF 03.
    const auto dword2 = static_cast<std::uint32_t>(model.sizeBytes * 8 - 1);
    for (int i = 0; i < 4; ++i) {
        table[0x30 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(dword1 >> (8 * i));
        table[0x34 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(dword2 >> (8 * i));
    }
    return table;
}

std::chrono::nanoseconds scaled(std::chrono::nanoseconds time, double scale) {
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(time.count()) * scale));
}

} // namespace

// The name must match exactly, case included. The pointer leads into the constant table, so it
// stays valid for the whole run and the caller owns nothing; an unknown name gives null.
const SpiFlashModel* findSpiFlashModel(std::string_view name) {
    const auto found = std::find_if(Models.begin(), Models.end(),
                                    [&](const SpiFlashModel& model) { return model.name == name; });
    return found == Models.end() ? nullptr : &*found;
}

std::string spiFlashModelNames() {
    std::string names;
    for (const SpiFlashModel& model : Models) {
        if (!names.empty())
            names += ", ";
        names += model.name;
    }
    return names;
}

SpiFlashChip::SpiFlashChip(const SpiFlashOptions& options)
    : options_(options) {
    const SpiFlashModel* model = findSpiFlashModel(options.model);
    if (model == nullptr)
        throw std::runtime_error("no such flash chip: " + options.model +
                                 " (known: " + spiFlashModelNames() + ")");
    model_ = *model;
    // Erased flash reads as 0xFF, so an image shorter than the chip leaves the rest erased.
    memory_.assign(model_.sizeBytes, 0xFF);
    if (model_.sfdp)
        sfdp_ = sfdpTable(model_);
    // The two low bits are masked off here and in the status write, because status() works them
    // out from writeEnabled_ and the busy time.
    status1_ = static_cast<std::uint8_t>(options.status & StatusWritable);
    if (!options.imagePath.empty()) {
        std::ifstream image(options.imagePath, std::ios::binary);
        if (image) {
            std::vector<char> bytes((std::istreambuf_iterator<char>(image)),
                                    std::istreambuf_iterator<char>());
            if (bytes.size() > memory_.size())
                throw std::runtime_error("the image " + options.imagePath + " is larger than a " +
                                         std::string(model_.name));
            std::transform(bytes.begin(), bytes.end(), memory_.begin(),
                           [](char byte) { return static_cast<std::uint8_t>(byte); });
        } else if (!options.writeBack) {
            throw std::runtime_error("cannot read the image " + options.imagePath);
        }
        // A missing image written back is made on the first write-back.
    }
}

// Busy is worked out at each call, so a caller who holds CS low and keeps reading 0x05 sees the
// bit drop once `at` reaches busyUntil_.
std::uint8_t SpiFlashChip::status(TimePoint at) const {
    std::uint8_t value = status1_;
    if (writeEnabled_)
        value |= WriteEnabled;
    if (busy(at))
        value |= Busy;
    return value;
}

void SpiFlashChip::select(TimePoint at) {
    selected_ = true;
    // Fixed for the whole command: one begun while the chip is busy stays ignored even if the busy
    // time runs out before CS rises.
    ignoring_ = busy(at);
    command_.clear();
    pageData_.clear();
    cursor_ = 0;
}

// Counts the address bytes that follow the command. The first group takes four in either mode and
// 0x5A takes three; those between follow fourByteMode_. An unlisted command gives 0, so its next
// byte already counts as data.
std::size_t SpiFlashChip::addressBytes(std::uint8_t command) const {
    switch (command) {
    case 0x13:
    case 0x0C:
    case 0x12:
    case 0x21:
    case 0xDC:
        return 4;
    case 0x03:
    case 0x0B:
    case 0x02:
    case 0x20:
    case 0x52:
    case 0xD8:
        return fourByteMode_ ? 4 : 3;
    case 0x5A:
        return 3;
    default:
        return 0;
    }
}

std::uint8_t SpiFlashChip::exchange(std::uint8_t mosi, TimePoint at) {
    if (!selected_)
        return 0xFF;
    if (command_.empty()) {
        command_.push_back(mosi);
        return 0xFF;
    }
    const std::uint8_t command = command_[0];
    if (ignoring_ && command != 0x05)
        return 0xFF;
    const std::size_t addressLength = addressBytes(command);
    const std::size_t dummies = (command == 0x0B || command == 0x0C || command == 0x5A) ? 1 : 0;
    // command_ collects the command, address and dummy byte, and only once these are complete does
    // the switch below see a byte. Fast read 0x0B with a 3-byte address needs 1 + 3 + 1 = 5, so
    // its first data comes with the sixth byte.
    if (command_.size() < 1 + addressLength + dummies) {
        command_.push_back(mosi);
        if (command_.size() == 1 + addressLength + dummies) {
            cursor_ = 0;
            for (std::size_t i = 1; i <= addressLength; ++i)
                cursor_ = (cursor_ << 8) | command_[i];
            if (addressLength == 3 && command != 0x5A)
                cursor_ &= ThreeByteLimit - 1;
        }
        return 0xFF;
    }
    switch (command) {
    case 0x9F: {
        const std::size_t index = command_.size() - 1;
        command_.push_back(mosi);
        return index < 3 ? model_.id[index] : 0x00;
    }
    case 0x05:
        return status(at);
    case 0x35:
        return status2_;
    case 0x5A: {
        const std::uint64_t address = cursor_++;
        return address < sfdp_.size() ? sfdp_[address] : 0xFF;
    }
    case 0x03:
    case 0x0B:
    case 0x13:
    case 0x0C: {
        const std::uint8_t value = memory_[cursor_ % memory_.size()];
        cursor_ = (cursor_ + 1) % memory_.size();
        return value;
    }
    case 0x02:
    case 0x12:
        pageData_.push_back(mosi);
        return 0xFF;
    default:
        command_.push_back(mosi);
        return 0xFF;
    }
}

void SpiFlashChip::deselect(TimePoint at) {
    if (!selected_)
        return;
    selected_ = false;
    if (!ignoring_ && !command_.empty())
        runCommand(at);
    command_.clear();
    pageData_.clear();
}

bool SpiFlashChip::isProtected(std::uint64_t from, std::uint64_t length) const {
    const unsigned bp = (status1_ & BlockProtect) >> 2;
    if (bp == 0)
        return false;
    // Winbond's table with TB and SEC clear: the upper 1/64 .. 1/2, or all.
    const std::uint64_t size = memory_.size();
    // On 8 MiB, a value of 1 guards 8 MiB >> 6, the top 128 KiB, and 6 guards the top half. The
    // test below looks at the end of the range, so one that merely reaches into the guarded part
    // counts as protected.
    const std::uint64_t guarded = bp >= 7 ? size : size >> (7 - bp);
    return from + length > size - guarded;
}

void SpiFlashChip::startBusy(TimePoint at, std::chrono::nanoseconds typical) {
    busyUntil_ = at + scaled(typical, options_.busyScale);
    // The enable lasts for one operation, so each program, erase or status write needs a fresh
    // 0x06.
    writeEnabled_ = false;
}

void SpiFlashChip::erase(std::uint64_t address, std::uint64_t length, std::chrono::nanoseconds time,
                         TimePoint at) {
    address = address / length * length;
    if (isProtected(address, length)) {
        writeEnabled_ = false;
        return;
    }
    std::fill_n(memory_.begin() + static_cast<std::ptrdiff_t>(address), length, 0xFF);
    ++erases_;
    dirty_ = true;
    startBusy(at, time);
}

// The first switch holds what works without the write enable; a command for the second is dropped
// silently when the enable is clear. A locked status write, or a program or erase of a protected
// range, still uses up the enable but starts no busy time.
void SpiFlashChip::runCommand(TimePoint at) {
    const std::uint8_t command = command_[0];
    const std::size_t addressLength = addressBytes(command);
    const bool addressed = command_.size() >= 1 + addressLength;
    switch (command) {
    case 0x06:
        writeEnabled_ = true;
        return;
    case 0x04:
        writeEnabled_ = false;
        return;
    case 0xB7:
        fourByteMode_ = true;
        return;
    case 0xE9:
        fourByteMode_ = false;
        return;
    default:
        break;
    }
    if (!writeEnabled_)
        return;
    switch (command) {
    case 0x01:
        if (command_.size() < 2 || options_.statusLocked) {
            writeEnabled_ = false;
            return;
        }
        status1_ = static_cast<std::uint8_t>(command_[1] & StatusWritable);
        if (command_.size() >= 3)
            status2_ = command_[2];
        startBusy(at, StatusWriteTime);
        return;
    case 0x02:
    case 0x12: {
        if (!addressed || pageData_.empty()) {
            writeEnabled_ = false;
            return;
        }
        const std::uint64_t page = cursor_ / PageBytes * PageBytes;
        if (isProtected(page, PageBytes)) {
            writeEnabled_ = false;
            return;
        }
        // Past 256 bytes only the last 256 count; past the page's end the
        // address wraps to its start.
        const std::size_t skip = pageData_.size() > PageBytes ? pageData_.size() - PageBytes : 0;
        // With 300 bytes sent, skip is 44, and the offset starts where the 45th byte would have
        // landed.
        std::uint64_t offset = (cursor_ + skip) % PageBytes;
        for (std::size_t i = skip; i < pageData_.size(); ++i) {
            // Programming can only turn ones into zeros, so the old byte is ANDed: 0xF0 over 0x3C
            // leaves 0x30. Four bytes sent to 0x1FE land at 0x1FE, 0x1FF, 0x100 and 0x101.
            memory_[page + offset] &= pageData_[i];
            offset = (offset + 1) % PageBytes;
        }
        ++pagesProgrammed_;
        dirty_ = true;
        startBusy(at, PageTime);
        return;
    }
    case 0x20:
    case 0x21:
        if (addressed)
            erase(cursor_, 4096, SectorTime, at);
        return;
    case 0x52:
        if (addressed)
            erase(cursor_, 32 * 1024, Block32Time, at);
        return;
    case 0xD8:
    case 0xDC:
        if (addressed)
            erase(cursor_, 64 * 1024, Block64Time, at);
        return;
    case 0xC7:
    case 0x60:
        // Any block-protect bit refuses the whole chip erase, even if it guards only a small part.
        if ((status1_ & BlockProtect) != 0) {
            writeEnabled_ = false;
            return;
        }
        std::fill(memory_.begin(), memory_.end(), 0xFF);
        ++erases_;
        dirty_ = true;
        startBusy(at, ChipTimePerMiB * static_cast<std::int64_t>(memory_.size() / MiB));
        return;
    default:
        return;
    }
}

bool SpiFlashChip::flush() {
    if (!options_.writeBack || options_.imagePath.empty() || !dirty_)
        return true;
    const std::string fresh = options_.imagePath + ".new";
    std::FILE* file = std::fopen(fresh.c_str(), "wbe");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(memory_.data(), 1, memory_.size(), file) == memory_.size();
    // fclose comes first so that the file is closed even after a short write, and it can itself
    // report a failed write of buffered data. The rename runs only if both went well, so the old
    // image stays in place until a complete new one replaces it.
    if (std::fclose(file) != 0 || !written ||
        std::rename(fresh.c_str(), options_.imagePath.c_str()) != 0) {
        std::remove(fresh.c_str());
        return false;
    }
    // Left set after a failure, so the next flush tries again.
    dirty_ = false;
    return true;
}

} // namespace quorvane::sim
