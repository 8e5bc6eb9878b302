#pragma once

// The parts on the emulated device's I2C bus, as the bus sees them bit by
// bit: a start, bytes written with their acknowledgement, bytes read, a stop.
// A 24Cxx EEPROM (one address byte and block bits in the device address up
// to the 24C16, two from the 24C32; pages that wrap; a write cycle after the
// stop during which the part does not answer its address), a file of 256
// registers of which the last three are read-only (writing one is not
// acknowledged), and a part that forgets its register pointer at a stop, so
// that only a repeated start reads the register written.
//
// Byte values and timing are the parts' own (their datasheets), apart from
// the program's code on purpose.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::sim {

using I2cClock = std::chrono::steady_clock;

class I2cPart {
public:
    virtual ~I2cPart() = default;
    // Its address went out with the read bit as given; `block` is the low
    // address bits the part decodes itself (24C04 to 24C16). Returns ACK.
    virtual bool select(bool read, unsigned block, I2cClock::time_point now) = 0;
    // A byte written to it after its address; returns ACK.
    virtual bool write(std::uint8_t byte) = 0;
    virtual std::uint8_t read() = 0;
    // A repeated start (`repeated`) or a stop ended its transaction.
    virtual void end(bool repeated, I2cClock::time_point now) = 0;
    // The bytes it holds (memory or registers), for the state report and tests.
    [[nodiscard]] virtual const std::vector<std::uint8_t>& contents() const = 0;
};

struct I2cPartSpec {
    unsigned address = 0x50;         // 7-bit
    std::string kind;                // "24C02", "24C256", "registers", "repeated-start"
    std::vector<std::uint8_t> image; // initial contents; empty: erased (0xFF) or zeros
};

// How many addresses a kind takes (a 24C16 eight); none for an unknown kind.
[[nodiscard]] std::optional<unsigned> i2cAddressesTaken(std::string_view kind);
[[nodiscard]] std::unique_ptr<I2cPart> makeI2cPart(const I2cPartSpec& wanted);

// The bus: the parts at their addresses and the lines' pull-ups. Without
// pull-ups SDA reads low: every address and byte looks acknowledged and every
// byte read is 0x00.
class I2cBus {
public:
    // Fails (false, with `why`) on an unknown kind or addresses taken twice.
    bool attach(const I2cPartSpec& wanted, std::string& why);
    [[nodiscard]] bool empty() const { return parts_.empty(); }
    // The part whose first address is `address`, for tests.
    [[nodiscard]] const I2cPart* partAt(unsigned address) const;

    void setPulledUp(bool pulledUp) { pulledUp_ = pulledUp; }
    [[nodiscard]] bool pulledUp() const { return pulledUp_; }

    void start(I2cClock::time_point now);
    void stop(I2cClock::time_point now);
    // The master writes a byte (the address after a start); returns ACK.
    bool write(std::uint8_t byte, I2cClock::time_point now);
    std::uint8_t read();

private:
    struct Seat {
        std::shared_ptr<I2cPart> part;
        unsigned block = 0;
    };
    std::map<unsigned, Seat> seats_;
    std::map<unsigned, std::shared_ptr<I2cPart>> parts_; // by first address
    bool pulledUp_ = true;
    bool awaitingAddress_ = false;
    std::shared_ptr<I2cPart> selected_;
    bool reading_ = false;
};

} // namespace quorvane::sim
