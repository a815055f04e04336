#include "memo/progresstext.h"

#include <algorithm>

namespace tolvane {
namespace {

qint64 WholeKilobytes(qint64 bytes) { return std::max<qint64>(bytes, 0) / 1024; }

}  // namespace

int ProgressPercent(qint64 doneBytes, qint64 totalBytes) {
    if (totalBytes <= 0) return 0;
    // In floating point: done * 100 would overflow 64 bits near 92 PB. The
    // quotient is finite (total >= 1) but may be far beyond what an int
    // holds, so it is bounded before the conversion.
    const double percent = double(doneBytes) * 100.0 / double(totalBytes);
    return int(std::clamp(percent, 0.0, 100.0));
}

QString ProgressLine(const QString& fileName, qint64 doneBytes, qint64 totalBytes) {
    qsizetype shown = qMin<qsizetype>(fileName.size(), 50);
    // Never keep half of a surrogate pair.
    if (shown < fileName.size() && shown > 0 && fileName[shown - 1].isHighSurrogate()) --shown;
    return fileName.left(shown) +
           QString::asprintf(" [%02d%%] (%lldK/%lldK)", ProgressPercent(doneBytes, totalBytes),
                             static_cast<long long>(WholeKilobytes(doneBytes)),
                             static_cast<long long>(WholeKilobytes(totalBytes)));
}

}  // namespace tolvane
