// The program entry's command line, run for real, and the application icon it
// carries: a Windows-style ICO of six 32-bit images, 256 px stored as PNG.

#include "app/command_line.h"
#include "app/ico_icon_engine.h"

#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

using quorvane::app::CommandLine;
using quorvane::app::parseCommandLine;

namespace {

// Tests the command line twice over, first by calling parseCommandLine in this process and then by
// starting the built program and reading its exit code and streams. The icon resource is checked
// in layers: its raw container bytes, the images Qt decodes from it against the PNG files, and the
// QIcon built on it. Most command line cases are table rows from a _data slot, read back by QFETCH
// in the slot of the same name. The tests pass no state to one another; only the application name
// and version, set once in initTestCase, are shared.
const QString Version = QStringLiteral(QUORVANE_VERSION);

// An empty expectation means the text is empty; any other is a part of it.
template <typename Text> bool matches(const Text& text, const Text& expected) {
    // Every text contains the empty text, so without this case an empty expectation would accept
    // any output. With it, a row that expects nothing on a stream fails when something is printed
    // there.
    return expected.isEmpty() ? text.isEmpty() : text.contains(expected);
}

// Reads a little-endian number of up to four bytes. The caller has to make sure that at + width
// stays inside the array.
std::uint32_t le(const QByteArray& bytes, qsizetype at, int width) {
    std::uint32_t value = 0;
    // Goes from the last byte to the first, so the last ends up highest: bytes 00 01 at width 2
    // give 1 and then 1 * 256 + 0 = 256. The cast to an unsigned byte keeps values from 0x80 up
    // from being sign-extended over the higher bits.
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

// One directory entry together with its image bytes. The side is in pixels, with the stored 0
// already turned into 256.
struct IcoEntry {
    int side;
    int planes;
    int bitsPerPixel;
    QByteArray data;
};

// Reads the ICO container by hand, so the check does not depend on Qt's reader.
QList<IcoEntry> icoEntries(const QByteArray& file) {
    QList<IcoEntry> entries;
    // The size is tested first, so the two reads after it stay inside the header. The first word
    // must be 0 and the second 1, which marks an icon; a cursor file has 2 there.
    if (file.size() < 6 || le(file, 0, 2) != 0 || le(file, 2, 2) != 1)
        return entries;
    const auto count = static_cast<int>(le(file, 4, 2));
    for (int i = 0; i < count; ++i) {
        // The header takes 6 bytes and each directory entry 16, so the third entry (i = 2) starts
        // at 38. A table or an image that runs past the end gives an empty list, not a partial
        // one, and the caller's count check then fails.
        const qsizetype at = 6 + 16 * i;
        if (at + 16 > file.size())
            return {};
        const auto side = static_cast<int>(le(file, at, 1));
        const auto size = static_cast<qsizetype>(le(file, at + 8, 4));
        const auto offset = static_cast<qsizetype>(le(file, at + 12, 4));
        if (offset + size > file.size())
            return {};
        // The side is stored in one byte, which cannot hold 256, so the format writes 0 for it.
        entries.append({side == 0 ? 256 : side, static_cast<int>(le(file, at + 4, 2)),
                        static_cast<int>(le(file, at + 6, 2)), file.mid(offset, size)});
    }
    return entries;
}

} // namespace

// Lets the action be a test data column that QFETCH can read back. It specialises a Qt template,
// so it stands outside the unnamed namespace and before the first use in parse_data.
Q_DECLARE_METATYPE(CommandLine::Action)

class TstProgram : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before all others and then runs the tests in the order
    // declared. A slot ending in _data is not a test itself but fills the table for its namesake.
    void initTestCase();
    void parse_data();
    void historyOption_data();
    void historyOption();
    void pageOption_data();
    void pageOption();
    void parse();
    void executable_data();
    void executable();
    void icoContainer();
    void iconImagesMatchThePngs();
    void windowIconHasEverySize();
    void applicationIconDecodesOnDemand_data();
    void applicationIconDecodesOnDemand();
    void anEntryPastTheEndIsLeftOut();
    void notAnIcoGivesANullIcon();
};

