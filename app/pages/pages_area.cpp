/*
 * Holds the pages as tabs and finds them by a string key instead of by title or position.
 * addPage() stores the key as a property on the page widget itself, and showPage() and pageKeys()
 * read it back, so lookups still work when tabs are reordered.
 */
#include "app/pages/pages_area.h"

#include "app/pages/history_view.h"

#include <QTabBar>

namespace quorvane::app {

namespace {
const char* const KeyProperty = "quorvanePageKey";
} // namespace

int PagesArea::minimumAreaHeight() const {
    // The view's height excludes the tab bar, so a 30 pixel bar gives 170 + 30 = 200.
    return HistoryView::MinimumHeight + tabBar()->sizeHint().height();
}

int PagesArea::preferredAreaHeight() const {
    return HistoryView::PreferredHeight + tabBar()->sizeHint().height();
}

PagesArea::PagesArea(QWidget* parent)
    : QTabWidget(parent) {
    setObjectName(QStringLiteral("Pages"));
    setAccessibleName(QStringLiteral("Pages below the controls"));
    setDocumentMode(true);
    // Tab reaches the tab bar, where the arrow keys choose a page; Ctrl+Tab
    // moves between the pages from anywhere inside them.
    tabBar()->setFocusPolicy(Qt::StrongFocus);
}

void PagesArea::addPage(QWidget* page, const QString& title, const QString& key) {
    page->setProperty(KeyProperty, key);
    const int index = addTab(page, title);
    setTabToolTip(index, title);
}

bool PagesArea::showPage(const QString& key) {
    // The first match wins if two pages share a key. An unknown key leaves the current page
    // showing.
    for (int i = 0; i < count(); ++i) {
        if (widget(i)->property(KeyProperty).toString() == key) {
            setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

QStringList PagesArea::pageKeys() const {
    QStringList keys;
    for (int i = 0; i < count(); ++i)
        keys << widget(i)->property(KeyProperty).toString();
    return keys;
}

} // namespace quorvane::app
