/*
 * Asks the registered file dialog for an image and checks the first file returned before handing
 * back its path.
 */
#include "avatar_picker.h"

#include "chats/avatar_checks.h"
#include "core/failure.h"
#include "platform/file_dialog.h"
#include "toolkit/binding.h"

namespace vesk {

QCoro::Task<std::optional<QString>> pickAvatarFile(QPointer<QWidget> parent, bool chinese) {
    auto* dialog = toolkit::service<FileDialog>(FileDialogService);
    if (!dialog)
        throw Failure(chinese ? QStringLiteral("没有可用的文件对话框")
                              : QStringLiteral("No file dialog is available"));
    const QString title = chinese ? QStringLiteral("选择图片") : QStringLiteral("Choose an image");
    const QStringList files = co_await dialog->pickFiles(parent.data(), title, FileKind::Image, false);
    // An empty list is a cancelled dialog, not an error.
    if (files.isEmpty())
        co_return std::nullopt;
    // Throws on a refused file, so its path is not returned.
    checkAvatarFile(files.first(), chinese);
    co_return files.first();
}

} // namespace vesk
