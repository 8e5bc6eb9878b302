// quorvane-cli: the device's exchanges from the command line, for scripts and
// machines without a display. See usage() for the command line.

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/run.h"

#include <iostream>
#include <string>
#include <vector>

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using quorvane::cli::CommandLine;
    quorvane::cli::holdClosedStandardStreams();
    quorvane::cli::useBinaryStandardOutput(); // the device's bytes as they came
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = quorvane::cli::parseCommandLine(arguments);
    if (!parsed.commandLine) {
        std::cerr << "quorvane-cli: " << parsed.error << "\nTry 'quorvane-cli --help'.\n";
        return quorvane::cli::ExitBadUsage;
    }
    switch (parsed.commandLine->action) {
    case CommandLine::Action::Help:
        return quorvane::cli::printText(quorvane::cli::usage(), std::cerr);
    case CommandLine::Action::Version:
        return quorvane::cli::printText(std::string("quorvane-cli ") + QUORVANE_VERSION + '\n',
                                        std::cerr);
    case CommandLine::Action::Run:
        break;
    }
    return quorvane::cli::run(*parsed.commandLine, std::cerr);
}
