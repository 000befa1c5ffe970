// The kinds of sealed files, as the upload's Kind parameter and the file host's path segment.
#pragma once

#include <QStringView>

namespace vesk::devserver {

inline bool isFileKind(QStringView kind) {
    return kind == u"avatar" || kind == u"image" || kind == u"video" || kind == u"file";
}

} // namespace vesk::devserver
