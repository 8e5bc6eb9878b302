#pragma once

// The message panel of a window that is not there: keeps the last text, so
// that a failure can say what the exchange reported.

#include "device/status_view.h"

#include <string>
#include <string_view>

namespace quorvane::cli {

class LastMessage final : public device::StatusView {
public:
    void setMessage(std::string_view text) override { text_ = text; }
    void repaintStatus() override {}
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
};

} // namespace quorvane::cli
