#include "app/ico_icon_engine.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <QtEndian>
#include <algorithm>

namespace quorvane::app {

namespace {

constexpr qsizetype HeaderBytes = 6;
constexpr qsizetype EntryBytes = 16;

quint16 word(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 dword(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint32>(data.constData() + at);
}

// A resource stored uncompressed is read in place, from the program's own
// memory; anything else is read into memory.
QByteArray contentsOf(const QString& path) {
    if (const QResource resource(path);
        resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                       resource.size());
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

IcoIconEngine::IcoIconEngine(const QString& path)
    : file_(contentsOf(path)) {
    // Read through a const reference: a non-const QByteArray's operator[]
    // would detach from the resource and copy the whole file.
    const QByteArray& file = file_;
    if (file.size() < HeaderBytes || word(file, 0) != 0 || word(file, 2) != 1)
        return;
    // A side of 0 stands for 256.
    const auto side = [&file](qsizetype at) {
        const auto stored = static_cast<uchar>(file[at]);
        return stored == 0 ? 256 : int{stored};
    };
    const int count = word(file, 4);
    for (int i = 0; i < count; ++i) {
        const qsizetype at = HeaderBytes + i * EntryBytes;
        if (at + EntryBytes > file.size())
            break;
        const int width = side(at);
        const int height = side(at + 1);
        // An entry whose data lies past the end is left out; the others keep
        // their place in the file, which is how the reader is pointed at them.
        const qsizetype offset = dword(file, at + 12);
        const qsizetype bytes = dword(file, at + 8);
        if (offset + bytes <= file.size())
            entries_.append(Entry{QSize(width, height), i, offset, bytes});
    }
}

int IcoIconEngine::decodedCount() const {
    return static_cast<int>(std::count_if(entries_.cbegin(), entries_.cend(),
                                          [](const Entry& e) { return e.decoded; }));
}

qsizetype IcoIconEngine::entryFor(const QSize& size) const {
    qsizetype best = -1;
    qsizetype largest = -1;
    const auto area = [](QSize s) { return qint64{s.width()} * s.height(); };
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        const QSize candidate = entries_[i].size;
        if (largest < 0 || area(candidate) > area(entries_[largest].size))
            largest = i;
        if (candidate.width() >= size.width() && candidate.height() >= size.height() &&
            (best < 0 || area(candidate) < area(entries_[best].size)))
            best = i;
    }
    return best >= 0 ? best : largest;
}

QIcon& IcoIconEngine::loadedFor(const QSize& size) {
    const qsizetype index = entryFor(size);
    if (index < 0 || entries_[index].decoded)
        return loaded_;
    Entry& entry = entries_[index];
    entry.decoded = true;
    if (const QImage image = decode(entry); !image.isNull())
        loaded_.addPixmap(QPixmap::fromImage(image));
    return loaded_;
}

QImage IcoIconEngine::decode(const Entry& entry) const {
    // A PNG entry goes to Qt's own PNG reader, told not to guess: a reader
    // that may guess asks every image plugin installed (GIF, JPEG...) whether
    // it reads the data, which loads them all into the process as it starts.
    static constexpr char PngSignature[] = "\x89PNG\r\n\x1a\n";
    const QByteArray data = QByteArray::fromRawData(file_.constData() + entry.offset, entry.bytes);
    if (data.startsWith(QByteArrayView(PngSignature, sizeof PngSignature - 1))) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }
    // The .ico reader decodes just the image it is pointed at. A read-only
    // QBuffer only reads its array, so the resource's data stays shared.
    QBuffer buffer;
    buffer.setData(file_);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    reader.setAutoDetectImageFormat(false);
    return reader.jumpToImage(entry.image) ? reader.read() : QImage();
}

QPixmap IcoIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return loadedFor(size).pixmap(size, mode, state);
}

void IcoIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                          QIcon::State state) {
    const QSize size = rect.size() * painter->device()->devicePixelRatio();
    loadedFor(size).paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize IcoIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    const qsizetype index = entryFor(size);
    if (index < 0)
        return {};
    // As QIcon does: never larger than asked, the image's shape kept.
    const QSize available = entries_[index].size;
    return available.width() <= size.width() && available.height() <= size.height()
               ? available
               : available.scaled(size, Qt::KeepAspectRatio);
}

QList<QSize> IcoIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    QList<QSize> sizes;
    for (const Entry& entry : entries_)
        sizes.append(entry.size);
    return sizes;
}

QIconEngine* IcoIconEngine::clone() const {
    return new IcoIconEngine(*this); // QIcon owns its engine
}

QString IcoIconEngine::key() const {
    return QStringLiteral("IcoIconEngine");
}

bool IcoIconEngine::isNull() {
    return entries_.isEmpty();
}

QIcon icoIcon(const QString& path) {
    return QIcon(new IcoIconEngine(path)); // QIcon owns its engine
}

} // namespace quorvane::app
