/*
 * Keeps an ordered list of capture sources in step with a desktop capturer. loadShareSources
 * subscribes to the capturer's events and starts the first fetch 100 ms later; the fetched list
 * and the events meet in the model's put and remove, which go by id. After the first fetch a timer
 * requests an update every 3 seconds, and what that finds can reach the model only as events.
 * disposed_ is the shared stop flag, which the delayed load, the timer's request and the event
 * callbacks test before they act.
 */
#include "share_source_state.h"

#include "core/failure.h"
#include "core/platform.h"
#include "core/post_frame.h"
#include "toolkit/binding.h"
#include "ui/error_display.h"

#include <QCoreApplication>

namespace vesk {

using capture::CaptureSource;
using capture::DesktopCapturer;
using capture::SourceChange;
using capture::SourceKind;

namespace {

const QList<SourceKind> kBothKinds{SourceKind::Screen, SourceKind::Window};

// Takes the ids by value so that they live in the coroutine's frame across the waits, after the
// calling lambda is gone.
QCoro::Task<void> cancelAll(DesktopCapturer* capturer, QList<int> subscriptions) {
    for (const int subscription : subscriptions)
        co_await capturer->cancel(subscription);
}

} // namespace

int ShareSourceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(sources_.size());
}

QVariant ShareSourceModel::data(const QModelIndex& index, int role) const {
    // at() checks the range, so an invalid index, whose row is -1, gives null and an empty value.
    const CaptureSource* source = at(index.row());
    if (!source || index.parent().isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return source->name;
    case IdRole:
        return source->id;
    case ThumbnailRole:
        return source->thumbnail;
    case KindRole:
        return int(source->kind);
    default:
        return {};
    }
}

const CaptureSource* ShareSourceModel::at(int row) const {
    if (row < 0 || row >= sources_.size())
        return nullptr;
    // Use the pointer at once: a later put or remove may change the entries behind it.
    return &sources_.entries()[row].second;
}

void ShareSourceModel::put(const CaptureSource& source) {
    // With ids A, B, C, putting B again finds row 1 and reports only that row as changed; putting
    // D finds -1 and appends it as row 3.
    const int row = int(sources_.keys().indexOf(source.id));
    if (row >= 0) {
        sources_.insert(source.id, source);
        emit dataChanged(index(row), index(row));
        return;
    }
    const int end = int(sources_.size());
    // The row must be announced before the insert and closed after it, or the views' row count and
    // the model's would disagree.
    beginInsertRows({}, end, end);
    sources_.insert(source.id, source);
    endInsertRows();
}

void ShareSourceModel::remove(const QString& id) {
    const int row = int(sources_.keys().indexOf(id));
    // An unknown id has to leave before beginRemoveRows, which would otherwise announce the
    // removal of row -1.
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    sources_.take(id);
    endRemoveRows();
}

ShareSourceState::ShareSourceState(DesktopCapturer* capturer, QObject* parent)
    : QObject(parent), isChinese(isChineseLocale()),
      capturer_(capturer ? capturer : toolkit::service<DesktopCapturer>(capture::DesktopCapturerService)) {}

ShareSourceState::~ShareSourceState() {
    // True when the state is used without a page, or goes before its page has disposed it.
    if (!disposed_)
        disposeShareSourceScreen();
}

void ShareSourceState::loadShareSources() {
    QPointer<ShareSourceState> self(this);
    // The wait lets the subscriptions below come first, so a source that appears before the fetch
    // is reported as an event.
    QTimer::singleShot(kShareSourceStepMs, this, [this] {
        if (!disposed_)
            startShareSourceRefresh();
    });
    try {
        if (!capturer_)
            throw Failure(QStringLiteral("Screen sharing is not available: there is no desktop capturer"));
        // Events that arrive after the page closed, before the cancels ran, change nothing.
        const auto follow = [this, self](SourceChange change,
                                         void (ShareSourceState::*handler)(const CaptureSource&)) {
            // Each id is stored as soon as it exists, so if a later subscribe throws, the earlier
            // ones are still cancelled on disposal.
            subscriptions << capturer_->subscribe(change, [self, handler](const CaptureSource& source) {
                if (self && !self->disposed_)
                    (self.data()->*handler)(source);
            });
        };
        follow(SourceChange::Added, &ShareSourceState::onShareSourceAdded);
        // Name and thumbnail changes share a handler because put replaces the whole entry.
        follow(SourceChange::NameChanged, &ShareSourceState::onShareSourceChanged);
        follow(SourceChange::ThumbnailChanged, &ShareSourceState::onShareSourceChanged);
        follow(SourceChange::Removed, &ShareSourceState::onShareSourceRemoved);
    } catch (...) {
        // The text is taken while the exception is still current; the dialog waits for a frame
        // because the page's constructor calls this method, before the page can be on screen.
        const QString text = errorText(std::current_exception());
        runAfterFrame([self, text] {
            if (self)
                showErrorDialog(self->context ? self->context.data() : defaultDialogHost(),
                                QStringLiteral("ss:") + text);
        });
    }
}

QCoro::Task<void> ShareSourceState::startShareSourceRefresh() {
    if (!capturer_)
        co_return;
    QPointer<ShareSourceState> self(this);
    QList<CaptureSource> list;
    try {
        list = co_await capturer_->getSources(kBothKinds);
    } catch (...) {
        // Not shown: the page keeps what it shows.
        co_return;
    }
    // self comes first: if the state was destroyed during the wait, reading the member disposed_
    // would touch freed memory.
    if (!self || disposed_)
        co_return;
    // Made only after a successful fetch, so a failed one leaves no periodic refresh behind.
    refreshTimer = std::make_unique<QTimer>();
    refreshTimer->setInterval(kShareSourceRefreshIntervalMs);
    connect(refreshTimer.get(), &QTimer::timeout, this, &ShareSourceState::requestShareSourceUpdate);
    refreshTimer->start();
    // A source that an event added in the meantime is replaced in its place, not doubled.
    QTimer::singleShot(kShareSourceStepMs, this, [this, list] {
        if (disposed_)
            return;
        for (const CaptureSource& source : list)
            sources.put(source);
    });
}

void ShareSourceState::requestShareSourceUpdate() {
    if (capturer_ && !disposed_)
        capturer_->updateSources(kBothKinds);
}

void ShareSourceState::onShareSourceAdded(const CaptureSource& source) {
    sources.put(source);
}

void ShareSourceState::onShareSourceChanged(const CaptureSource& source) {
    sources.put(source);
}

void ShareSourceState::onShareSourceRemoved(const CaptureSource& source) {
    sources.remove(source.id);
}

void ShareSourceState::disposeShareSourceScreen() {
    if (disposed_)
        return;
    // Set before the rest so that a second call, from the state's destructor, returns early. The
    // cancels run later with copies of the capturer pointer and the ids, since this object may be
    // gone by then.
    disposed_ = true;
    refreshTimer.reset();
    if (!capturer_ || subscriptions.isEmpty())
        return;
    // The capturer outlives every page (it is the app's service, or the test's).
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [capturer = capturer_, ids = subscriptions] { cancelAll(capturer, ids); });
}

} // namespace vesk
