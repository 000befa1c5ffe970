/*
 * Answers the API verbs. A table maps a verb to its HTTP method and handler, and a request passes
 * the name check, the method check and, except for the two sign-in verbs, the account check before
 * its handler runs. Sign-in takes two calls: the first stores a code under a random token, hands
 * the code to the mailbox and returns the token; the second trades token and code for the result
 * of the store's signIn. Four hourly limits bound codes and wrong guesses. Handlers that show a
 * chat's members or messages check membership first, and exceptions become 500 replies.
 */
#include "verbs.h"

#include "auth.h"
#include "frame_json.h"
#include "ids.h"
#include "json_body.h"
#include "log_text.h"

#include <chrono>
#include <QDateTime>

namespace vesk::devserver {

namespace {

constexpr qint64 kHourMs = 3600 * 1000;

// Unix seconds, for code expiry and the Time verb; the rate limits run on monotonicMs instead.
qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// A steady clock, so setting the system time neither lifts nor prolongs a limit. Its values have
// no calendar meaning and must not be mixed with now().
qint64 monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The limits count addresses and e-mail addresses alike whatever their letter case.
QString limitKey(const QString& text) {
    return text.toLower();
}

void refuseTooMany(HttpConnection& connection, const QString& what) {
    connection.respondText(429, QStringLiteral("Too many %1; try again later").arg(what));
}

// UserUUID is the account's identity within this one chat; the internal account number is not
// sent.
Json identityJson(const QString& chatUuid, const QString& userUuid) {
    Json json = Json::object();
    json["ChatUUID"] = utf8(chatUuid);
    json["UserUUID"] = utf8(userUuid);
    return json;
}

// Runs a handler and turns a storage failure into a 500 reply, so that one bad request never
// takes the service down.
template <typename F> void guarded(HttpConnection& connection, F&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        qWarning("devserver: %s failed: %s", logText(connection.request().path()).constData(),
                 logText(QString::fromUtf8(error.what())).constData());
        // Handlers finish their store work before they respond, so an exception from the store
        // leaves this as the first reply. Keep that order in new handlers.
        connection.respondText(500,
                               QStringLiteral("Storage failure: %1").arg(QString::fromUtf8(error.what())));
    }
}

} // namespace

bool isPlausibleEmail(const QString& address) {
    if (address.size() < 3 || address.size() > 254)
        return false;
    // Keeps line breaks and control characters out of the stored sign-in code and the mailbox.
    for (QChar c : address)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    // The last "@" decides: a@b@c has it at index 3 of 5 and passes, while @bc has it at 0 and ab@
    // at the final index, so both fail. Without any "@" the index is -1, which fails too.
    const qsizetype at = address.lastIndexOf(u'@');
    return at > 0 && at < address.size() - 1;
}

// The limits read settings_, not the moved-from parameter. This works because settings_ is
// declared before them in the class, and members are initialized in that order.
Verbs::Verbs(Store& store, CodeMailbox& mailbox, VerbSettings settings)
    : store_(store), mailbox_(mailbox), settings_(std::move(settings)),
      codesByAddress_(settings_.codesPerAddress, kHourMs), codesByEmail_(settings_.codesPerEmail, kHourMs),
      guessesByAddress_(settings_.guessesPerAddress, kHourMs),
      guessesByEmail_(settings_.guessesPerEmail, kHourMs) {}

