/*
 * Decides which actions one message offers and turns them into a popup. The two steps are
 * separate: messageMenuEntries works from the record and the context alone, and buildMessageMenu
 * makes one item per entry in the order given. Nothing is connected here, so whoever shows the
 * menu has to read the chosen action back from the item's data.
 */
#include "message_menu.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QStyle>

namespace vesk {

namespace {

QString pick(bool chinese, const char* english, const char* chineseText) {
    // The Chinese literals are UTF-8 bytes, so a Latin-1 conversion would garble them.
    return QString::fromUtf8(chinese ? chineseText : english);
}

bool isTextKind(const QString& kind) {
    return kind == QLatin1String("text") || kind == QLatin1String("markdown");
}

QIcon iconFor(MessageAction action, QStyle* style) {
    switch (action) {
    case MessageAction::QuoteReply:
        // The desktop theme's icon comes first; the style's standard one stands in where the theme
        // lacks that name.
        return QIcon::fromTheme(QStringLiteral("mail-reply-sender"),
                                style->standardIcon(QStyle::SP_ArrowBack));
    case MessageAction::Copy:
    case MessageAction::AddToStickers:
        return QIcon::fromTheme(QStringLiteral("edit-copy"),
                                style->standardIcon(QStyle::SP_FileDialogNewFolder));
    case MessageAction::Details:
        return QIcon::fromTheme(QStringLiteral("document-properties"),
                                style->standardIcon(QStyle::SP_FileDialogDetailedView));
    case MessageAction::Report:
        return QIcon::fromTheme(QStringLiteral("dialog-warning"),
                                style->standardIcon(QStyle::SP_MessageBoxWarning));
    case MessageAction::Block:
        return QIcon::fromTheme(QStringLiteral("action-unavailable"),
                                style->standardIcon(QStyle::SP_DialogCancelButton));
    }
    // Reached only by a value outside the enumerators above; such an item gets an empty icon.
    return {};
}

} // namespace

QList<MessageMenuEntry> messageMenuEntries(const MessageRecord& record, const MessageMenuContext& context) {
    const bool zh = context.isChinese;
    QList<MessageMenuEntry> entries;
    if (isTextKind(record.kind)) {
        entries.append({MessageAction::QuoteReply, pick(zh, "Quote reply", "引用回复")});
        entries.append({MessageAction::Copy, pick(zh, "Copy", "复制")});
    }
    // An own image waiting for its echo still points at the picked file ("full:"), not at a copy of ours.
    if (!context.onWeb && record.kind == QLatin1String("image") && record.localFile &&
        !record.localFile->startsWith(QLatin1String("full:")))
        entries.append({MessageAction::AddToStickers, pick(zh, "Add to Stickers", "添加到表情")});
    if (!context.inMeeting)
        entries.append({MessageAction::Details, pick(zh, "Details", "详情")});
    if (context.reviewMode) {
        entries.append({MessageAction::Report, QStringLiteral("Report content")});
        entries.append({MessageAction::Block, QStringLiteral("Block user")});
    }
    return entries;
}

QMenu* buildMessageMenu(const QList<MessageMenuEntry>& entries, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("messageMenu"));
    // The menu deletes itself when it closes, so a caller must not use the pointer after that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const MessageMenuEntry& entry : entries) {
        QAction* action = menu->addAction(iconFor(entry.action, menu->style()), entry.label);
        // Stored as an int; read it with toInt and cast it back to MessageAction.
        action->setData(int(entry.action));
    }
    menu->setAccessibleName(QStringLiteral("Message menu"));
    return menu;
}

} // namespace vesk
