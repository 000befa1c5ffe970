// Helpers of the chat screen suites: a device (its own store and data directory), a file dialog
// that answers after a zero-delay suspension, and image files to pick.
#pragma once

#include "engine/test_support.h"
#include "platform/file_dialog.h"
#include "store/database.h"
#include "store/migrations.h"
#include "toolkit/binding.h"
#include "ui/error_display.h"

#include <memory>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

namespace vesk::test {

using namespace std::chrono_literals;

// One device of an account: vesk.db and the data directory under a temporary folder. use() makes
// it the one the engine works on.
class Device {
public:
    Device() {
        db_ = await(Database::open(QDir(dir_.path()).filePath(QStringLiteral("vesk.db"))));
        await(ensureMigrationTable(*db_));
        await(runMigrations(*db_));
        QDir(dir_.path()).mkpath(QStringLiteral("vesk"));
        use();
    }
    void use() const {
        setAppDatabase(db_);
        qputenv("XDG_DATA_HOME", dir_.path().toUtf8());
    }
    QString dataDir() const { return QDir(dir_.path()).filePath(QStringLiteral("vesk")); }
    Database& db() const { return *db_; }
    SqlRows rows(const QString& sql, QVariantList args = {}) const {
        return await(db_->query(sql, std::move(args)));
    }
    qint64 count(const QString& sql, QVariantList args = {}) const {
        const SqlRows found = rows(sql, std::move(args));
        return found.isEmpty() ? -1 : found.first().first().toLongLong();
    }

    QString token;

private:
    QTemporaryDir dir_;
    std::shared_ptr<Database> db_;
};

// Answers each pick with the next queued list of paths (empty: cancelled), after a suspension.
class FakeFileDialog : public FileDialog {
public:
    QList<QStringList> answers;
    QList<FileKind> kinds;

    QCoro::Task<QStringList> pickFiles(QWidget*, QString, FileKind kind, bool) override {
        kinds.append(kind);
        co_await QCoro::sleepFor(0ms);
        co_return answers.isEmpty() ? QStringList() : answers.takeFirst();
    }

    static FakeFileDialog* install() {
        auto* fake = new FakeFileDialog;
        toolkit::registerService(FileDialogService, fake,
                                 [](void* s) { delete static_cast<FakeFileDialog*>(s); });
        return fake;
    }
};

// A PNG of one colour.
inline QString writeImage(const QString& dir, const QString& name, QColor color, int side = 64) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(color);
    const QString path = QDir(dir).filePath(name);
    image.save(path, "PNG");
    return path;
}

// A file of exactly `size` bytes: a PNG padded at its end, which image readers ignore.
inline QString writeSizedImage(const QString& dir, const QString& name, qint64 size) {
    const QString path = writeImage(dir, name, Qt::red, 8);
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.resize(size);
    return path;
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList dialogTexts(QWidget& window) {
    QStringList texts;
    for (ErrorDialog* dialog : window.findChildren<ErrorDialog*>())
        texts.append(dialog->text());
    return texts;
}

inline void closeDialogs(QWidget& window) {
    for (ErrorDialog* dialog : window.findChildren<ErrorDialog*>())
        dialog->dismiss();
    QTest::qWait(0);
}

} // namespace vesk::test
