#pragma once

// A status view that shows nothing, for benchmarks that drive the device layer
// without a window: the exchanges' texts would only cost time to measure.

#include "device/status_view.h"

#include <string_view>

namespace quorvane::bench {

class NoStatusView final : public device::StatusView {
public:
    void setMessage(std::string_view) override {}
    void repaintStatus() override {}
};

} // namespace quorvane::bench
