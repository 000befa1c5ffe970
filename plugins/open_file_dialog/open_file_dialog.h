// The open-file dialog service of this plugin.
#pragma once

#include "platform/file_dialog.h"

namespace vesk::filedialog {

// The dialog's name filters for a kind of file; none for FileKind::Any.
QStringList nameFilters(FileKind kind);
FileDialog* createFileDialog();

} // namespace vesk::filedialog
