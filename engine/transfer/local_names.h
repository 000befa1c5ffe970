// Names of this device's copies of sealed files in the data directory. The UUIDs and file names
// they are built from come from server replies, other members' messages and pasted texts.
#pragma once

#include <QString>

namespace vesk {

// The text after the last "/" or "\" of an identifier from outside, so that a local name never
// reaches outside its folder. Throws Failure (kind Validation) when nothing usable is left: an
// empty name, "." or "..".
QString lastPathComponent(const QString& name);

// The extension of an image's or video's local copy: the text after the last "." of the file
// name in lower case, when it is one or more of A-Z, a-z, 0-9 and "_"; else "vesk".
QString localFileExtension(const QString& fileName);

// The data directory joined with the last path component of a local name.
QString localPath(const QString& dataDir, const QString& name);

} // namespace vesk
