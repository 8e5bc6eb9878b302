// quorvane: the program entry. Builds the application with its icon and look,
// opens the one window and runs the event loop until that window closes.

#include "appearance.h"
#include "command_line.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>

namespace {

void print(std::FILE* stream, const QString& text) {
    QByteArray bytes = text.toLocal8Bit();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    std::fputs(bytes.constData(), stream);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));

    using quorvane::app::CommandLine;
    const CommandLine commandLine = quorvane::app::parseCommandLine(QApplication::arguments());
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        print(stdout, commandLine.output);
        return 0;
    case CommandLine::Action::Fail:
        print(stderr, commandLine.output);
        print(stderr, QStringLiteral("Try 'quorvane --help'."));
        return quorvane::app::BadCommandLineExitCode;
    case CommandLine::Action::Run:
        break;
    }

    // The icon first: the window takes the application's icon when it is made.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    quorvane::app::applyAppearance();

    TForm1 form;
    if (commandLine.portName)
        form.setPortName(*commandLine.portName);
    form.show();
    return QApplication::exec();
}
