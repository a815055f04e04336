#pragma once
// Boxes the windows show (errors, refusals, a broken transfer). They
// never wait: a transfer keeps reporting while a box is up, so the box is
// opened and the caller goes on; `closed` runs once the user dismissed it.
// Headless (the offscreen and minimal platforms) nobody could dismiss one:
// the text goes to stderr and the box counts as closed at once.

#include <QString>
#include <functional>

class QWidget;

namespace tolvane {

enum class NoticeKind { Information, Error };

// Several boxes up at once stand side by side (each a little lower and to
// the right of the last), never one inside the other.
void ShowNotice(QWidget* parent, const QString& text, std::function<void()> closed = {},
                NoticeKind kind = NoticeKind::Information);

// Sees the text of every notice before it is shown (tests); empty: none.
void SetNoticeHook(std::function<void(const QString&)> hook);

}  // namespace tolvane
