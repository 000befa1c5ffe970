// Platform service: the system's open-file dialog.
#pragma once

#include <QString>
#include <QStringList>

#include <qcorotask.h>

class QWidget;

namespace vesk {

inline constexpr char FileDialogService[] = "file_dialog";

// What a dialog offers to pick.
enum class FileKind {
    Image,   // images the client can show (jpg, jpeg, png, gif, webp, bmp)
    Sticker, // jpg, jpeg, webp, png and gif
    Video,   // video files
    Any,     // any file, no filter
};

class FileDialog {
public:
    virtual ~FileDialog() = default;
    // Asks the user for existing files (one, or several when `multiple`). The task completes once the
    // dialog closes, with the chosen absolute paths; empty when the user cancelled. The dialog is
    // window-modal to `parent` and runs no nested event loop.
    virtual QCoro::Task<QStringList> pickFiles(QWidget* parent, QString title, FileKind kind,
                                               bool multiple) = 0;
};

} // namespace vesk