void Verbs::handle(HttpConnection& connection, const QString& verb) {
    // A row sets either handler or listHandler. The two sign-in rows set neither, because they are
    // dispatched by name below; any other row without one would end in a call through a null
    // member pointer.
    struct Entry {
        const char16_t* name;
        const char* method;
        Handler handler;
        ListHandler listHandler;
    };
    static const Entry table[] = {
        {u"Auth", "GET", &Verbs::auth, nullptr},
        {u"Time", "GET", &Verbs::time, nullptr},
        {u"LastPageMessages", "POST", nullptr, &Verbs::lastPageMessages},
        {u"PrevPageMessages", "GET", &Verbs::prevPageMessages, nullptr},
        {u"FirstLastPageMessages", "GET", &Verbs::firstLastPageMessages, nullptr},
        {u"GetChat", "GET", &Verbs::getChat, nullptr},
        {u"GetChatUUIDList", "GET", &Verbs::getChatUuidList, nullptr},
        {u"ChatMembers", "GET", &Verbs::chatMembers, nullptr},
        {u"CreateChat", "GET", &Verbs::createChat, nullptr},
        {u"JoinChat", "GET", &Verbs::joinChat, nullptr},
        {u"LeaveChat", "GET", &Verbs::leaveChat, nullptr},
        {u"LeaveOtherChats", "POST", nullptr, &Verbs::leaveOtherChats},
        {u"SigninSendCode", "GET", nullptr, nullptr},
        {u"Signin", "GET", nullptr, nullptr},
        {u"UpdatePushToken", "GET", &Verbs::updatePushToken, nullptr},
    };
    const Entry* entry = nullptr;
    for (const Entry& candidate : table)
        if (verb == QStringView(candidate.name))
            entry = &candidate;
    if (!entry) {
        connection.respondText(404, QStringLiteral("Unknown verb: %1").arg(verb));
        return;
    }
    if (connection.request().method != entry->method) {
        connection.respondText(405, QStringLiteral("%1 takes %2").arg(verb, QLatin1String(entry->method)));
        return;
    }
    // Sign-in has to be reachable without an account, so these two verbs branch off before
    // requireAccount.
    if (verb == u"SigninSendCode") {
        guarded(connection, [&] { signinSendCode(connection); });
        return;
    }
    if (verb == u"Signin") {
        guarded(connection, [&] { signin(connection); });
        return;
    }
    guarded(connection, [&] {
        // The bare return on an empty result relies on requireAccount having replied already.
        const auto account = requireAccount(store_, connection);
        if (!account)
            return;
        if (entry->listHandler)
            withChatList(connection, *account, entry->listHandler);
        else
            (this->*entry->handler)(connection, *account);
    });
}

void Verbs::withChatList(HttpConnection& connection, qint64 account, ListHandler handler) {
    // The callback holds this and a reference to the connection, so both must still exist when the
    // body is complete; account and handler are copied.
    connection.readBody(
        settings_.maxBodyBytes, [this, &connection, account, handler](const QByteArray& body) {
            const auto chats = parseChatList(body);
            if (!chats) {
                connection.respondText(400, QStringLiteral("The body must be a JSON array of ChatUUIDs"));
                return;
            }
            // Needs a guard of its own, because the one in handle covers only the time until
            // readBody returns.
            guarded(connection, [&] { (this->*handler)(connection, account, *chats); });
        });
}

// Returns the account's identity in the chat, or replies 403 and returns nothing. Callers must
// stop on an empty result without replying again.
std::optional<QString> Verbs::requireMember(HttpConnection& connection, const QString& chatUuid,
                                            qint64 account) {
    auto identity = store_.memberIdentity(chatUuid, account);
    if (!identity)
        connection.respondText(403, QStringLiteral("Not a member of this chat"));
    return identity;
}

// The caller receives only the token, while the code goes only to the mailbox, so signing in takes
// both this reply and the delivered message.
void Verbs::signinSendCode(HttpConnection& connection) {
    const QString email = connection.request().queryValue(u"Email").value_or(QString());
    if (!isPlausibleEmail(email)) {
        connection.respondText(400, QStringLiteral("Invalid e-mail address"));
        return;
    }
    const qint64 at = monotonicMs();
    const QString address = connection.request().peer.toString();
    // Both limits are tested before either is spent, so a request refused by one does not use up
    // the other.
    if (!codesByAddress_.allows(address, at) || !codesByEmail_.allows(limitKey(email), at)) {
        refuseTooMany(connection, QStringLiteral("sign-in codes asked for"));
        return;
    }
    // Spent before delivery is tried, so a code that could not be delivered still counts.
    codesByAddress_.spend(address, at);
    codesByEmail_.spend(limitKey(email), at);
    store_.deleteExpiredSignInCodes(now());
    const QString codeToken = randomHex(32);
    const QString code = sixDigitCode();
    // Stored before delivery, so the code works as soon as it arrives. With a lifetime of 600
    // seconds, a code made at 1000 expires at 1600, and signin refuses it from 1600 on.
    store_.saveSignInCode(codeToken, SignInCode{email, code, now() + settings_.codeLifetimeSeconds, 0});
    if (!mailbox_.deliver(email, code)) {
        // An undelivered code is of no use to anyone, and its token is not returned, so the row
        // goes at once.
        store_.deleteSignInCode(codeToken);
        connection.respondText(500, QStringLiteral("The sign-in code could not be delivered"));
        return;
    }
    connection.respondText(200, codeToken);
}

