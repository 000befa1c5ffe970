// vesk.db's schema: thirteen named migrations, each run once and recorded in the table Migration.
#pragma once

#include <array>
#include <qcorotask.h>
#include <QString>

namespace vesk {

class Database;

struct Migration {
    const char* id;
    const char* statement;
};

extern const char* const kMigrationTableStatement;
extern const std::array<Migration, 13> kMigrations;

// Opens vesk.db in the data directory as appDatabase and makes sure the table Migration exists.
QCoro::Task<void> openDatabase();
// Opens a database file and makes sure the table Migration exists.
QCoro::Task<void> ensureMigrationTable(Database& db);
QCoro::Task<void> runMigrations(Database& db);
// Runs one migration with its record in one transaction, unless it is recorded already.
QCoro::Task<void> runMigration(Database& db, QString id, QString statement);
QCoro::Task<void> closeDatabase();
// Closes appDatabase and deletes the file with its -wal, -shm and -journal companions.
QCoro::Task<void> deleteDatabaseFile();

} // namespace vesk
