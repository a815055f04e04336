#include "main/formmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include "main/clickableimage.h"
#include "core/codepage.h"
#include "main/connectionsmenu.h"
#include "core/datagram.h"
#include "net/localaddresses.h"
#include "core/modulepath.h"
#include "config/settings.h"

namespace tolvane {

TFormMain* FormMain = nullptr;

namespace {
constexpr int kClientWidth = 596;
constexpr int kClientHeight = 407;
const QColor kBackground(128, 128, 128);  // medium grey
const QColor kTitleBarColour = FromWinColor(14933983);

QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TFormMain::TFormMain(FormMainOptions options)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      options_(std::move(options)),
      systemClock_(std::make_unique<SystemClock>()),
      clock_(options_.clock ? options_.clock : systemClock_.get()),
      eventLog_(std::make_unique<EventLog>(*clock_, options_.logFilePath.empty()
                                                        ? ModuleFolderPath("LOG.TXT")
                                                        : options_.logFilePath)),
      messenger_(std::make_unique<Messenger>(*this, *eventLog_, *clock_)),
      IdUDPServer1(this),
      ServerSocket1(this) {
    FormMain = this;
    setWindowTitle(QStringLiteral("Tolvane"));
    setWindowIcon(TolvaneIcon());
    setFixedSize(kClientWidth, kClientHeight);

    // The UDP port listens from the moment the window's design is loaded.
    const QHostAddress bindAddress = options_.loopbackOnly ? QHostAddress(QHostAddress::LocalHost)
                                                           : QHostAddress(QHostAddress::AnyIPv4);
    IdUDPServer1.Open(options_.udpPort, bindAddress);
    connect(&IdUDPServer1, &UdpEndpoint::datagramReceived, this, &TFormMain::IdUDPServer1UDPRead);

    BuildControls();

    // The window is not shown here: it starts hidden, and the tray icon is
    // the way to it.
    ServerSocket1.Close();
    ServerSocket1.Open(options_.tcpPort, bindAddress);
}

TFormMain::~TFormMain() {
    for (TFormMsg* form : memoForms_) delete form;
    if (FormMain == this) FormMain = nullptr;
}

void TFormMain::BuildControls() {

    RbPanel1 = new RbPanel(this);
    RbPanel1->setGeometry(8, 8, 581, 25);
    RbPanel1->setCaption(QStringLiteral("Pellick's Tolvane"));
    RbPanel1->setCaptionAlignment(Qt::AlignCenter);
    RbPanel1->setCaptionColor(Qt::black);
    RbPanel1->setShadowColor(Qt::white);
    RbPanel1->setColor(kTitleBarColour);
    RbPanel1->setCornerWidth(10);
    RbPanel1->setBorderColor(QColor(0, 0, 255));
    RbPanel1->setBorderWidth(2);
    RbPanel1->setOutsideColor(kBackground);
    connect(RbPanel1, &RbPanel::mousePressed, this, &TFormMain::RbPanel1MouseDown);
    connect(RbPanel1, &RbPanel::mouseMoved, this, &TFormMain::RbPanel1MouseMove);
    connect(RbPanel1, &RbPanel::mouseReleased, this, &TFormMain::RbPanel1MouseUp);

    ImageMinimize = new ClickableImage(RbPanel1);
    ImageMinimize->setGeometry(539, 4, 16, 16);
    ImageMinimize->setPixmap(MinimizePicture());
    ImageMinimize->setToolTip(QStringLiteral("Hide"));
    connect(ImageMinimize, &ClickableImage::clicked, this, &TFormMain::ImageMinimizeClick);
    ImageClose = new ClickableImage(RbPanel1);
    ImageClose->setGeometry(559, 4, 16, 16);
    ImageClose->setPixmap(ClosePicture());
    ImageClose->setToolTip(QStringLiteral("Hide"));
    connect(ImageClose, &ClickableImage::clicked, this, &TFormMain::ImageCloseClick);

    PeerGrid& grid = messenger_->Grid();
    StringGrid1 = new PeerGridView(grid, this);
    StringGrid1->setGeometry(8, 39, 221, 314);
    StringGrid1->SetColumnWidths(100, StringGrid1->width() - 100, 80);
    grid.onChanged = [this] { StringGrid1->ModelChanged(); };
    connect(StringGrid1, &PeerGridView::rowDoubleClicked, this, &TFormMain::UserClick);

    ListBox1 = new QListWidget(this);
    ListBox1->setGeometry(235, 39, 353, 314);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Event lines can come thousands a second; the list and status panel 2
    // follow the log a few dozen times a second instead of repainting for
    // every line.
    eventViewTimer_.setSingleShot(true);
    eventViewTimer_.setInterval(40);
    connect(&eventViewTimer_, &QTimer::timeout, this, &TFormMain::FlushEventList);
    eventLog_->onLineAdded = [this](const std::string& line, bool) {
        pendingLines_.push_back(Q(line));
        if (!eventViewTimer_.isActive()) eventViewTimer_.start();
    };

    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(235, 359, 289, 21);
    connect(Edit1, &QLineEdit::returnPressed, this, &TFormMain::Edit1KeyPress);
    RbButton2 = new RbButton(this);
    RbButton2->setGeometry(530, 359, 58, 22);
    RbButton2->setText(QStringLiteral("Send"));
    connect(RbButton2, &QAbstractButton::clicked, this, &TFormMain::Button1Click);

    const int widths[3] = {120, 120, kClientWidth - 6 - 240};
    int x = 3;
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setGeometry(x, kClientHeight - 3 - 19, widths[i] - 2, 19);
        StatusPanels[i]->setFrameShape(QFrame::Panel);
        StatusPanels[i]->setFrameShadow(QFrame::Sunken);
        StatusPanels[i]->setAutoFillBackground(true);
        StatusPanels[i]->setIndent(3);
        x += widths[i];
    }
    eventLog_->onStatusText = [this](const std::string&) {
        if (!eventViewTimer_.isActive()) eventViewTimer_.start();
    };

