/*
 * Interprets the command bytes of the binary I2C mode and answers each with a reply and the bus
 * time behind it. A byte goes first to the command under way, held in pending_; only when there is
 * none does feed() read it as a new command. Bus calls take effect at once, while the simulated
 * duration travels in the Output. A write-then-read gathers its lengths and data over many calls,
 * then runs whole in writeThenRead().
 */
#include "sim/i2c_mode.h"

namespace quorvane::sim {

namespace {

constexpr std::uint8_t Ack = 0x01;
constexpr std::uint8_t Unknown = 0x00;
// The most a write-then-read takes or gives.
constexpr std::size_t MaxTransfer = 4096;
// The device's own loop around each bus step.
constexpr std::chrono::nanoseconds StepOverhead{2'000};
// Bits a byte takes with its acknowledgement; a start or a stop takes about
// one bit time.
constexpr std::uint64_t ByteBits = 9;

std::string byteString(std::uint8_t byte) {
    return std::string(1, static_cast<char>(byte));
}

} // namespace

void I2cMode::enter(Firmware firmware) {
    firmware_ = firmware;
    speed_ = 0;
    pending_ = Pending::None;
}

std::chrono::nanoseconds I2cMode::bitTime() const {
    // The v4 (firmware 7.1 here) was measured at about 120 kHz for "400 kHz".
    const double factor = firmware_ == Firmware::V7_1 ? 0.3 : 0.5;
    // On V7_1, setting 3 gives 400,000 * 0.3 = 120,000 Hz, a bit of 8333 ns; other firmware gets
    // 200,000 Hz, 5000 ns.
    const double hertz = NominalHertz[speed_] * factor;
    return std::chrono::nanoseconds{static_cast<std::int64_t>(1e9 / hertz)};
}

std::chrono::microseconds I2cMode::busTime(std::uint64_t bits, int steps) const {
    const std::chrono::nanoseconds time =
        bitTime() * static_cast<std::int64_t>(bits) + StepOverhead * steps;
    // Rounding up keeps a reply from coming before its bus work ends: 9 bits of 8333 ns and one
    // step make 76,997 ns, given as 77 us.
    return std::chrono::ceil<std::chrono::microseconds>(time);
}

std::vector<Output> I2cMode::feed(std::uint8_t byte, I2cClock::time_point now) {
    switch (pending_) {
    case Pending::Lengths:
        lengths_.push_back(byte);
        if (lengths_.size() < 4)
            return {};
        // Both counts come high byte first: 0x01 0x02 is 258. Two bytes can say up to 65,535,
        // hence the check against MaxTransfer before any data is gathered.
        writeCount_ = std::size_t{lengths_[0]} << 8 | lengths_[1];
        readCount_ = std::size_t{lengths_[2]} << 8 | lengths_[3];
        if (writeCount_ > MaxTransfer || readCount_ > MaxTransfer) {
            pending_ = Pending::None;
            return {Output{{}, byteString(Unknown)}};
        }
        data_.clear();
        pending_ = Pending::WriteData;
        if (writeCount_ > 0)
            return {};
        // With nothing to write, no data byte will come to set off the transfer, so the last
        // length byte does.
        return writeThenRead(now);
    case Pending::WriteData:
        data_.push_back(byte);
        if (data_.size() < writeCount_)
            return {};
        return writeThenRead(now);
    case Pending::BulkData: {
        if (--bulkLeft_ <= 0)
            pending_ = Pending::None;
        const bool acked = bus_.write(byte, now);
        // The bulk write answers with the level of the acknowledge bit, 0x00 for ACK, the reverse
        // of the Ack reply used elsewhere.
        return {Output{busTime(ByteBits, 1), byteString(acked ? 0x00 : 0x01)}};
    }
    case Pending::None:
        break;
    }

    switch (byte) {
    case 0x02:
        bus_.start(now);
        return {Output{busTime(1, 1), byteString(Ack)}};
    case 0x03:
        bus_.stop(now);
        return {Output{busTime(1, 1), byteString(Ack)}};
    case 0x04:
        return {Output{busTime(8, 1), byteString(bus_.read())}};
    case 0x06:
    case 0x07:
        return {Output{busTime(1, 1), byteString(Ack)}};
    case 0x08:
        lengths_.clear();
        pending_ = Pending::Lengths;
        return {};
    default:
        break;
    }
    if ((byte & 0xF0) == 0x10) {
        pending_ = Pending::BulkData;
        // The low four bits hold the count less one: 0x10 announces 1 byte, 0x1F 16.
        bulkLeft_ = (byte & 0x0F) + 1;
        return {Output{{}, byteString(Ack)}};
    }
    if (byte >= 0x60 && byte <= 0x63) {
        speed_ = byte & 0x03u;
        return {Output{{}, byteString(Ack)}};
    }
    return {Output{{}, byteString(Unknown)}};
}

// Start, every byte written (a refused one ends it at once, without a stop),
// the bytes read (ACK after each but the last), stop; then the answer.
std::vector<Output> I2cMode::writeThenRead(I2cClock::time_point now) {
    pending_ = Pending::None;
    std::uint64_t bits = 1;
    int steps = 1;
    // Captures by reference, so each call gives the moment reached so far; the stop's time is what
    // a part counts its write cycle from.
    const auto at = [&] { return now + busTime(bits, steps); };
    bus_.start(now);
    for (const std::uint8_t byte : data_) {
        // The first byte after the start is the address with its read bit, so it counts in
        // writeCount_.
        const bool acked = bus_.write(byte, at());
        bits += ByteBits;
        ++steps;
        if (!acked)
            return {Output{busTime(bits, steps), byteString(Unknown)}};
    }
    std::string answer = byteString(Ack);
    for (std::size_t i = 0; i < readCount_; ++i) {
        answer += byteString(bus_.read());
        bits += ByteBits;
        ++steps;
    }
    bits += 1;
    ++steps;
    bus_.stop(at());
    return {Output{busTime(bits, steps), std::move(answer)}};
}

} // namespace quorvane::sim
