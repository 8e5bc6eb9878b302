// Draws the application icon with QPainter and writes it out:
//   <out>/quorvane.ico                        six images, 256 (PNG) to 16 px (32-bit DIB)
//   <out>/hicolor/<n>x<n>/apps/quorvane.png   one PNG per size, for desktop menus
// The picture: a chip on a teal tile with a test probe touching one of its pins.
// Usage: render-icon <out-dir>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::array<int, 6> Sizes{256, 128, 64, 48, 32, 16};
constexpr qreal Canvas = 256.0; // the picture is drawn in these units, then scaled
const QRectF ChipBody(52, 74, 104, 140);

void drawTile(QPainter& p)
{
    QLinearGradient fill(0, 0, 0, Canvas);
    fill.setColorAt(0.0, QColor(0x1f, 0x9a, 0xa3));
    fill.setColorAt(1.0, QColor(0x0b, 0x55, 0x60));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
}

// A chip body with `pinsPerSide` pins left and right; fewer, fatter pins at
// small sizes so that they stay visible.
void drawChip(QPainter& p, int pinsPerSide)
{
    const QRectF& body = ChipBody;
    const qreal pitch = body.height() / pinsPerSide;
    const qreal pinHeight = pitch * 0.5;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd6, 0xdd, 0xe4));
    for (int i = 0; i < pinsPerSide; ++i) {
        const qreal y = body.top() + pitch * (i + 0.5) - pinHeight / 2;
        p.drawRect(QRectF(body.left() - 26, y, 30, pinHeight));
        p.drawRect(QRectF(body.right() - 4, y, 30, pinHeight));
    }
    p.setBrush(QColor(0x1e, 0x23, 0x29));
    p.drawRoundedRect(body, 12, 12);
    // Pin-one mark.
    p.setBrush(QColor(0x5c, 0x68, 0x73));
    p.drawEllipse(QPointF(body.left() + 20, body.top() + 20), 9, 9);
}

// A logic trace across the chip: the signals the panel drives and reads.
void drawTrace(QPainter& p)
{
    const QPointF c = ChipBody.center() + QPointF(0, 8);
    QPainterPath wave;
    wave.moveTo(c + QPointF(-38, 16));
    wave.lineTo(c + QPointF(-21, 16));
    wave.lineTo(c + QPointF(-21, -16));
    wave.lineTo(c + QPointF(0, -16));
    wave.lineTo(c + QPointF(0, 16));
    wave.lineTo(c + QPointF(21, 16));
    wave.lineTo(c + QPointF(21, -16));
    wave.lineTo(c + QPointF(38, -16));
    QPen pen(QColor(0x7d, 0xf0, 0x9b), 9);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

// A test probe coming in from the top right, its tip on the chip's top right pin.
void drawProbe(QPainter& p, int pinsPerSide)
{
    const qreal pitch = ChipBody.height() / pinsPerSide;
    const QPointF tip(ChipBody.right() + 24, ChipBody.top() + pitch * 0.5);
    p.save();
    p.translate(tip);
    p.rotate(-40);
    // Steel tip, then the insulated body, then the cable.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe8, 0xec, 0xef));
    QPainterPath needle;
    needle.moveTo(0, 0);
    needle.lineTo(26, -5);
    needle.lineTo(26, 5);
    needle.closeSubpath();
    p.drawPath(needle);
    p.setBrush(QColor(0xf2, 0x8c, 0x28));
    p.drawRoundedRect(QRectF(24, -14, 60, 28), 8, 8);
    p.setBrush(QColor(0xc4, 0x62, 0x0f));
    p.drawRect(QRectF(38, -14, 6, 28));
    p.drawRect(QRectF(50, -14, 6, 28));
    p.restore();
}

QImage drawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / Canvas, size / Canvas);
    const int pins = size <= 32 ? 3 : 4;
    drawTile(p);
    drawChip(p, pins);
    if (size > 32)
        drawTrace(p);
    drawProbe(p, pins);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void put16(QByteArray& out, std::uint16_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void put32(QByteArray& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((v >> shift) & 0xFF));
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An icon image as a DIB: BITMAPINFOHEADER (height doubled for the mask),
// BGRA rows bottom-up, then the 1-bit AND mask (set where fully transparent),
// each mask row padded to 32 bits.
QByteArray dibBytes(const QImage& image)
{
    const auto w = static_cast<std::uint32_t>(image.width());
    const auto h = static_cast<std::uint32_t>(image.height());
    const std::uint32_t maskStride = ((w + 31) / 32) * 4;
    QByteArray out;
    put32(out, 40);
    put32(out, w);
    put32(out, 2 * h);
    put16(out, 1);  // planes
    put16(out, 32); // bits per pixel
    put32(out, 0);  // BI_RGB
    put32(out, w * h * 4 + maskStride * h);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            out.append(static_cast<char>(qBlue(px)));
            out.append(static_cast<char>(qGreen(px)));
            out.append(static_cast<char>(qRed(px)));
            out.append(static_cast<char>(qAlpha(px)));
        }
    }
    for (int y = image.height() - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(maskStride, 0);
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80U >> (x % 8));
        }
        out.append(reinterpret_cast<const char*>(row.data()), static_cast<qsizetype>(row.size()));
    }
    return out;
}

// ICONDIR, one ICONDIRENTRY per image, then the images; the 256-px image as
// PNG, the others as DIBs.
QByteArray icoBytes(const std::vector<QImage>& images)
{
    std::vector<QByteArray> blobs;
    for (const QImage& image : images)
        blobs.push_back(image.width() >= 256 ? pngBytes(image) : dibBytes(image));

    QByteArray out;
    put16(out, 0); // reserved
    put16(out, 1); // type: icon
    put16(out, static_cast<std::uint16_t>(images.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int side = images[i].width();
        const auto sideByte = static_cast<char>(side >= 256 ? 0 : side); // 0 means 256
        out.append(sideByte);
        out.append(sideByte);
        out.append('\0'); // no palette
        out.append('\0'); // reserved
        put16(out, 1);    // planes
        put16(out, 32);   // bits per pixel
        put32(out, static_cast<std::uint32_t>(blobs[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(blobs[i].size());
    }
    for (const QByteArray& blob : blobs)
        out.append(blob);
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: render-icon <out-dir>\n", stderr);
        return 2;
    }
    const QDir outDir(QString::fromLocal8Bit(argv[1]));
    std::vector<QImage> images;
    for (const int size : Sizes) {
        images.push_back(drawIcon(size));
        const QString dir = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        if (!outDir.mkpath(dir) ||
            !writeFile(outDir.filePath(dir + QStringLiteral("/quorvane.png")), pngBytes(images.back()))) {
            std::fprintf(stderr, "render-icon: cannot write the %d px PNG\n", size);
            return 1;
        }
    }
    if (!writeFile(outDir.filePath(QStringLiteral("quorvane.ico")), icoBytes(images))) {
        std::fputs("render-icon: cannot write quorvane.ico\n", stderr);
        return 1;
    }
    return 0;
}
