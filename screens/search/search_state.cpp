/*
 * Runs a chat's message search and hands the rows to the results model in two steps: first the
 * newest hits with their content, then the row ids of the older matches. The constructor gives the
 * model a loader that turns row ids into hits. Sender names are looked up on demand and cached in
 * memberNames. Each coroutine that touches members after waiting holds a QPointer to the state,
 * since the page may close in between.
 */
#include "search_state.h"

#include "core/failure.h"
#include "core/platform.h"
#include "messages/message_tables.h"
#include "store/app_data_dir.h"
#include "ui/error_display.h"

namespace vesk {

SearchServices SearchServices::engineDefaults() {
    SearchServices services;
    services.searchHead = [](QString chatUuid, QString keyword) {
        return vesk::searchHead(std::move(chatUuid), std::move(keyword));
    };
    services.searchRest = vesk::searchRestRowIds;
    services.loadHits = vesk::loadSearchHits;
    services.latestMemberName = vesk::latestMemberName;
    services.memberAvatar = [](std::shared_ptr<MediaCaches> caches, MediaPlace place, ChatRow chat,
                               QString userUuid) {
        return vesk::memberAvatar(std::move(caches), std::move(place), std::move(chat), std::move(userUuid));
    };
    services.dataDir = vesk::appDataDir;
    return services;
}

SearchState::SearchState(QString token, ChatRow chat, SearchServices services, QObject* parent)
    : QObject(parent), isChinese(isChineseLocale()), token_(std::move(token)), chat_(std::move(chat)),
      services_(std::move(services)), results_(new SearchResultsModel(this)) {
    results_->setLoader([this](QList<qint64> rowIds) { return services_.loadHits(chat_.chatUuid, rowIds); });
}

QString SearchState::label(const char* english, const char* chinese) const {
    return QString::fromUtf8(isChinese ? chinese : english);
}

QCoro::Task<void> SearchState::start() {
    QPointer<SearchState> self(this);
    try {
        QString dir = co_await services_.dataDir();
        if (self)
            dataDir = std::move(dir);
    } catch (...) {
        if (self)
            reportErrorLater(context, QString(), std::current_exception());
    }
}

QCoro::Task<void> SearchState::runSearch() {
    const QString trimmed = keyword.trimmed();
    // A second submit during a search is dropped, not queued, which keeps two runs from mixing
    // their rows in one model.
    if (trimmed.isEmpty() || busy)
        co_return;
    QPointer<SearchState> self(this);
    busy = true;
    results_->clear();
    emit changed();
    try {
        // Each call before its co_await: GCC 12 may destroy the temporaries of a co_await
        // expression twice.
        auto headSearch = services_.searchHead(chat_.chatUuid, trimmed);
        const SearchHead head = co_await std::move(headSearch);
        if (!self)
            co_return;
        // The newest rows go on screen while the rest of the table is read.
        results_->appendHits(head.hits);
        if (head.restBefore) {
            // Uses the keyword trimmed at the start, so typing in the field meanwhile cannot mix
            // two searches in one list.
            auto restSearch = services_.searchRest(chat_.chatUuid, trimmed, *head.restBefore);
            const QList<qint64> rest = co_await std::move(restSearch);
            if (!self)
                co_return;
            results_->appendRowIds(rest);
        }
    } catch (...) {
        if (!self)
            co_return;
        // A failure in the second step also removes the head rows already shown, so a partial list
        // does not pass for a full result.
        results_->clear();
        showErrorDialog(context, errorText(std::current_exception()), errorKind(std::current_exception()));
    }
    busy = false;
    emit changed();
}

// Answers at once from the cache, or with the chat row's own name for this user. For anyone else
// it returns nullopt and starts a lookup; memberNameArrived tells when to ask again. The id stays
// in askedNames_, so repeated asks start one lookup, and a failed one is not repeated.
std::optional<QString> SearchState::memberName(const QString& userUuid) {
    const auto cached = memberNames.constFind(userUuid);
    if (cached != memberNames.constEnd())
        return *cached;
    if (userUuid == chat_.userUuid)
        return chat_.name;
    if (!askedNames_.contains(userUuid)) {
        askedNames_.insert(userUuid);
        lookUpName(userUuid);
    }
    return std::nullopt;
}

QCoro::Task<void> SearchState::lookUpName(QString userUuid) {
    QPointer<SearchState> self(this);
    try {
        auto lookup = services_.latestMemberName(chat_.chatUuid, userUuid);
        QString name = co_await std::move(lookup);
        if (!self)
            co_return;
        // Cached before the signal, so a listener that calls memberName gets the name straight
        // away.
        memberNames.insert(userUuid, std::move(name));
        emit memberNameArrived(userUuid);
    } catch (...) {
        if (self)
            reportErrorLater(context, QStringLiteral("mun:"), std::current_exception());
    }
}

QCoro::Task<std::optional<LocalCopy>> SearchState::avatarOf(QString userUuid) {
    const MediaPlace place{dataDir, token_, context, {}};
    auto lookup = services_.memberAvatar(caches, place, chat_, std::move(userUuid));
    co_return co_await std::move(lookup);
}

} // namespace vesk