void TstProgram::initTestCase() {
    // Set for the parsing done in this process only; the program started by executable() has to
    // set its own name and version.
    QCoreApplication::setApplicationName(QStringLiteral("quorvane"));
    QCoreApplication::setApplicationVersion(Version);
}

void TstProgram::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("port"); // null: no --port
    QTest::addColumn<QString>("output");

    using A = CommandLine::Action;
    // A default QString is null and stands for no port at all, while "" becomes an empty but
    // non-null string. The row with an empty name relies on that difference.
    QTest::newRow("no options") << QStringList{} << A::Run << QString() << QString();
    QTest::newRow("--port COM7") << QStringList{"--port", "COM7"} << A::Run << "COM7" << QString();
    QTest::newRow("--port=/dev/ttyUSB0")
        << QStringList{"--port=/dev/ttyUSB0"} << A::Run << "/dev/ttyUSB0" << QString();
    QTest::newRow("--port with an empty name")
        << QStringList{"--port", ""} << A::Run << "" << QString();
    QTest::newRow("--help") << QStringList{"--help"} << A::ShowHelp << QString() << "--port <name>";
    QTest::newRow("-h") << QStringList{"-h"} << A::ShowHelp << QString() << "--version";
    QTest::newRow("--help names the program")
        << QStringList{"--help"} << A::ShowHelp << QString() << "Usage: quorvane [options]";
    QTest::newRow("--version") << QStringList{"--version"} << A::ShowVersion << QString()
                               << "quorvane " + Version;
    // The bare 9600 could pass as a port name, but the unknown option decides the result.
    QTest::newRow("unknown option")
        << QStringList{"--baud", "9600"} << A::Fail << QString() << "Unknown option 'baud'.";
    QTest::newRow("--port without a name")
        << QStringList{"--port"} << A::Fail << QString() << "Missing value after '--port'.";
    QTest::newRow("a bare port name") << QStringList{"COM3"} << A::Run << "COM3" << QString();
    QTest::newRow("a bare device path")
        << QStringList{"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"} << A::Run
        << "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0" << QString();
    // After -- everything is positional, so a port name may begin with dashes.
    QTest::newRow("a bare name after --")
        << QStringList{"--", "--odd-name"} << A::Run << "--odd-name" << QString();
    QTest::newRow("two port names") << QStringList{"COM3", "COM4"} << A::Fail << QString()
                                    << "More than one port name: 'COM3' and 'COM4'.";
    // The message puts the option's value first whatever the order typed: COM3 --port COM4 is
    // reported as 'COM4' and 'COM3'.
    QTest::newRow("a bare name and --port")
        << QStringList{"COM3", "--port", "COM4"} << A::Fail << QString()
        << "The port name is given twice: --port 'COM4' and 'COM3'.";
    QTest::newRow("--help names the bare port")
        << QStringList{"--help"} << A::ShowHelp << QString() << "[port]";
    // Qt's standard help option can bring --help-all along with it; this row holds that the
    // program refuses it like any unknown option.
    QTest::newRow("--help-all is not ours")
        << QStringList{"--help-all"} << A::Fail << QString() << "Unknown option 'help-all'.";
}

void TstProgram::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, port);
    QFETCH(QString, output);

    // The list is shaped like argv, with the program's name ahead of the arguments.
    arguments.prepend(QStringLiteral("quorvane"));
    const CommandLine parsed = parseCommandLine(arguments);
    QCOMPARE(parsed.action, action);
    // Compares presence before value, so the optional is dereferenced only when it holds
    // something. A failed QCOMPARE returns from the test at once.
    QCOMPARE(parsed.portName.has_value(), !port.isNull());
    if (!port.isNull())
        QCOMPARE(*parsed.portName, port);
    QVERIFY2(matches(parsed.output, output), qPrintable(parsed.output));
}

