// The message search of one chat: a keyword, the local table searched newest first, and the names
// and avatars of the senders. Nothing is asked of the server.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "model/chat_row.h"
#include "search/message_search.h"
#include "search/search_results_model.h"
#include "transfer/media_lookups.h"

#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace vesk {

struct SearchServices {
    std::function<QCoro::Task<SearchHead>(QString chatUuid, QString keyword)> searchHead;
    std::function<QCoro::Task<QList<qint64>>(QString chatUuid, QString keyword, QString before)> searchRest;
    std::function<QCoro::Task<QList<SearchHit>>(QString chatUuid, QList<qint64> rowIds)> loadHits;
    std::function<QCoro::Task<QString>(QString chatUuid, QString userUuid)> latestMemberName;
    std::function<QCoro::Task<std::optional<LocalCopy>>(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                        ChatRow chat, QString userUuid)>
        memberAvatar;
    std::function<QCoro::Task<QString>()> dataDir;

    static SearchServices engineDefaults();
};

class SearchState : public QObject {
    Q_OBJECT
public:
    SearchState(QString token, ChatRow chat, SearchServices services, QObject* parent = nullptr);

    bool isChinese = false;
    bool busy = false;
    QString keyword; // the field's text as typed
    QString dataDir;
    QHash<QString, QString> memberNames;
    std::shared_ptr<MediaCaches> caches = std::make_shared<MediaCaches>();
    QPointer<QWidget> context;

    const ChatRow& chat() const { return chat_; }
    SearchResultsModel* results() const { return results_; }
    QString label(const char* english, const char* chinese) const;

    // Reads the data directory; failures are shown after the frame.
    QCoro::Task<void> start();
    // The field's submit: a trimmed, non-empty keyword while no search runs.
    QCoro::Task<void> runSearch();
    // The sender's display name when known; the first ask starts its lookup.
    std::optional<QString> memberName(const QString& userUuid);
    QCoro::Task<std::optional<LocalCopy>> avatarOf(QString userUuid);
    bool isOwn(const MessageRecord& record) const { return record.userUuid == chat_.userUuid; }

signals:
    void changed();
    void memberNameArrived(const QString& userUuid);

private:
    QCoro::Task<void> lookUpName(QString userUuid);

    QString token_;
    ChatRow chat_;
    SearchServices services_;
    SearchResultsModel* results_;
    QSet<QString> askedNames_;
};

} // namespace vesk
