#pragma once
// The paper clip drawn on the attachment button.

#include <QPixmap>

namespace tolvane {

QPixmap PaperClipPicture();

}  // namespace tolvane
