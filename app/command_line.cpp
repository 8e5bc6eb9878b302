#include "app/command_line.h"

#include "device/line_speed.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace quorvane::app {

namespace {

// The help text with the program's name in its usage line. QCommandLineParser
// writes argv[0] there, a path, or "<executable_name>" while no application
// object exists, as when --help is answered before the GUI starts.
QString helpText(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    const qsizetype nameEnd = text.indexOf(QStringLiteral(" [options]"));
    if (text.startsWith(usage) && nameEnd > usage.size() && nameEnd < lineEnd)
        text.replace(usage.size(), nameEnd - usage.size(), QCoreApplication::applicationName());
    return text;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Desktop control panel for the Bus Pirate on a serial port."));
    // Our own help option: addHelpOption() would also bring --help-all, which
    // lists Qt's options and could not be printed from here.
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays this help."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Start with <name> in the port box."),
                                        QStringLiteral("name"));
    parser.addOption(portOption);
    const QCommandLineOption historyOption(
        QStringLiteral("history"),
        QStringLiteral("Start with the history of readings shown below the controls."));
    parser.addOption(historyOption);
    const QCommandLineOption pageOption(
        QStringLiteral("page"),
        QStringLiteral("Start with the page <name> shown below the controls: history, "
                       "pins, frequency, boardtest or scope."),
        QStringLiteral("name"));
    parser.addOption(pageOption);
    const QCommandLineOption speedOption(
        QStringLiteral("speed"),
        QStringLiteral("After each Connect, run the line at <rate>: 115200, 250000, 500000, "
                       "1000000 (1M) or 2000000 (2M). The switch resets the device; Disconnect "
                       "brings back 115200."),
        QStringLiteral("rate"));
    parser.addOption(speedOption);
    parser.addPositionalArgument(QStringLiteral("port"),
                                 QStringLiteral("The same as --port <port>."),
                                 QStringLiteral("[port]"));

    CommandLine result;
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::Fail;
        result.output = parser.errorText();
        return result;
    }
    // A bare argument names the port; one port only, given one way.
    const QStringList names = parser.positionalArguments();
    if (names.size() > 1) {
        result.action = CommandLine::Action::Fail;
        result.output =
            QStringLiteral("More than one port name: '%1' and '%2'.").arg(names[0], names[1]);
        return result;
    }
    if (!names.isEmpty() && parser.isSet(portOption)) {
        result.action = CommandLine::Action::Fail;
        result.output = QStringLiteral("The port name is given twice: --port '%1' and '%2'.")
                            .arg(parser.value(portOption), names.first());
        return result;
    }
    if (parser.isSet(helpOption)) {
        result.action = CommandLine::Action::ShowHelp;
        result.output = helpText(parser);
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.action = CommandLine::Action::ShowVersion;
        result.output = QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                                    QCoreApplication::applicationVersion());
        return result;
    }
    if (parser.isSet(speedOption)) {
        result.lineSpeed =
            quorvane::device::parseLineSpeed(parser.value(speedOption).toStdString());
        if (!result.lineSpeed) {
            result.action = CommandLine::Action::Fail;
            result.output = QStringLiteral("Bad --speed '%1': 115200, 250000, 500000, 1000000 "
                                           "(1M) or 2000000 (2M).")
                                .arg(parser.value(speedOption));
            return result;
        }
    }
    result.showHistory = parser.isSet(historyOption);
    if (parser.isSet(pageOption))
        result.page = parser.value(pageOption).toLower();
    if (parser.isSet(portOption))
        result.portName = parser.value(portOption);
    else if (!names.isEmpty())
        result.portName = names.first();
    return result;
}

} // namespace quorvane::app
