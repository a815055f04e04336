#pragma once
// Typing into a widget in a Qt test, Hangul and Cyrillic included.

#include <QString>
#include <QtTest>

// Types `text` key by key. QTest::keyClicks sends Latin-1 only; this sends
// each character as the text of its key event, as an input method would.
inline void Type(QWidget* widget, const QString& text) {
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
}
