// quorvane-sim as a program: its command line, the port path it prints, the
// link it makes and removes, its log, and how it ends.

#include "serial/tblockserial.h"
#include "sim/sim_command_line.h"
#include "tests/support/qtest_printers.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>

using namespace quorvane::sim;
using quorvane::serial::TBlockSerial;
using namespace std::chrono_literals;

namespace {

// The macro must expand to a string literal, because QStringLiteral builds the string at compile
// time.
const QString Executable = QStringLiteral(QUORVANE_SIM_EXECUTABLE);

using Check = std::function<bool(const SimCommandLine&)>;

// Builds what parseSimCommandLine() takes: the arguments alone, as UTF-8, with no program name in
// front. An empty list is therefore a complete command line.
std::vector<std::string> toArguments(const QStringList& list) {
    std::vector<std::string> arguments;
    for (const QString& argument : list)
        arguments.push_back(argument.toStdString());
    return arguments;
}

// Starts the program and reads the port path from its first line of output.
QString startSim(QProcess& process, const QStringList& arguments) {
    // The caller owns the process, which keeps running after this returns. When a later check
    // fails and ends the test, the QProcess destructor kills the program.
    process.start(Executable, arguments);
    if (!process.waitForStarted(5000))
        return {};
    // waitForReadyRead() returns as soon as some bytes arrive, which may be half a line, so the
    // loop goes on until a line end is buffered. It gives up with an empty string after 5 seconds
    // without output or when the program ends first.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(5000))
            return {};
    }
    // Takes only the first line; trimmed() removes its line end so that the path can be opened and
    // compared.
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

// LastError() is read after each call, since neither call returns a status here. Config() is
// reached only with an open port.
bool connectTo(TBlockSerial& ser, const QString& path) {
    ser.Connect(path.toStdString());
    if (ser.LastError() != 0)
        return false;
    ser.Config(115200, 8, 'N', 0, false, false);
    return ser.LastError() == 0;
}

} // namespace

// Lets QVariant hold a Check, which addColumn<Check>() and QFETCH need. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Check)

class TestSimProcess : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the slot of the same name plus "_data": it fills the table first,
    // then runs the test once per row.
    void parsesOptions_data();
    void parsesOptions();
    void rejectsBadCommandLines_data();
    void rejectsBadCommandLines();

    void helpAndVersion();
    void servesThePortUntilTerminated();
    void hangUpEndsTheProgram();
};

