#pragma once
// TFormMain: the main window. It owns the sockets, the peer table, the event
// list, the status bar and the tray icon, and connects them to the presence
// and chat logic of the core (Messenger). The window is borderless with a
// drawn title bar, starts hidden and is reached through the tray icon.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "core/datagram.h"
#include "core/eventlog.h"
#include "config/formconfig.h"
#include "memo/formmsg.h"
#include "core/messenger.h"
#include "main/peergridview.h"
#include "widgets/rbbutton.h"
#include "widgets/rbpanel.h"
#include "net/tcplistener.h"
#include "main/trayicon.h"
#include "net/udpendpoint.h"

namespace tolvane {

class ClickableImage;

// What the main window takes from the outside, so that tests can run it
// without touching the real network, clock or executable folder.
struct FormMainOptions {
    quint16 udpPort = kUdpPort;
    quint16 tcpPort = kUdpPort + 1;
    std::string logFilePath;       // empty: LOG.TXT beside the executable
    const Clock* clock = nullptr;  // null: the system clock
    // Tests: listen on 127.0.0.1 only, and hand every outgoing datagram to
    // `sendHook` instead of the socket.
    bool loopbackOnly = false;
    std::function<void(const std::string& address, int port, const std::string& bytes)> sendHook;
};

class TFormMain : public QWidget, public MessengerHost, public ConfigTarget, public MemoHost {
    Q_OBJECT
public:
    // Opens UDP and TCP; throws std::runtime_error when a port cannot be opened.
    explicit TFormMain(FormMainOptions options = {});
    ~TFormMain() override;

    // First actions after construction: welcome line, tray icon, stored
    // nickname and the first announcement.
    void FormCreate();
    void SetFormConfig(TFormConfig* dialog) { FormConfig = dialog; }

    // --- event handlers ----------------------------------------------------
    void ButtonLoginClick() override;
    void Timer1Timer();
    void IdUDPServer1UDPRead(const QByteArray& bytes, const QString& address);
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
    void ChattingClick() override;
    void UserClick(int row);
    void ExitClick();

    // The tray icon's mouse events: left click opens the connections menu.
    void TrayIconMessage(QSystemTrayIcon::ActivationReason reason);

    // Memo windows for the receiving side of transfers, made and shown on
    // the GUI thread. request 1: a new hidden window marked received;
    // request 2: show `form`. Anything else: nothing (null).
    TFormMsg* MemoFormMessage(int request, TFormMsg* form = nullptr);
    // The same request from any thread: a worker thread waits while the GUI
    // thread serves it, so the window is complete before the worker uses it.
    TFormMsg* SendMemoFormMessage(int request, TFormMsg* form = nullptr);

    // --- state --------------------------------------------------------------
    Messenger& Core() { return *messenger_; }
    UdpEndpoint& Udp() { return IdUDPServer1; }
    EventLog& Log() { return *eventLog_; }
    QString NickName() const override;
    void SetNickName(const QString& nick) override;
    QString MyNick() const override;
    int SelectedRow() const { return messenger_->SelectedRow(); }
    QString StatusPanelText(int panel) const;
    bool Timer1Active() const { return Timer1.isActive(); }
    bool HasTray() const;
    // Brings the event list and status panel 2 up to date with the log now
    // (they otherwise follow it a few dozen times a second).
    void FlushEventList();
    const std::vector<TFormMsg*>& MemoForms() const { return memoForms_; }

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
    QTimer Timer1;
    TrayIcon* Tray;
    TFormConfig* FormConfig = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // MessengerHost
    void SendDatagram(const std::string& address, int port, const std::string& bytes) override;
    bool ReadHostName(std::string& name) override;
    std::vector<std::string> LocalAddresses() override;
    void RestartTimer1() override;
    void ShowMessage(const std::string& text) override;
    void OpenReceivedMemo(const std::string& peerName, const std::string& peerAddress,
                          const std::string& text) override;
    void RefreshTrayIcon() override;
    void StatusPanelChanged(int panel) override;
    void SelectionChanged() override;
    // MemoHost
    void SendMemoDatagram(const QString& address, const QString& text) override;

    void BuildControls();
    TFormMsg* NewMemoForm();
    // Runs a handler; an exception is shown by the standard error display.
    template <typename F>
    void Guarded(F&& handler);
    void ShowException(const QString& message);
    void SendChat();

    FormMainOptions options_;
    std::unique_ptr<SystemClock> systemClock_;
    const Clock* clock_;
    std::unique_ptr<EventLog> eventLog_;
    std::unique_ptr<Messenger> messenger_;
    UdpEndpoint IdUDPServer1;
    TcpListener ServerSocket1;

    bool Dragging = false;
    int DragX = 0;
    int DragY = 0;
    bool dragMoved_ = false;
    bool exiting_ = false;
    std::vector<TFormMsg*> memoForms_;
    QTimer eventViewTimer_;
    QStringList pendingLines_;
};

// The one main window of the process.
extern TFormMain* FormMain;

}  // namespace tolvane
