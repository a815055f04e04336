#include "memo/formmsg.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace tolvane {

namespace {
constexpr int kShortMemoLimit = 1024;           // shorter texts go as one datagram
constexpr qsizetype kMaxMemoLength = 0xA00000;  // 10485760 characters
}  // namespace

TFormMsg::TFormMsg(MemoHost& host) : QWidget(nullptr, Qt::Window), host_(host) {
    setWindowTitle(QStringLiteral("MSG"));
    resize(483, 321);

    btnSend = new RbButton(this);
    btnSend->setText(QStringLiteral("SEND"));
    btnSend->setFixedSize(78, 25);
    RbPanel1 = new RbPanel(this);
    RbPanel1->setCaption(QStringLiteral("  첨부파일 :"));
    RbPanel1->setCaptionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    RbPanel1->setFixedHeight(25);
    RichEdit1 = new QTextEdit(this);
    RichEdit1->setAcceptRichText(false);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    StatusPanel0 = new QLabel(QStringLiteral("Tolvane"), this);
    StatusPanel0->setFixedWidth(90);
    StatusPanel0->setAlignment(Qt::AlignCenter);
    StatusPanel1 = new QLabel(this);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(1, 1, 0, 0);
    top->setSpacing(5);
    top->addWidget(btnSend);
    top->addWidget(RbPanel1, 1);
    auto* status = new QHBoxLayout;
    status->setContentsMargins(2, 0, 2, 0);
    status->addWidget(StatusPanel0);
    status->addWidget(StatusPanel1, 1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addLayout(top);
    column->addWidget(RichEdit1, 1);
    column->addLayout(status);

    Timer1.setInterval(1000);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &TFormMsg::Timer1Timer);
    connect(btnSend, &QAbstractButton::clicked, this, &TFormMsg::btnSendClick);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFormMsg::ShowMemo() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void TFormMsg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring a minimised window is no new showing.
    if (!event->spontaneous()) FormShow();
}

void TFormMsg::SetStaysOnTop(bool on) {
    // Through the native window, so that the widget is not hidden and shown
    // again (which would count as another showing).
    if (QWindow* window = windowHandle()) window->setFlag(Qt::WindowStaysOnTopHint, on);
}

void TFormMsg::FormShow() {
    setWindowTitle(QStringLiteral("%1 - %2").arg(PeerName, PeerAddress));
    if (ReceivedMemo) {
        btnSend->setText(QStringLiteral("REPLY"));
        btnSend->setDefaultTo(QColor(0xFF, 0x80, 0x40));
        StatusPanel1->setText(
            QStringLiteral("%1 에 수신된 메시지")
                .arg(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat)));
    }
    // Pop above every other window for about a second, then behave normally.
    SetStaysOnTop(true);
    RichEdit1->setFocus();
    Timer1.start();
}

void TFormMsg::Timer1Timer() { SetStaysOnTop(false); }

qsizetype TFormMsg::MemoLength(const QString& text) {
    // A lone LF or CR goes on the wire as CR LF, so it counts twice.
    qsizetype extra = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
                continue;
            }
            ++extra;
        } else if (text[i] == u'\n') {
            ++extra;
        }
    }
    return text.size() + extra;
}

void TFormMsg::btnSendClick() {
    QString text = RichEdit1->toPlainText();
    qsizetype length = MemoLength(text);
    if (text.isEmpty()) return;
    if (length > kMaxMemoLength) {
        QMessageBox::information(this, QStringLiteral("Tolvane"),
                                 QStringLiteral("Sorry message too long, maximum is 10M"));
        return;
    }
    if (length < kShortMemoLimit) {
        try {
            host_.SendMemoDatagram(PeerAddress, text);
        } catch (const std::exception& e) {
            QMessageBox::critical(this, QStringLiteral("Tolvane"),
                                  QString::fromStdString(e.what()));
            return;
        }
        RichEdit1->clear();
        close();
        return;
    }
    QMessageBox::information(
        this, QStringLiteral("Tolvane"),
        QStringLiteral("Memos of 1024 characters or more cannot be sent yet."));
}

void TFormMsg::closeEvent(QCloseEvent* event) {
    // Closing only hides the window; the application releases it at the end.
    event->accept();
}

}  // namespace tolvane