void TstProgram::historyOption_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("shown");
    QTest::newRow("without it") << QStringList{"COM3"} << false;
    QTest::newRow("--history") << QStringList{"--history"} << true;
    QTest::newRow("with a port, either order") << QStringList{"COM3", "--history"} << true;
    // Repeating the flag is no error and does not switch it off again.
    QTest::newRow("given twice") << QStringList{"--history", "--history"} << true;
}

void TstProgram::historyOption() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, shown);
    arguments.prepend(QStringLiteral("quorvane"));
    const CommandLine parsed = parseCommandLine(arguments);
    QCOMPARE(parsed.action, CommandLine::Action::Run);
    QCOMPARE(parsed.showHistory, shown);
    // The help text must list the option too; this does not depend on the row.
    QVERIFY(parseCommandLine({QStringLiteral("quorvane"), QStringLiteral("--help")})
                .output.contains(QStringLiteral("--history")));
}

void TstProgram::pageOption_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("page"); // null: none asked for
    QTest::newRow("without it") << QStringList{"COM3"} << QString();
    QTest::newRow("a page") << QStringList{"--page", "history"} << QStringLiteral("history");
    // The parser hands the page name on in lower case, so Pins arrives as pins.
    QTest::newRow("any case") << QStringList{"--page=Pins", "COM3"} << QStringLiteral("pins");
    // The window knows its pages: an unknown name is its to refuse.
    QTest::newRow("unknown here too") << QStringList{"--page", "x"} << QStringLiteral("x");
}

void TstProgram::pageOption() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, page);
    arguments.prepend(QStringLiteral("quorvane"));
    const CommandLine parsed = parseCommandLine(arguments);
    QCOMPARE(parsed.action, CommandLine::Action::Run);
    QCOMPARE(parsed.page.has_value(), !page.isNull());
    if (!page.isNull())
        QCOMPARE(*parsed.page, page);
}

void TstProgram::executable_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("stdOut");
    QTest::addColumn<QByteArray>("stdErr");
    QTest::addColumn<bool>("withDisplay"); // false: no X, no Wayland, no offscreen platform

    const QByteArray version = "quorvane " + Version.toLatin1() + "\n";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray() << true;
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QByteArray("--port <name>")
                            << QByteArray() << true;
    // On X11 or Wayland, a Qt GUI application that finds no display aborts. These rows therefore
    // pass only if the program answers before it needs one.
    QTest::newRow("--version without a display")
        << QStringList{"--version"} << 0 << version << QByteArray() << false;
    QTest::newRow("--help without a display")
        << QStringList{"--help"} << 0 << QByteArray("--port <name>") << QByteArray() << false;
    QTest::newRow("--help names the program")
        << QStringList{"--help"} << 0 << QByteArray("Usage: quorvane [options]") << QByteArray()
        << false;
    // A refused command line exits with 2, writes its reason to standard error and leaves standard
    // output empty.
    QTest::newRow("unknown option") << QStringList{"--baud"} << 2 << QByteArray()
                                    << QByteArray("Unknown option 'baud'.") << true;
    QTest::newRow("a rate the device does not make")
        << QStringList{"--speed", "230400"} << 2 << QByteArray()
        << QByteArray("Bad --speed '230400': 115200, 250000, 500000, 1000000 (1M) or 2000000 (2M).")
        << true;
    QTest::newRow("two port names")
        << QStringList{"COM1", "COM2"} << 2 << QByteArray()
        << QByteArray("More than one port name: 'COM1' and 'COM2'.") << true;
    QTest::newRow("a bare name and --port")
        << QStringList{"--port", "COM1", "COM2"} << 2 << QByteArray()
        << QByteArray("The port name is given twice: --port 'COM1' and 'COM2'.") << true;
    // The parser lets any page name through, as pageOption shows, so this refusal comes from a
    // later step in the program, with the same exit code.
    QTest::newRow("a page the window does not have")
        << QStringList{"--page", "nowhere"} << 2 << QByteArray()
        << QByteArray("No page named 'nowhere'.") << true;
}