    PopupMenu1 = new QMenu(this);
    Chatting = PopupMenu1->addAction(QStringLiteral("Chatting"));
    Config = PopupMenu1->addAction(QStringLiteral("Config"));
    Exit = PopupMenu1->addAction(QStringLiteral("Exit"));
    connect(Chatting, &QAction::triggered, this, &TFormMain::ChattingClick);
    connect(Config, &QAction::triggered, this, &TFormMain::ConfigClick);
    connect(Exit, &QAction::triggered, this, &TFormMain::ExitClick);
    PopupMenu2 = new QMenu(this);

    Timer1.setInterval(kTimer1IntervalMs);
    connect(&Timer1, &QTimer::timeout, this, &TFormMain::Timer1Timer);

    Tray = new TrayIcon(this);
    Tray->Icon().setContextMenu(PopupMenu1);
    connect(&Tray->Icon(), &QSystemTrayIcon::activated, this, &TFormMain::TrayIconMessage);
}

void TFormMain::FlushEventList() {
    eventViewTimer_.stop();
    const auto& lines = eventLog_->Lines();
    ListBox1->setUpdatesEnabled(false);
    if (pendingLines_.size() >= static_cast<qsizetype>(lines.size())) {
        // More new lines than the list holds: take the log's list as it is.
        ListBox1->clear();
        for (const std::string& line : lines) ListBox1->addItem(Q(line));
    } else {
        ListBox1->addItems(pendingLines_);
        while (ListBox1->count() > static_cast<int>(lines.size())) delete ListBox1->takeItem(0);
    }
    pendingLines_.clear();
    ListBox1->setCurrentRow(ListBox1->count() - 1);
    ListBox1->setUpdatesEnabled(true);
    StatusPanels[2]->setText(Q(eventLog_->StatusText()));
}

void TFormMain::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    // The frame's bevel: light on the top and left, dark on the bottom and right.
    p.setPen(QColor(200, 200, 200));
    p.drawLine(0, 0, width() - 1, 0);
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(QColor(64, 64, 64));
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

void TFormMain::FormCreate() {
    eventLog_->LogEvent(1, "Welcome Tolvane");
    Tray->SetTrayIcon(TrayAction::Add);
    Tray->SetTrayIcon(TrayAction::Modify);
    messenger_->SetNickName(ReadLoginID().toStdString());
    if (!messenger_->NickName().empty()) {
        try {
            messenger_->ButtonLoginClick();
        } catch (const SendError&) {
            // No network yet: the program still starts; the next
            // announcement (the dialog's OK) tries again.
        }
    }
    // Without a notification area the window is the only way in.
    if (!HasTray()) ChattingClick();
}

bool TFormMain::HasTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

template <typename F>
void TFormMain::Guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(Q(e.what()));
    }
}

