#pragma once
// A memo window: one per memo written or received, never reused. Closing it
// only hides it. The window collects the text and shows it; how a memo
// travels is decided by the memo rules of the core, and the session sends it.

#include <QLabel>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include "widgets/rbbutton.h"
#include "widgets/rbpanel.h"

namespace tolvane {

class Session;

class TFormMsg : public QWidget {
    Q_OBJECT
public:
    explicit TFormMsg(Session& session);

    QString PeerName;
    QString PeerAddress;
    bool ReceivedMemo = false;

    RbButton* btnSend;
    RbPanel* RbPanel1;
    QTextEdit* RichEdit1;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;

    // Shows the window (or brings a visible one to the front).
    void ShowMemo();
    void btnSendClick();
    // A received text; line breaks of any kind are shown as line breaks.
    void SetMemoText(const QString& text);
    // How long the window stays above all others at each showing.
    void SetStayOnTopMs(int ms) { Timer1.setInterval(ms); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void Timer1Timer();
    void SetStaysOnTop(bool on);

    Session& session_;
    QTimer Timer1;
};

}  // namespace tolvane