// Each row pairs arguments with a predicate, so a row can look at just the fields its option
// should change. A false result names the row but not the field, so keep the predicates small.
void TestSimProcess::parsesOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Check>("check");

    // The baseline for the other rows. Optional faults such as hangUpAfter must be unset here,
    // which is not the same as being 0.
    QTest::newRow("defaults") << QStringList{} << Check([](const SimCommandLine& c) {
        const PtyDeviceOptions& d = c.device;
        return c.action == SimCommandLine::Action::Run && d.start == StartState::TextTerminal &&
               d.terminalMode == "HiZ" && d.probeValue == 0 && !d.probeVaries &&
               d.inputLevels == 0 && !d.inputsVary && !d.faults.silent && !d.faults.answerFirst &&
               d.faults.byteGap == 0ms && d.faults.stray.empty() && !d.faults.flood &&
               !d.faults.hangUpAfter && d.logPath.empty() && c.linkPath.empty();
    });
    QTest::newRow("--start bitbang")
        << QStringList{"--start", "bitbang"}
        << Check([](const SimCommandLine& c) { return c.device.start == StartState::Bitbang; });
    // The same option in its other spelling, with the value joined by an equals sign instead of
    // following as a separate argument.
    QTest::newRow("--start=terminal")
        << QStringList{"--start=terminal"} << Check([](const SimCommandLine& c) {
               return c.device.start == StartState::TextTerminal;
           });
    QTest::newRow("--terminal-mode")
        << QStringList{"--terminal-mode", "DIO"}
        << Check([](const SimCommandLine& c) { return c.device.terminalMode == "DIO"; });
    QTest::newRow("--adc decimal")
        << QStringList{"--adc", "512"} << Check([](const SimCommandLine& c) {
               return c.device.probeValue == 512 && !c.device.probeVaries;
           });
    // 0x3FF is 3 * 256 + 15 * 16 + 15 = 1023, the highest value taken; 1024 is among the rejected
    // command lines.
    QTest::newRow("--adc hex") << QStringList{"--adc=0x3FF"} << Check([](const SimCommandLine& c) {
        return c.device.probeValue == 1023;
    });
    QTest::newRow("--adc vary") << QStringList{"--adc", "vary"}
                                << Check([](const SimCommandLine& c) {
                                       return c.device.probeVaries;
                                   });
    QTest::newRow("--pins hex") << QStringList{"--pins", "0x15"}
                                << Check([](const SimCommandLine& c) {
                                       return c.device.inputLevels == 0x15 && !c.device.inputsVary;
                                   });
    QTest::newRow("--pins vary") << QStringList{"--pins=vary"}
                                 << Check([](const SimCommandLine& c) {
                                        return c.device.inputsVary;
                                    });
    QTest::newRow("--silent") << QStringList{"--silent"} << Check([](const SimCommandLine& c) {
        return c.device.faults.silent;
    });
    // Comparing the optional count with 3u is false when it is unset, so an option that was parsed
    // but not stored fails the row.
    QTest::newRow("--answer-first")
        << QStringList{"--answer-first", "3"}
        << Check([](const SimCommandLine& c) { return c.device.faults.answerFirst == 3u; });
    QTest::newRow("--garble-after")
        << QStringList{"--garble-after", "1"}
        << Check([](const SimCommandLine& c) { return c.device.faults.garbleAfter == 1u; });
    QTest::newRow("--byte-gap") << QStringList{"--byte-gap", "20"}
                                << Check([](const SimCommandLine& c) {
                                       return c.device.faults.byteGap == 20ms;
                                   });
    QTest::newRow("--stray text") << QStringList{"--stray", "xy"}
                                  << Check([](const SimCommandLine& c) {
                                         return c.device.faults.stray == "xy";
                                     });
    // The "hex:" prefix switches from plain text to byte values. Space and comma both separate
    // them and either letter case works: 0D, 0a and ff become three bytes.
    QTest::newRow("--stray hex") << QStringList{"--stray", "hex:0D 0a,ff"}
                                 << Check([](const SimCommandLine& c) {
                                        return c.device.faults.stray == "\r\n\xFF";
                                    });
    QTest::newRow("--flood") << QStringList{"--flood"} << Check([](const SimCommandLine& c) {
        return c.device.faults.flood;
    });
    // Zero is a valid count that asks for a hang-up before any byte. The comparison with 0u fails
    // for an unset option, so the two cases stay apart.
    QTest::newRow("--hangup-after 0")
        << QStringList{"--hangup-after", "0"}
        << Check([](const SimCommandLine& c) { return c.device.faults.hangUpAfter == 0u; });
    // Pacing alone must leave the latency timer unset; the next two rows show the timer with
    // pacing and without it.
    QTest::newRow("--paced") << QStringList{"--paced"} << Check([](const SimCommandLine& c) {
        return c.device.line.paceBytes && !c.device.line.latencyTimer &&
               c.device.line.byteTime == WireByteTime115200;
    });
    QTest::newRow("--latency-timer 16")
        << QStringList{"--latency-timer", "16", "--paced"} << Check([](const SimCommandLine& c) {
               return c.device.line.latencyTimer == 16ms && c.device.line.paceBytes &&
                      c.device.line.batchBytes == UsbBatchBytes;
           });
    // 255 is the highest value accepted, as 256 is rejected below. Setting the timer must not
    // switch on pacing by itself.
    QTest::newRow("--latency-timer=255 alone")
        << QStringList{"--latency-timer=255"} << Check([](const SimCommandLine& c) {
               return c.device.line.latencyTimer == 255ms && !c.device.line.paceBytes;
           });
    QTest::newRow("--log and --link")
        << QStringList{"--log", "a.log", "--link", "/tmp/bp"} << Check([](const SimCommandLine& c) {
               return c.device.logPath == "a.log" && c.linkPath == "/tmp/bp";
           });
    QTest::newRow("--state") << QStringList{"--state=s.txt"} << Check([](const SimCommandLine& c) {
        return c.device.statePath == "s.txt";
    });
    // --bogus alone is an error, so this row passes only if the earlier --help decides the result.
    QTest::newRow("--help wins") << QStringList{"--help", "--bogus"}
                                 << Check([](const SimCommandLine& c) {
                                        return c.action == SimCommandLine::Action::Help;
                                    });
    QTest::newRow("-h") << QStringList{"-h"} << Check([](const SimCommandLine& c) {
        return c.action == SimCommandLine::Action::Help;
    });
    QTest::newRow("--version") << QStringList{"--version"} << Check([](const SimCommandLine& c) {
        return c.action == SimCommandLine::Action::Version;
    });
}

