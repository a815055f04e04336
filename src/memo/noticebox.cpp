/*
 * Shows a notice without waiting: the test hook sees the text first, headless platforms print it
 * to stderr and run `closed` at once, and otherwise a self-deleting message box opens. The box is
 * counted in OpenBoxes while it exists and is shifted by one cascade step per box already up.
 */
#include "memo/noticebox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace tolvane {

namespace {
std::function<void(const QString&)>& Hook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

// Boxes up now, to place the next one beside them.
int& OpenBoxes() {
    static int count = 0;
    return count;
}
constexpr int kCascadeStep = 24;

bool Headless() {
    const QString platform = QGuiApplication::platformName();
    return platform == u"offscreen" || platform == u"minimal";
}
}  // namespace

void SetNoticeHook(std::function<void(const QString&)> hook) { Hook() = std::move(hook); }

void ShowNotice(QWidget* parent, const QString& text, std::function<void()> closed,
                NoticeKind kind) {
    if (Hook()) Hook()(text);
    if (Headless()) {
        std::fprintf(stderr, "Tolvane: %s\n", text.toLocal8Bit().constData());
        if (closed) closed();
        return;
    }
    auto* box = new QMessageBox(
        kind == NoticeKind::Error ? QMessageBox::Critical : QMessageBox::Information,
        QStringLiteral("Tolvane"), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const int others = OpenBoxes()++;
    QObject::connect(box, &QObject::destroyed, [] { --OpenBoxes(); });
    if (closed) QObject::connect(box, &QDialog::finished, box, [closed] { closed(); });
    box->open();
    // With two boxes already up (others = 2), the new one moves 48 pixels right and down; the
    // offset wraps every ten boxes, so the eleventh sits unshifted.
    if (others > 0) box->move(box->pos() + QPoint(kCascadeStep, kCascadeStep) * (others % 10));
}

}  // namespace tolvane
