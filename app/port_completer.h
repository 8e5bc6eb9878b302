#pragma once

// Offers the serial ports present as completions in the port box. The box
// stays a plain line edit: the user may type any name, and the list only
// helps, with a Bus Pirate first and labelled.
//
// The system's port list is read when the box gets the focus and while the
// user types in it (at most once a second), always on the user-interface
// thread between exchanges: an exchange blocks the event loop, so no focus or
// key event, and thus no scan, can come in the middle of one.

#include "app/port_candidates.h"

#include <QElapsedTimer>
#include <QObject>
#include <functional>

class QCompleter;
class QLineEdit;
class QStandardItemModel;

namespace quorvane::app {

class PortCompleter : public QObject {
    Q_OBJECT

public:
    using PortSource = serial::PortSource;

    // The model item's role that holds the path the box takes.
    static constexpr int PathRole = Qt::UserRole + 1;

    // Attaches to `box` and becomes its child; `source` lists the ports
    // (default: serial::listSerialPorts).
    explicit PortCompleter(QLineEdit& box, PortSource source = {});

    // Reads the port list now and updates the completions.
    void refresh();
    [[nodiscard]] const QList<PortCandidate>& candidates() const { return candidates_; }
    [[nodiscard]] QCompleter& completer() const { return *completer_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshIfStale();
    void fillModel();

    QLineEdit& box_;
    PortSource source_;
    QStandardItemModel* model_ = nullptr; // owned by this object
    QCompleter* completer_ = nullptr;     // owned by this object
    QList<PortCandidate> candidates_;
    QElapsedTimer sinceScan_;
};

} // namespace quorvane::app
