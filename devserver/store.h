// The service's persistent state in one SQLite database: accounts and their tokens, sign-in
// codes, chats and their members, the sealed message frames, uploaded files, push tokens and
// reports. Every value is bound as a parameter; a failure of SQLite throws StoreError.
#pragma once

#include <memory>
#include <optional>
#include <QHash>
#include <QList>
#include <QString>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace vesk::devserver {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A message frame as stored and relayed: the Payload is sealed, so the service never reads it.
struct Frame {
    QString messageUuid;
    QString chatUuid;
    QString userUuid;
    QString payload;
};

struct ChatIdentity {
    QString chatUuid;
    QString userUuid;
};

struct SignInCode {
    QString email;
    QString code;
    qint64 expiresAt = 0;
    int failedAttempts = 0;
};

struct StoredFile {
    QString chatUuid;
    QString kind;
    qint64 size = 0;
};

enum class InsertResult { Inserted, AlreadyStored, Conflict };
enum class JoinResult { Joined, NoSuchChat };

class Store {
public:
    // Opens or creates the database at `path`, readable by its owner only, and brings its
    // schema up to date.
    explicit Store(const QString& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Accounts and tokens. A token older than the lifetime is refused; 0 keeps tokens for good.
    void setTokenLifetime(qint64 seconds) { tokenLifetimeSeconds_ = seconds; }
    std::optional<qint64> accountForToken(const QString& token);
    // Creates the account on its first sign-in; returns the new token.
    QString signIn(const QString& email, const QString& codeToken);

    // Sign-in codes, by code token.
    void saveSignInCode(const QString& codeToken, const SignInCode& code);
    std::optional<SignInCode> signInCode(const QString& codeToken);
    void recordFailedAttempt(const QString& codeToken);
    void deleteSignInCode(const QString& codeToken);
    void deleteExpiredSignInCodes(qint64 now);

    // Chats and members.
    ChatIdentity createChat(qint64 account);
    // The account's identity in the chat, made on its first join.
    std::optional<QString> joinChat(qint64 account, const QString& chatUuid);
    void leaveChat(qint64 account, const QString& chatUuid);
    // Leaves every chat of the account that is not in `keep`.
    void leaveChatsExcept(qint64 account, const QList<QString>& keep);
    std::optional<QString> memberIdentity(const QString& chatUuid, qint64 account);
    QList<QString> chatsOf(qint64 account);
    // The UserUUIDs of the current members, in joining order.
    QList<QString> memberIdentities(const QString& chatUuid);
    QList<qint64> memberAccounts(const QString& chatUuid);
    bool chatExists(const QString& chatUuid);

    // Messages, ordered by MessageUUID as the clients order them.
    InsertResult insertMessage(const Frame& frame);
    std::optional<Frame> newestFrameOf(const QString& chatUuid, const QString& userUuid);
    // Each page comes newest first, as the clients show their rows.
    QList<Frame> lastPage(const QString& chatUuid, int size);
    QList<Frame> firstPage(const QString& chatUuid, int size);
    QList<Frame> pageBefore(const QString& chatUuid, const QString& messageUuid, int size);

    // Files: the bytes live in the data directory under the file's UUID.
    void insertFile(const QString& fileUuid, const StoredFile& file, qint64 account);
    std::optional<StoredFile> file(const QString& fileUuid);
    // The bytes of every file the account uploaded.
    qint64 bytesStoredBy(qint64 account);
    QList<QString> fileUuids();

    void savePushToken(qint64 account, const QString& device, const QString& apnToken);
    void saveReport(const QString& message, const QString& kind);
    qint64 reportCount();

    // Runs the store's calls made while it lives as one transaction, begun with the write lock;
    // rolls them back unless committed.
    class Transaction {
    public:
        explicit Transaction(Store& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        Store& store_;
        bool done_ = false;
    };

private:
    class Statement;
    friend class Statement;

    Statement prepare(const char* sql);
    void exec(const char* sql);
    void migrate();
    [[noreturn]] void fail(const char* what);
    QList<Frame> readFrames(Statement& statement, bool reverse);

    sqlite3* db_ = nullptr;
    QHash<const char*, sqlite3_stmt*> statements_;
    qint64 tokenLifetimeSeconds_ = 0;
};

} // namespace vesk::devserver
