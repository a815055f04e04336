#include "session/incomingmemo.h"

#include "core/incomingtransfer.h"

namespace tolvane {

QString IncomingMemo::BrokenText() {
    return QString::fromUtf8(kBrokenTransferText.data(), qsizetype(kBrokenTransferText.size()));
}

QString IncomingMemo::RefusedText() {
    return QString::fromUtf8(kRefusedHeaderText.data(), qsizetype(kRefusedHeaderText.size()));
}

}  // namespace tolvane
