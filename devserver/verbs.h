// The API verbs on "/qo/http/<verb>": sign-in, chats and members, message pages, clock and token
// checks.
#pragma once

#include "code_mailbox.h"
#include "http.h"
#include "rate_limit.h"
#include "store.h"

namespace vesk::devserver {

struct VerbSettings {
    // Addresses ending in "@" + this domain sign in with an empty code; empty turns that off.
    QString noCodeEmailDomain;
    qint64 codeLifetimeSeconds = 600;
    int maxCodeAttempts = 5;
    int pageSize = 50;
    qint64 maxBodyBytes = 1024 * 1024;
    // LastPageMessages answers at most this much; more is refused rather than built.
    qint64 maxReplyBytes = 64 * 1024 * 1024;
    // Sign-in limits per hour, by the asking address and by the e-mail address; 0 lifts one.
    // Guesses are wrong codes and unknown code tokens.
    int codesPerAddress = 30;
    int codesPerEmail = 6;
    int guessesPerAddress = 60;
    int guessesPerEmail = 15;
};

class Verbs {
public:
    Verbs(Store& store, CodeMailbox& mailbox, VerbSettings settings);

    void handle(HttpConnection& connection, const QString& verb);

private:
    using Handler = void (Verbs::*)(HttpConnection&, qint64 account);
    using ListHandler = void (Verbs::*)(HttpConnection&, qint64 account, const QList<QString>& chats);

    void run(HttpConnection& connection, Handler handler, qint64 account);
    void withChatList(HttpConnection& connection, qint64 account, ListHandler handler);
    std::optional<QString> requireMember(HttpConnection& connection, const QString& chatUuid, qint64 account);

    void signinSendCode(HttpConnection& connection);
    void signin(HttpConnection& connection);

    void auth(HttpConnection& connection, qint64 account);
    void time(HttpConnection& connection, qint64 account);
    void lastPageMessages(HttpConnection& connection, qint64 account, const QList<QString>& chats);
    void prevPageMessages(HttpConnection& connection, qint64 account);
    void firstLastPageMessages(HttpConnection& connection, qint64 account);
    void getChat(HttpConnection& connection, qint64 account);
    void getChatUuidList(HttpConnection& connection, qint64 account);
    void chatMembers(HttpConnection& connection, qint64 account);
    void createChat(HttpConnection& connection, qint64 account);
    void joinChat(HttpConnection& connection, qint64 account);
    void leaveChat(HttpConnection& connection, qint64 account);
    void leaveOtherChats(HttpConnection& connection, qint64 account, const QList<QString>& chats);
    void updatePushToken(HttpConnection& connection, qint64 account);

    Store& store_;
    CodeMailbox& mailbox_;
    VerbSettings settings_;
    RateLimit codesByAddress_;
    RateLimit codesByEmail_;
    RateLimit guessesByAddress_;
    RateLimit guessesByEmail_;
};

// A plausible e-mail address: one line, no spaces, something on both sides of an "@".
bool isPlausibleEmail(const QString& address);

} // namespace vesk::devserver
