#pragma once
// The files named when the program starts, and the files that later starts
// hand over: where main() meets the hand-over.
//
// A start that finds a copy running hands its files to it and ends. The
// copy that runs takes them through FileHandoverServer, its own start's
// files included, and says so on standard output, one line per hand-over:
//
//   Tolvane: 2 files to send: '/home/ann/report.pdf' '/home/ann/a b.txt'
//
// The paths are quoted for a shell (a name with a line break as $'...'), so
// the line stays one line and can be pasted, e.g. after tolvane-send.

#include <QString>
#include <QStringList>
#include <chrono>

#include "app/commandline.h"

namespace tolvane {

class FileHandoverServer;

// How long a start waits for the running copy to listen, and then again for
// its answer.
inline constexpr std::chrono::milliseconds kHandoverPatience{5000};

// For a start that did not get the single-instance lock: 0 when it names no
// files (a second copy does nothing); otherwise hands them over and returns
// 0 when every named file was taken, kExitFilesNotHandedOver (with the
// reason on standard error) when not.
int HandOverToRunningCopy(const StartRequest& start);

// Makes `server` listen where later starts look for it (a line on standard
// error when it cannot), prints the line above for every hand-over, and
// hands `startupFiles` over once the event loop runs.
void AcceptFileHandovers(FileHandoverServer& server, const QStringList& startupFiles);

// "Tolvane: N files to send: ..." for `paths`.
QString FilesToSendLine(const QStringList& paths);

// `text` quoted for a POSIX shell: '...' or, with control characters, $'...'.
QString ShellQuoted(const QString& text);

}  // namespace tolvane
