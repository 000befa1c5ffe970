/*
 * Turns the store's calls into cached prepared SQL on one SQLite connection and reads rows back
 * into plain structs and lists. A call asks prepare() for a Statement, which binds parameters in
 * order, steps through the rows and resets the shared statement when it goes. Methods whose
 * statements must take effect together open a Transaction first, and leaving without commit()
 * rolls it back. The constructor opens the file, sets up the connection and migrates, so the other
 * methods may assume the tables exist. A lookup that finds no row returns an empty optional, an
 * empty list or false rather than throwing.
 */
#include "store.h"

#include "ids.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QDateTime>
#include <QSet>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::devserver {

namespace {

// Whole seconds since the epoch, the unit of the times this code stamps on rows; the token
// lifetime is added to such a value, so it must be in seconds too.
qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// Run in order by migrate(), and only on a database whose user_version is below 1. Editing a
// statement here therefore changes new databases but not existing ones, which need a further
// migration step and a higher version.
constexpr const char* kSchemaV1[] = {
    "create table account(id integer primary key, email text not null unique,"
    " created_at integer not null)",
    "create table token(token text primary key, account_id integer not null references account(id),"
    " created_at integer not null) without rowid",
    "create table sign_in_code(code_token text primary key, email text not null, code text not null,"
    " expires_at integer not null, failed_attempts integer not null default 0) without rowid",
    "create table chat(chat_uuid text primary key, created_by integer not null references account(id),"
    " created_at integer not null) without rowid",
    // The rowid keeps the joining order.
    "create table member(chat_uuid text not null references chat(chat_uuid),"
    " account_id integer not null references account(id), user_uuid text not null,"
    " joined_at integer not null, primary key(chat_uuid, account_id), unique(chat_uuid, user_uuid))",
    "create index member_by_account on member(account_id)",
    // MessageUUIDs compare as the clients' own tables compare them: byte by byte.
    "create table message(seq integer primary key, message_uuid text not null unique,"
    " chat_uuid text not null, user_uuid text not null, payload text not null,"
    " received_at integer not null)",
    "create index message_by_chat on message(chat_uuid, message_uuid)",
    "create index message_by_member on message(chat_uuid, user_uuid, message_uuid)",
    "create table file(file_uuid text primary key, chat_uuid text not null, kind text not null,"
    " size integer not null, account_id integer not null, created_at integer not null) without rowid",
    "create table push_token(account_id integer not null, device text not null, apn_token text not null,"
    " updated_at integer not null, primary key(account_id, device)) without rowid",
    "create table report(id integer primary key, message text not null, kind text not null,"
    " received_at integer not null)",
};

} // namespace

// A cached prepared statement; reset and cleared of its bindings when it goes out of scope.
class Store::Statement {
public:
    // Holds a borrowed statement: the cache in the Store owns it and finalizes it. Two live
    // Statements for the same cached SQL would share one cursor and one set of bindings, so the
    // first must be gone before the same SQL is prepared again.
    Statement(Store& store, sqlite3_stmt* statement) : store_(store), statement_(statement) {}
    ~Statement() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    // A copy or a move would leave two destructors resetting one cursor. prepare() can still
    // return a Statement by value because the object is built directly in the caller's place.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&&) = delete;

