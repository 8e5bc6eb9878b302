#pragma once

// How an exchange's replies came back.

#include <string>
#include <string_view>

namespace quorvane::device {

// The window shows whatever came, as it always has; a caller that must not
// take a failure for success (the command line, the history) looks at this.
struct Outcome {
    enum class Reply {
        Answered, // every reply in time and of the form its command is answered with
        Missing,  // a reply did not come in time, the port failed (LastError) or no link
        Wrong,    // a reply came, but not the one its command is answered with
        Busy,     // a long exchange holds the link: nothing was sent
    };
    Reply reply = Reply::Answered;
    std::string awaited; // the reply that failed, e.g. "BBIO1 to 0x00"; empty when answered

    [[nodiscard]] bool answered() const { return reply == Reply::Answered; }
    // Keeps the first failure: the exchange's later steps still run as always.
    void note(Reply what, std::string_view awaitedReply) {
        if (answered() && what != Reply::Answered) {
            reply = what;
            awaited = awaitedReply;
        }
    }
};

} // namespace quorvane::device
