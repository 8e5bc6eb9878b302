/*
 * Works out how a 24Cxx part is addressed and runs whole-part read, verify and write as jobs. The
 * caller alternates next(), which gives the transfer to carry out, with take(), which is handed
 * its result; only take() moves the position, so the two must stay paired. EepromWrite holds an
 * EepromVerify, which holds an EepromRead, and a failure below is raised again above. A failed job
 * gives no more transfers.
 */
#include "chips/i2c_eeprom.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace quorvane::chips {

namespace {

constexpr std::size_t BlockSize = 256;

std::string hex(std::size_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*zx", digits, value);
    return text;
}

// from_chars stops at the first character that is not a digit, so the end check is what turns down
// "32x"; a value too large for size_t comes back as an error.
std::optional<std::size_t> number(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<EepromGeometry> EepromGeometry::forSize(std::size_t bytes) {
    struct Part {
        std::size_t size;
        std::size_t page;
    };
    static constexpr Part Parts[] = {{128, 8},    {256, 8},    {512, 16},  {1024, 16},
                                     {2048, 16},  {4096, 32},  {8192, 32}, {16384, 64},
                                     {32768, 64}, {65536, 128}};
    // The 2048-byte part is the last with one address byte: its eight blocks still fit in three
    // bits of the device address.
    for (const Part& part : Parts)
        if (part.size == bytes)
            return EepromGeometry{part.size, part.page, part.size <= 2048 ? 1 : 2};
    return std::nullopt;
}

std::optional<EepromGeometry> EepromGeometry::parse(std::string_view text) {
    if (text.size() > 3 && (text[0] == '2') && text[1] == '4' &&
        (text[2] == 'C' || text[2] == 'c')) {
        const auto kilobits = number(text.substr(3));
        // Bounded before the multiplication. The number is in kilobits: 24C01 gives 1 * 1024 / 8 =
        // 128 bytes, while 24C03 gives 384, which forSize turns down.
        if (!kilobits || *kilobits == 0 || *kilobits > 512)
            return std::nullopt;
        return forSize(*kilobits * 1024 / 8);
    }
    std::size_t scale = 1;
    for (const std::string_view suffix : {"KiB", "K", "k"}) {
        if (text.size() > suffix.size() && text.ends_with(suffix)) {
            text.remove_suffix(suffix.size());
            scale = 1024;
            break;
        }
    }
    const auto value = number(text);
    // The bound comes before scaling, so the product cannot overflow; "128K" passes it and is then
    // turned down by forSize as 131072.
    if (!value || *value > 65536)
        return std::nullopt;
    return forSize(*value * scale);
}

std::string EepromGeometry::name() const {
    return "24C" + std::string(size * 8 / 1024 < 10 ? "0" : "") + std::to_string(size * 8 / 1024);
}

// A 2048-byte part has 8 blocks, so the mask is 7 and address 0x345 lies in block 3: base 0x50
// becomes 0x53. The mask needs a power of two, and the OR needs those bits clear in base. A
// 128-byte part counts as one block, or the mask would wrap to all ones.
std::uint8_t EepromGeometry::deviceAddress(std::uint8_t base, std::size_t memoryAddress) const {
    if (addressBytes != 1)
        return base;
    const auto blocks = static_cast<unsigned>(std::max<std::size_t>(size / BlockSize, 1));
    const auto block = static_cast<unsigned>(memoryAddress / BlockSize) & (blocks - 1);
    return static_cast<std::uint8_t>(base | block);
}

Bytes EepromGeometry::addressBytesFor(std::size_t memoryAddress) const {
    if (addressBytes == 1)
        return {static_cast<std::uint8_t>(memoryAddress & 0xFF)};
    return {static_cast<std::uint8_t>((memoryAddress >> 8) & 0xFF),
            static_cast<std::uint8_t>(memoryAddress & 0xFF)};
}

// An address past the end is clamped and leaves 0 rather than wrapping. On a 1024-byte part 0x1F0
// has 528 bytes to the end but only 16 to the block boundary, so 16 is given.
std::size_t EepromGeometry::blockLeft(std::size_t memoryAddress) const {
    const std::size_t left = size - std::min(memoryAddress, size);
    if (addressBytes != 1)
        return left;
    return std::min(left, BlockSize - memoryAddress % BlockSize);
}

// ---- read ----

EepromRead::EepromRead(EepromGeometry geometry, std::uint8_t base, std::size_t chunk)
    : geometry_(geometry)
    , base_(base)
    , chunk_(std::max<std::size_t>(chunk, 1)) {
    data_.reserve(geometry_.size);
}

// With a chunk of 100 on a 512-byte part the first block goes as 100, 100 and 56 bytes, since
// reading on past 0x100 needs another device address.
I2cTransfer EepromRead::transferAt(std::size_t memoryAddress) const {
    const std::size_t count = std::min(chunk_, geometry_.blockLeft(memoryAddress));
    return I2cTransfer{geometry_.deviceAddress(base_, memoryAddress),
                       geometry_.addressBytesFor(memoryAddress), count, false};
}

std::optional<I2cTransfer> EepromRead::next() {
    if (failed() || data_.size() >= geometry_.size)
        return std::nullopt;
    return transferAt(data_.size());
}

void EepromRead::take(const I2cResult& result) {
    if (failed() || data_.size() >= geometry_.size)
        return;
    const I2cTransfer asked = transferAt(data_.size());
    if (!result.acked()) {
        fail("reading at " + hex(data_.size(), 4) + ": " + refusal(asked, result));
        return;
    }
    // data_.size() is also the next address, so appending a short or long answer would shift the
    // rest of the data.
    if (result.data.size() != asked.read) {
        fail("reading at " + hex(data_.size(), 4) + ": " + std::to_string(result.data.size()) +
             " bytes came of " + std::to_string(asked.read));
        return;
    }
    data_.insert(data_.end(), result.data.begin(), result.data.end());
}

// ---- verify ----

EepromVerify::EepromVerify(EepromGeometry geometry, std::uint8_t base, std::size_t chunk,
                           Bytes image)
    : read_(geometry, base, chunk)
    , image_(std::move(image)) {
    // A short image is filled up with 0xFF and a long one cut, so take() can index it by part
    // address.
    image_.resize(geometry.size, 0xFF);
}

std::optional<I2cTransfer> EepromVerify::next() {
    if (failed())
        return std::nullopt;
    return read_.next();
}

void EepromVerify::take(const I2cResult& result) {
    if (failed())
        return;
    const std::size_t before = read_.done();
    read_.take(result);
    if (read_.failed()) {
        fail(read_.failure());
        return;
    }
    const Bytes& data = read_.data();
    for (std::size_t i = before; i < data.size(); ++i)
        if (data[i] != image_[i])
            ++differences_;
    // Differences are held back until the last byte is read, so that the message can give the full
    // count. Past this line at least one exists, so the mismatch is a valid position.
    if (read_.done() < read_.total() || differences_ == 0)
        return;
    const auto mismatch = std::mismatch(data.begin(), data.end(), image_.begin());
    const auto at = static_cast<std::size_t>(mismatch.first - data.begin());
    fail(std::to_string(differences_) + (differences_ == 1 ? " byte differs" : " bytes differ") +
         ", the first at " + hex(at, 4) + ": it reads " + hex(data[at], 2) + ", the file has " +
         hex(image_[at], 2));
}

// ---- write ----

EepromWrite::EepromWrite(EepromGeometry geometry, std::uint8_t base, std::size_t chunk, Bytes image,
                         int maxPolls)
    : geometry_(geometry)
    , base_(base)
    , image_(std::move(image))
    , maxPolls_(std::max(maxPolls, 1))
    , verify_(geometry, base, chunk, image_) {
    // verify_ was built from image_ rather than the moved-from parameter, which works because
    // image_ is declared before it; it pads its own copy the same way.
    image_.resize(geometry_.size, 0xFF);
}

std::size_t EepromWrite::pageLength() const {
    const std::size_t page = geometry_.pageSize;
    return std::min(page - written_ % page, geometry_.size - written_);
}

std::optional<I2cTransfer> EepromWrite::next() {
    if (failed())
        return std::nullopt;
    switch (step_) {
    case Step::Writing: {
        if (written_ >= geometry_.size) {
            step_ = Step::Verifying;
            return verify_.next();
        }
        I2cTransfer transfer{geometry_.deviceAddress(base_, written_),
                             geometry_.addressBytesFor(written_), 0, false};
        const auto from = image_.begin() + static_cast<std::ptrdiff_t>(written_);
        transfer.write.insert(transfer.write.end(), from,
                              from + static_cast<std::ptrdiff_t>(pageLength()));
        return transfer;
    }
    case Step::Polling:
        // written_ has already passed the page, so pending_ is taken off to get back to its block:
        // after the page at 0xF0 of a 512-byte part written_ is 0x100, which would poll 0x51 in
        // place of 0x50.
        return I2cTransfer{geometry_.deviceAddress(base_, written_ - pending_), {}, 0, false};
    case Step::Verifying:
        return verify_.next();
    }
    return std::nullopt;
}

void EepromWrite::take(const I2cResult& result) {
    if (failed())
        return;
    switch (step_) {
    case Step::Writing: {
        if (written_ >= geometry_.size) {
            step_ = Step::Verifying;
            take(result);
            return;
        }
        const std::optional<I2cTransfer> asked = next();
        if (!result.acked()) {
            fail("writing at " + hex(written_, 4) + ": " + refusal(*asked, result));
            return;
        }
        // Taken before written_ moves, as pageLength() depends on it.
        pending_ = pageLength();
        written_ += pending_;
        pollsThisPage_ = 0;
        step_ = Step::Polling;
        return;
    }
    case Step::Polling:
        ++pollsThisPage_;
        ++polls_;
        if (result.acked()) {
            pending_ = 0;
            step_ = written_ >= geometry_.size ? Step::Verifying : Step::Writing;
            return;
        }
        // A refused poll is expected while the part is busy, so it becomes a failure only at the
        // limit, counted afresh for each page.
        if (pollsThisPage_ >= maxPolls_)
            fail("the part at " + hexAddress(geometry_.deviceAddress(base_, written_ - pending_)) +
                 " did not end its write cycle at " + hex(written_ - pending_, 4) + " (" +
                 std::to_string(maxPolls_) + " polls)");
        return;
    case Step::Verifying:
        verify_.take(result);
        if (verify_.failed())
            fail("verify after write: " + verify_.failure());
        return;
    }
}

} // namespace quorvane::chips
