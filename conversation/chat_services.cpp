/*
 * Binds every field of ChatServices to the engine function behind it. The lambdas capture nothing
 * and hand the function's task back unawaited, so the waiting is the caller's.
 */
#include "chat_services.h"

#include "core/failure.h"
#include "messages/message_tables.h"
#include "messages/page_store.h"
#include "store/app_data_dir.h"
#include "store/queries.h"
#include "transfer/sealed_transfer.h"

namespace vesk {

ChatServices ChatServices::engineDefaults() {
    ChatServices s;
    // The vesk:: prefix is needed here and below: inside a member of ChatServices the bare name
    // would find the field of the same name, not the function.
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
    s.probeVideo = [](QString path) { return vesk::probeVideo(path); };
    s.writeVideoThumbnail = [](QString path, int w, int h) {
        return vesk::writeVideoThumbnailAsync(path, w, h);
    };
    s.loadLocalPage = [](QString chatUuid, std::optional<QString> before) {
        return vesk::loadLocalPage(chatUuid, before);
    };
    s.loadGapMarkers = [](QString chatUuid) { return vesk::loadGapMarkers(chatUuid); };
    // Unpacks the request into the upload's arguments. The source is made from the path alone; the
    // length and name in the PickedFile are not passed on.
    s.uploadSealedFile = [](UploadRequest request) {
        return vesk::uploadSealedFile(UploadSource::fromPath(request.source.path), request.kind,
                                      request.chatUuid, request.token, request.sealing, request.progress);
    };
    return s;
}

} // namespace vesk
