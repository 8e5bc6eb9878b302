/*
 * Simulates the I2C parts and the bus that routes bytes to them. I2cBus::attach() seats one part
 * under each address it answers, along with a block number. After a start, the first byte written
 * picks the seat, and the part's select() decides whether it answers; later bytes go to that part
 * until a start or a stop calls its end(). Time comes only from the caller's time points, so a
 * write cycle passes on the caller's clock.
 */
#include "sim/i2c_parts.h"

#include <algorithm>
#include <charconv>

namespace quorvane::sim {

namespace {

// The longest write cycle a 24Cxx datasheet allows; the model takes it all.
constexpr std::chrono::microseconds WriteCycle{5000};

// Both in bytes. Each size is a multiple of its page, so a page never runs past the end of memory.
struct EepromShape {
    std::size_t size;
    std::size_t page;
};

std::optional<EepromShape> eepromShape(std::string_view kind) {
    if (kind.size() < 4 || kind.substr(0, 3) != "24C")
        return std::nullopt;
    unsigned kilobits = 0;
    const std::string_view digits = kind.substr(3);
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), kilobits);
    // The whole suffix must be a number: "24C02" gives 2, while "24C02A" is refused because
    // parsing stops before its end.
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    switch (kilobits) {
    case 1:
        return EepromShape{128, 8};
    case 2:
        return EepromShape{256, 8};
    case 4:
        return EepromShape{512, 16};
    case 8:
        return EepromShape{1024, 16};
    case 16:
        return EepromShape{2048, 16};
    case 32:
        return EepromShape{4096, 32};
    case 64:
        return EepromShape{8192, 32};
    case 128:
        return EepromShape{16384, 64};
    case 256:
        return EepromShape{32768, 64};
    case 512:
        return EepromShape{65536, 128};
    default:
        return std::nullopt;
    }
}

// Data bytes wait in latch_ and reach memory_ only at a stop, so a read before that still sees the
// old contents.
class Eeprom final : public I2cPart {
public:
    Eeprom(EepromShape shape, std::vector<std::uint8_t> image)
        : shape_(shape)
        , memory_(std::move(image)) {
        // A short image is filled up with erased bytes, a long one cut to the part's size.
        memory_.resize(shape_.size, 0xFF);
    }

    bool select(bool read, unsigned block, I2cClock::time_point now) override {
        // During the write cycle the address is refused and no state changes, so a master can
        // repeat it until the part answers.
        if (now < busyUntil_)
            return false;
        reading_ = read;
        block_ = block;
        // A read sends no memory address: it goes on from pointer_, which an earlier write
        // transaction set.
        addressBytesLeft_ = read ? 0 : addressBytes();
        // Bytes latched before a repeated start are dropped here and never programmed.
        latch_.clear();
        return true;
    }

    bool write(std::uint8_t byte) override {
        if (reading_)
            return false;
        if (addressBytesLeft_ > 0) {
            --addressBytesLeft_;
            // One-byte parts take the upper address bits from the block: block 3 and byte 0x10
            // give 3 * 256 + 16 = 784. Two-byte parts take the high byte first, which clears the
            // low half for the OR that follows.
            if (addressBytes() == 1)
                pointer_ = block_ * 256 + byte;
            else if (addressBytesLeft_ == 1)
                pointer_ = std::size_t{byte} << 8;
            else
                pointer_ |= byte;
            pointer_ %= shape_.size;
            // On a 24C02 with 8-byte pages, address 13 gives page start 8 and offset 5; four data
            // bytes then go to 13, 14, 15 and 8.
            pageStart_ = pointer_ - pointer_ % shape_.page;
            offset_ = pointer_ % shape_.page;
            return true;
        }
        latch_.emplace_back(pageStart_ + offset_, byte);
        offset_ = (offset_ + 1) % shape_.page;
        return true;
    }

    std::uint8_t read() override {
        const std::uint8_t byte = memory_[pointer_];
        // Reads cross page borders and wrap only at the end of memory, unlike writes.
        pointer_ = (pointer_ + 1) % shape_.size;
        return byte;
    }

    void end(bool repeated, I2cClock::time_point now) override {
        if (repeated || latch_.empty())
            return; // a repeated start or an address write alone: nothing to program
        // Applied in order of arrival, so when more than a page was sent the later byte wins at an
        // address written twice.
        for (const auto& [at, byte] : latch_)
            memory_[at] = byte;
        // The pointer moves on past the last byte written, within its page.
        pointer_ = pageStart_ + offset_;
        latch_.clear();
        busyUntil_ = now + WriteCycle;
    }

    const std::vector<std::uint8_t>& contents() const override { return memory_; }

private:
    [[nodiscard]] int addressBytes() const { return shape_.size <= 2048 ? 1 : 2; }

    EepromShape shape_;
    std::vector<std::uint8_t> memory_;
    std::size_t pointer_ = 0;
    std::size_t pageStart_ = 0;
    std::size_t offset_ = 0;
    unsigned block_ = 0;
    int addressBytesLeft_ = 0;
    bool reading_ = false;
    std::vector<std::pair<std::size_t, std::uint8_t>> latch_;
    I2cClock::time_point busyUntil_{};
};

// 256 registers; the first byte written sets the pointer, which moves on
// after every byte. The last three are read-only: a write to one is not
// acknowledged.
class RegisterFile final : public I2cPart {
public:
    static constexpr unsigned FirstReadOnly = 0xFD;

