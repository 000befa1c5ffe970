/*
 * Runs SQLite on a worker thread and lets coroutines await the results. Each call fills a Job and
 * suspends in a JobAwaiter; enqueue holds the job back or posts it, Worker::execute runs it, and
 * finish, back on the Database's thread, resumes the waiting coroutine. The gate and the waiting
 * queue have no lock, so calls must come from the Database's own thread. The sqlite3 handle and
 * the statement cache belong to the Worker.
 */
#include "database.h"

#include "core/failure.h"

#include <QFile>
#include <QThread>
#include <sqlite3.h>
#include <unordered_map>

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vesk {

namespace {

// The connection's message is more specific than the text for the code, but the next SQLite call
// may replace it, so build the Failure right after the call that failed.
Failure sqliteFailure(sqlite3* db, int code) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return Failure(QString::fromUtf8(message ? message : sqlite3_errstr(code)), FailureKind::Database);
}

void bindValue(sqlite3* db, sqlite3_stmt* stmt, int index, const QVariant& value) {
    int rc = SQLITE_OK;
    // In Qt 6 a null QString held in a variant does not count as null here: it goes to the text
    // branch and is stored as empty text, not NULL.
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since this local buffer is gone before
            // the statement is stepped. The text branch needs it for the same reason.
            rc = sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text64(stmt, index, text.constData(), sqlite3_uint64(text.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        throw sqliteFailure(db, rc);
}

// Goes by the type of the value in this row, not the column's declared type, which SQLite does not
// enforce in ordinary tables. Text and blobs are copied because SQLite's pointers die with the
// next step or reset.
QVariant columnValue(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qlonglong>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                                 sqlite3_column_bytes(stmt, column));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt, column);
        return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt, column));
    }
    default:
        return QVariant();
    }
}

// The database holds every chat Key and the session token: only its owner may read it. SQLite
// gives the -wal, -shm and -journal files the mode of the database file, so the database is made
// (or tightened to) 0600 before SQLite opens it; companions left by an earlier run are tightened too.
void restrictToOwner(const QString& path) {
#if !defined(_WIN32)
    if (path.isEmpty() || path.startsWith(u':') || path.startsWith(QLatin1String("file:")))
        return; // in-memory and temporary databases have no file of their own
    const QByteArray file = QFile::encodeName(path);
    // The mode given to open applies only when the file is created, so a new database starts out
    // private while an existing one still needs the fchmod below.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return; // SQLite's own open reports why
    struct stat status {};
    const bool tightened =
        ::fstat(fd, &status) == 0 && ((status.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    if (!tightened)
        throw Failure(QStringLiteral("Cannot make the database %1 private").arg(path), FailureKind::Database);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QByteArray companion = file + suffix;
        // ENOENT is the usual case: a companion file exists only if an earlier run left it behind.
        if (::chmod(companion.constData(), 0600) != 0 && errno != ENOENT)
            throw Failure(QStringLiteral("Cannot make the database %1 private").arg(path),
                          FailureKind::Database);
    }
#else
    Q_UNUSED(path);
#endif
}

} // namespace

enum class JobKind { Open, Statement, Batch, Begin, Commit, Rollback, Close };

// One request and its result, shared by the awaiting coroutine and the worker. The caller fills it
// before posting, the worker writes rows, changes and error, and the caller reads them after the
// queued completion. This hand-over is what makes a lock unnecessary.
struct Database::Job {
    JobKind kind = JobKind::Statement;
    quint64 owner = 0;       // the transaction this job belongs to; 0 for none
    quint64 transaction = 0; // for Begin: the id it opens
    // For an Open job this holds the file path instead of SQL.
    QString sql;
    QVariantList params;
    QList<SqlStatement> batch;
    bool wantRows = false;
    SqlRows rows;
    qint64 changes = 0;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
};

// Lives on the worker thread and owns the sqlite3 handle and its prepared statements.
class Database::Worker : public QObject {
public:
    ~Worker() override { closeConnection(); }

