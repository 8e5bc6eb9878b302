// quorvane: the program entry. Builds the application with its icon and look,
// opens the one window and runs the event loop until that window closes.

#include "app/appearance.h"
#include "app/command_line.h"
#include "app/desktop/desktop.h"
#include "app/unit1.h"

#include <QApplication>

namespace {

// The command line as the process got it, before Qt takes its own options.
QStringList rawArguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

bool answersWithoutWindow(const quorvane::app::CommandLine& commandLine) {
    using Action = quorvane::app::CommandLine::Action;
    return commandLine.action == Action::ShowHelp || commandLine.action == Action::ShowVersion;
}

} // namespace

int main(int argc, char* argv[]) {
    quorvane::app::desktop::prepareProcess();
    QCoreApplication::setApplicationName(QStringLiteral("quorvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));

    // --help and --version must work without a display (in a terminal over
    // ssh, in a package check), so they are answered before Qt's GUI starts.
    if (const auto early = quorvane::app::parseCommandLine(rawArguments(argc, argv));
        answersWithoutWindow(early)) {
        quorvane::app::desktop::tellStarter(early.output, false);
        return 0;
    }

    QApplication app(argc, argv);
    // Lets the desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorvane.Quorvane"));

    using quorvane::app::CommandLine;
    // Parsed again without the options Qt has taken (-platform and the like).
    const CommandLine commandLine = quorvane::app::parseCommandLine(QApplication::arguments());
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        quorvane::app::desktop::tellStarter(commandLine.output, false);
        return 0;
    case CommandLine::Action::Fail:
        quorvane::app::desktop::tellStarter(
            commandLine.output + QStringLiteral("\nTry 'quorvane --help'."), true);
        return quorvane::app::BadCommandLineExitCode;
    case CommandLine::Action::Run:
        break;
    }

    quorvane::app::applyAppearance();

    TForm1 form;
    if (commandLine.portName)
        form.setPortName(*commandLine.portName);
    if (commandLine.lineSpeed)
        form.setLineSpeed(*commandLine.lineSpeed);
    if (commandLine.page) {
        if (!form.showPage(*commandLine.page)) {
            quorvane::app::desktop::tellStarter(
                QStringLiteral("No page named '%1'.\nTry 'quorvane --help'.")
                    .arg(*commandLine.page),
                true);
            return quorvane::app::BadCommandLineExitCode;
        }
    } else if (commandLine.showHistory) {
        form.toggleHistory();
    }
    quorvane::app::desktop::closeWindowsOnEndRequests(form);
    form.show();
    // The window takes the application's icon (MAINICON) as soon as it is on
    // screen; given before, it would hold the window back until every size of
    // the icon had been decoded.
    quorvane::app::setApplicationIconAfterFirstShow(form);
    return QApplication::exec();
}
