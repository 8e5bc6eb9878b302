#pragma once

// The program's command line. Without options the program starts as it always
// does; --port PORT, or PORT alone, fills the port box at start; --history
// opens the window with its history of readings shown, --page NAME with the
// page of that name below the controls shown; --speed RATE runs the line at
// RATE after each Connect (the switch resets the device).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace quorvane::app {

struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Fail };

    Action action = Action::Run;
    std::optional<QString> portName;        // for Run: the port box's text at start
    bool showHistory = false;               // for Run: open with the history shown
    std::optional<QString> page;            // for Run: open with this page shown (the window knows
                                            // its pages' names)
    std::optional<std::uint32_t> lineSpeed; // for Run: --speed, switched to after each Connect
    QString output;                         // for ShowHelp, ShowVersion and Fail: what to print
};

// Exit code for a command line the program does not understand.
inline constexpr int BadCommandLineExitCode = 2;

// `arguments` as QCoreApplication::arguments() gives them, program name first.
// Uses the application's name and version for --help and --version.
[[nodiscard]] CommandLine parseCommandLine(const QStringList& arguments);

} // namespace quorvane::app