void TFormMain::ShowException(const QString& message) {
    QMessageBox::critical(isVisible() ? this : nullptr, QStringLiteral("Tolvane"), message);
}

// --- presence ---------------------------------------------------------------

void TFormMain::ButtonLoginClick() {
    Guarded([this] { messenger_->ButtonLoginClick(); });
}

void TFormMain::Timer1Timer() {
    Guarded([this] { messenger_->Timer1Timer(); });
}

void TFormMain::IdUDPServer1UDPRead(const QByteArray& bytes, const QString& address) {
    messenger_->IdUDPServer1UDPRead(std::string_view(bytes.constData(), bytes.size()),
                                    address.toStdString());
}

void TFormMain::StringGrid1SelectCell(int column, int row) {
    messenger_->StringGrid1SelectCell(column, row);
}

// --- chat ---------------------------------------------------------------------

void TFormMain::Button1Click() { SendChat(); }

void TFormMain::Edit1KeyPress() { SendChat(); }

void TFormMain::SendChat() {
    std::string edit = Edit1->text().toStdString();
    Guarded([&] { messenger_->SendChatRequest(edit); });
    if (Q(edit) != Edit1->text()) Edit1->setText(Q(edit));
}

// --- frame ---------------------------------------------------------------------

void TFormMain::ImageCloseClick() {
    if (HasTray())
        hide();
    else
        showMinimized();
}

void TFormMain::ImageMinimizeClick() { ImageCloseClick(); }

void TFormMain::RbPanel1MouseDown(QMouseEvent* event) {
    Dragging = true;
    dragMoved_ = false;
    DragX = qRound(event->position().x());
    DragY = qRound(event->position().y());
}

void TFormMain::RbPanel1MouseMove(QMouseEvent* event) {
    if (!Dragging) return;
    // The bar moves with the window, so keeping the grab point under the
    // pointer is the same as following the pointer on the screen.
    QPoint global = event->globalPosition().toPoint();
    QPoint barOrigin = RbPanel1->mapTo(this, QPoint(0, 0));
    move(global.x() - DragX - barOrigin.x(), global.y() - DragY - barOrigin.y());
    dragMoved_ = true;
    QThread::msleep(1);
}

void TFormMain::RbPanel1MouseUp(QMouseEvent* event) {
    bool wasClick = Dragging && !dragMoved_;
    Dragging = false;
    // A right click on the bar opens the command menu, for desktops that
    // have no notification area to reach it.
    if (wasClick && event->button() == Qt::RightButton)
        PopupMenu1->popup(event->globalPosition().toPoint());
}

void TFormMain::OnMinimize() {
    if (HasTray()) hide();
}

void TFormMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && HasTray()) {
        // Hide after the state change has been handled, and come back
        // un-minimised next time.
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            OnMinimize();
        });
    }
}

void TFormMain::ChattingClick() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect g = screen->geometry();
        move(g.x() + g.width() - width() - 3, g.y() + g.height() - height() - 33);
    }
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void TFormMain::ConfigClick() {
    if (!FormConfig) return;
    if (FormConfig->isVisible()) {
        FormConfig->raise();
        FormConfig->activateWindow();
        return;
    }
    FormConfig->exec();
}

// --- tray ---------------------------------------------------------------------

void TFormMain::TrayIconMessage(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger) return;  // the right click has its own menu
    BuildConnectionsMenu(*PopupMenu2, messenger_->Grid(), clock_->Now(),
                         [this](int row) { UserClick(row); });
    PopupMenu2->popup(QCursor::pos());
}

void TFormMain::UserClick(int row) {
    const PeerGrid& grid = messenger_->Grid();
    if (row < 1 || row >= grid.RowCount()) return;
    TFormMsg* form = NewMemoForm();
    form->PeerName = Q(grid.Cell(kNickColumn, row));
    form->PeerAddress = Q(grid.Cell(kAddressColumn, row));
    form->ShowMemo();
}

