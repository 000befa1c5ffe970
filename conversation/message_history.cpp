/*
 * Keeps one chat's messages in ascending messageUuid order, oldest first, and merges the first
 * page, received messages, reloads and older pages into it. Local pages are read as newest first
 * and so are walked backwards. The loading coroutines hold a QPointer to this object and stop
 * after a wait if it has gone. Messages received during the first load wait in queuedMessages_,
 * and loadingOlder lets one older page load at a time. A text starting with "DELETE:" also marks
 * another message as deleted.
 */
#include "message_history.h"

#include "core/failure.h"
#include "core/platform.h"

#include <algorithm>
#include <exception>
#include <qcorotimer.h>
#include <utility>

namespace vesk {

namespace {

bool newerFirst(const MessageRecord& a, const MessageRecord& b) {
    return a.messageUuid > b.messageUuid;
}

} // namespace

MessageHistory::MessageHistory(QString chatUuid, ChatServices services, QPointer<MessagePipeline> pipeline,
                               QObject* parent)
    : QObject(parent), services_(std::move(services)), pipeline_(std::move(pipeline)),
      chatUuid_(std::move(chatUuid)) {}

// After the wait only the coroutine's own rows are used, no member, so it can finish when the
// object is gone. The callers make that check themselves.
QCoro::Task<QList<MessageRecord>> MessageHistory::filterBlocked(QList<MessageRecord> rows) {
    if (!reviewMode())
        co_return rows;
    const QStringList blocked = co_await callService(services_.loadBlockedUsers, chatUuid_);
    rows.removeIf([&](const MessageRecord& r) { return blocked.contains(r.userUuid); });
    co_return rows;
}

QCoro::Task<void> MessageHistory::loadFirstPage() {
    QPointer<MessageHistory> self(this);
    // From here until the flag is cleared, onReceived only queues, so the page can be appended
    // without looking for positions or duplicates.
    initialLoadRunning = true;
    queuedMessages_.clear();
    std::exception_ptr failure;
    try {
        QList<MessageRecord> rows = co_await callService(services_.loadLocalPage, chatUuid_, std::nullopt);
        if (!self)
            co_return;
        rows = co_await filterBlocked(rows);
        if (!self)
            co_return;
        if (!rows.isEmpty()) {
            applyDeleteActions(rows);
            // Before anything queued: those wait, so the page is the whole list here.
            for (auto it = rows.crbegin(); it != rows.crend(); ++it)
                messages.append(*it);
            emit changed();
        }
        QStringList markers = co_await callService(services_.loadGapMarkers, chatUuid_);
        if (!self)
            co_return;
        gapMarkers = std::move(markers);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Also after a failure: the messages that came meanwhile are shown, and later ones go straight
    // in rather than queueing for a load that never ends.
    initialLoadRunning = false;
    // Taken out of the member first, because each insert emits changed and a handler may come back
    // into this object. A record that was also in the page is dropped by insertIncomingMessage.
    const QList<MessageRecord> queued = std::exchange(queuedMessages_, {});
    for (const MessageRecord& record : queued) {
        applyDeleteAction(record);
        insertIncomingMessage(record);
    }
    // Rethrown only after the queue is shown, so the caller learns of the failure and no message
    // is lost to it.
    if (failure)
        std::rethrow_exception(failure);
}

void MessageHistory::onReceived(const MessageRecord& record) {
    // A record without a chatUuid is compared as an empty string.
    if (record.chatUuid.value_or(QString()) != chatUuid_)
        return;
    if (initialLoadRunning) {
        queuedMessages_.append(record);
        return;
    }
    // offset counts from the newest end. It is read before the insert, since handlers of changed
    // may move the scroll position.
    const bool near = messageScroll.offset < NearNewestDistance;
    applyDeleteAction(record);
    insertIncomingMessage(record);
    if (near)
        emit newestArrived();
}

QCoro::Task<void> MessageHistory::reload() {
    // Unlike loadFirstPage, this empties the list at once and lets received messages go straight
    // into it. They are merged with the page afterwards.
    QPointer<MessageHistory> self(this);
    // Shown while the page is read: what arrives meanwhile goes into it and is kept.
    const QList<MessageRecord> before = std::exchange(messages, {});
    emit changed();
    std::optional<QList<MessageRecord>> rows;
    try {
        QList<MessageRecord> page = co_await callService(services_.loadLocalPage, chatUuid_, std::nullopt);
        if (!self)
            co_return;
        rows = co_await filterBlocked(std::move(page));
        if (!self)
            co_return;
    } catch (...) {
        // Not shown; the next reconnect reads again.
    }
    if (!self)
        co_return;
    // The page becomes the base and the arrivals are put in one by one, which removes overlaps: a
    // page of 5, 4 and arrivals 5, 6 give 4, 5, 6. After a failed read the old list is the base
    // instead.
    QList<MessageRecord> arrived = std::exchange(messages, {});
    if (rows) {
        applyDeleteActions(*rows);
        messages = QList<MessageRecord>(rows->crbegin(), rows->crend());
    } else {
        // A failed read keeps what was shown.
        messages = before;
    }
    for (const MessageRecord& record : std::as_const(arrived))
        insertIncomingMessage(record);
    emit changed();
}

void MessageHistory::insertIncomingMessage(const MessageRecord& record) {
    // value() gives an empty string for an unknown user, so contains() is needed to record a
    // member whose name is empty.
    if (memberNames.value(record.userUuid) != record.name || !memberNames.contains(record.userUuid))
        memberNames.insert(record.userUuid, record.name);
    auto avatar = memberAvatars.find(record.userUuid);
    // The stored avatar belongs to another avatarUuid, so it is dropped.
    if (avatar != memberAvatars.end() && avatar->avatarUuid != record.avatarUuid)
        memberAvatars.erase(avatar);

    if (messages.isEmpty() || messages.constLast().messageUuid < record.messageUuid) {
        messages.append(record);
        emit changed();
        return;
    }
    // Search from the newest end: new messages nearly always belong there.
    qsizetype a = messages.size() - 1;
    // Stops at the last message older than the record, or at -1 when there is none, so a + 1 is
    // the insert position. In 10, 20, 30, record 25 stops at index 1 and goes in at 2; record 20
    // stops at index 0, finds itself at 1 and is dropped.
    while (a >= 0 && !(messages.at(a).messageUuid < record.messageUuid))
        --a;
    if (a + 1 < messages.size() && messages.at(a + 1).messageUuid == record.messageUuid)
        return;
    messages.insert(a + 1, record);
    emit changed();
}

// "DELETE:" is 7 characters, so "DELETE:abc" marks "abc". The target need not be loaded: the mark
// is kept by uuid and also holds for a page read later. The message carrying the command is not
// removed here.
void MessageHistory::applyDeleteAction(const MessageRecord& record) {
    if (record.kind != QLatin1String("text") || !record.text ||
        !record.text->startsWith(QLatin1String("DELETE:")))
        return;
    const QString uuid = record.text->mid(7);
    gapMarkers.removeAll(uuid);
    deletedMessages.insert(uuid, true);
    emit changed();
}

void MessageHistory::applyDeleteActions(const QList<MessageRecord>& records) {
    for (const MessageRecord& record : records)
        applyDeleteAction(record);
}

void MessageHistory::insertOlder(const QList<MessageRecord>& rows) {
    // The list may have changed while the page was read (a reload, a received message).
    const bool allOlder =
        messages.isEmpty() || std::all_of(rows.begin(), rows.end(), [&](const MessageRecord& r) {
            return r.messageUuid < messages.constFirst().messageUuid;
        });
    // Strictly older rows cannot repeat a listed message, so the page goes in front as one block.
    // Otherwise each row finds its own place and duplicates are dropped.
    if (allOlder) {
        QList<MessageRecord> older(rows.crbegin(), rows.crend());
        older.append(messages);
        messages = std::move(older);
    } else {
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            insertIncomingMessage(*it);
    }
    emit changed();
}

QCoro::Task<void> MessageHistory::onChatScroll() {
    if (!messageScroll.hasPosition)
        co_return;
    // Distance left to the oldest end: a maxOffset of 5000 and an offset of 4800 leave 200.
    const double distance = messageScroll.maxOffset - messageScroll.offset;
    if (distance >= OlderPageDistance || loadingOlder || reachedEnd)
        co_return;
    // With only pending messages there is no oldest MessageUUID to page from.
    if (messages.isEmpty())
        co_return;
    QPointer<MessageHistory> self(this);
    // Set before the first wait, so scroll events during the load return early. It stays set
    // through the pause after the insert, and a failure clears it too, so a later scroll can try
    // again.
    loadingOlder = true;
    emit changed();
    try {
        const std::optional<QList<MessageRecord>> rows = co_await loadOlderPage();
        if (!self)
            co_return;
        if (rows && !rows->isEmpty()) {
            applyDeleteActions(*rows);
            insertOlder(*rows);
            co_await QCoro::sleepFor(olderPagePause);
            if (!self)
                co_return;
        }
    } catch (...) {
        if (self)
            emit olderPageFailed(errorText(std::current_exception()));
    }
    if (!self)
        co_return;
    loadingOlder = false;
    emit changed();
}

// Gives the next page newest first, or nothing when there is none. While gap markers exist the
// pipeline is asked first; if that yields no rows, the markers are dropped and the local store is
// read from the same oldest uuid.
QCoro::Task<std::optional<QList<MessageRecord>>> MessageHistory::loadOlderPage() {
    QPointer<MessageHistory> self(this);
    if (messages.isEmpty())
        co_return std::nullopt;
    const QString oldest = messages.constFirst().messageUuid;
    if (!gapMarkers.isEmpty() && pipeline_) {
        OlderPage page = co_await pipeline_->fetchOlderPage(chatUuid_, oldest, gapMarkers);
        if (!self)
            co_return std::nullopt;
        page.rows = co_await filterBlocked(page.rows);
        if (!self)
            co_return std::nullopt;
        if (!page.rows.isEmpty()) {
            gapMarkers = page.markers;
            // The service need not answer newest first; the list's order rests on it.
            std::sort(page.rows.begin(), page.rows.end(), newerFirst);
            co_return page.rows;
        }
        // The pipeline may have gone during the waits above, so it is tested again.
        if (pipeline_)
            co_await pipeline_->dropGapMarkers(chatUuid_, page.markers);
        if (!self)
            co_return std::nullopt;
        gapMarkers.clear();
    }
    if (!reachedEnd) {
        QList<MessageRecord> rows = co_await callService(services_.loadLocalPage, chatUuid_, oldest);
        if (!self)
            co_return std::nullopt;
        rows = co_await filterBlocked(rows);
        if (!self)
            co_return std::nullopt;
        if (!rows.isEmpty())
            co_return rows;
        // Set only when a local page comes back empty. From then on onChatScroll returns early.
        reachedEnd = true;
    }
    co_return std::nullopt;
}

} // namespace vesk
