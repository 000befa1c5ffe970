// The file dialog service over QFileDialog: opened window-modal with open(), never exec(), and
// awaited until it closes or its window goes away.
#include "open_file_dialog.h"

#include "plugins/plugin_list.h"

#include <qcorosignal.h>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace vesk::filedialog {

namespace {

// The dialog matches the patterns in either letter case.
QString filter(const QString& title, QStringList extensions) {
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    return QStringLiteral("%1 (%2)").arg(title, patterns.join(u' '));
}

// Ends one wait: on the dialog's close, or when the dialog is destroyed with its window first. The
// awaiter takes the signal queued, so a close and a destruction in one turn of the event loop would
// resume it twice: only the first is passed on.
class DialogWaiter : public QObject {
    Q_OBJECT
public:
    explicit DialogWaiter(QFileDialog* dialog) {
        connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
            finish(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
        });
        connect(dialog, &QObject::destroyed, this, [this] { finish({}); });
    }

signals:
    void done(const QStringList& files);

private:
    void finish(const QStringList& files) {
        if (finished_)
            return;
        finished_ = true;
        emit done(files);
    }

    bool finished_ = false;
};

class QtFileDialog final : public FileDialog {
public:
    QCoro::Task<QStringList> pickFiles(QWidget* parent, QString title, FileKind kind,
                                       bool multiple) override {
        QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        const QStringList filters = nameFilters(kind);
        if (!filters.isEmpty())
            dialog->setNameFilters(filters);
        dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        dialog->setDirectory(startDirectory_);
        // Resumed from inside the waiter's signal: it goes once that signal has returned.
        auto* waiter = new DialogWaiter(dialog);
        dialog->open();
        const QStringList files = co_await qCoro(waiter, &DialogWaiter::done);
        waiter->deleteLater();
        // The next dialog opens where the user found this file.
        if (!files.isEmpty())
            startDirectory_ = QFileInfo(files.first()).absolutePath();
        co_return files;
    }

private:
    QString startDirectory_ = defaultDirectory();

    static QString defaultDirectory() {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        return QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
    }
};

} // namespace

QStringList nameFilters(FileKind kind) {
    switch (kind) {
    case FileKind::Image:
        return {filter(QStringLiteral("Images"),
                       {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                        QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")})};
    case FileKind::Sticker:
        return {filter(QStringLiteral("Stickers"),
                       {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp"),
                        QStringLiteral("png"), QStringLiteral("gif")})};
    case FileKind::Video:
        return {filter(QStringLiteral("Videos"),
                       {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                        QStringLiteral("mkv"), QStringLiteral("webm"), QStringLiteral("avi")})};
    case FileKind::Any:
        break;
    }
    return {};
}

FileDialog* createFileDialog() {
    return new QtFileDialog;
}

} // namespace vesk::filedialog

void OpenFileDialogRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    EnginePluginRegistrarSetService(registrar, vesk::FileDialogService, vesk::filedialog::createFileDialog(),
                                    [](void* service) { delete static_cast<vesk::FileDialog*>(service); });
}

#include "open_file_dialog.moc"
