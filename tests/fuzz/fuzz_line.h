#pragma once

// The fuzz target's serial port: a ScriptedLine on the virtual clock behind an
// operating-system input queue of bounded size, as a real tty has. Bytes that
// arrive while the queue is full are lost, so one wait never hands the link
// more than QueueBytes at once, however long the program left the port
// unread. After every wait it reports the link's receive buffer, so that the
// target can check the buffer's size in the middle of an exchange.

#include "serial/line_backend.h"
#include "tests/support/scripted_line.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace quorvane::testing {

class BoundedQueueLine final : public serial::LineBackend {
public:
    // A Linux tty's input queue.
    static constexpr std::size_t QueueBytes = 4096;

    using BufferWatch = std::function<void(const std::string& receiveBuffer)>;

    BoundedQueueLine(std::unique_ptr<ScriptedLine> inner, BufferWatch watch)
        : inner_(std::move(inner))
        , watch_(std::move(watch)) {}

    [[nodiscard]] ScriptedLine& scripted() { return *inner_; }
    // Bytes handed to the link so far.
    [[nodiscard]] std::size_t delivered() const { return delivered_; }

    int open(const std::string& name) override { return inner_->open(name); }
    void close() override { inner_->close(); }
    [[nodiscard]] bool isOpen() const override { return inner_->isOpen(); }
    int configure(const serial::LineSettings& settings) override {
        return inner_->configure(settings);
    }
    serial::WaitResult waitAndRead(Clock::duration timeout, std::string& into) override {
        std::string arrived;
        const serial::WaitResult result = inner_->waitAndRead(timeout, arrived);
        if (arrived.size() > QueueBytes)
            arrived.resize(QueueBytes); // the rest found the queue full
        into += arrived;
        delivered_ += arrived.size();
        watch_(into);
        return result;
    }
    int write(std::string_view data, Clock::duration timeout, int timeoutCode) override {
        return inner_->write(data, timeout, timeoutCode);
    }
    bool waitOutputDrained(Clock::duration timeout) override {
        return inner_->waitOutputDrained(timeout);
    }

private:
    std::unique_ptr<ScriptedLine> inner_;
    BufferWatch watch_;
    std::size_t delivered_ = 0;
};

} // namespace quorvane::testing