TFormMsg* TFormMain::NewMemoForm() {
    auto* form = new TFormMsg(*this);
    memoForms_.push_back(form);
    return form;
}

TFormMsg* TFormMain::MemoFormMessage(int request, TFormMsg* form) {
    switch (request) {
        case 1: {
            TFormMsg* created = NewMemoForm();
            created->ReceivedMemo = true;
            return created;
        }
        case 2:
            if (form) form->ShowMemo();
            return nullptr;
        default:
            return nullptr;
    }
}

TFormMsg* TFormMain::SendMemoFormMessage(int request, TFormMsg* form) {
    if (QThread::currentThread() == thread()) return MemoFormMessage(request, form);
    TFormMsg* result = nullptr;
    QMetaObject::invokeMethod(
        this, [&] { result = MemoFormMessage(request, form); }, Qt::BlockingQueuedConnection);
    return result;
}

void TFormMain::OpenReceivedMemo(const std::string& peerName, const std::string& peerAddress,
                                 const std::string& text) {
    TFormMsg* form = NewMemoForm();
    form->PeerName = Q(peerName);
    form->PeerAddress = Q(peerAddress);
    form->ReceivedMemo = true;
    form->RichEdit1->setPlainText(Q(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    form->ShowMemo();
    form->RichEdit1->setFocus();
}

void TFormMain::SendMemoDatagram(const QString& address, const QString& text) {
    std::string body = ToCrLf(text.toStdString());
    eventLog_->LogEvent(1, "M>[" + messenger_->MyNick() + "]: " + LeftChars(body, 200));
    SendDatagram(address.toStdString(), kUdpPort, MakeMemo(body));
}

// --- exit -----------------------------------------------------------------------

void TFormMain::ExitClick() {
    exiting_ = true;
    Timer1.stop();
    Tray->SetTrayIcon(TrayAction::Delete);
    ServerSocket1.Close();
    IdUDPServer1.Close();  // we do not hear our own logout
    try {
        messenger_->SendLogout();
    } catch (const SendError&) {
        // Nothing more can be done on the way out.
    }
    close();
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // Closing the main window by any route ends the program.
    event->accept();
    QCoreApplication::quit();
}

// --- MessengerHost ----------------------------------------------------------------

void TFormMain::SendDatagram(const std::string& address, int port, const std::string& bytes) {
    if (options_.sendHook) {
        options_.sendHook(address, port, bytes);
        return;
    }
    // A window made for tests or benchmarks never reaches past loopback.
    if (options_.loopbackOnly && !QHostAddress(Q(address)).isLoopback())
        throw SendError("only loopback addresses are reachable: " + address);
    IdUDPServer1.Send(Q(address), static_cast<quint16>(port),
                      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

bool TFormMain::ReadHostName(std::string& name) { return tolvane::ReadHostName(name); }

std::vector<std::string> TFormMain::LocalAddresses() { return LocalIPv4Addresses(kLocalIpSlots); }

void TFormMain::RestartTimer1() {
    Timer1.stop();
    Timer1.setInterval(kTimer1IntervalMs);
    Timer1.start();
}

void TFormMain::ShowMessage(const std::string& text) {
    QMessageBox::information(isVisible() ? this : nullptr, QStringLiteral("Tolvane"), Q(text));
}

void TFormMain::RefreshTrayIcon() { Tray->SetTrayIcon(TrayAction::Modify); }

void TFormMain::StatusPanelChanged(int panel) {
    StatusPanels[panel]->setText(Q(messenger_->StatusPanel(panel)));
}

void TFormMain::SelectionChanged() { StringGrid1->SetHighlightedRow(messenger_->SelectedRow()); }

// --- ConfigTarget -------------------------------------------------------------------

QString TFormMain::NickName() const { return Q(messenger_->NickName()); }

void TFormMain::SetNickName(const QString& nick) { messenger_->SetNickName(nick.toStdString()); }

QString TFormMain::MyNick() const { return Q(messenger_->MyNick()); }

QString TFormMain::StatusPanelText(int panel) const {
    if (panel == 2) return Q(eventLog_->StatusText());
    return StatusPanels[panel]->text();
}

}  // namespace tolvane
