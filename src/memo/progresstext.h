#pragma once
// What the progress panel shows of a running transfer, sending or
// receiving alike.

#include <QString>

namespace tolvane {

// done * 100 / total, truncated toward zero; 0 while the total is unknown
// (0 or less).
int ProgressPercent(qint64 doneBytes, qint64 totalBytes);

// "<name> [42%] (1024K/2048K)": at most 50 characters of the file's name,
// then the percentage and the byte counts in whole kilobytes.
QString ProgressLine(const QString& fileName, qint64 doneBytes, qint64 totalBytes);

}  // namespace tolvane