void TestSimProcess::parsesOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(Check, check);
    const SimCommandLineResult result = parseSimCommandLine(toArguments(arguments));
    // The check returns from the test on failure, which keeps the next line from dereferencing an
    // empty optional. The parser's own error text becomes the failure message.
    QVERIFY2(result.commandLine.has_value(), result.error.c_str());
    QVERIFY(check(*result.commandLine));
}

// The message is a fragment that is looked for twice: in the parser's error and in what the
// program writes to stderr.
void TestSimProcess::rejectsBadCommandLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message"); // part of the error

    QTest::newRow("unknown option") << QStringList{"--bogus"} << "unknown option '--bogus'";
    // There are no positional arguments, so a bare word is reported in the same way as an unknown
    // option.
    QTest::newRow("stray argument") << QStringList{"COM1"} << "unknown option 'COM1'";
    QTest::newRow("missing value") << QStringList{"--adc"} << "--adc needs a value";
    QTest::newRow("probe too big") << QStringList{"--adc", "1024"} << "bad value for --adc";
    QTest::newRow("probe not a number") << QStringList{"--adc", "12x"} << "bad value for --adc";
    // The expected message shows that "-5" is taken as the value of --byte-gap, not as another
    // option, and is then refused for its range.
    QTest::newRow("negative gap") << QStringList{"--byte-gap", "-5"} << "bad value for --byte-gap";
    QTest::newRow("latency timer 0")
        << QStringList{"--latency-timer", "0"} << "bad value for --latency-timer";
    QTest::newRow("latency timer too long")
        << QStringList{"--latency-timer", "256"} << "bad value for --latency-timer";
    QTest::newRow("paced with a value") << QStringList{"--paced=1"} << "--paced takes no value";
    // 0x20 is bit 5, one above the five input bits that 0x1F covers.
    QTest::newRow("pins too big") << QStringList{"--pins", "0x20"} << "bad value for --pins";
    QTest::newRow("bad start") << QStringList{"--start", "sideways"} << "bad value for --start";
    // One digit is only half a byte; digits have to come in pairs.
    QTest::newRow("odd hex digits") << QStringList{"--stray", "hex:0"} << "bad value for --stray";
    QTest::newRow("not hex") << QStringList{"--stray", "hex:zz"} << "bad value for --stray";
    QTest::newRow("flag with a value") << QStringList{"--flood=yes"} << "--flood takes no value";
    // Both options are valid alone, so this error can only come from a check of the combination.
    QTest::newRow("contradiction")
        << QStringList{"--silent", "--answer-first", "2"} << "exclude each other";
}

// Tests each bad command line at two levels: the parser called directly, then the real program,
// which has to pass the parser's message on.
void TestSimProcess::rejectsBadCommandLines() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const SimCommandLineResult result = parseSimCommandLine(toArguments(arguments));
    QVERIFY(!result.commandLine);
    QVERIFY2(QString::fromStdString(result.error).contains(message), result.error.c_str());

    // The program says why on stderr and exits with 2.
    QProcess process;
    process.start(Executable, arguments);
    // Also catches a program that accepts the arguments and starts serving: it would not end
    // within the 5 seconds.
    QVERIFY(process.waitForFinished(5000));
    // The exit code means something only after a normal exit, so the status is checked first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    // Standard output is where a caller reads the port path, so an error message must not appear
    // there.
    QVERIFY(process.readAllStandardOutput().isEmpty());
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(error.startsWith("quorvane-sim: ") && error.contains(message), qPrintable(error));
}

