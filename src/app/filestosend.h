#pragma once
// Which paths can be sent as attachments: regular files, or links to them.
// A folder cannot: the transfer stream carries bare file names, so the
// files of a folder would all land side by side in the receiver's DOWN and
// its structure would be lost. Both ends of a hand-over ask the same
// question: the starting copy about its arguments, the running copy about
// what it is handed.

#include <QString>

namespace tolvane {

// `argument` as an absolute path: the current folder joined with it when it
// is relative (without resolving ".." or links, so the kernel's meaning of
// the name is kept).
QString AbsoluteArgumentPath(const QString& argument);

// Empty when `path` names a file that can be sent; otherwise why not, naming
// `shownAs` (the name as the user gave it), e.g. "no such file: notes.txt".
QString FileToSendProblem(const QString& path, const QString& shownAs);
inline QString FileToSendProblem(const QString& path) { return FileToSendProblem(path, path); }

}  // namespace tolvane