// Checks the address limit, the token, the e-mail limit, the expiry and then the code. Only failed
// guesses spend the limits; a correct sign-in costs nothing.
void Verbs::signin(HttpConnection& connection) {
    const HttpRequest& request = connection.request();
    const auto email = request.queryValue(u"Email");
    const auto code = request.queryValue(u"Code");
    const auto codeToken = request.queryValue(u"CodeToken");
    if (!email || !code || !codeToken) {
        connection.respondText(400, QStringLiteral("Email, Code and CodeToken are required"));
        return;
    }
    const qint64 at = monotonicMs();
    const QString address = request.peer.toString();
    // Tested before the token is looked up, so an address over its limit gets the same answer
    // whether or not the token exists.
    if (!guessesByAddress_.allows(address, at)) {
        refuseTooMany(connection, QStringLiteral("wrong sign-in codes"));
        return;
    }
    const auto stored = store_.signInCode(*codeToken);
    // Guesses count against the address the code went to, whatever address the guess names.
    if (stored && !guessesByEmail_.allows(limitKey(stored->email), at)) {
        refuseTooMany(connection, QStringLiteral("wrong sign-in codes"));
        return;
    }
    if (!stored || stored->expiresAt <= now()) {
        // An unknown token names no stored e-mail address to charge, so only the asking address
        // pays, and the same goes for an expired one.
        guessesByAddress_.spend(address, at);
        if (stored)
            store_.deleteSignInCode(*codeToken);
        connection.respondText(401,
                               QStringLiteral("The code has expired or was never sent; ask for a new code"));
        return;
    }
    const QString& domain = settings_.noCodeEmailDomain;
    const bool noCodeNeeded = !domain.isEmpty() && email->endsWith(u'@' + domain) && code->isEmpty();
    const bool codeMatches = noCodeNeeded || sameSecret(code->toUtf8(), stored->code.toUtf8());
    // The address must equal the stored one exactly, letter case included, although the limits
    // ignore case. The right code with another address is a wrong guess too.
    if (stored->email != *email || !codeMatches) {
        guessesByAddress_.spend(address, at);
        guessesByEmail_.spend(limitKey(stored->email), at);
        // A code survives a few wrong guesses only.
        if (stored->failedAttempts + 1 >= settings_.maxCodeAttempts)
            store_.deleteSignInCode(*codeToken);
        else
            store_.recordFailedAttempt(*codeToken);
        connection.respondText(401, QStringLiteral("Wrong code"));
        return;
    }
    connection.respondText(200, store_.signIn(*email, *codeToken));
}

// The account check in handle has already passed when this runs, so a plain OK is the whole
// answer.
void Verbs::auth(HttpConnection& connection, qint64) {
    connection.respondText(200, QStringLiteral("OK"));
}

void Verbs::time(HttpConnection& connection, qint64) {
    connection.respondText(200, QString::number(now()));
}

void Verbs::lastPageMessages(HttpConnection& connection, qint64 account, const QList<QString>& chats) {
    // Written as text entry by entry, so that the size is known before the reply is made.
    std::string reply = "[";
    for (const QString& chat : chats) {
        // A chat the account has left elsewhere is left out rather than failing every chat.
        if (!store_.memberIdentity(chat, account))
            continue;
        Json entry = Json::object();
        entry["ChatUUID"] = utf8(chat);
        entry["Messages"] = framesJson(store_.lastPage(chat, settings_.pageSize));
        const std::string text = entry.dump();
        // Tested before the entry is added, so the 413 replaces the whole reply and no partial
        // list is sent. With a limit of 100 and 60 bytes so far, an entry of 39 is taken and one
        // of 40 is refused.
        if (qint64(reply.size() + text.size()) + 1 > settings_.maxReplyBytes) {
            connection.respondText(413, QStringLiteral("The newest pages of these chats exceed %1 bytes; "
                                                       "ask for fewer chats at a time")
                                            .arg(settings_.maxReplyBytes));
            return;
        }
        // A size above 1 means an entry already follows the bracket, so skipped chats leave no
        // stray comma. If all are skipped, the reply is [].
        if (reply.size() > 1)
            reply += ',';
        reply += text;
    }
    reply += ']';
    connection.respondJson(reply);
}

