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

#include "core/memorules.h"
#include "session/session.h"

namespace tolvane {

TFormMsg::TFormMsg(Session& session) : QWidget(nullptr, Qt::Window), session_(session) {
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

void TFormMsg::SetMemoText(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    RichEdit1->setPlainText(shown);
}

void TFormMsg::btnSendClick() {
    const std::string text = RichEdit1->toPlainText().toStdString();
    switch (ChooseMemoRoute(text, false)) {
        case MemoRoute::Nothing:
            return;
        case MemoRoute::TooLong:
            QMessageBox::information(this, QStringLiteral("Tolvane"),
                                     QString::fromUtf8(kMemoTooLongText));
            return;
        case MemoRoute::Datagram:
            try {
                session_.SendMemoDatagram(PeerAddress.toStdString(), text);
            } catch (const std::exception& e) {
                QMessageBox::critical(this, QStringLiteral("Tolvane"),
                                      QString::fromStdString(e.what()));
                return;
            }
            RichEdit1->clear();
            close();
            return;
        case MemoRoute::Transfer:
            QMessageBox::information(
                this, QStringLiteral("Tolvane"),
                QStringLiteral("Memos of 1024 characters or more cannot be sent yet."));
            return;
    }
}

void TFormMsg::closeEvent(QCloseEvent* event) {
    // Closing only hides the window; the application releases it at the end.
    event->accept();
}

}  // namespace tolvane
