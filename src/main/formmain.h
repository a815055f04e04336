#pragma once
// TFormMain: the main window, a view of the session: the peer list, the event
// list, the chat line, the status bar, the tray icon with its menus, and the
// memo windows. The window is borderless with a drawn title bar, starts
// hidden and is reached through the tray icon.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "config/formconfig.h"
#include "session/session.h"

namespace tolvane {

class ClickableImage;
class DesktopNotifier;
class HistoryWindow;
class PeerChooser;
class InboxMemo;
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

    // First actions after construction: the tray icon, then the session's
    // start (welcome line, stored settings, the first announcement).
    void FormCreate();
    void SetFormConfig(TFormConfig* dialog) { FormConfig = dialog; }

    // --- event handlers ----------------------------------------------------
    void ButtonLoginClick() override;
    void Button1Click();
    void Edit1KeyPress();
    void StringGrid1SelectCell(int column, int row);
    // The tray's command menu (also the title bar's right click).
    QMenu* CommandMenu() const { return PopupMenu1; }
    void ImageCloseClick();
    void ImageMinimizeClick();
    void RbPanel1MouseDown(QMouseEvent* event);
    void RbPanel1MouseMove(QMouseEvent* event);
    void RbPanel1MouseUp(QMouseEvent* event);
    void OnMinimize();
    void ConfigClick();
    void ChattingClick();
    // "Send memo…": the peer chooser, for a memo to one or several peers.
    void WriteMemoClick();
    // "History" (Ctrl+H): every record of the log file, searchable.
    void HistoryClick();
    void ExitClick();
    // Files handed over from the file manager or the command line: the
    // peer chooser opens with them attached.
    void FilesHandedOver(const QStringList& paths);
    // Opens the peer chooser (peers heard within the last minute) with these
    // files; the chosen peers get one memo window together.
    PeerChooser* OpenPeerChooser(const QStringList& files);

    // The tray icon's mouse events: left click opens the connections menu.
    void TrayIconMessage(QSystemTrayIcon::ActivationReason reason);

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
    // The memo windows that exist now, shown or not.
    const std::vector<TFormMsg*>& MemoForms() const { return memoForms_; }
    // Opens a memo window to the peer in table row `row` (the connections
    // menu, a double-click in the peer list).
    void UserClick(int row);
    // Opens one memo window to these peers (one or several) with these
    // files attached.
    TFormMsg* OpenMemoTo(const std::vector<PeerEntry>& peers, const QStringList& files = {});
    // Desktop notifications: while the main window is hidden, a received chat
    // line and a received memo that waits for a window are announced; a
    // click brings up the main window or opens the memo. Replaceable
    // (tests); by default the desktop's notification service (the tray
    // icon's balloon where none answers).
    std::function<void(const QString& title, const QString& text)> notifier;
    // The notification was clicked.
    void NotificationClicked();
    // How long a memo window stays above all others at each showing.
    void SetMemoStayOnTopMs(int ms) { memoStayOnTopMs_ = ms; }

signals:
    // The main window was closed: the program ends.
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildControls();
    void NameForAssistiveTools();
    void FollowSession();
    void ShowMessage(const QString& text);
    void ShowException(const QString& message);
    // A received memo gets its window.
    void ShowReceivedMemo(InboxMemo* memo);
    TFormMsg* NewMemoForm();
    // Runs a handler; an exception is shown by the standard error display.
    template <typename F>
    void Guarded(F&& handler);
    void SendChat();
    // A double-click or Enter in the peer list: a memo to the chosen peers
    // when several are chosen and the row is one of them, else to the row.
    void PeerRowActivated(int row);
    void ChatLineReceived(const QString& nick, const QString& text);
    void MemoWaiting(const QString& peerName, const QString& text);
    enum class NotificationTarget { None, MainWindow, WaitingMemo };
    void Notify(const QString& title, const QString& text, NotificationTarget target);

    Session& session_;

    // Controls (named after them, for tests and accessibility tools).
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
    QAction* WriteMemo;
    QAction* History;
    QAction* Config;
    QAction* Exit;
    TrayIcon* Tray;
    DesktopNotifier* Notifier;
    TFormConfig* FormConfig = nullptr;

    bool Dragging = false;
    int DragX = 0;
    int DragY = 0;
    bool dragMoved_ = false;
    std::vector<TFormMsg*> memoForms_;
    NotificationTarget lastNotification_ = NotificationTarget::None;
    int memoStayOnTopMs_ = 1000;
    QPointer<HistoryWindow> history_;
    std::vector<QPointer<PeerChooser>> choosers_;
    QTimer eventViewTimer_;
    QStringList pendingLines_;
};

}  // namespace tolvane