    // Exceptions are stored in the job, because one that escaped would end up in the worker
    // thread's event loop instead of the caller. JobAwaiter::await_resume throws it again on the
    // other side.
    void execute(Job& job) {
        try {
            switch (job.kind) {
            case JobKind::Open:
                openConnection(job.sql);
                break;
            case JobKind::Close:
                closeConnection();
                break;
            case JobKind::Begin:
                // IMMEDIATE takes the write lock now, so contention with another connection shows
                // up here and not at a later write halfway through the transaction.
                exec("BEGIN IMMEDIATE", {}, false, job);
                break;
            case JobKind::Commit:
                exec("COMMIT", {}, false, job);
                break;
            case JobKind::Rollback:
                // SQLite ends a transaction by itself after some errors, such as a full disk.
                // Autocommit is then on again and a ROLLBACK would only fail.
                if (db_ && !sqlite3_get_autocommit(db_))
                    exec("ROLLBACK", {}, false, job);
                break;
            case JobKind::Statement:
                exec(job.sql, job.params, job.wantRows, job);
                break;
            case JobKind::Batch:
                runBatch(job);
                break;
            }
        } catch (...) {
            job.error = std::current_exception();
        }
    }

private:
    void openConnection(const QString& path) {
        // Must come before SQLite opens the file: on POSIX systems, closing any descriptor of a
        // file drops the process's locks on it, including those SQLite would hold.
        restrictToOwner(path);
        const QByteArray file = path.toUtf8();
        int rc = sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // A failed open usually still yields a handle. It carries the error message, so the
        // Failure is built first and the handle closed afterwards.
        if (rc != SQLITE_OK) {
            Failure failure =
                Failure(QStringLiteral("Cannot open database %1: %2")
                            .arg(path, QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc))),
                        FailureKind::Database);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw failure;
        }
        sqlite3_extended_result_codes(db_, 0);
        // WAL keeps a commit to one sequential write, which the per-message inserts need.
        Job pragma;
        exec("PRAGMA journal_mode=WAL", {}, true, pragma);
        // With WAL, NORMAL syncs at checkpoints instead of at each commit: a power cut may lose
        // the latest commits but does not corrupt the database.
        exec("PRAGMA synchronous=NORMAL", {}, false, pragma);
    }

    // Statements are finalized first, since sqlite3_close_v2 keeps the connection alive until its
    // last statement is gone. A second call finds nothing to do, which the destructor relies on
    // after a Close job.
    void closeConnection() {
        for (auto& [sql, stmt] : cache_)
            sqlite3_finalize(stmt);
        cache_.clear();
        if (db_) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
        }
    }

    void runBatch(Job& job) {
        // Outside the try block: if BEGIN fails, there is no transaction to roll back.
        exec(QStringLiteral("BEGIN IMMEDIATE"), {}, false, job);
        try {
            for (const SqlStatement& statement : job.batch)
                exec(statement.sql, statement.params, false, job);
            exec(QStringLiteral("COMMIT"), {}, false, job);
        } catch (...) {
            if (db_ && !sqlite3_get_autocommit(db_)) {
                Job rollback;
                exec(QStringLiteral("ROLLBACK"), {}, false, rollback);
            }
            throw;
        }
    }

    // Returns a statement owned by the cache, keyed by its exact SQL text. A cached one is reset
    // and loses its old bindings, so no value from the previous run carries over.
    sqlite3_stmt* prepare(const QString& sql) {
        if (auto it = cache_.find(sql); it != cache_.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        // At 256 entries the whole cache is dropped. No statement is in use at this point, because
        // exec calls prepare before it steps anything and resets its statement on leaving.
        if (cache_.size() >= 256) {
            for (auto& [text, stmt] : cache_)
                sqlite3_finalize(stmt);
            cache_.clear();
        }
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(db_, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    &tail);
        if (rc != SQLITE_OK)
            throw sqliteFailure(db_, rc);
        // SQLite reports success without a statement when the text holds only whitespace or
        // comments.
        if (!stmt)
            throw Failure(QStringLiteral("Empty SQL statement"), FailureKind::Database);
        // SQLite compiles just the first statement and would silently ignore the rest. "select 1;
        // " passes, while "select 1; select 2" is refused.
        if (tail && QByteArray(tail).trimmed().size() > 0) {
            sqlite3_finalize(stmt);
            throw Failure(QStringLiteral("SQL text holds more than one statement"), FailureKind::Database);
        }
        cache_.emplace(sql, stmt);
        return stmt;
    }

    void exec(const QString& sql, const QVariantList& params, bool wantRows, Job& job) {
        if (!db_)
            throw Failure(QStringLiteral("Database is closed"), FailureKind::Database);
        sqlite3_stmt* stmt = prepare(sql);
        // Resets the statement on every way out, exceptions included. One left halfway through its
        // rows would keep its read transaction open.
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() { sqlite3_reset(s); }
        } reset{stmt};
        // SQLite treats an unbound parameter as NULL, so too few values would otherwise go
        // unnoticed.
        if (params.size() != sqlite3_bind_parameter_count(stmt))
            throw Failure(QStringLiteral("SQL statement takes %1 parameters, %2 given")
                              .arg(sqlite3_bind_parameter_count(stmt))
                              .arg(params.size()),
                          FailureKind::Database);
        // SQLite numbers parameters from 1: params[0] is bound at index 1.
        for (int i = 0; i < params.size(); ++i)
            bindValue(db_, stmt, i + 1, params[i]);
        const int columns = sqlite3_column_count(stmt);
        QList<QString> names;
        if (wantRows) {
            names.reserve(columns);
            for (int c = 0; c < columns; ++c)
                names.append(QString::fromUtf8(sqlite3_column_name(stmt, c)));
        }
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                throw sqliteFailure(db_, rc);
            if (wantRows) {
                SqlRow row;
                for (int c = 0; c < columns; ++c)
                    row.insert(names[c], columnValue(stmt, c));
                job.rows.append(std::move(row));
            }
        }
        // SQLite counts the rows of the last completed INSERT, UPDATE or DELETE; other statements
        // leave the figure as it was.
        job.changes = sqlite3_changes64(db_);
    }

    sqlite3* db_ = nullptr;
    std::unordered_map<QString, sqlite3_stmt*> cache_;
};

