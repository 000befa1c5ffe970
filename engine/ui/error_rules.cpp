/*
 * Decides from a text's leading tag, its wording and its failure kind whether it is dropped.
 * shouldDropError() first lets "init:" texts through, then drops read timeouts under any other
 * tag, then tries the table until a rule matches. The order of the table therefore does not change
 * the answer.
 */
#include "error_rules.h"

#include <initializer_list>
#include <QRegularExpression>

namespace vesk {

namespace {

struct DropRule {
    std::initializer_list<const char*> tags; // empty: any text
    const char* contains = nullptr;          // the text contains this
    std::initializer_list<FailureKind> kinds = {};
};

// This works one way only: a rule for Socket also takes HttpSocket, but the "mua:" rule for
// HttpSocket does not take a plain Socket.
bool isKind(FailureKind kind, FailureKind wanted) {
    // The HTTP client's socket failure wraps a socket-level one.
    return kind == wanted || (wanted == FailureKind::Socket && kind == FailureKind::HttpSocket);
}

// A rule holds only for its own tags: "p:Connection reset by peer" is dropped, while "5:Connection
// reset by peer" is shown.
const DropRule kRules[] = {
    {{"3:"}, "Failed host lookup"},
    {{"3:"}, "Connection closed while receiving data"},
    {{"3:"}, "Software caused connection abort"},
    {{"3:"}, "HTTP connection timed out after"},
    {{"3:"}, nullptr, {FailureKind::Timeout}},
    {{"3:"}, "Network is unreachable"},
    {{"3:"}, nullptr, {FailureKind::Socket}},
    {{"3:"}, nullptr, {FailureKind::Tls}},
    {{"p:"}, "SERVICE_NOT_AVAILABLE"},
    {{"p:"}, "Connection reset by peer"},
    {{"5:"}, "UNIQUE constraint failed"},
    {{"mua:", "mi:", "mt:"}, "Not Found"},
    {{"mua:", "mi:", "mt:"}, nullptr, {FailureKind::Sealing}},
    {{"mua:"}, nullptr, {FailureKind::HttpSocket}},
    {{"mua:"}, nullptr, {FailureKind::Tls}},
};

bool matches(const DropRule& rule, const QString& text, FailureKind kind) {
    bool tagged = rule.tags.size() == 0;
    for (const char* tag : rule.tags)
        tagged = tagged || text.startsWith(QLatin1String(tag));
    if (!tagged)
        return false;
    // A rule with a text is settled by that text alone; kinds counts only where contains is null.
    if (rule.contains)
        return text.contains(QLatin1String(rule.contains));
    for (FailureKind wanted : rule.kinds)
        if (isKind(kind, wanted))
            return true;
    return false;
}

} // namespace

QString scrubTokens(QString text) {
    // Compiled once, on the first call. "Token=1aF2 failed" becomes " failed", while "Token="
    // without a hexadecimal digit after it stays.
    static const QRegularExpression token(QStringLiteral("Token=[0-9a-fA-F]+"));
    return text.remove(token);
}

bool shouldDropError(const QString& cleanedText, FailureKind kind) {
    if (cleanedText.startsWith(QLatin1String("init:")))
        return false;
    if (cleanedText.contains(QLatin1String("read tcp")) && cleanedText.contains(QLatin1String("timeout")))
        return true;
    for (const DropRule& rule : kRules)
        if (matches(rule, cleanedText, kind))
            return true;
    return false;
}

} // namespace vesk
