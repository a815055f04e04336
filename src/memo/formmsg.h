#pragma once
// A memo window: one per memo written or received. It collects the text and
// the attachments and asks the session to send them (a short memo as one
// datagram, anything else as a transfer that the session owns and the
// window follows), and shows a received memo as the session's inbox hands
// it over. Closing it only hides it, except while it sends: then the send
// is stopped and the window goes at once (the session keeps the outcome).

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "memo/linktextedit.h"
#include "session/incomingmemo.h"
#include "session/outgoingmemo.h"
#include "session/session.h"
#include "widgets/rbbutton.h"
#include "widgets/rbpanel.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;

namespace tolvane {

class InboxMemo;
class MemoBatch;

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

    // The "Attatch file" dialog: the chosen full paths, empty on cancel.
    std::function<QStringList(QWidget* parent)> ChooseFiles;
    // Opens the DOWN folder and clicked links (default: the desktop).
    std::function<void(const QUrl&)> OpenUrl;

    // Addresses the memo to these peers. One peer is the same as setting
    // PeerName and PeerAddress; several get a list of their own in the
    // window, and SEND sends one memo to each ticked peer.
    void SetRecipients(const std::vector<PeerEntry>& peers);
    bool ForSeveralPeers() const { return peers_.size() > 1; }
    // The window's caption: "<nick> - <address>", or the nicknames of
    // several peers ("%d peers" past three).
    QString Caption() const;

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
    // Shows a received memo: what arrived so far, as a window open all
    // along would show it, then what its transfer still brings. The window
    // hands the memo back to the session when it is gone.
    void Follow(InboxMemo* memo);
    // A transfer of this window is running.
    bool Sending() const { return sending_ != nullptr; }
    // The memo text as typed or received.
    QString MemoText() const;

    void Panel1MouseDown(QPoint position);
    void Panel1MouseMove(QPoint position);
    void Panel1MouseUp();
    void btnOKClick();
    void btnDIROPENClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Controls (named after them, for tests and accessibility tools).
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
    QListWidget* Recipients;  // several peers: who gets the memo (ticked)

    // Dragging the progress panel.
    bool PanelDragging = false;
    int PanelDragX = 0;
    int PanelDragY = 0;

    void BuildProgressPanel();
    void NameForAssistiveTools();
    // Typed text, attached files or a send under way: Escape keeps the window.
    bool HasSomethingUnsent() const;
    void SendToSeveral(const QString& text);
    void ShowBatch();
    void BatchFinished();
    void ReceivedFileStarted(int fileIndex, const QString& storedName, const QString& error);
    void ReceivedFileFinished(int fileIndex, bool ok, const QString& error);
    void ReceiveEnded(IncomingMemo::Outcome outcome);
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
    void FlushFileLines();
    void ClearFileLines();
    void AppendToFileLine(int line, const QString& text);
    void Notice(const QString& text, std::function<void()> closed = {});

    Session& session_;
    QTimer Timer1;
    QPointer<OutgoingMemo> sending_;
    std::vector<PeerEntry> peers_;
    QPointer<MemoBatch> batch_;
    // The peers of the running batch, by their row in Recipients.
    std::vector<int> batchRows_;
    // The received memo this window shows; handed back when the window goes.
    QPointer<InboxMemo> received_;
    // Its transfer still reports to this window.
    bool receiving_ = false;
    // Per file number of the running send and of the received transfer: its
    // name and its line in Memo2.
    QHash<int, QString> sendNames_;
    QHash<int, int> sendLines_;
    QHash<int, QString> receivedNames_;
    QHash<int, int> receivedLines_;
    // File lines not yet in Memo2, and how many are.
    QStringList pendingFileLines_;
    int shownFileLines_ = 0;
    QTimer fileLineTimer_;
};

}  // namespace tolvane
