/*
 * Sorts a tapped link by its target, in a fixed order: nothing for an empty target, then chat
 * links, titled command links, and last the addresses that may go to the system's opener.
 * Everything it does runs through the functions in `LinkTapServices`. Failures of the chat lookup
 * and of the sending end in `showError` and do not reach the caller.
 */
#include "link_tap.h"

#include "chats/chat_texts.h"
#include "core/failure.h"

#include <QUrlQuery>

namespace vesk {

namespace {

QString escapeLinkPart(QString text) {
    // The backslash comes first; done later, it would double the backslashes put in for the
    // brackets. "a]b" becomes "a\]b".
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'[', QStringLiteral("\\["));
    text.replace(u']', QStringLiteral("\\]"));
    text.replace(u'(', QStringLiteral("\\("));
    text.replace(u')', QStringLiteral("\\)"));
    return text;
}

bool opensOutside(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

} // namespace

QString commandLinkText(const QString& title, const QString& target) {
    return u'[' + escapeLinkPart(title) + QStringLiteral("](") + escapeLinkPart(target) + u')';
}

// The parameters are taken by value because the coroutine still needs them after a wait, when the
// caller's own may be gone.
QCoro::Task<void> onLinkTap(LinkTapServices services, QString text, QString target, QString title) {
    Q_UNUSED(text);
    if (target.isEmpty())
        co_return;
    if (target.startsWith(QLatin1String("vesk://chat"))) {
        // The query stays encoded until it has been split, so that an escaped "&" does not end a
        // value: "ChatName=A%26B" gives "A&B".
        const QUrlQuery query(QUrl(target).query(QUrl::FullyEncoded));
        const QString chatUuid = query.queryItemValue(QStringLiteral("ChatUUID"), QUrl::FullyDecoded);
        const QString key = query.queryItemValue(QStringLiteral("Key"), QUrl::FullyDecoded);
        const QString chatName = query.queryItemValue(QStringLiteral("ChatName"), QUrl::FullyDecoded);
        if (chatUuid.isEmpty() || key.isEmpty() || chatName.isEmpty())
            co_return;
        std::optional<ChatRow> found;
        try {
            found = co_await services.findChat(chatUuid);
        } catch (...) {
            if (services.showError)
                services.showError(errorText(std::current_exception()));
            co_return;
        }
        if (found) {
            if (services.showError)
                services.showError(services.isChinese ? QString::fromUtf8("你已经加入了此 Chat")
                                                      : QStringLiteral("You have joined this Chat"));
            co_return;
        }
        // The row is only a carrier for the two fields that go into the text for the join screen.
        ChatRow link;
        link.chatUuid = chatUuid;
        link.key = key;
        if (services.openChatLink)
            services.openChatLink(writeChatAndKey(link), chatName);
        co_return;
    }
    // The prefix test ignores what follows it. Without a title the target falls through to the
    // opener below.
    if (target.startsWith(QLatin1String("vesk://command")) && !title.isEmpty()) {
        if (services.updating && services.updating())
            co_return;
        try {
            co_await services.sendMarkdown(commandLinkText(title, target));
        } catch (...) {
            if (services.showError)
                services.showError(errorText(std::current_exception()));
        }
        co_return;
    }
    const QUrl url(target);
    // A command link without a title is handed on, as its sender wrote it.
    if (services.openUrl && (opensOutside(url) || target.startsWith(QLatin1String("vesk://command"))))
        services.openUrl(url);
}

} // namespace vesk