    Statement& bind(const QString& value) {
        // Parameters count from 1, hence the increment before use; chained binds must follow the
        // order of the question marks. The length is in bytes, so "abc" passes 6. SQLITE_TRANSIENT
        // makes SQLite copy the text, which lets callers bind temporaries.
        check(sqlite3_bind_text16(statement_, ++index_, value.utf16(), int(value.size() * sizeof(char16_t)),
                                  SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(qint64 value) {
        check(sqlite3_bind_int64(statement_, ++index_, value));
        return *this;
    }
    // True while a row is available.
    bool step() {
        // Anything but a row or a normal end, a broken constraint or a lock timeout included,
        // becomes a StoreError, so false strictly means that no rows are left.
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        store_.fail("step");
    }
    void run() {
        // Steps to the end, as a write takes effect by being stepped; rows, if there were any, are
        // dropped.
        while (step()) {
        }
    }
    QString text(int column) const {
        // The text is fetched before its size: the first call may convert the value to UTF-16, and
        // the byte count has to describe the converted form. The QString copies the data, which
        // SQLite keeps valid only until the next step or reset.
        const void* data = sqlite3_column_text16(statement_, column);
        const int bytes = sqlite3_column_bytes16(statement_, column);
        return QString::fromUtf16(static_cast<const char16_t*>(data), bytes / int(sizeof(char16_t)));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(statement_, column); }

private:
    void check(int rc) {
        if (rc != SQLITE_OK)
            store_.fail("bind");
    }

    Store& store_;
    sqlite3_stmt* statement_;
    int index_ = 0;
};

Store::Transaction::Transaction(Store& store) : store_(store) {
    // Taking the write lock at once means that what the transaction reads cannot be changed by
    // another writer before it writes. SQLite does not nest transactions, so signIn, createChat,
    // joinChat and leaveChatsExcept, which each begin their own, throw when called while another
    // Transaction lives.
    store_.exec("begin immediate");
}

// Calls SQLite directly and ignores the result, since Store::exec could throw, and a throw from a
// destructor, possibly during another exception, would end the process.
Store::Transaction::~Transaction() {
    if (!done_)
        sqlite3_exec(store_.db_, "rollback", nullptr, nullptr, nullptr);
}

void Store::Transaction::commit() {
    // done_ is set only after the commit succeeded; if it throws, the destructor still rolls back.
    store_.exec("commit");
    done_ = true;
}

Store::Store(const QString& path) {
    const QByteArray file = path.toUtf8();
    // SQLite gives its journal files the database's mode, so they are owner-only too.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The mode given to open() counts only when the file is created, so fchmod also narrows a file
    // that already existed with wider permissions.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        // The message is copied before close(), which may overwrite errno.
        const std::string message = strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw StoreError("cannot open " + file.toStdString() + ": " + message);
    }
    ::close(fd);
    // NOMUTEX leaves out SQLite's own locking of the connection, so a Store must not be used from
    // two threads at once.
    if (sqlite3_open_v2(file.constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails; it carries the error text and
        // must still be closed. The destructor does not run for a constructor that throws, so that
        // happens here.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open " + file.toStdString() + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("pragma foreign_keys=on");
    // One service owns the database (its lock file sees to that), so SQLite need not take and
    // release file locks around every transaction.
    exec("pragma locking_mode=exclusive");
    // WAL with NORMAL syncing keeps every committed frame across a crash of the process; only a
    // power loss can take the newest commits.
    exec("pragma journal_mode=wal");
    exec("pragma synchronous=normal");
    migrate();
}

Store::~Store() {
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (sqlite3_stmt* statement : std::as_const(statements_))
        sqlite3_finalize(statement);
    sqlite3_close(db_);
}

// Reads the connection's latest error, so it must be called before another SQLite call replaces
// that text.
void Store::fail(const char* what) {
    throw StoreError(std::string("database ") + what + ": " + sqlite3_errmsg(db_));
}

void Store::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The text is copied and SQLite's buffer freed before the throw, which would otherwise
        // leak it.
        const std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw StoreError(std::string("database: ") + message);
    }
}

Store::Statement Store::prepare(const char* sql) {
    // The cache is keyed by the pointer, not by the characters, so `sql` must be a string literal
    // or live as long as the Store. A buffer reused for other SQL would get the old statement
    // back.
    sqlite3_stmt*& statement = statements_[sql];
    if (!statement &&
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        // Removes the null entry that the lookup above created, so the destructor and later calls
        // find only real statements in the cache.
        statements_.remove(sql);
        fail("prepare");
    }
    return Statement(*this, statement);
}

void Store::migrate() {
    Statement version = prepare("pragma user_version");
    // A new database reports 0 and gets the schema, 1 returns without changes, and 2 or more is
    // refused instead of being used with tables this code does not know.
    version.step();
    const qint64 current = version.integer(0);
    if (current > 1)
        throw StoreError("the database was written by a newer service (schema " + std::to_string(current) +
                         ")");
    if (current == 1)
        return;
    Transaction transaction(*this);
    for (const char* sql : kSchemaV1)
        exec(sql);
    // The version is part of the same transaction as the tables: an interrupted migration leaves 0
    // and no tables, and the next start runs it again from the beginning.
    exec("pragma user_version=1");
    transaction.commit();
}

std::optional<qint64> Store::accountForToken(const QString& token) {
    Statement s = prepare("select account_id, created_at from token where token=?");
    s.bind(token);
    if (!s.step())
        return std::nullopt;
    // The end is exclusive: with a lifetime of 60, a token made at 1000 still works at 1059 and is
    // refused at 1060. The refused row stays in the table.
    if (tokenLifetimeSeconds_ > 0 && s.integer(1) + tokenLifetimeSeconds_ <= now())
        return std::nullopt;
    return s.integer(0);
}

// The caller must have checked the code already; nothing here compares it. Using up the code and
// issuing the token share one transaction, so if a later step fails the code is still there for
// another try. Earlier tokens of the account stay valid.
QString Store::signIn(const QString& email, const QString& codeToken) {
    Transaction transaction(*this);
    prepare("delete from sign_in_code where code_token=?").bind(codeToken).run();
    prepare("insert into account(email, created_at) values(?, ?) on conflict(email) do nothing")
        .bind(email)
        .bind(now())
        .run();
    qint64 account = 0;
    {
        // The id is looked up because the insert above does nothing for a known email, and the
        // last inserted rowid would then belong to some other row. Emails compare byte by byte, so
        // a difference in case makes a separate account.
        Statement s = prepare("select id from account where email=?");
        s.bind(email);
        if (!s.step())
            fail("sign-in");
        account = s.integer(0);
    }
    const QString token = randomHex(32);
    prepare("insert into token(token, account_id, created_at) values(?, ?, ?)")
        .bind(token)
        .bind(account)
        .bind(now())
        .run();
    transaction.commit();
    return token;
}

// failedAttempts of `code` is not stored; the column starts at its default of 0. A code token that
// is already present breaks the primary key and throws.
void Store::saveSignInCode(const QString& codeToken, const SignInCode& code) {
    prepare("insert into sign_in_code(code_token, email, code, expires_at) values(?, ?, ?, ?)")
        .bind(codeToken)
        .bind(code.email)
        .bind(code.code)
        .bind(code.expiresAt)
        .run();
}

// Returns the row even when it has expired or has many failed attempts; judging expiresAt and
// failedAttempts is up to the caller.
std::optional<SignInCode> Store::signInCode(const QString& codeToken) {
    Statement s =
        prepare("select email, code, expires_at, failed_attempts from sign_in_code where code_token=?");
    s.bind(codeToken);
    if (!s.step())
        return std::nullopt;
    return SignInCode{s.text(0), s.text(1), s.integer(2), int(s.integer(3))};
}

void Store::recordFailedAttempt(const QString& codeToken) {
    // Adds inside the SQL, so no count read earlier can overwrite a newer one. An unknown code
    // token matches no row and is silently ignored.
    prepare("update sign_in_code set failed_attempts=failed_attempts+1 where code_token=?")
        .bind(codeToken)
        .run();
}

void Store::deleteSignInCode(const QString& codeToken) {
    prepare("delete from sign_in_code where code_token=?").bind(codeToken).run();
}

void Store::deleteExpiredSignInCodes(qint64 at) {
    // Inclusive: a code with expires_at 500 is deleted when `at` is 500.
    prepare("delete from sign_in_code where expires_at<=?").bind(at).run();
}

ChatIdentity Store::createChat(qint64 account) {
    ChatIdentity identity{newUuidV4(), newUuidV4()};
    // The chat row goes in before the member row, whose foreign key needs it. Together they ensure
    // that a chat is not left without its creator as first member.
    Transaction transaction(*this);
    prepare("insert into chat(chat_uuid, created_by, created_at) values(?, ?, ?)")
        .bind(identity.chatUuid)
        .bind(account)
        .bind(now())
        .run();
    prepare("insert into member(chat_uuid, account_id, user_uuid, joined_at) values(?, ?, ?, ?)")
        .bind(identity.chatUuid)
        .bind(account)
        .bind(identity.userUuid)
        .bind(now())
        .run();
    transaction.commit();
    return identity;
}

std::optional<QString> Store::joinChat(qint64 account, const QString& chatUuid) {
    Transaction transaction(*this);
    // Both early returns let the transaction roll back, which loses nothing as only reads have
    // happened. Holding the write lock from the check to the insert keeps two joins of one account
    // from both finding no identity.
    if (!chatExists(chatUuid))
        return std::nullopt;
    if (auto existing = memberIdentity(chatUuid, account))
        return existing;
    const QString userUuid = newUuidV4();
    prepare("insert into member(chat_uuid, account_id, user_uuid, joined_at) values(?, ?, ?, ?)")
        .bind(chatUuid)
        .bind(account)
        .bind(userUuid)
        .bind(now())
        .run();
    transaction.commit();
    return userUuid;
}

void Store::leaveChat(qint64 account, const QString& chatUuid) {
    // Deletes the account's identity but keeps the chat and its messages. Joining again creates a
    // new user UUID, so frames sent earlier stay under the old one. Leaving a chat the account is
    // not in changes nothing.
    prepare("delete from member where chat_uuid=? and account_id=?").bind(chatUuid).bind(account).run();
}

void Store::leaveChatsExcept(qint64 account, const QList<QString>& keep) {
    QSet<QString> kept;
    // Both sides are lowered, so a chat survives whatever case `keep` spells it in; the delete
    // then uses the stored spelling, as SQL compares exactly. An empty `keep` leaves every chat.
    for (const QString& chat : keep)
        kept.insert(chat.toLower());
    Transaction transaction(*this);
    for (const QString& chat : chatsOf(account))
        if (!kept.contains(chat.toLower()))
            leaveChat(account, chat);
    transaction.commit();
}

std::optional<QString> Store::memberIdentity(const QString& chatUuid, qint64 account) {
    Statement s = prepare("select user_uuid from member where chat_uuid=? and account_id=?");
    s.bind(chatUuid).bind(account);
    if (!s.step())
        return std::nullopt;
    return s.text(0);
}

QList<QString> Store::chatsOf(qint64 account) {
    // Rowid order is joining order: a new row normally gets one more than the largest rowid in the
    // table, so a chat that was left and joined again moves to the end.
    Statement s = prepare("select chat_uuid from member where account_id=? order by rowid");
    s.bind(account);
    QList<QString> chats;
    while (s.step())
        chats.append(s.text(0));
    return chats;
}

QList<QString> Store::memberIdentities(const QString& chatUuid) {
    Statement s = prepare("select user_uuid from member where chat_uuid=? order by rowid");
    s.bind(chatUuid);
    QList<QString> members;
    while (s.step())
        members.append(s.text(0));
    return members;
}

QList<qint64> Store::memberAccounts(const QString& chatUuid) {
    Statement s = prepare("select account_id from member where chat_uuid=?");
    s.bind(chatUuid);
    QList<qint64> accounts;
    while (s.step())
        accounts.append(s.integer(0));
    return accounts;
}

bool Store::chatExists(const QString& chatUuid) {
    Statement s = prepare("select 1 from chat where chat_uuid=?");
    s.bind(chatUuid);
    return s.step();
}

// Does not check that the chat exists or that the sender is a member; the message table has no
// foreign keys, so that is the caller's task.
InsertResult Store::insertMessage(const Frame& frame) {
    {
        Statement s = prepare("insert into message(message_uuid, chat_uuid, user_uuid, payload, received_at)"
                              " values(?, ?, ?, ?, ?) on conflict(message_uuid) do nothing");
        s.bind(frame.messageUuid)
            .bind(frame.chatUuid)
            .bind(frame.userUuid)
            .bind(frame.payload)
            .bind(now())
            .run();
    }
    // Must directly follow the insert, as it reports on the latest write of the connection: 1 for
    // a new row, 0 when the UUID was taken and the insert did nothing.
    if (sqlite3_changes(db_) == 1)
        return InsertResult::Inserted;
    // A client may send the same frame again when it did not see the echo.
    Statement s = prepare("select chat_uuid, user_uuid, payload from message where message_uuid=?");
    s.bind(frame.messageUuid);
    // A resend counts as already stored only if chat, sender and payload all match. Otherwise the
    // UUID belongs to a different message, and the stored one is left as it was.
    if (s.step() && s.text(0) == frame.chatUuid && s.text(1) == frame.userUuid && s.text(2) == frame.payload)
        return InsertResult::AlreadyStored;
    return InsertResult::Conflict;
}

// Relies on the column order message_uuid, chat_uuid, user_uuid, payload; each query passed in has
// to select exactly that.
QList<Frame> Store::readFrames(Statement& s, bool reverse) {
    QList<Frame> frames;
    while (s.step())
        frames.append(Frame{s.text(0), s.text(1), s.text(2), s.text(3)});
    if (reverse)
        std::reverse(frames.begin(), frames.end());
    return frames;
}

std::optional<Frame> Store::newestFrameOf(const QString& chatUuid, const QString& userUuid) {
    // Newest means the greatest message UUID, not the latest arrival. The index on chat, user and
    // message UUID supplies this order without a sort.
    Statement s = prepare("select message_uuid, chat_uuid, user_uuid, payload from message"
                          " where chat_uuid=? and user_uuid=? order by message_uuid desc limit 1");
    s.bind(chatUuid).bind(userUuid);
    QList<Frame> frames = readFrames(s, false);
    if (frames.isEmpty())
        return std::nullopt;
    return frames.first();
}

QList<Frame> Store::lastPage(const QString& chatUuid, int size) {
    // For messages 1 to 5 and a size of 2 this gives 5, 4. SQLite takes a negative limit as no
    // limit, so `size` must not be negative here or in the other pages.
    Statement s = prepare("select message_uuid, chat_uuid, user_uuid, payload from message"
                          " where chat_uuid=? order by message_uuid desc limit ?");
    s.bind(chatUuid).bind(qint64(size));
    return readFrames(s, false);
}

QList<Frame> Store::firstPage(const QString& chatUuid, int size) {
    Statement s = prepare("select message_uuid, chat_uuid, user_uuid, payload from message"
                          " where chat_uuid=? order by message_uuid asc limit ?");
    s.bind(chatUuid).bind(qint64(size));
    // The ascending query picks the oldest rows, and reversing restores newest first: of messages
    // 1 to 5 with a size of 2 it reads 1, 2 and returns 2, 1.
    return readFrames(s, true);
}

QList<Frame> Store::pageBefore(const QString& chatUuid, const QString& messageUuid, int size) {
    Statement s = prepare("select message_uuid, chat_uuid, user_uuid, payload from message"
                          " where chat_uuid=? and message_uuid<? order by message_uuid desc limit ?");
    // Strictly before, so the given message is not repeated: before 4 with a size of 2 come 3, 2.
    // The UUID is only compared and need not exist in the chat.
    s.bind(chatUuid).bind(messageUuid).bind(qint64(size));
    return readFrames(s, false);
}

void Store::insertFile(const QString& fileUuid, const StoredFile& file, qint64 account) {
    prepare(
        "insert into file(file_uuid, chat_uuid, kind, size, account_id, created_at) values(?, ?, ?, ?, ?, ?)")
        .bind(fileUuid)
        .bind(file.chatUuid)
        .bind(file.kind)
        .bind(file.size)
        .bind(account)
        .bind(now())
        .run();
}

std::optional<StoredFile> Store::file(const QString& fileUuid) {
    Statement s = prepare("select chat_uuid, kind, size from file where file_uuid=?");
    s.bind(fileUuid);
    if (!s.step())
        return std::nullopt;
    return StoredFile{s.text(0), s.text(1), s.integer(2)};
}

qint64 Store::bytesStoredBy(qint64 account) {
    // The sum over no rows is NULL, which coalesce turns into 0 for an account without files. An
    // aggregate yields exactly one row, so the result of step() needs no check.
    Statement s = prepare("select coalesce(sum(size), 0) from file where account_id=?");
    s.bind(account);
    s.step();
    return s.integer(0);
}

QList<QString> Store::fileUuids() {
    Statement s = prepare("select file_uuid from file");
    QList<QString> uuids;
    while (s.step())
        uuids.append(s.text(0));
    return uuids;
}

void Store::savePushToken(qint64 account, const QString& device, const QString& apnToken) {
    // Keeps one token per account and device: a second save for the pair replaces the token and
    // its time instead of failing on the primary key.
    prepare("insert into push_token(account_id, device, apn_token, updated_at) values(?, ?, ?, ?)"
            " on conflict(account_id, device) do update set apn_token=excluded.apn_token,"
            " updated_at=excluded.updated_at")
        .bind(account)
        .bind(device)
        .bind(apnToken)
        .bind(now())
        .run();
}

void Store::saveReport(const QString& message, const QString& kind) {
    prepare("insert into report(message, kind, received_at) values(?, ?, ?)")
        .bind(message)
        .bind(kind)
        .bind(now())
        .run();
}

qint64 Store::reportCount() {
    Statement s = prepare("select count(*) from report");
    s.step();
    return s.integer(0);
}

} // namespace vesk::devserver
