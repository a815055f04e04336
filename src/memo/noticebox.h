#pragma once
// Boxes the memo window shows (errors, refusals, a broken transfer). They
// never wait: a transfer keeps reporting while a box is up, so the box is
// opened and the caller goes on; `closed` runs once the user dismissed it.
// Headless (the offscreen and minimal platforms) nobody could dismiss one:
// the text goes to stderr and the box counts as closed at once.

#include <QString>
#include <functional>

class QWidget;

namespace tolvane {

void ShowNotice(QWidget* parent, const QString& text, std::function<void()> closed = {});

// Sees the text of every notice before it is shown (tests); empty: none.
void SetNoticeHook(std::function<void(const QString&)> hook);

}  // namespace tolvane
