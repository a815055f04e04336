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

bool Headless() {
    const QString platform = QGuiApplication::platformName();
    return platform == u"offscreen" || platform == u"minimal";
}
}  // namespace

void SetNoticeHook(std::function<void(const QString&)> hook) { Hook() = std::move(hook); }

void ShowNotice(QWidget* parent, const QString& text, std::function<void()> closed) {
    if (Hook()) Hook()(text);
    if (Headless()) {
        std::fprintf(stderr, "Tolvane: %s\n", text.toLocal8Bit().constData());
        if (closed) closed();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Tolvane"), text,
                                QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (closed) QObject::connect(box, &QDialog::finished, box, [closed] { closed(); });
    box->open();
}

}  // namespace tolvane
