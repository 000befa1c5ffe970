/*
 * Decides what the composer's keys, panels, quotes, attachments, pasted images and stickers do,
 * and carries it out on the ChatScreenState. The panel flags and the sticker list live on that
 * screen, and a change to them is followed by stateUpdated() so that the widgets redraw. The
 * longer operations are coroutines that keep a guarded pointer to this object and test it after
 * each wait, since the conversation may be closed meanwhile. A pasted image is a temporary file,
 * held until sweepPastedFiles() finds that no sending needs it.
 */
#include "composer_state.h"

#include "core/failure.h"
#include "core/uuid.h"
#include "platform/clipboard_image.h"
#include "toolkit/binding.h"
#include "transfer/local_names.h"
#include "ui/error_display.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace vesk {

namespace {

// Qt reports the main key as Key_Return and the keypad's as Key_Enter. Both must count, or one of
// them would not send.
bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// Camera and Record need a phone and no running meeting; the other three are always there. The
// menu keeps this order.
QList<ComposerState::AttachItem> ComposerState::attachItems(bool phone, bool inMeeting) {
    QList<AttachItem> items;
    if (phone && !inMeeting)
        items << AttachItem::Camera << AttachItem::Record;
    items << AttachItem::Image << AttachItem::Video << AttachItem::File;
    return items;
}

ComposerState::KeyOutcome ComposerState::composerKey(QEvent::Type type, int key,
                                                     Qt::KeyboardModifiers modifiers, bool autoRepeat,
                                                     bool composing) {
    // The input method owns Enter while it composes: it commits the text, and the field must not
    // break the line under it.
    if (composing)
        return {isEnter(key), KeyAction::None};
    // Auto-repeat does not count as a press, so holding Enter or the paste key acts once.
    const bool keyDown = type == QEvent::KeyPress && !autoRepeat;
    // Shift+Enter falls past this test to the default outcome at the end, which schedules no
    // action.
    if (isEnter(key) && !modifiers.testFlag(Qt::ShiftModifier))
        return keyDown ? KeyOutcome{true, KeyAction::Send} : KeyOutcome{};
    // Marked as not handled, so the field pastes any text itself while the scheduled action looks
    // for an image.
    if (key == Qt::Key_V && (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) && keyDown)
        return {false, KeyAction::Paste};
    return {};
}

// Prefixes every line, empty ones too, so that Markdown keeps the message as one quote: "a\nb"
// becomes "> a\n> b\n\n". The blank line at the end closes the quote, and the reply typed after it
// is a paragraph of its own.
QString ComposerState::quoteMessage(const QString& text) {
    QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    for (QString& line : lines)
        line.prepend(QLatin1String("> "));
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
}

// As a child of the screen this object ends with it. Each change in the sender may mean that a
// message no longer needs its pasted file, hence the sweep.
ComposerState::ComposerState(ChatScreenState* screen)
    : QObject(screen), temporaryDir(QDir::tempPath()), screen_(screen) {
    connect(&screen->sender(), &MessageSender::changed, this, &ComposerState::sweepPastedFiles);
}

// Works from its own list and leaves the sender alone: a child is destroyed from the parent's
// QObject destructor, when the ChatScreenState part is already gone.
ComposerState::~ComposerState() {
    // Given up with the conversation: a pasted image is plain text on disk and goes with it.
    for (const QString& path : std::as_const(pastedFiles_))
        QFile::remove(path);
}

QString ComposerState::text(const char* english, const char* chinese) const {
    return screen_ && screen_->isChinese ? QString::fromUtf8(chinese) : QString::fromUtf8(english);
}

// Without a screen there is nobody to tell, and the error is dropped.
void ComposerState::fail(std::exception_ptr error, bool afterFrame) {
    if (screen_)
        emit screen_->errorRaised(errorText(error), afterFrame);
}

// The paste waits for the next turn of the event loop, so the field has finished with the key
// event first. With this object as context, the timer does nothing if the object is gone by then.
void ComposerState::runKeyAction(KeyAction action) {
    if (action == KeyAction::Send && screen_)
        screen_->sendComposerTextFromKey();
    else if (action == KeyAction::Paste)
        QTimer::singleShot(0, this, [this] { pasteImage(); });
}

// Every task is made before it is awaited: GCC 12 destroys the temporaries of a co_await
// expression twice.
QCoro::Task<void> ComposerState::pickAndSend(AttachItem item) {
    if (!screen_ || screen_->updating)
        co_return;
    // The conversation may close while the dialog is open or the file is being sent. After each
    // wait this pointer is tested before any member, screen_ included, because members are gone
    // with the object.
    QPointer<ComposerState> self(this);
    QString kind;
    // These defaults are what the File case uses; the other cases set their own filter and limit.
    FileKind filter = FileKind::Any;
    qint64 limit = MaxFileBytes;
    QString tooLarge;
    QString title;
    switch (item) {
    case AttachItem::Camera:
    case AttachItem::Image:
        kind = QStringLiteral("image");
        filter = FileKind::Image;
        limit = MaxImageBytes;
        tooLarge = text("The image > 10M.", "图片 > 10M。");
        title = text("Image", "图片");
        break;
    case AttachItem::Record:
    case AttachItem::Video:
        kind = QStringLiteral("video");
        filter = FileKind::Video;
        limit = MaxVideoBytes;
        tooLarge = text("The video > 99M.", "视频 > 99M。");
        title = text("Video", "视频");
        break;
    case AttachItem::File:
        kind = QStringLiteral("file");
        tooLarge = text("The file > 99M.", "文件 > 99M。");
        title = text("File", "文件");
        break;
    }
    try {
        FileDialog* dialog = toolkit::service<FileDialog>(FileDialogService);
        if (!dialog)
            throw Failure(
                text("No file dialog is available on this system.", "此系统上没有可用的文件选择窗口。"));
        QCoro::Task<QStringList> picking = dialog->pickFiles(dialogParent, title, filter, false);
        const QStringList paths = co_await std::move(picking);
        // An empty list is a dialog closed without a choice and ends quietly.
        if (!self || !screen_ || paths.isEmpty())
            co_return;
        const QString path = paths.first();
        // Read now, not as the dialog saw it: the file may have gone or changed since.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
        const qint64 length = file.size();
        file.close();
        // A file of exactly the limit passes. The check comes before sendMessage(), so a file that
        // is too large never becomes a message.
        if (length > limit)
            throw Failure(tooLarge, FailureKind::Validation);
        QCoro::Task<void> sending =
            screen_->sendMessage(kind, std::nullopt, PickedFile{path, length, QFileInfo(path).fileName()});
        co_await std::move(sending);
    } catch (...) {
        // fail() is a member, so an error that arrives after the object is gone ends here unseen.
        if (self)
            fail(std::current_exception(), false);
    }
}

QCoro::Task<void> ComposerState::pasteImage() {
    QPointer<ComposerState> self(this);
    QString path;
    try {
        ClipboardImage* clipboard = toolkit::service<ClipboardImage>(ClipboardImageService);
        const QByteArray bytes = clipboard ? clipboard->imageBytes() : QByteArray();
        // The paste key leads here for plain text too, so a clipboard without an image is no
        // error.
        if (bytes.isEmpty() || !screen_)
            co_return;
        if (bytes.size() > MaxImageBytes)
            throw Failure(text("The image > 10M.", "图片 > 10M。"), FailureKind::Validation);
        const QString name = newUuidV4() + QStringLiteral(".vesk");
        // NewOnly makes opening fail if the name is already taken, so an existing file is never
        // overwritten.
        QFile file(QDir(temporaryDir).filePath(name));
        // Readable by the user alone from its first byte.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            throw Failure(QStringLiteral("%1: %2").arg(name, file.errorString()));
        // QFile buffers its writes, so a full disk may show only at the flush. A short write and a
        // failed flush both count as failure.
        const bool written = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        if (!written) {
            file.remove();
            throw Failure(QStringLiteral("%1: %2").arg(name, file.errorString()));
        }
        // Set only once the file is complete. An empty path tells the handler below that there is
        // nothing to sweep.
        path = file.fileName();
        pastedFiles_.append(path);
        // Must be marked before sendMessage() starts: a change in the sender runs the sweep, which
        // would delete the file while no pending message refers to it yet.
        pastesInFlight_.insert(path);
        QCoro::Task<void> sending =
            screen_->sendMessage(QStringLiteral("image"), std::nullopt, PickedFile{path, bytes.size(), name});
        co_await std::move(sending);
        if (!self)
            co_return;
        // With the mark gone the pending messages alone decide. If the message is still among
        // them, its file stays for a resend; otherwise the sweep deletes it now.
        pastesInFlight_.remove(path);
        sweepPastedFiles();
    } catch (...) {
        if (!self)
            co_return;
        if (!path.isEmpty()) {
            pastesInFlight_.remove(path);
            sweepPastedFiles();
        }
        fail(std::current_exception(), true);
    }
}

void ComposerState::sweepPastedFiles() {
    if (!screen_)
        return;
    const auto& pending = screen_->sender().pendingMessages;
    // Runs from the end, so that removeAt() shifts only entries already visited.
    for (qsizetype i = pastedFiles_.size() - 1; i >= 0; --i) {
        const QString path = pastedFiles_.at(i);
        if (pastesInFlight_.contains(path))
            continue;
        // Messages without a file have no xfile, so that is tested before its path.
        const bool needed = std::any_of(pending.begin(), pending.end(),
                                        [&](const auto& p) { return p->xfile && p->xfile->path == path; });
        if (needed)
            continue;
        // Confirmed (its copy is in the data folder by now) or never shown.
        QFile::remove(path);
        pastedFiles_.removeAt(i);
    }
}

// At most one panel is open: opening this one closes the sticker panel, and closing it leaves the
// other closed. toggleStickerPanel() mirrors this.
void ComposerState::toggleEmojiPanel() {
    if (!screen_)
        return;
    screen_->emojiPanelShown = !screen_->emojiPanelShown;
    if (screen_->emojiPanelShown)
        screen_->stickerPanelShown = false;
    screen_->stateUpdated();
}

void ComposerState::toggleStickerPanel() {
    if (!screen_)
        return;
    screen_->stickerPanelShown = !screen_->stickerPanelShown;
    if (screen_->stickerPanelShown)
        screen_->emojiPanelShown = false;
    screen_->stateUpdated();
}

// Called on every focus change into the field and every press on the message list, so it raises
// changed only if a panel was open.
void ComposerState::hidePanels() {
    if (!screen_ || (!screen_->emojiPanelShown && !screen_->stickerPanelShown))
        return;
    screen_->emojiPanelShown = false;
    screen_->stickerPanelShown = false;
    screen_->stateUpdated();
}

bool ComposerState::quoteReply(const MessageRecord& message) {
    if (!screen_)
        return false;
    if (!screen_->params().markdownEnabled) {
        emit screen_->errorRaised(text("This feature requires Markdown enabled", "此功能需要开启 Markdown"),
                                  false);
        return false;
    }
    // Replaces whatever was typed. A message without text gives an empty quote.
    screen_->composerText = quoteMessage(message.text.value_or(QString()));
    screen_->stateUpdated();
    // Comes after stateUpdated(), when the field already holds the quote, so that the listener can
    // focus it and put the caret at the end.
    emit quoted();
    return true;
}

QCoro::Task<void> ComposerState::sendSticker(SqlRow sticker) {
    if (!screen_ || screen_->updating)
        co_return;
    QPointer<ComposerState> self(this);
    screen_->stickerPanelShown = false;
    screen_->stateUpdated();
    const QString localFile = sticker.value(QStringLiteral("LocalFile")).toString();
    // Declared outside the try block, because the handler looks for the pending message by this
    // path.
    QString path;
    try {
        path = localPath(screen_->dataDir, localFile);
        const PickedFile picked{path, QFileInfo(path).size(), localFile};
        QCoro::Task<void> sending =
            screen_->sendMessage(QStringLiteral("image"), std::nullopt, picked, {}, sticker);
        co_await std::move(sending);
    } catch (...) {
        if (!self || !screen_)
            co_return;
        // A failed message shows itself; a failure before there was one would go unseen.
        const auto& pending = screen_->sender().pendingMessages;
        const bool shown = std::any_of(pending.begin(), pending.end(),
                                       [&](const auto& p) { return p->xfile && p->xfile->path == path; });
        if (!shown)
            fail(std::current_exception(), false);
    }
}

QCoro::Task<void> ComposerState::removeSticker(SqlRow sticker) {
    if (!screen_)
        co_return;
    QPointer<ComposerState> self(this);
    const QString localFile = sticker.value(QStringLiteral("LocalFile")).toString();
    try {
        // The prefix picks the store function; the bare name would call this method again. The
        // store goes first, so a failed removal leaves the sticker on the screen.
        QCoro::Task<void> removing = vesk::removeSticker(localFile, stickerStore);
        co_await std::move(removing);
        if (!self || !screen_)
            co_return;
        // Rows are matched by file name, not by position, since the list may have changed during
        // the wait.
        screen_->stickers.removeIf([&](const SqlRow& row) {
            return row.value(QStringLiteral("LocalFile")).toString() == localFile;
        });
        screen_->stateUpdated();
    } catch (...) {
        if (self)
            fail(std::current_exception(), false);
    }
}

QCoro::Task<void> ComposerState::addStickers() {
    if (!screen_ || screen_->stickerBusy)
        co_return;
    QPointer<ComposerState> self(this);
    // Keeps a second run from starting. Each path that ends with the screen still there must reach
    // the reset at the bottom, so a cancelled dialog and a failure fall through to it.
    screen_->stickerBusy = true;
    screen_->stateUpdated();
    // Carried out of the handler because C++ forbids co_await inside a catch block, and the error
    // dialog is awaited.
    std::exception_ptr failure;
    try {
        FileDialog* dialog = toolkit::service<FileDialog>(FileDialogService);
        if (!dialog)
            throw Failure(
                text("No file dialog is available on this system.", "此系统上没有可用的文件选择窗口。"));
        QCoro::Task<QStringList> picking =
            dialog->pickFiles(dialogParent, text("Stickers", "表情"), FileKind::Sticker, true);
        const QStringList paths = co_await std::move(picking);
        if (!self || !screen_)
            co_return;
        if (!paths.isEmpty()) {
            QCoro::Task<SqlRows> adding = vesk::addStickers(paths, screen_->stickers.size(), screen_->dataDir,
                                                            screen_->isChinese, stickerStore);
            const SqlRows added = co_await std::move(adding);
            if (!self || !screen_)
                co_return;
            screen_->stickers.append(added);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !screen_)
        co_return;
    // The ring stays until the error dialog is closed.
    if (failure && dialogParent) {
        QCoro::Task<void> showing = showErrorDialog(dialogParent, errorText(failure));
        co_await std::move(showing);
    } else if (failure) {
        // With no widget left to hold a dialog, the screen gets the error as a signal and the flag
        // is reset without waiting.
        fail(failure, false);
    }
    if (!self || !screen_)
        co_return;
    screen_->stickerBusy = false;
    screen_->stateUpdated();
}

QCoro::Task<void> ComposerState::addToStickers(MessageRecord message) {
    if (!screen_)
        co_return;
    QPointer<ComposerState> self(this);
    try {
        QCoro::Task<SqlRow> adding = vesk::addToStickers(std::move(message), screen_->stickers.size(),
                                                         screen_->dataDir, screen_->isChinese, stickerStore);
        const SqlRow added = co_await std::move(adding);
        if (!self || !screen_)
            co_return;
        // The row joins the list only once the store has accepted it, so a failure changes nothing
        // on the screen and raises no "Added" notice.
        screen_->stickers.append(added);
        screen_->stateUpdated();
        emit snackRaised(text("Added", "已添加"));
    } catch (...) {
        if (self)
            fail(std::current_exception(), false);
    }
}

} // namespace vesk
