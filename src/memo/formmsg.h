#pragma once
// A memo window: one per memo written or received, never reused. Closing it
// only hides it.

#include <QLabel>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "widgets/rbbutton.h"
#include "widgets/rbpanel.h"

namespace tolvane {

// What a memo window needs of the main window.
class MemoHost {
public:
    virtual ~MemoHost() = default;
    // Logs "M>[nick]: text" and sends the memo as one datagram to
    // address:8123. Throws on a send failure.
    virtual void SendMemoDatagram(const QString& address, const QString& text) = 0;
};

class TFormMsg : public QWidget {
    Q_OBJECT
public:
    explicit TFormMsg(MemoHost& host);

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

    // Characters of the memo text as the Windows copies count them: UTF-16
    // units, with every line break counted as CR LF.
    static qsizetype MemoLength(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void Timer1Timer();
    void SetStaysOnTop(bool on);

    MemoHost& host_;
    QTimer Timer1;
};

}  // namespace tolvane
