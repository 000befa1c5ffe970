// Writing the service's own files so that a reader never sees half of one.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace vesk::devserver {

// Writes to a temporary file beside `path` and renames it into place; throws std::runtime_error.
void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                                QFileDevice::WriteOwner |
                                                                QFileDevice::ReadGroup |
                                                                QFileDevice::ReadOther);

// The secret stored in `path`, or a new random one written there (owner-only) on first use.
QByteArray loadOrCreateSecret(const QString& path);

} // namespace vesk::devserver