void Verbs::prevPageMessages(HttpConnection& connection, qint64 account) {
    const auto chat = requireUuidParameter(connection, u"ChatUUID");
    if (!chat)
        return;
    const auto before = requireUuidParameter(connection, u"MessageUUID");
    // The order matters: when the parameter is bad the reply has been sent, and the short circuit
    // keeps requireMember from sending another.
    if (!before || !requireMember(connection, *chat, account))
        return;
    connection.respondJson(framesJson(store_.pageBefore(*chat, *before, settings_.pageSize)).dump());
}

void Verbs::firstLastPageMessages(HttpConnection& connection, qint64 account) {
    const auto chat = requireUuidParameter(connection, u"ChatUUID");
    if (!chat || !requireMember(connection, *chat, account))
        return;
    Json reply = Json::object();
    // The two pages are fetched independently, so in a short chat they can hold the same messages.
    reply["First"] = framesJson(store_.firstPage(*chat, settings_.pageSize));
    reply["Last"] = framesJson(store_.lastPage(*chat, settings_.pageSize));
    connection.respondJson(reply.dump());
}

void Verbs::getChat(HttpConnection& connection, qint64 account) {
    const auto chat = requireUuidParameter(connection, u"ChatUUID");
    if (!chat)
        return;
    if (const auto identity = requireMember(connection, *chat, account))
        connection.respondJson(identityJson(*chat, *identity).dump());
}

void Verbs::getChatUuidList(HttpConnection& connection, qint64 account) {
    // Starting from an array makes an account without chats get [] rather than null.
    Json reply = Json::array();
    for (const QString& chat : store_.chatsOf(account))
        reply.push_back(utf8(chat));
    connection.respondJson(reply.dump());
}

void Verbs::chatMembers(HttpConnection& connection, qint64 account) {
    const auto chat = requireUuidParameter(connection, u"ChatUUID");
    if (!chat || !requireMember(connection, *chat, account))
        return;
    Json reply = Json::array();
    // Each member costs one store lookup and gives one entry, so the length of the array is the
    // number of members.
    for (const QString& member : store_.memberIdentities(*chat)) {
        // A member who has not written yet is counted with an empty Payload.
        const Frame frame =
            store_.newestFrameOf(*chat, member).value_or(Frame{QString(), *chat, member, QString()});
        reply.push_back(frameJson(frame));
    }
    connection.respondJson(reply.dump());
}

void Verbs::createChat(HttpConnection& connection, qint64 account) {
    const ChatIdentity identity = store_.createChat(account);
    connection.respondJson(identityJson(identity.chatUuid, identity.userUuid).dump());
}

void Verbs::joinChat(HttpConnection& connection, qint64 account) {
    const auto chat = requireUuidParameter(connection, u"ChatUUID");
    if (!chat)
        return;
    // UserToken is accepted and not required: no chat here asks for extra verification.
    const auto identity = store_.joinChat(account, *chat);
    // No membership check comes first, since the caller may not be a member yet. An empty identity
    // is answered as a missing chat.
    if (!identity) {
        connection.respondText(404, QStringLiteral("No such chat"));
        return;
    }
    connection.respondJson(identityJson(*chat, *identity).dump());
}

void Verbs::leaveChat(HttpConnection& connection, qint64 account) {
    const auto chat = requireUuidParameter(connection, u"ChatUUID");
    if (!chat)
        return;
    // The handler looks at no result, so leaving a chat the account is not in also answers OK
    // unless the store throws.
    store_.leaveChat(account, *chat);
    connection.respondText(200, QStringLiteral("OK"));
}

void Verbs::leaveOtherChats(HttpConnection& connection, qint64 account, const QList<QString>& chats) {
    // The list names the chats to keep, not those to leave.
    store_.leaveChatsExcept(account, chats);
    connection.respondText(200, QStringLiteral("OK"));
}

void Verbs::updatePushToken(HttpConnection& connection, qint64 account) {
    const auto device = connection.request().queryValue(u"Device");
    const auto apnToken = connection.request().queryValue(u"APNToken");
    // Device needs 1 to 128 characters. APNToken must be present but may be empty, and an empty
    // one is passed to the store like any other.
    if (!device || device->isEmpty() || device->size() > 128 || !apnToken || apnToken->size() > 4096) {
        connection.respondText(400, QStringLiteral("Device and APNToken are required"));
        return;
    }
    store_.savePushToken(account, *device, *apnToken);
    connection.respondText(200, QStringLiteral("OK"));
}

} // namespace vesk::devserver
