#pragma once
// Windows keep their controls to themselves; tests find them by the names
// they carry (the same names as the members).

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace tolvane::testing {

// A control of a window, found by its name; a missing one ends the test run.
template <class T>
T* Control(const QObject* window, const char* name) {
    T* control = window->findChild<T*>(QString::fromLatin1(name));
    if (!control)
        qFatal("%s has no %s named %s", window->metaObject()->className(),
               T::staticMetaObject.className(), name);
    return control;
}

}  // namespace tolvane::testing
