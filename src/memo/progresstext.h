#pragma once
// What the progress panel shows of a running transfer, sending or
// receiving alike. The figures come from a peer's headers when receiving, so
// any pair of values gives a defined result.

#include <QString>

namespace tolvane {

// done * 100 / total, truncated toward zero, within 0..100: 0 while the
// total is unknown (0 or less), 100 when done exceeds the total (a file that
// grew after the total was taken, or a header that claims too little).
int ProgressPercent(qint64 doneBytes, qint64 totalBytes);

// "<name> [42%] (1024K/2048K)": at most 50 characters of the file's name,
// then the percentage and the byte counts in whole kilobytes (a negative
// count shows as 0K).
QString ProgressLine(const QString& fileName, qint64 doneBytes, qint64 totalBytes);

}  // namespace tolvane
