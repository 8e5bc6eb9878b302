#include "app/port_completer.h"

#include <QCompleter>
#include <QEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <algorithm>

namespace quorvane::app {

namespace {

// Typing re-reads the list at most this often; a port plugged in while the box
// has the focus shows up on the next key after that.
constexpr qint64 TypingRescanMs = 1000;

bool sameCandidates(const QList<PortCandidate>& a, const QList<PortCandidate>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const PortCandidate& x, const PortCandidate& y) {
                          return x.path == y.path && x.label == y.label && x.model == y.model;
                      });
}

} // namespace

PortCompleter::PortCompleter(QLineEdit& box, PortSource source)
    : QObject(&box)
    , box_(box)
    , source_(source ? std::move(source) : PortSource{&serial::listSerialPorts})
    , model_(new QStandardItemModel(this))
    , completer_(new QCompleter(model_, this)) {
    setObjectName(QStringLiteral("PortCompleter"));
    completer_->setCompletionRole(PathRole); // matched and inserted: the path
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setFilterMode(Qt::MatchContains); // "USB" finds /dev/ttyUSB0
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setModelSorting(QCompleter::UnsortedModel); // keep the ranking
    box_.setCompleter(completer_);
    box_.installEventFilter(this);
    connect(&box_, &QLineEdit::textEdited, this, &PortCompleter::refreshIfStale);
}

void PortCompleter::refresh() {
    sinceScan_.start();
    QList<PortCandidate> fresh = rankPorts(source_());
    if (sameCandidates(fresh, candidates_))
        return; // an open list stays as it is
    candidates_ = std::move(fresh);
    fillModel();
}

void PortCompleter::refreshIfStale() {
    if (!sinceScan_.isValid() || sinceScan_.elapsed() >= TypingRescanMs)
        refresh();
}

void PortCompleter::fillModel() {
    model_->clear();
    for (const PortCandidate& candidate : candidates_) {
        auto* item = new QStandardItem(candidate.label); // owned by the model
        item->setData(candidate.path, PathRole);
        item->setToolTip(candidate.label);
        item->setEditable(false);
        model_->appendRow(item);
    }
}

bool PortCompleter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &box_ && event->type() == QEvent::FocusIn)
        refresh();
    return QObject::eventFilter(watched, event);
}

} // namespace quorvane::app
