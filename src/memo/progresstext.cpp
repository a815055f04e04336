#include "memo/progresstext.h"

namespace tolvane {

int ProgressPercent(qint64 doneBytes, qint64 totalBytes) {
    if (totalBytes <= 0) return 0;
    // In floating point: done * 100 would overflow 64 bits near 92 PB.
    return int(double(doneBytes) * 100.0 / double(totalBytes));
}

QString ProgressLine(const QString& fileName, qint64 doneBytes, qint64 totalBytes) {
    qsizetype shown = qMin<qsizetype>(fileName.size(), 50);
    // Never keep half of a surrogate pair.
    if (shown < fileName.size() && shown > 0 && fileName[shown - 1].isHighSurrogate()) --shown;
    return fileName.left(shown) + QString::asprintf(" [%02d%%] (%lldK/%lldK)",
                                                    ProgressPercent(doneBytes, totalBytes),
                                                    static_cast<long long>(doneBytes / 1024),
                                                    static_cast<long long>(totalBytes / 1024));
}

}  // namespace tolvane
