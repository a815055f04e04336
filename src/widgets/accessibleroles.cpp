/*
 * Gives two widget classes, matched by their qualified class name, an accessible role through a Qt
 * accessibility factory: clickable images become buttons and panels become panes.
 */
#include "widgets/accessibleroles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace tolvane {

namespace {

QAccessibleInterface* RoleFor(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("tolvane::ClickableImage"))
        return new QAccessibleWidget(widget, QAccessible::Button);
    if (className == QLatin1String("tolvane::RbPanel"))
        return new QAccessibleWidget(widget, QAccessible::Pane);
    return nullptr;
}

}  // namespace

void InstallAccessibleRoles() {
    // The static flag keeps a second call from installing the same factory again.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(RoleFor);
}

}  // namespace tolvane
