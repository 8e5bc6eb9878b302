#pragma once

// PagesArea: what a taller window shows below its controls, a page per tab:
// the history of readings first, then the pages that work the device. The
// window builds it when it is first needed (the default window never shows
// it) and places it; each page is a widget of its own that speaks to the
// window through signals.

#include <QString>
#include <QTabWidget>

namespace quorvane::app {

class PagesArea final : public QTabWidget {
    Q_OBJECT

public:
    // The least room below the controls in which the area is shown, and the
    // height the window grows by to show it: the history's, plus the tabs.
    [[nodiscard]] int minimumAreaHeight() const;
    [[nodiscard]] int preferredAreaHeight() const;

    explicit PagesArea(QWidget* parent = nullptr);

    // Adds `page` (the area takes it over) under `title`; `key` is the name
    // the command line opens it by (e.g. "history", "pins").
    void addPage(QWidget* page, const QString& title, const QString& key);
    // Shows the page named `key`; false when there is none.
    bool showPage(const QString& key);
    // The names the command line may give, in tab order.
    [[nodiscard]] QStringList pageKeys() const;
};

} // namespace quorvane::app
