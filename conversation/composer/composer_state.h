// What the composer does, apart from drawing: the key rules of the text field, the attach actions
// with their size limits, the pasted image, the two panels, quoting, and the stickers. It acts on
// its conversation's state and lives as long as that state.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "conversation/chat_screen_state.h"
#include "platform/file_dialog.h"
#include "stickers/stickers.h"

#include <optional>
#include <qcorotask.h>

class QWidget;

namespace vesk {

class ComposerState : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxImageBytes = 10485760;
    static constexpr qint64 MaxVideoBytes = 103809024;
    static constexpr qint64 MaxFileBytes = 103809024;

    enum class AttachItem { Camera, Record, Image, Video, File };
    // The attach menu's items, in their order: the camera items only on a phone outside a meeting.
    static QList<AttachItem> attachItems(bool phone, bool inMeeting);

    enum class KeyAction { None, Send, Paste };
    struct KeyOutcome {
        bool handled = false;                  // the text field does not see the event
        KeyAction scheduled = KeyAction::None; // to run once the event has been answered
    };
    // The text field's key rule: Enter without Shift sends on its first key-down (repeats and the
    // release reach the field), Ctrl+V or Meta+V also pastes an image next to the field's own paste
    // of text; while an input method composes, Enter belongs to it.
    static KeyOutcome composerKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                                  bool autoRepeat, bool composing);

    // The composer text that "Quote reply" puts in place of what was typed.
    static QString quoteMessage(const QString& text);

    explicit ComposerState(ChatScreenState* screen);
    ~ComposerState() override;

    ChatScreenState* screen() const { return screen_; }
    // The window that the dialogs are modal to.
    QPointer<QWidget> dialogParent;
    // Where a pasted image is written; the system's temporary folder unless a test sets another.
    QString temporaryDir;
    StickerStore stickerStore = StickerStore::engineDefaults();

    // The key rule's deferred actions: each runs after a zero delay and reports after the frame.
    void runKeyAction(KeyAction action);

    QCoro::Task<void> pickAndSend(AttachItem item);
    QCoro::Task<void> pickAndSendImage() { return pickAndSend(AttachItem::Image); }
    QCoro::Task<void> pickAndSendVideo() { return pickAndSend(AttachItem::Video); }
    QCoro::Task<void> pickAndSendFile() { return pickAndSend(AttachItem::File); }
    QCoro::Task<void> pasteImage();

    void toggleEmojiPanel();
    void toggleStickerPanel();
    void hidePanels();
    // Fills the composer with the quoted Text; with Markdown off it shows why not and changes
    // nothing. True when the composer was filled.
    bool quoteReply(const MessageRecord& message);

    QCoro::Task<void> sendSticker(SqlRow sticker);
    QCoro::Task<void> removeSticker(SqlRow sticker);
    // The add button: stickers from image files picked in the open-file dialog.
    QCoro::Task<void> addStickers();
    // The message menu's "Add to Stickers": the message's image; a snack confirms it.
    QCoro::Task<void> addToStickers(MessageRecord message);

signals:
    void quoted();
    void snackRaised(const QString& text);

private:
    QString text(const char* english, const char* chinese) const;
    void fail(std::exception_ptr error, bool afterFrame);
    // The pasted files that no pending message needs any more are removed.
    void sweepPastedFiles();

    QPointer<ChatScreenState> screen_;
    QStringList pastedFiles_;
    QSet<QString> pastesInFlight_;
};

} // namespace vesk
