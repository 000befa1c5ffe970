// The one SQLite connection, run on a worker thread of its own.
//
// Statements run one at a time in the order they are issued. While a transaction is open, only its
// own statements run; statements issued outside it wait until it commits or rolls back.
#pragma once

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <qcorotask.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "sql_row.h"

class QThread;

namespace vesk {

// Statement parameters. GCC 12 cannot compile braced lists inside co_await expressions, so
// parameters are built with this helper: co_await db.query(sql, sqlArgs(a, b)).
template <typename... T> QVariantList sqlArgs(T&&... values) {
    return QVariantList{QVariant(std::forward<T>(values))...};
}

struct SqlStatement {
    QString sql;
    QVariantList params;
};

// Where statements can be issued: the database itself, or an open transaction on it.
class SqlExecutor {
public:
    virtual ~SqlExecutor() = default;
    // Rows as maps from column name to value: integers as qlonglong, text as QString, blobs as
    // QByteArray, NULL as a null QVariant.
    virtual QCoro::Task<SqlRows> query(QString sql, QVariantList params = {}) = 0;
    // Runs a statement and returns the number of rows it changed.
    virtual QCoro::Task<qint64> execute(QString sql, QVariantList params = {}) = 0;
};

class Database;

class Transaction : public SqlExecutor {
public:
    QCoro::Task<SqlRows> query(QString sql, QVariantList params = {}) override;
    QCoro::Task<qint64> execute(QString sql, QVariantList params = {}) override;

private:
    friend class Database;
    Transaction(Database& db, quint64 id) : db_(db), id_(id) {}
    Database& db_;
    quint64 id_;
};

class Database : public QObject, public SqlExecutor {
public:
    ~Database() override;

    // Opens (creating when missing) the database file.
    static QCoro::Task<std::shared_ptr<Database>> open(QString path);

    bool isOpen() const { return open_; }
    const QString& path() const { return path_; }

    QCoro::Task<SqlRows> query(QString sql, QVariantList params = {}) override;
    QCoro::Task<qint64> execute(QString sql, QVariantList params = {}) override;

    // Runs body inside BEGIN ... COMMIT; a failure in body or in the commit rolls back and
    // propagates. Statements of body go through the Transaction it is given.
    QCoro::Task<void> transaction(std::function<QCoro::Task<void>(Transaction&)> body);

    // Runs the statements in one transaction as a single step of the worker: the short
    // transactions of hot paths (a received message) cost one hand-over instead of one per
    // statement. A failing statement rolls all of them back and propagates.
    QCoro::Task<void> executeBatch(QList<SqlStatement> statements);

    // Completes once the connection is closed. Later statements fail.
    QCoro::Task<void> close();

private:
    friend class Transaction;
    struct Job;
    // Awaiters are always named locals: GCC 12 may destroy a temporary awaiter twice.
    struct JobAwaiter;
    class Worker;

    explicit Database(QString path);
    QCoro::Task<SqlRows> runStatement(quint64 owner, QString sql, QVariantList params, bool wantRows,
                                      qint64* changes);
    void enqueue(std::shared_ptr<Job> job);
    void post(std::shared_ptr<Job> job);
    void finish(std::shared_ptr<Job> job);

    QString path_;
    bool open_ = false;
    QThread* thread_ = nullptr;
    Worker* worker_ = nullptr;
    std::deque<std::shared_ptr<Job>> waiting_;
    quint64 gate_ = 0; // the transaction holding the connection; 0 for none
    quint64 nextTransaction_ = 0;
};

// The app-wide connection to vesk.db: set once by openDatabase, never cleared; null before.
Database* appDatabase();
// appDatabase, or a Failure when it has not been opened.
Database& requireAppDatabase();
void setAppDatabase(std::shared_ptr<Database> db);

} // namespace vesk
