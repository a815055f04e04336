#pragma once
// TFormMain: the main window, a view of the session: the peer list, the event
// list, the chat line, the status bar, the tray icon with its menus, and the
// memo windows. The window is borderless with a drawn title bar, starts
// hidden and is reached through the tray icon.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

#include "config/formconfig.h"

namespace tolvane {

class ClickableImage;
class IncomingMemo;
class PeerGridView;
class RbButton;
class RbPanel;
class Session;
class TFormMsg;
class TrayIcon;

class TFormMain : public QWidget, public ConfigTarget {
    Q_OBJECT
public:
    explicit TFormMain(Session& session);
    ~TFormMain() override;

    // First actions after construction: welcome line, tray icon, stored
    // nickname and the first announcement.
    void FormCreate();
    void SetFormConfig(TFormConfig* dialog) { FormConfig = dialog; }

    // --- event handlers ----------------------------------------------------
    void ButtonLoginClick() override;
    void Button1Click();
    void Edit1KeyPress();
    void StringGrid1SelectCell(int column, int row);
    void ImageCloseClick();
    void ImageMinimizeClick();
    void RbPanel1MouseDown(QMouseEvent* event);
    void RbPanel1MouseMove(QMouseEvent* event);
    void RbPanel1MouseUp(QMouseEvent* event);
    void OnMinimize();
    void ConfigClick();
    void ChattingClick();
    void UserClick(int row);
    void ExitClick();

    // The tray icon's mouse events: left click opens the connections menu.
    void TrayIconMessage(QSystemTrayIcon::ActivationReason reason);

    // Memo windows for the receiving side of transfers, on the GUI thread.
    // request 1: a new hidden window marked received; request 2: show
    // `form`. Anything else: nothing (null).
    TFormMsg* MemoFormMessage(int request, TFormMsg* form = nullptr);

    // --- state --------------------------------------------------------------
    Session& Owner() { return session_; }
    QString NickName() const override;
    void SetNickName(const QString& nick) override;
    QString MyNick() const override;
    int SelectedRow() const;
    QString StatusPanelText(int panel) const;
    bool HasTray() const;
    // Brings the event list and status panel 2 up to date with the log now
    // (they otherwise follow it a few dozen times a second).
    void FlushEventList();
    const std::vector<TFormMsg*>& MemoForms() const { return memoForms_; }
    // Desktop notifications: while the main window is hidden, a received chat
    // line and a received memo that waits for a window are announced through
    // the tray icon; a click brings up the main window or opens the memo.
    // Replaceable (tests); by default the tray icon's balloon.
    std::function<void(const QString& title, const QString& text)> notifier;
    void SetNotify(bool on) { notify_ = on; }
    // The notification was clicked.
    void NotificationClicked();
    // Received memos waiting for a window (see OpenReceivedMemo).
    size_t QueuedMemoCount() const { return queuedMemos_.size(); }
    static constexpr int kMaxUnseenMemoWindows = 20;
    // Text of the memos waiting for a window, at most (UTF-16 bytes).
    static constexpr qsizetype kMaxQueuedMemoBytes = 16 << 20;
    // How long a memo window stays above all others at each showing.
    void SetMemoStayOnTopMs(int ms) { memoStayOnTopMs_ = ms; }

    // Controls
    RbPanel* RbPanel1;
    ClickableImage* ImageMinimize;
    ClickableImage* ImageClose;
    PeerGridView* StringGrid1;
    QListWidget* ListBox1;
    QLineEdit* Edit1;
    RbButton* RbButton2;
    QLabel* StatusPanels[3];
    QMenu* PopupMenu1;
    QMenu* PopupMenu2;
    QAction* Chatting;
    QAction* Config;
    QAction* Exit;
    TrayIcon* Tray;
    TFormConfig* FormConfig = nullptr;

signals:
    // The main window was closed: the program ends.
    void closed();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildControls();
    void FollowSession();
    void ShowMessage(const QString& text);
    void OpenReceivedMemo(const QString& peerName, const QString& peerAddress, const QString& text);
    // A transfer connection arrived: a hidden memo window follows it.
    void IncomingMemoStarted(IncomingMemo* incoming);
    TFormMsg* NewMemoForm();
    // Runs a handler; an exception is shown by the standard error display.
    template <typename F>
    void Guarded(F&& handler);
    void ShowException(const QString& message);
    void SendChat();

    Session& session_;

    bool Dragging = false;
    int DragX = 0;
    int DragY = 0;
    bool dragMoved_ = false;
    std::vector<TFormMsg*> memoForms_;
    struct QueuedMemo {
        QString peerName, peerAddress, text;
    };
    std::deque<QueuedMemo> queuedMemos_;
    int unseenMemoWindows_ = 0;
    qsizetype queuedMemoBytes_ = 0;
    bool notify_ = true;
    enum class NotificationTarget { None, MainWindow, QueuedMemo };
    NotificationTarget lastNotification_ = NotificationTarget::None;
    void Notify(const QString& title, const QString& text, NotificationTarget target);
    void ChatLineReceived(const QString& nick, const QString& text);
    void OpenMemoWindow(const QString& peerName, const QString& peerAddress, const QString& text);
    int memoStayOnTopMs_ = 1000;
    QTimer eventViewTimer_;
    QStringList pendingLines_;
};

}  // namespace tolvane
