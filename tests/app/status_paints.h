#pragma once

// Records what the status bar showed each time it was painted, so a test can
// tell a text that was on screen during a blocking wait (painted synchronously
// inside the click) from one that shows only once the event loop runs again.

#include "app/unit1.h"
#include "tests/support/window_controls.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace quorvane::testing {

class StatusPaints final : public QObject {
public:
    struct Paint {
        QString widget;   // "StatusBar1", "LinkPanel" or "MessagePanel"
        QString shown;    // "link text | message text" at that moment
        std::size_t sent; // bytes the program had sent when it was painted
        bool inClick;     // painted while the button's click handler ran
    };

    // `sentSoFar` tells how many bytes the program has sent up to now.
    StatusPaints(TForm1& form, std::function<std::size_t()> sentSoFar)
        : form_(form)
        , sentSoFar_(std::move(sentSoFar)) {
        for (const char* name : {"StatusBar1", "LinkPanel", "MessagePanel"}) {
            auto* widget = form.findChild<QWidget*>(QString::fromLatin1(name));
            Q_ASSERT(widget);
            widget->installEventFilter(this);
        }
        // A button emits released() just before clicked(), and clicked() reaches
        // this connection, made after the window's own, right after the
        // handler has returned: between the two the handler runs.
        auto* button = form.findChild<QPushButton*>(QStringLiteral("ButtonConnect"));
        Q_ASSERT(button);
        connect(button, &QPushButton::released, this, [this] { inClick_ = true; });
        connect(button, &QPushButton::clicked, this, [this] {
            inClick_ = false;
            handlerReturnedAt_ = paints_.size();
        });
    }

    // Forgets what was painted so far.
    void startClick() {
        paints_.clear();
        handlerReturnedAt_ = SIZE_MAX;
    }

    [[nodiscard]] static QString shown(const QString& link, const QString& message) {
        return link + QStringLiteral(" | ") + message;
    }

    // What `widget` showed at each paint inside the click, in order.
    [[nodiscard]] QStringList inClick(const QString& widget) const {
        QStringList list;
        for (const Paint& p : paints_)
            if (p.inClick && p.widget == widget)
                list << p.shown;
        return list;
    }
    [[nodiscard]] std::vector<std::size_t> sentAtPaintsInClick(const QString& widget) const {
        std::vector<std::size_t> list;
        for (const Paint& p : paints_)
            if (p.inClick && p.widget == widget)
                list.push_back(p.sent);
        return list;
    }
    // Whether `widget` was painted showing `text` after the click handler had
    // returned.
    [[nodiscard]] bool paintedAfterClick(const QString& widget, const QString& text) const {
        for (std::size_t i = handlerReturnedAt_; i < paints_.size(); ++i)
            if (paints_[i].widget == widget && paints_[i].shown == text)
                return true;
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            paints_.push_back({watched->objectName(), shown(linkText(form_), messageText(form_)),
                               sentSoFar_(), inClick_});
        return false;
    }

private:
    TForm1& form_;
    std::function<std::size_t()> sentSoFar_;
    std::vector<Paint> paints_;
    bool inClick_ = false;
    std::size_t handlerReturnedAt_ = SIZE_MAX; // paints_ index; none yet
};

} // namespace quorvane::testing