// Suspends the calling coroutine until finish resumes it. The handle is stored before enqueue,
// since the job may be on its way to the worker once that returns.
struct Database::JobAwaiter {
    Database* db;
    std::shared_ptr<Job> job;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        job->waiter = handle;
        db->enqueue(job);
    }
    void await_resume() const {
        if (job->error)
            std::rethrow_exception(job->error);
    }
};

Database::Database(QString path) : path_(std::move(path)) {
    thread_ = new QThread();
    thread_->setObjectName(QStringLiteral("database"));
    // Created without a parent, as moveToThread refuses an object that has one.
    worker_ = new Worker();
    worker_->moveToThread(thread_);
    thread_->start();
}

// The order matters: quit and wait let a running job end, and only then is the worker deleted,
// which closes the connection with no other thread using it.
Database::~Database() {
    thread_->quit();
    thread_->wait();
    delete worker_;
    delete thread_;
}

// The Open job is built here directly because runStatement refuses work until open_ is set. If
// opening throws, open_ stays false and the local pointer destroys the Database.
QCoro::Task<std::shared_ptr<Database>> Database::open(QString path) {
    std::shared_ptr<Database> db(new Database(path));
    auto job = std::make_shared<Job>();
    job->kind = JobKind::Open;
    job->sql = path;
    JobAwaiter opening{db.get(), job};
    co_await opening;
    db->open_ = true;
    co_return db;
}

// Jobs go to the worker as soon as they are issued, so statements from concurrent tasks run back to
// back. A transaction closes a gate from the moment its BEGIN is sent until it commits or rolls
// back: outside statements issued meanwhile wait here, in order.
void Database::enqueue(std::shared_ptr<Job> job) {
    // Begin, Batch and Close jobs also have owner 0 and wait like outside statements. The queue is
    // checked too, so that a new job cannot overtake one already waiting.
    if (job->owner == 0 && (gate_ != 0 || !waiting_.empty())) {
        waiting_.push_back(std::move(job));
        return;
    }
    post(std::move(job));
}