void TestSimProcess::helpAndVersion() {
    QProcess process;
    process.start(Executable, {"--help"});
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    // The option doubles as the failure message, so a failed check names the one missing from the
    // help text.
    for (const char* option :
         {"--start", "--terminal-mode", "--adc", "--pins", "--silent", "--answer-first",
          "--byte-gap", "--stray", "--flood", "--hangup-after", "--paced", "--latency-timer",
          "--log", "--state", "--link", "--help", "--version"})
        QVERIFY2(help.contains(option), option);

    // The same QProcess may be started again because the first run has finished; start() on a
    // running process is refused.
    process.start(Executable, {"--version"});
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput().startsWith("quorvane-sim "));
}

void TestSimProcess::servesThePortUntilTerminated() {
    // Declared before the process, so it is destroyed after it: the program is gone before its
    // directory is deleted.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("buspirate");
    const QString log = dir.filePath("bytes.log");
    const QString state = dir.filePath("state.txt");

    QProcess process;
    const QString path = startSim(process, {"--start", "bitbang", "--adc", "300", "--link", link,
                                            "--log", log, "--state", state});
    QVERIFY2(path.startsWith("/dev/"), qPrintable(path));
    // Read right after the path was printed, with no wait, so the link must exist before the
    // program prints its first line.
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);

    TBlockSerial ser;
    QVERIFY(connectTo(ser, link)); // through the link
    ser.SendByte(0x14);
    // The probe value comes high byte first: 300 is 0x012C, so 0x01 and then 0x2C.
    QCOMPARE(ser.RecvBufferStr(2, 1000), std::string("\x01\x2C"));
    // The state report follows what lasts: supplies on by the pin command.
    ser.SendByte(0xC0);
    // This reply is all the test waits for before it reads the report, so the program has to write
    // the report before it answers.
    QCOMPARE(ser.RecvBufferStr(1, 1000), std::string("\xC0"));
    QFile report(state);
    QVERIFY(report.open(QIODevice::ReadOnly));
    // Comparing the whole file also shows that a new report replaces the old one; an appended line
    // would fail.
    QCOMPARE(report.readAll(), QByteArray("mode=BBIO1 power=on pull-ups=off pwm=off AUX=in "
                                          "MOSI=in CLK=in MISO=in CS=in levels=0x00 loop=off\n"));
    ser.CloseSocket();

    process.terminate(); // SIGTERM
    // An unhandled SIGTERM would be reported as CrashExit. The normal exit with code 0 below
    // proves that the program catches the signal and shuts down in order.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // exists() follows the link and is false for a dangling one too, so isSymLink() is needed to
    // notice a link left behind.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // Two bytes in and three out: 14, then 01 and 2C, then C0 and its answer C0. The program has
    // ended, so the log is complete.
    QCOMPARE(lines.size(), 5);
    // Lines begin with a time that varies, so only their ends are compared. A printable byte is
    // followed by its character, as 2C is by a comma; 01 has none.
    QVERIFY(lines[0].endsWith(" in 14"));
    QVERIFY(lines[1].endsWith(" out 01"));
    QVERIFY(lines[2].endsWith(" out 2C ,"));
}

void TestSimProcess::hangUpEndsTheProgram() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("buspirate");

    QProcess process;
    // A link is requested as well, to show that it is removed when the program ends by itself and
    // not only on SIGTERM.
    const QString path = startSim(process, {"--hangup-after", "2", "--link", link});
    QVERIFY(!path.isEmpty());
    TBlockSerial ser;
    QVERIFY(connectTo(ser, path));
    ser.SendByte('a');
    // The terminal echoes the first byte, which proves that one byte is still below the limit of
    // two.
    QCOMPARE(ser.RecvByte(1000), std::uint8_t{'a'});
    ser.SendByte('b');

    // Nothing terminates the program here; receiving the second byte must make it end, and it
    // counts as a success with exit code 0.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    // The test's end of the port is still open, but nothing serves the other end any more, so the
    // send has to report an error.
    ser.SendByte('c');
    QVERIFY(ser.LastError() != 0);
}

// Supplies main() with a QCoreApplication, so the tests need no display. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_sim_process.moc"
