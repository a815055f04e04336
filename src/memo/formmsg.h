#pragma once
// A memo window: one per memo written or received. It collects the text and
// the attachments, sends them (a short memo as one datagram through the
// session, anything else over a transfer of its own), and follows a
// received transfer. Closing it only hides it, except while it sends: then
// the send is stopped and the window goes away once the send has ended.

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "memo/linktextedit.h"
#include "session/incomingmemo.h"
#include "session/outgoingmemo.h"
#include "widgets/rbbutton.h"
#include "widgets/rbpanel.h"

namespace tolvane {

class Session;

class TFormMsg : public QWidget {
    Q_OBJECT
public:
    explicit TFormMsg(Session& session);
    ~TFormMsg() override;

    QString PeerName;
    QString PeerAddress;
    bool ReceivedMemo = false;
    // The attachments: full paths and bare names, in the same order. A window
    // that received files lists their stored names here but has no paths
    // (it sends none of them).
    QStringList FilePaths;
    QStringList FileNames;

    RbButton* btnSend;
    RbPanel* RbPanel1;  // attachment bar; takes dropped files
    RbButton* RbButton1;
    LinkTextEdit* RichEdit1;
    RbPanel* Panel1;  // progress panel, floating over the text
    QProgressBar* ProgressBar1;
    QLabel* Label1;
    QPlainTextEdit* Memo2;
    RbButton* btnOK;
    RbButton* btnDIROPEN;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;

    // Dragging the progress panel.
    bool PanelDragging = false;
    int PanelDragX = 0;
    int PanelDragY = 0;

    // The "Attatch file" dialog: the chosen full paths, empty on cancel.
    std::function<QStringList(QWidget* parent)> ChooseFiles;
    // Opens the DOWN folder and clicked links (default: the desktop).
    std::function<void(const QUrl&)> OpenUrl;

    // Shows the window (or brings a visible one to the front).
    void ShowMemo();
    void btnSendClick();
    void RbButton1Click();
    // Replaces the attachments by these full paths.
    void SetAttachments(const QStringList& paths);
    // A received text; line breaks of any kind are shown as line breaks.
    void SetMemoText(const QString& text);
    // How long the window stays above all others at each showing.
    void SetStayOnTopMs(int ms) { Timer1.setInterval(ms); }
    // Shows what an incoming transfer brings: its memo, its files and how it
    // ended. Call right after creating the (hidden) received window.
    void FollowIncoming(IncomingMemo* incoming);
    // A transfer of this window is running.
    bool Sending() const { return sending_ != nullptr; }

    void Panel1MouseDown(QPoint position);
    void Panel1MouseMove(QPoint position);
    void Panel1MouseUp();
    void btnOKClick();
    void btnDIROPENClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildProgressPanel();
    void FormShow();
    void FormResize();
    void Timer1Timer();
    void SetStaysOnTop(bool on);
    void StartTransfer(const QString& text);
    void SendFinished(OutgoingMemo::Result result);
    void ShowProgress(const QString& fileName, qint64 doneBytes, qint64 totalBytes);
    void ShowProgressPanel();
    // One line of Memo2 per file; returns its number.
    int AddFileLine(const QString& line);
    void AppendToFileLine(int line, const QString& text);
    void Notice(const QString& text, std::function<void()> closed = {});

    Session& session_;
    QTimer Timer1;
    QPointer<OutgoingMemo> sending_;
    bool closedWhileSending_ = false;
    // The incoming transfer that still reports to this window, if any.
    QPointer<IncomingMemo> incoming_;
    // Per file number of the running send and of the received transfer: its
    // name and its line in Memo2.
    QHash<int, QString> sendNames_;
    QHash<int, int> sendLines_;
    QHash<int, QString> receivedNames_;
    QHash<int, int> receivedLines_;
};

}  // namespace tolvane
