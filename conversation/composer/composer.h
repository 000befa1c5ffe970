// The composer under the message list: the text field with the emoji and sticker buttons before
// it and the attach menu and send button behind it, and the emoji and sticker panels under it.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "composer_state.h"

class QMenu;
class QToolButton;

namespace vesk {

class EmojiPanel;
class StickerPanel;

// The text field: two to five lines high, and its keys go through the composer's key rule first.
class ComposerField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerField(QWidget* parent = nullptr);
    bool composing() const { return composing_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void keyAction(ComposerState::KeyAction action);
    void focusEntered();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool answerKey(QKeyEvent* event);
    int heightForLines(int lines) const;

    bool composing_ = false;
};

class Composer : public QWidget {
    Q_OBJECT
public:
    // The logic lives with `state`; the widget may go first.
    explicit Composer(ChatScreenState* state, QWidget* parent = nullptr);

    ComposerState* logic() const { return logic_; }
    ComposerField* field() const { return field_; }
    QString text() const;
    EmojiPanel* emojiPanel() const { return emojiPanel_; }
    StickerPanel* stickerPanel() const { return stickerPanel_; }
    QMenu* attachMenu() const { return attachMenu_; }

    // The message menu's "Quote reply": the quoted Text replaces the composer's text and the field
    // takes the focus (with Markdown off an error says why nothing happened).
    void quoteReply(const MessageRecord& message);
    // The message menu's "Add to Stickers" of an image message with a local copy.
    void addToStickers(const MessageRecord& message);
    // A press anywhere on `area` (the message list) hides both panels.
    void hidePanelsOnPressIn(QWidget* area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void paintIcons();

    QPointer<ChatScreenState> state_;
    QPointer<ComposerState> logic_;
    ComposerField* field_ = nullptr;
    QToolButton* emojiButton_ = nullptr;
    QToolButton* stickerButton_ = nullptr;
    QToolButton* attachButton_ = nullptr;
    QToolButton* sendButton_ = nullptr;
    QMenu* attachMenu_ = nullptr;
    EmojiPanel* emojiPanel_ = nullptr;
    StickerPanel* stickerPanel_ = nullptr;
    bool syncing_ = false;
};

} // namespace vesk
