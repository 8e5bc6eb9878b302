#pragma once

// A user who reads each message box the window opens and presses OK. Qt only,
// so that the window's suites on every system can use it.

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <vector>

namespace quorvane::testing {

// Closes every modal message box that opens while it lives, after recording
// its text and text format: a user reading the box and pressing OK.
class BoxCloser final : public QObject {
public:
    struct Shown {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
    };

    BoxCloser() { arm(); }

    std::vector<Shown> shown;

    // The boxes' texts, in the order they were shown.
    [[nodiscard]] QStringList texts() const {
        QStringList all;
        for (const Shown& box : shown)
            all << box.text;
        return all;
    }

private:
    void arm() {
        QTimer::singleShot(5, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.push_back({box->text(), box->textFormat()});
                box->accept();
            }
            arm();
        });
    }
};

} // namespace quorvane::testing
