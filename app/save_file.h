#pragma once

// Saving what a page shows, whole or not at all (QSaveFile): the history and
// the scope write their CSV and PNG files through these. Each returns an
// empty text on success, else the system's words for why not; a failed save
// leaves an existing file as it was.

#include <QImage>
#include <QString>
#include <string_view>

namespace quorvane::app {

[[nodiscard]] QString saveText(const QString& path, std::string_view text);
[[nodiscard]] QString savePng(const QString& path, const QImage& image);

} // namespace quorvane::app