void TstProgram::executable() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, stdOut);
    QFETCH(QByteArray, stdErr);
    QFETCH(bool, withDisplay);

    QProcess program;
    // Starts from the full environment, so that library paths and the like still reach the
    // program, and changes only what concerns the display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (withDisplay) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        // QT_QPA_PLATFORM has to go as well: a test run that is itself offscreen would otherwise
        // pass its platform on and hide a need for a display.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
    }
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUORVANE_EXECUTABLE), arguments);
    // False after 30 seconds, and also when the program could not be started.
    QVERIFY(program.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QByteArray out = program.readAllStandardOutput();
    const QByteArray err = program.readAllStandardError();
    QVERIFY2(matches(out, stdOut), out.constData());
    QVERIFY2(matches(err, stdErr), err.constData());
}

void TstProgram::icoContainer() {
    QFile file(QStringLiteral(":/MAINICON"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<IcoEntry> entries = icoEntries(file.readAll());
    // Stops the test on any other count, so the indexing below stays in range. The loop also fixes
    // the order of the images, largest first.
    QCOMPARE(entries.size(), 6);

    const int sides[] = {256, 128, 64, 48, 32, 16};
    for (int i = 0; i < 6; ++i) {
        const IcoEntry& entry = entries[i];
        QCOMPARE(entry.side, sides[i]);
        QCOMPARE(entry.planes, 1);
        QCOMPARE(entry.bitsPerPixel, 32);
        // The PNG image is known by its eight-byte signature and has no bitmap header, so the
        // checks below do not apply to it.
        if (entry.side == 256) {
            QVERIFY(entry.data.startsWith("\x89PNG\r\n\x1a\n"));
            continue;
        }
        // BITMAPINFOHEADER: 40 bytes, height doubled for the mask, 32 bpp, BI_RGB.
        QCOMPARE(le(entry.data, 0, 4), 40U);
        QCOMPARE(le(entry.data, 4, 4), static_cast<std::uint32_t>(entry.side));
        QCOMPARE(le(entry.data, 8, 4), static_cast<std::uint32_t>(2 * entry.side));
        QCOMPARE(le(entry.data, 14, 2), 32U);
        QCOMPARE(le(entry.data, 16, 4), 0U);
        // The mask has one bit per pixel and its rows are padded to 32 bits: side 48 gives (79 /
        // 32) * 4 = 8 bytes a row, side 16 gives 4.
        const auto maskStride = ((entry.side + 31) / 32) * 4;
        // The data must end exactly with the mask. For side 48 that is 40 + 9216 + 384 = 9640
        // bytes.
        QCOMPARE(entry.data.size(), 40 + entry.side * entry.side * 4 + maskStride * entry.side);
    }
}

namespace {

// Empty when `decoded` shows `png` pixel for pixel, else the first difference.
// Alpha must be equal; a colour channel may be one step off where the pixel
// is partly see-through, because Qt's (un)premultiplying rounds differently
// on processors with and without its vector code paths.
QString differenceFromPng(const QImage& decoded, const QImage& png) {
    // Equal sizes also keep every coordinate below valid in both images.
    if (decoded.size() != png.size())
        return QStringLiteral("sizes differ");
    for (int y = 0; y < png.height(); ++y) {
        for (int x = 0; x < png.width(); ++x) {
            const QRgb a = decoded.pixel(x, y);
            const QRgb b = png.pixel(x, y);
            const bool opaque = qAlpha(b) == 255;
            // With alpha 128 in both, red 100 against 101 passes and 100 against 102 does not;
            // with alpha 255 even 101 is a difference.
            const int allowed = opaque ? 0 : 1;
            if (qAlpha(a) != qAlpha(b) || std::abs(qRed(a) - qRed(b)) > allowed ||
                std::abs(qGreen(a) - qGreen(b)) > allowed ||
                std::abs(qBlue(a) - qBlue(b)) > allowed)
                return QStringLiteral("pixel %1,%2: %3, the PNG's %4")
                    .arg(x)
                    .arg(y)
                    .arg(a, 8, 16, QLatin1Char('0'))
                    .arg(b, 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

} // namespace

void TstProgram::iconImagesMatchThePngs() {
    // The resource name has no suffix to tell the format by, so the reader is told it is an ICO.
    QImageReader reader(QStringLiteral(":/MAINICON"), "ico");
    QCOMPARE(reader.imageCount(), 6);
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage fromIco = reader.read().convertToFormat(QImage::Format_ARGB32);
        // Converting a null image gives a null image, so this still catches a failed read after
        // the conversion.
        QVERIFY2(!fromIco.isNull(), qPrintable(reader.errorString()));
        const int side = fromIco.width();
        QCOMPARE(fromIco.height(), side);

        // The decoded width picks the PNG to compare with, and one arg() fills both places: side
        // 48 reads from hicolor/48x48. A PNG that fails to load has size 0 x 0 and is caught by
        // the size comparison.
        const QImage png =
            QImage(QStringLiteral(QUORVANE_ICON_DIR "/hicolor/%1x%1/apps/quorvane.png").arg(side))
                .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(png.size(), fromIco.size());
        const QString difference = differenceFromPng(fromIco, png);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // Rounded tile: the corner is see-through, the middle opaque.
        QCOMPARE(qAlpha(fromIco.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(fromIco.pixel(side / 2, side / 2)), 255);
    }
}

void TstProgram::windowIconHasEverySize() {
    const QIcon icon(QStringLiteral(":/MAINICON"));
    QList<QSize> sizes = icon.availableSizes();
    // The sizes are sorted first so that the test does not depend on the order in which the icon
    // lists them.
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
}

void TstProgram::applicationIconDecodesOnDemand_data() {
    QTest::addColumn<QList<int>>("asked");   // sides asked for, in turn
    QTest::addColumn<QList<int>>("sources"); // the image each is drawn from
    QTest::addColumn<int>("decoded");        // images decoded in the end

    QTest::newRow("the window's small sizes") << QList<int>{16, 32} << QList<int>{16, 32} << 2;
    // The second request must be met from the image already decoded, so the count stays at 1.
    QTest::newRow("the same size twice") << QList<int>{48, 48} << QList<int>{48, 48} << 1;
    QTest::newRow("between sizes: the next larger")
        << QList<int>{20, 100} << QList<int>{32, 128} << 2;
    // A request above 256 is not scaled up: 512 gives the 256 px image as it is.
    QTest::newRow("above the largest: the largest") << QList<int>{512} << QList<int>{256} << 1;
    QTest::newRow("every size") << QList<int>{256, 128, 64, 48, 32, 16}
                                << QList<int>{256, 128, 64, 48, 32, 16} << 6;
}

void TstProgram::applicationIconDecodesOnDemand() {
    QFETCH(QList<int>, asked);
    QFETCH(QList<int>, sources);
    QFETCH(int, decoded);

    // The plain pointer is kept to read the engine's counters and is valid only as long as the
    // icon that owns it.
    auto* engine = new quorvane::app::IcoIconEngine(QStringLiteral(":/MAINICON"));
    const QIcon icon(engine); // owns the engine
    QCOMPARE(engine->decodedCount(), 0);
    QList<QSize> sizes = icon.availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    QCOMPARE(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    // Listing the sizes must need the directory alone; decoding starts with the first pixmap.
    QCOMPARE(engine->decodedCount(), 0);

    for (qsizetype i = 0; i < asked.size(); ++i) {
        const int side = asked[i];
        const int source = sources[i];
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        // Images are scaled down but never up: 20 drawn from 32 gives 20, 512 drawn from 256 gives
        // 256.
        QCOMPARE(image.size(), QSize(std::min(side, source), std::min(side, source)));
        if (side != source)
            continue; // scaled down from `source`: compared above by size only
        const QImage png =
            QImage(QStringLiteral(QUORVANE_ICON_DIR "/hicolor/%1x%1/apps/quorvane.png").arg(side))
                .convertToFormat(QImage::Format_ARGB32);
        const QString difference =
            differenceFromPng(image.convertToFormat(QImage::Format_ARGB32), png);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
    QCOMPARE(engine->decodedCount(), decoded);
    // Read in place: neither the directory nor the decoding copied the file.
    const QResource resource(QStringLiteral(":/MAINICON"));
    // The same address proves that the bytes are shared. This can hold only while the resource is
    // stored uncompressed, since a compressed one has to be unpacked into other memory.
    QCOMPARE(static_cast<const void*>(engine->fileData()),
             static_cast<const void*>(resource.data()));
}

// An entry whose data lies past the end of the file is left out, and every
// other size still comes from its own image, not from its neighbour's.
void TstProgram::anEntryPastTheEndIsLeftOut() {
    QFile original(QStringLiteral(":/MAINICON"));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray ico = original.readAll();
    constexpr qsizetype FirstEntry = 6;
    // The first byte of an entry is its side, with 0 for 256 as in icoEntries.
    const int droppedSide = ico[FirstEntry] == 0 ? 256 : static_cast<uchar>(ico[FirstEntry]);
    // Overwrites the entry's data offset, 12 bytes into it, with the file's length, so its image
    // would begin just past the last byte. Nothing else changes, and the other five entries still
    // point at their own data.
    qToLittleEndian<quint32>(static_cast<quint32>(ico.size()), ico.data() + FirstEntry + 12);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile damaged(folder.filePath(QStringLiteral("damaged.ico")));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    QCOMPARE(damaged.write(ico), ico.size());
    // Closing flushes the bytes to disk before the icon reads them by name. The folder is declared
    // before the icon and so is removed only after the icon is gone.
    damaged.close();

    const QIcon icon = quorvane::app::icoIcon(damaged.fileName());
    const QList<QSize> sizes = icon.availableSizes();
    QCOMPARE(sizes.size(), 5);
    QVERIFY(!sizes.contains(QSize(droppedSide, droppedSide)));
    // Each size is asked for exactly as listed, so no scaling comes in and the pixels can be
    // compared with the PNG of that size.
    for (const QSize size : sizes) {
        const QImage png =
            QImage(QStringLiteral(QUORVANE_ICON_DIR "/hicolor/%1x%1/apps/quorvane.png")
                       .arg(size.width()))
                .convertToFormat(QImage::Format_ARGB32);
        const QString difference = differenceFromPng(
            icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32), png);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

void TstProgram::notAnIcoGivesANullIcon() {
    // The first path cannot be opened. The second opens and is a valid image, but a PNG, so the
    // icon must be refused for what the file contains.
    for (const QString& path :
         {QStringLiteral(":/no/such/file"),
          QStringLiteral(QUORVANE_ICON_DIR "/hicolor/16x16/apps/quorvane.png")}) {
        const QIcon icon = quorvane::app::icoIcon(path);
        QVERIFY2(icon.isNull(), qPrintable(path));
        QVERIFY(icon.availableSizes().isEmpty());
        QVERIFY(icon.pixmap(QSize(16, 16)).isNull());
    }
}

// Makes the GUI application object that pixmaps need, then runs the slots. The moc output is
// included after it because the class is defined in this source file and not in a header.
QTEST_MAIN(TstProgram)
#include "tst_program.moc"
