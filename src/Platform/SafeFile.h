#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's whole content so that a reader sees either the old file or the new one, never a half
// written one: the bytes go to a new file in the same folder, which is then renamed over the old name.
// A private file is readable by its owner only (mode 0600); otherwise an existing file keeps its mode.
// A name that is a symbolic link keeps its link: the file it points to is the one replaced (created, when
// the link dangles). Raises EInOutError naming the file when it cannot be written; the folder must exist.
void WriteFileReplacing(const QString& fileName, const QByteArray& bytes, bool privateFile = false);

// The file a name stands for: where its chain of symbolic links ends (the target need not exist), or the
// name itself when it is no link. Raises EInOutError when the chain does not end.
QString ResolveFileLinks(const QString& fileName);