void Database::post(std::shared_ptr<Job> job) {
    // The gate closes on posting, before BEGIN has run, so a statement issued right after it
    // already waits.
    if (job->kind == JobKind::Begin)
        gate_ = job->transaction;
    // The completion is queued on this object, so it is dropped if the database goes away.
    QMetaObject::invokeMethod(
        worker_,
        [db = this, worker = worker_, job] {
            // Runs on the worker thread and leaves the Database's members alone. The db pointer
            // holds because the destructor waits for this thread.
            worker->execute(*job);
            QMetaObject::invokeMethod(
                db, [db, job] { db->finish(job); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void Database::finish(std::shared_ptr<Job> job) {
    // A failed COMMIT does not open the gate, because transaction() sends a ROLLBACK next. The
    // rollback opens it whether or not it succeeds; otherwise the waiting jobs would be stuck.
    const bool ended = (job->kind == JobKind::Begin && job->error) || job->kind == JobKind::Rollback ||
                       (job->kind == JobKind::Commit && !job->error);
    const quint64 transaction = job->kind == JobKind::Begin ? job->transaction : job->owner;
    if (ended && gate_ == transaction) {
        gate_ = 0;
        // Stops as soon as a waiting Begin closes the gate again: with A, Begin 2 and B queued, A
        // and Begin 2 are posted and B stays until transaction 2 ends.
        while (gate_ == 0 && !waiting_.empty()) {
            std::shared_ptr<Job> next = std::move(waiting_.front());
            waiting_.pop_front();
            post(std::move(next));
        }
    }
    if (job->kind == JobKind::Close)
        open_ = false;
    // Comes last because the coroutine continues inside this call and may issue new jobs, so the
    // gate and the queue must be settled first.
    job->waiter.resume();
}

// An owner of 0 means an outside statement; a transaction's id lets it pass the gate. changes may
// be null, and otherwise points into the frame of the caller, which stays suspended meanwhile.
QCoro::Task<SqlRows> Database::runStatement(quint64 owner, QString sql, QVariantList params, bool wantRows,
                                            qint64* changes) {
    if (!open_)
        throw Failure(QStringLiteral("Database is closed"), FailureKind::Database);
    auto job = std::make_shared<Job>();
    job->owner = owner;
    job->sql = std::move(sql);
    job->params = std::move(params);
    job->wantRows = wantRows;
    JobAwaiter awaiter1{this, job};

    co_await awaiter1;
    if (changes)
        *changes = job->changes;
    co_return std::move(job->rows);
}

QCoro::Task<SqlRows> Database::query(QString sql, QVariantList params) {
    co_return co_await runStatement(0, std::move(sql), std::move(params), true, nullptr);
}

QCoro::Task<qint64> Database::execute(QString sql, QVariantList params) {
    qint64 changes = 0;
    co_await runStatement(0, std::move(sql), std::move(params), false, &changes);
    co_return changes;
}

QCoro::Task<SqlRows> Transaction::query(QString sql, QVariantList params) {
    co_return co_await db_.runStatement(id_, std::move(sql), std::move(params), true, nullptr);
}

QCoro::Task<qint64> Transaction::execute(QString sql, QVariantList params) {
    qint64 changes = 0;
    co_await db_.runStatement(id_, std::move(sql), std::move(params), false, &changes);
    co_return changes;
}

// The body must use only the Transaction it is given. Awaiting a statement on the Database itself
// from inside the body would never finish: it waits for the gate, which opens only after the body
// ends.
QCoro::Task<void> Database::transaction(std::function<QCoro::Task<void>(Transaction&)> body) {
    if (!open_)
        throw Failure(QStringLiteral("Database is closed"), FailureKind::Database);
    const quint64 id = ++nextTransaction_;
    auto begin = std::make_shared<Job>();
    begin->kind = JobKind::Begin;
    begin->transaction = id;
    JobAwaiter awaiter2{this, begin};

    co_await awaiter2;

    Transaction tx(*this, id);
    // Kept in a variable because C++ does not allow co_await inside a catch handler, and the
    // rollback has to be awaited.
    std::exception_ptr failure;
    try {
        co_await body(tx);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        auto commit = std::make_shared<Job>();
        commit->kind = JobKind::Commit;
        commit->owner = id;
        try {
            JobAwaiter awaiter3{this, commit};

            co_await awaiter3;
            co_return;
        } catch (...) {
            // Falls through to the rollback, since a COMMIT that fails, for example because the
            // database is busy, can leave the transaction open.
            failure = std::current_exception();
        }
    }
    auto rollback = std::make_shared<Job>();
    rollback->kind = JobKind::Rollback;
    rollback->owner = id;
    try {
        JobAwaiter awaiter4{this, rollback};

        co_await awaiter4;
    } catch (...) {
        // The original failure is the one worth reporting.
    }
    std::rethrow_exception(failure);
}

// Needs no gate of its own: BEGIN to COMMIT runs inside one worker job, so nothing can come in
// between.
QCoro::Task<void> Database::executeBatch(QList<SqlStatement> statements) {
    if (!open_)
        throw Failure(QStringLiteral("Database is closed"), FailureKind::Database);
    auto job = std::make_shared<Job>();
    job->kind = JobKind::Batch;
    job->batch = std::move(statements);
    JobAwaiter awaiter{this, job};
    co_await awaiter;
}

// Waits its turn behind an open transaction and jobs issued earlier. A statement that slips in
// behind it before open_ is cleared fails in the worker's exec instead.
QCoro::Task<void> Database::close() {
    if (!open_)
        co_return;
    auto job = std::make_shared<Job>();
    job->kind = JobKind::Close;
    JobAwaiter awaiter5{this, job};

    co_await awaiter5;
}

namespace {
// Shared ownership lives here, so the plain pointer from appDatabase stays valid until the slot is
// replaced or the program ends.
std::shared_ptr<Database>& appDatabaseSlot() {
    static std::shared_ptr<Database> db;
    return db;
}
} // namespace

Database* appDatabase() {
    return appDatabaseSlot().get();
}
void setAppDatabase(std::shared_ptr<Database> db) {
    appDatabaseSlot() = std::move(db);
}

Database& requireAppDatabase() {
    Database* database = appDatabase();
    if (!database)
        throw Failure(QStringLiteral("Database is not open"), FailureKind::Database);
    return *database;
}

} // namespace vesk