    RegisterFile(std::vector<std::uint8_t> image, bool forgetsAtStop)
        : registers_(std::move(image))
        , forgetsAtStop_(forgetsAtStop) {
        // Without an image each register gets a different value, so a byte read tells its
        // register: number 5 holds 0x05, or 0xA5 in the part that forgets.
        if (registers_.empty())
            for (unsigned i = 0; i < 256; ++i)
                registers_.push_back(static_cast<std::uint8_t>(forgetsAtStop ? 0xA0 ^ i : i));
        registers_.resize(256, 0x00);
    }

    bool select(bool read, unsigned, I2cClock::time_point) override {
        reading_ = read;
        pointerNext_ = !read;
        return true;
    }

    bool write(std::uint8_t byte) override {
        if (reading_)
            return false;
        if (pointerNext_) {
            pointerNext_ = false;
            pointer_ = byte;
            return true;
        }
        // Judged before the pointer moves, which it does even after a refusal: a burst from 0xFC
        // stores one byte, has the next refused and leaves the pointer at 0xFE.
        const bool writable = pointer_ < FirstReadOnly;
        if (writable)
            registers_[pointer_] = byte;
        pointer_ = static_cast<std::uint8_t>(pointer_ + 1);
        return writable;
    }

    // The 8-bit pointer wraps from 255 to 0, so the index stays within the 256 registers.
    std::uint8_t read() override { return registers_[pointer_++]; }

    void end(bool repeated, I2cClock::time_point) override {
        // A repeated start keeps the pointer; after a stop the next read begins at register 0.
        if (!repeated && forgetsAtStop_)
            pointer_ = 0;
    }

    const std::vector<std::uint8_t>& contents() const override { return registers_; }

private:
    std::vector<std::uint8_t> registers_;
    bool forgetsAtStop_;
    bool reading_ = false;
    bool pointerNext_ = false;
    std::uint8_t pointer_ = 0;
};

} // namespace

std::optional<unsigned> i2cAddressesTaken(std::string_view kind) {
    if (kind == "registers" || kind == "repeated-start")
        return 1;
    // One address per 256 bytes up to 2048: a 24C16 takes 8, and a 24C01, whose 128 / 256 gives 0,
    // is raised to 1.
    if (const auto shape = eepromShape(kind))
        return shape->size <= 2048
                   ? static_cast<unsigned>(std::max<std::size_t>(shape->size / 256, 1))
                   : 1u;
    return std::nullopt;
}

// Must know every kind i2cAddressesTaken() accepts: attach() relies on that and seats the result
// without a null check.
std::unique_ptr<I2cPart> makeI2cPart(const I2cPartSpec& wanted) {
    if (wanted.kind == "registers" || wanted.kind == "repeated-start")
        return std::make_unique<RegisterFile>(wanted.image, wanted.kind == "repeated-start");
    if (const auto shape = eepromShape(wanted.kind))
        return std::make_unique<Eeprom>(*shape, wanted.image);
    return nullptr;
}

// All checks come before the first change, so a failed call leaves the bus as it was.
bool I2cBus::attach(const I2cPartSpec& wanted, std::string& why) {
    const std::optional<unsigned> taken = i2cAddressesTaken(wanted.kind);
    if (!taken) {
        why = "unknown I2C part '" + wanted.kind + "' (24C01 to 24C512, registers, repeated-start)";
        return false;
    }
    // The first address must be a multiple of the count, so that the low address bits equal the
    // block: a 24C16 fits at 0x50 but not at 0x54.
    if (wanted.address > 0x7F || (wanted.address % *taken) != 0) {
        why = "a " + wanted.kind + " cannot sit at address " + std::to_string(wanted.address);
        return false;
    }
    for (unsigned a = wanted.address; a < wanted.address + *taken; ++a) {
        if (seats_.contains(a)) {
            why = "two I2C parts at address " + std::to_string(a);
            return false;
        }
    }
    std::shared_ptr<I2cPart> part = makeI2cPart(wanted);
    // The seats share one part: a 24C04 at 0x50 answers there as block 0 and at 0x51 as block 1,
    // with a single pointer and write cycle.
    for (unsigned a = wanted.address; a < wanted.address + *taken; ++a)
        seats_[a] = Seat{part, a - wanted.address};
    parts_[wanted.address] = std::move(part);
    return true;
}

const I2cPart* I2cBus::partAt(unsigned address) const {
    const auto found = parts_.find(address);
    return found == parts_.end() ? nullptr : found->second.get();
}

void I2cBus::start(I2cClock::time_point now) {
    // A start with a part still selected is a repeated one, so the part hears of it before it is
    // let go.
    if (selected_)
        selected_->end(true, now);
    selected_.reset();
    awaitingAddress_ = true;
}

void I2cBus::stop(I2cClock::time_point now) {
    if (selected_)
        selected_->end(false, now);
    selected_.reset();
    awaitingAddress_ = false;
}

bool I2cBus::write(std::uint8_t byte, I2cClock::time_point now) {
    if (awaitingAddress_) {
        awaitingAddress_ = false;
        // The top seven bits are the address, the lowest the direction: 0xA1 reads from 0x50.
        const auto seat = seats_.find(byte >> 1);
        reading_ = (byte & 1) != 0;
        // The pull-ups are tested before select(), so without them no part sees the transaction or
        // changes state.
        if (seat != seats_.end() && pulledUp_ &&
            seat->second.part->select(reading_, seat->second.block, now))
            selected_ = seat->second.part;
        else
            selected_.reset();
        return selected_ != nullptr || !pulledUp_;
    }
    if (!pulledUp_)
        return true;
    return selected_ != nullptr && !reading_ && selected_->write(byte);
}

std::uint8_t I2cBus::read() {
    if (!pulledUp_)
        return 0x00;
    // With no part driving the line, the pull-ups hold it high and every bit reads as 1.
    if (!selected_ || !reading_)
        return 0xFF;
    return selected_->read();
}

} // namespace quorvane::sim
