#pragma once

// The options the command-line benchmarks share: where quorvane-sim and
// quorvane-cli are, and one count of their own (runs, or seconds).

#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvane::bench {

struct SimCliOptions {
    std::string sim;
    std::string cli;
    int count = 0;
    bool valid = false; // both paths given, options in pairs, a count above 0
};

// Reads "--sim PATH --cli PATH [--COUNTNAME N]"; the count is `defaultCount`
// unless given.
inline SimCliOptions parseSimCliOptions(int argc, char** argv, std::string_view countName,
                                        int defaultCount) {
    SimCliOptions options;
    options.count = defaultCount;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--sim")
            options.sim = argv[i + 1];
        else if (option == "--cli")
            options.cli = argv[i + 1];
        else if (option.substr(0, 2) == "--" && option.substr(2) == countName)
            options.count = std::atoi(argv[i + 1]);
    }
    options.valid =
        argc % 2 == 1 && !options.sim.empty() && !options.cli.empty() && options.count > 0;
    return options;
}

} // namespace quorvane::bench
