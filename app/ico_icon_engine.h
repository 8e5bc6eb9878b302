#pragma once

// IcoIconEngine: an icon read from a Windows .ico file one image at a time,
// when a size is first asked for. QIcon(path) and QImageReader decode every
// image of the file up front; the program's icon holds six, the 256-pixel one
// a PNG, and a window that has not been mapped yet needs none of them.

#include <QByteArray>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

namespace quorvane::app {

class IcoIconEngine final : public QIconEngine {
public:
    // Reads only the file's directory. A file that is not an .ico gives a null icon.
    explicit IcoIconEngine(const QString& path);

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    [[nodiscard]] QIconEngine* clone() const override;
    [[nodiscard]] QString key() const override;
    [[nodiscard]] bool isNull() override;

    // How many of the file's images have been decoded so far.
    [[nodiscard]] int decodedCount() const;
    // Where the file's bytes are read from: the resource's own memory when it
    // is stored uncompressed.
    [[nodiscard]] const char* fileData() const { return file_.constData(); }

private:
    struct Entry {
        QSize size;
        int image = 0;        // its place in the file, as the image reader counts
        qsizetype offset = 0; // where its data starts in the file
        qsizetype bytes = 0;
        bool decoded = false;
    };
    // The entry QIcon would draw `size` from: the smallest that covers it, or
    // the largest.
    [[nodiscard]] qsizetype entryFor(const QSize& size) const;
    // The decoded images, with the one for `size` added if it was not yet.
    QIcon& loadedFor(const QSize& size);
    [[nodiscard]] QImage decode(const Entry& entry) const;

    QByteArray file_; // shares the resource's data; no copy
    QList<Entry> entries_;
    QIcon loaded_;
};

// An icon over IcoIconEngine.
[[nodiscard]] QIcon icoIcon(const QString& path);

} // namespace quorvane::app
