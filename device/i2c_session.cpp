/*
 * Drives the device through a job on the bus without blocking: each call takes the bytes received
 * so far and returns the bytes to send next. Outside the transfers, expect() sets the stage, the
 * length of the answer and the deadline, and feed() moves on once that many bytes are in. For
 * transfers, plan() splits the job's next transfer into commands in planned_, sendMore() moves
 * them to inFlight_ as the device has room, and takeAnswers() matches the answers to them in the
 * order sent. Once both are empty, the job gets the result and gives the next transfer.
 */
#include "device/i2c_session.h"

#include "device/device_state.h"

#include <algorithm>

namespace quorvane::device {

namespace {

using Ack = chips::I2cResult::Ack;
using Reply = Outcome::Reply;

// Binary I2C mode's bytes (the device's own; see its documentation).
constexpr std::uint8_t EnterI2c = 0x02; // in bitbang mode, answered "I2C1"
constexpr std::string_view I2cReply = "I2C1";
// The same byte as EnterI2c: the mode the device is in decides which of the two it means.
constexpr std::uint8_t Start = 0x02;
constexpr std::uint8_t Stop = 0x03;
constexpr std::uint8_t ReadByte = 0x04;
constexpr std::uint8_t SendAck = 0x06;
constexpr std::uint8_t SendNack = 0x07;
constexpr std::uint8_t WriteThenRead = 0x08;
constexpr std::uint8_t BulkWrite = 0x10; // low nibble: bytes - 1
constexpr std::size_t BulkMost = 16;
constexpr std::uint8_t Speed = 0x60;       // low two bits: the setting
constexpr std::uint8_t Peripherals = 0x40; // 0100wxyz: supplies, pull-ups, AUX, CS
constexpr std::uint8_t PeripheralsPower = 0x08;
constexpr std::uint8_t PeripheralsPullUps = 0x04;
constexpr std::uint8_t Acked = 0x01;
// The reverse of a command's answer: 0x01 after a bulk byte means refused, after a command it
// means done. So takeAnswers() must know which kind of command an answer belongs to.
constexpr std::uint8_t BulkByteAck = 0x00;
constexpr std::uint8_t BulkByteNack = 0x01;
constexpr std::uint8_t Refused = 0x00; // 0x08's answer at the first refusal
constexpr std::uint8_t LeaveMode = 0x00;
constexpr std::string_view BitbangReply = "BBIO1";
// Bitbang mode: all pins inputs, and the pin byte; bit 3 MOSI (SDA), 2 CLK (SCL).
constexpr std::uint8_t AllInputs = 0x5F;
constexpr std::uint8_t PinByte = 0x80;
constexpr std::uint8_t PinPower = 0x40;
constexpr std::uint8_t PinPullUps = 0x20;
constexpr std::uint8_t LevelMask = 0x1F;
constexpr std::uint8_t BusLines = 0x0C;

// The receive buffer's four bytes: never more ahead of their answers.
constexpr std::size_t MostAhead = 4;

// The device's answers to short commands; a transfer's own time is added:
// at the slowest real clock (some 2.5 kHz) a byte takes 3.6 ms.
constexpr Milliseconds AnswerPatience{500};
constexpr std::chrono::microseconds SlowestByte{3600};

std::string one(std::uint8_t byte) {
    return std::string(1, static_cast<char>(byte));
}

std::uint8_t addressByte(std::uint8_t address, bool read) {
    // 0x50 becomes 0xA0 for a write and 0xA1 for a read.
    return static_cast<std::uint8_t>((address << 1) | (read ? 1 : 0));
}

} // namespace

// The job is held by reference and must outlive the exchange: feed() asks it for transfers and
// hands it their results.
I2cSession::I2cSession(chips::I2cJob& job, I2cSettings settings)
    : job_(job)
    , settings_(settings) {}

std::string I2cSession::start(Clock::time_point now) {
    std::string check = one(AllInputs);
    if (settings_.power || settings_.pullUps)
        check += one(static_cast<std::uint8_t>(PinByte | (settings_.power ? PinPower : 0) |
                                               (settings_.pullUps ? PinPullUps : 0)));
    // One answer byte for each byte sent; the last shows the lines with the pull-ups already on.
    // With supplies and pull-ups both asked, the second byte sent is 0x80 | 0x40 | 0x20 = 0xE0.
    return expect(Stage::CheckingLines, check, check.size(), now);
}

std::string I2cSession::expect(Stage stage, std::string_view bytes, std::size_t answer,
                               Clock::time_point now) {
    stage_ = stage;
    awaitedBytes_ = answer;
    deadline_ = now + AnswerPatience;
    return std::string(bytes);
}

std::string I2cSession::feed(std::string_view bytes, Clock::time_point now) {
    if (finished())
        return {};
    received_ += bytes;
    std::string out;
    // An empty feed only lets the clock be checked. The maximum keeps the longer deadline that
    // sendMore() gives a 0x08.
    if (!bytes.empty())
        deadline_ = std::max(deadline_, now + AnswerPatience);

    if (stage_ == Stage::Transfers) {
        if (!takeAnswers())
            return out;
        if (planned_.empty() && inFlight_.empty()) {
            job_.take(result_);
            return nextTransfer(now);
        }
        out = sendMore(now);
    } else if (received_.size() >= awaitedBytes_) {
        const std::string answer = received_.substr(0, awaitedBytes_);
        received_.erase(0, awaitedBytes_);
        switch (stage_) {
        case Stage::CheckingLines: {
            // 0x4F leaves 0x0F, which has both bits of 0x0C: the bus is idle. 0x47 leaves 0x07,
            // which has only 0x04 of them: SDA is low.
            lineLevels_ = static_cast<std::uint8_t>(answer.back() & LevelMask);
            if ((*lineLevels_ & BusLines) == BusLines)
                return expect(Stage::Entering, one(EnterI2c), I2cReply.size(), now);
            noPullUps_ = true;
            // The check switched no supplies or pull-ups on, so there is nothing to put back.
            if (!settings_.power && !settings_.pullUps) {
                stage_ = Stage::Finished;
                progress_ = Progress::Done;
                return {};
            }
            // The supplies and pull-ups as they were.
            const PinState& before = settings_.pinsBefore;
            return expect(Stage::Restoring,
                          one(static_cast<std::uint8_t>(PinByte | (before.power ? PinPower : 0) |
                                                        (before.pullUps ? PinPullUps : 0))),
                          1, now);
        }
        // One byte ends this stage. The exchange is Done, and noPullUps() tells that the job did
        // not run.
        case Stage::Restoring:
            stage_ = Stage::Finished;
            progress_ = Progress::Done;
            return {};
        case Stage::Entering: {
            if (answer != I2cReply) {
                fail(Reply::Wrong, "I2C1 to 0x02");
                return {};
            }
            // From here on settle() takes the device as having been in I2C mode, even when a later
            // step fails.
            entered_ = true;
            const auto peripherals =
                static_cast<std::uint8_t>(Peripherals | (settings_.power ? PeripheralsPower : 0) |
                                          (settings_.pullUps ? PeripheralsPullUps : 0));
            // 100 kHz with supplies and pull-ups sends 0x62 and 0x4C. Both go together, so two
            // answers are awaited.
            return expect(Stage::Configuring,
                          one(static_cast<std::uint8_t>(Speed | (settings_.speed & 0x03))) +
                              one(peripherals),
                          2, now);
        }
        case Stage::Configuring:
            if (answer != std::string(2, static_cast<char>(Acked))) {
                fail(Reply::Wrong, "0x01 to the speed and the peripherals");
                return {};
            }
            return nextTransfer(now);
        case Stage::Leaving:
            // Six bytes: 0x01 for the stop, then the five of "BBIO1".
            if (answer != one(Acked) + std::string(BitbangReply)) {
                fail(Reply::Wrong, "0x01 to 0x03 and BBIO1 to 0x00");
                return {};
            }
            left_ = true;
            stage_ = Stage::Finished;
            progress_ = Progress::Done;
            return {};
        case Stage::Transfers:
        case Stage::Finished:
            break;
        }
    }
    // Checked after the bytes were used, so an answer that is late but whole still counts.
    if (!finished() && now >= deadline_)
        fail(Reply::Missing, stage_ == Stage::Transfers  ? "the answer to an I2C transfer"
                             : stage_ == Stage::Entering ? "I2C1 to 0x02"
                             : stage_ == Stage::Leaving  ? "BBIO1 to 0x00"
                                                         : "0x01 to an I2C command");
    return out;
}

std::string I2cSession::nextTransfer(Clock::time_point now) {
    stage_ = Stage::Transfers;
    // A stop request takes effect here, between transfers, so that the one under way still
    // releases the bus and its result reaches the job.
    transfer_ = stopRequested_ ? std::nullopt : job_.next();
    if (!transfer_)
        return leave(now);
    result_ = {};
    plan(*transfer_);
    return sendMore(now);
}

std::string I2cSession::leave(Clock::time_point now) {
    return expect(Stage::Leaving, one(Stop) + one(LeaveMode), 1 + BitbangReply.size(), now);
}

void I2cSession::planBulk(std::string_view bytes, std::size_t firstIndex, bool startsWithAddress) {
    // Blocks of up to 16 bytes, each headed by 0x10 | (count - 1): 20 bytes go as 0x1F with 16 and
    // 0x13 with 4. The index runs on across the blocks, so a refusal in the second one is still
    // placed within the whole transfer.
    for (std::size_t at = 0; at < bytes.size(); at += BulkMost) {
        const std::size_t count = std::min(BulkMost, bytes.size() - at);
        planned_.push_back(
            {Command::Kind::Ack, one(static_cast<std::uint8_t>(BulkWrite | (count - 1)))});
        for (std::size_t i = at; i < at + count; ++i) {
            Command byte{Command::Kind::BulkByte, std::string(bytes.substr(i, 1))};
            byte.index = firstIndex + i;
            byte.address = startsWithAddress && i == 0;
            planned_.push_back(byte);
        }
    }
}

void I2cSession::plan(const chips::I2cTransfer& transfer) {
    planned_.clear();
    std::string written = one(addressByte(transfer.address, false));
    written.append(transfer.write.begin(), transfer.write.end());
    // With neither data nor a read, the address alone is written, as a scan needs. A read alone
    // has no write part.
    const bool writes = !transfer.write.empty() || transfer.read == 0;
    const auto startCommand = Command{Command::Kind::Ack, one(Start)};
    const auto stopCommand = Command{Command::Kind::Ack, one(Stop)};

    if (transfer.repeatedStart && writes && transfer.read > 0) {
        planned_.push_back(startCommand);
        planBulk(written, 0, true);
        planned_.push_back(startCommand);
        // A block of one byte: count - 1 is 0, so the low nibble stays clear.
        Command readAddress{Command::Kind::Ack, one(BulkWrite)};
        planned_.push_back(readAddress);
        Command address{Command::Kind::BulkByte, one(addressByte(transfer.address, true))};
        address.address = true;
        planned_.push_back(address);
        for (std::size_t i = 0; i < transfer.read; ++i) {
            planned_.push_back({Command::Kind::ReadByte, one(ReadByte)});
            // An ACK asks the chip for another byte and the NACK ends the read: three bytes take
            // ACK, ACK, NACK. Without the NACK the chip could go on driving SDA and block the
            // stop.
            planned_.push_back(
                {Command::Kind::Ack, one(i + 1 < transfer.read ? SendAck : SendNack)});
        }
        planned_.push_back(stopCommand);
        return;
    }
    if (writes) {
        // The address counts here, so 15 data bytes still fit one block. Each byte of a block has
        // its own answer, which a 0x08 does not give.
        if (written.size() <= BulkMost) {
            planned_.push_back(startCommand);
            planBulk(written, 0, true);
            planned_.push_back(stopCommand);
        } else {
            // Both lengths go high byte first, the written one before the read one: 32 data bytes
            // and the address make 0x08, 00 21, 00 00 and then the 33 bytes.
            Command command{Command::Kind::WriteThenRead, one(WriteThenRead)};
            const std::size_t count = std::min(written.size(), MaxTransfer);
            command.bytes += one(static_cast<std::uint8_t>(count >> 8));
            command.bytes += one(static_cast<std::uint8_t>(count & 0xFF));
            command.bytes += std::string(2, '\0');
            command.bytes += written.substr(0, count);
            command.writes = count;
            planned_.push_back(command);
        }
    }
    if (transfer.read > 0) {
        const std::size_t count = std::min(transfer.read, MaxTransfer);
        Command command{Command::Kind::WriteThenRead, one(WriteThenRead)};
        // The one byte written is the read address, so a read of 256 bytes has the lengths 00 01
        // and 01 00.
        command.bytes += std::string(1, '\0') + one(1);
        command.bytes += one(static_cast<std::uint8_t>(count >> 8));
        command.bytes += one(static_cast<std::uint8_t>(count & 0xFF));
        command.bytes += one(addressByte(transfer.address, true));
        command.writes = 1;
        command.reads = count;
        planned_.push_back(command);
    }
}

std::string I2cSession::sendMore(Clock::time_point now) {
    std::string out;
    while (!planned_.empty()) {
        // Nothing follows a 0x08 until its answer is complete, and a 0x08 waits until all earlier
        // answers are in. The second rule is also what lets refuse() drop a read: it is still in
        // planned_ when the write's refusal arrives.
        const bool whole0x08Out =
            !inFlight_.empty() && inFlight_.back().kind == Command::Kind::WriteThenRead;
        if (whole0x08Out)
            break;
        if (planned_.front().kind == Command::Kind::WriteThenRead) {
            if (!inFlight_.empty())
                break;
            const Command& command = planned_.front();
            // Set outright, as nothing else is in flight. A read of 4096 bytes with its address
            // gets 500 ms + 4097 * 3.6 ms, about 15.2 s.
            deadline_ = now + AnswerPatience +
                        SlowestByte * static_cast<std::int64_t>(command.writes + command.reads);
        } else if (inFlight_.size() >= MostAhead) {
            // Every command other than a 0x08 is one byte long, so counting commands counts the
            // bytes.
            break;
        } else {
            deadline_ = std::max(deadline_, now + AnswerPatience);
        }
        out += planned_.front().bytes;
        inFlight_.push_back(std::move(planned_.front()));
        planned_.pop_front();
    }
    return out;
}

void I2cSession::refuse(Ack ack, std::size_t index) {
    // The first refusal stands: the rest of the block is still sent, and a later refusal must not
    // hide where the first one was.
    if (result_.ack != Ack::Acked)
        return;
    result_.ack = ack;
    result_.nackedByte = index;
    // A read after a refused write is not made.
    std::erase_if(planned_, [](const Command& command) {
        return command.kind == Command::Kind::WriteThenRead;
    });
}

bool I2cSession::takeAnswers() {
    while (!inFlight_.empty() && !received_.empty()) {
        Command& command = inFlight_.front();
        const auto byte = static_cast<std::uint8_t>(received_.front());
        switch (command.kind) {
        case Command::Kind::Ack:
            if (byte != Acked) {
                fail(Reply::Wrong, "0x01 to an I2C command");
                return false;
            }
            break;
        case Command::Kind::BulkByte:
            // nackedByte counts from the first data byte, so index 3 is reported as 2. A refused
            // address is reported as 0 too; the kind of ack tells the two apart.
            if (byte == BulkByteNack)
                refuse(command.address ? Ack::AddressNack : Ack::DataNack,
                       command.index == 0 ? 0 : command.index - 1);
            else if (byte != BulkByteAck) {
                fail(Reply::Wrong, "0x00 or 0x01 to a byte written");
                return false;
            }
            break;
        case Command::Kind::ReadByte:
            result_.data.push_back(byte);
            break;
        case Command::Kind::WriteThenRead:
            if (!readingAnswerOf0x08_) {
                if (byte == Refused) {
                    // Kept before pop_front() destroys the command. When one byte was written it
                    // was the address; when there were more, the answer does not say which was
                    // refused.
                    const bool addressAlone = command.writes == 1;
                    received_.erase(0, 1);
                    inFlight_.pop_front();
                    refuse(addressAlone ? Ack::AddressNack : Ack::NackSomewhere, 0);
                    // The device left the bus held: release it first.
                    planned_.push_front({Command::Kind::Ack, one(Stop)});
                    continue;
                }
                if (byte != Acked) {
                    fail(Reply::Wrong, "0x01 or 0x00 to 0x08");
                    return false;
                }
                received_.erase(0, 1);
                if (command.reads == 0) {
                    inFlight_.pop_front();
                } else {
                    readingAnswerOf0x08_ = true;
                }
                continue;
            }
            {
                // The data can come in pieces, and reads counts down what is still owed: with 100
                // of 256 in, 156 remain. Until it reaches 0, readingAnswerOf0x08_ keeps data bytes
                // from being taken for a status.
                const std::size_t take = std::min(command.reads, received_.size());
                result_.data.insert(result_.data.end(), received_.begin(),
                                    received_.begin() + static_cast<std::ptrdiff_t>(take));
                received_.erase(0, take);
                command.reads -= take;
                if (command.reads == 0) {
                    readingAnswerOf0x08_ = false;
                    inFlight_.pop_front();
                }
            }
            continue;
        }
        received_.erase(0, 1);
        inFlight_.pop_front();
    }
    // Answers are matched by order alone. A byte left over here would be taken as the answer to
    // the next command and shift all that follow.
    if (inFlight_.empty() && !received_.empty()) {
        fail(Reply::Wrong, "no byte beyond the answers to the I2C commands");
        return false;
    }
    return true;
}

std::string I2cSession::stop(Clock::time_point now) {
    if (finished() || stopRequested_)
        return {};
    // During the setup or a transfer this flag is enough: nextTransfer() reads it before asking
    // the job, and then leaves the mode in the usual way.
    stopRequested_ = true;
    if (stage_ == Stage::Transfers && planned_.empty() && inFlight_.empty())
        return leave(now);
    return {};
}

void I2cSession::lineLost() {
    fail(Reply::Missing, "an answer from a port that failed");
}

void I2cSession::fail(Reply reply, std::string_view awaited) {
    // The first failure stands, and a line lost after the end changes nothing.
    if (finished())
        return;
    outcome_.note(reply, awaited);
    stage_ = Stage::Finished;
    progress_ = Progress::Failed;
}

void I2cSession::settle(DeviceState& state) const {
    if (entered_) {
        state.enteredMode(DeviceMode::I2c);
        // Without "BBIO1" it is not known which mode the device is in.
        if (left_)
            state.enteredBitbang(DeviceMode::I2c);
        else
            state.lost();
        return;
    }
    if (!lineLevels_) {
        if (progress_ == Progress::Failed)
            state.lost();
        return;
    }
    // Only the line check ran: every pin an input, the supplies and pull-ups
    // as they were put back (or as asked, until the entry resets them).
    PinState pins = settings_.pinsBefore;
    pins.inputs = protocol::AllPins;
    // Here the entry into I2C mode failed, after the asked supplies and pull-ups were switched on.
    if (!noPullUps_ && progress_ == Progress::Failed) {
        pins.power = settings_.power;
        pins.pullUps = settings_.pullUps;
    }
    state.pinsAcknowledged(pins);
    if (progress_ == Progress::Failed)
        state.lost();
}

} // namespace quorvane::device
