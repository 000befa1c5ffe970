#include "chat_services.h"

#include "core/failure.h"
#include "store/app_data_dir.h"
#include "store/queries.h"

namespace vesk {

namespace {

[[noreturn]] void missing(const char* what) {
    throw Failure(QStringLiteral("This build cannot %1 yet").arg(QLatin1String(what)), FailureKind::Other);
}

} // namespace

ChatServices ChatServices::engineDefaults() {
    ChatServices s;
    s.appDataDir = [] { return vesk::appDataDir(); };
    s.loadDraft = [](QString chatUuid) { return vesk::loadDraft(chatUuid); };
    s.saveDraft = [](QString chatUuid, QString text) { return vesk::saveDraft(chatUuid, text); };
    s.loadStickers = [] { return vesk::loadStickers(); };
    s.loadBlockedUsers = [](QString chatUuid) { return vesk::loadBlockedUsers(chatUuid); };
    s.findUploadedSticker = [](QString localFile, QString chatUuid) {
        return vesk::findUploadedSticker(localFile, chatUuid);
    };
    s.insertStickerOnChat = [](QString localFile, QString chatUuid, QString fileUuid) {
        return vesk::insertStickerOnChat(localFile, chatUuid, fileUuid);
    };
    s.apiGet = [](QString verb, QueryItems query) { return vesk::apiGet(verb, query); };
    s.probeVideo = [](QString path) { return vesk::probeVideo(path); };
    s.writeVideoThumbnail = [](QString path, int w, int h) { return vesk::writeVideoThumbnail(path, w, h); };

    // The message tables and the sealed uploads are wired in once the engine provides them.
    s.loadLocalPage = [](QString, std::optional<QString>) -> QCoro::Task<QList<MessageRecord>> {
        missing("read messages");
        co_return {};
    };
    s.loadGapMarkers = [](QString) -> QCoro::Task<QStringList> {
        missing("read gap markers");
        co_return {};
    };
    s.deleteMessage = [](QString, QString) -> QCoro::Task<void> {
        missing("delete messages");
        co_return;
    };
    s.storePrevPage = [](QString, QString, QStringList) -> QCoro::Task<PrevPageResult> {
        missing("store pages");
        co_return {};
    };
    s.deleteGapMarkers = [](QString, QStringList) -> QCoro::Task<void> {
        missing("delete gap markers");
        co_return;
    };
    s.storeMessage = [](MessageRecord) -> QCoro::Task<bool> {
        missing("store messages");
        co_return false;
    };
    s.uploadSealedFile = [](UploadRequest) -> QCoro::Task<QString> {
        missing("upload files");
        co_return {};
    };
    return s;
}

} // namespace vesk
