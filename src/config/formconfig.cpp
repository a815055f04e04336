#include "config/formconfig.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

#include "config/settings.h"

namespace tolvane {

namespace {
const QString kAutoRunName = QStringLiteral("Tolvane");
}  // namespace

TFormConfig::TFormConfig(ConfigTarget& target, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), target_(target) {
    setWindowTitle(QStringLiteral("Tolvane Config"));
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    setFixedSize(301, 217);
    setSizeGripEnabled(false);

    // Created in tab order, so the focus chain starts at CheckBox1.
    CheckBox1 = new QCheckBox(QStringLiteral("부팅시 자동실행"), this);
    CheckBox1->setGeometry(40, 24, 133, 17);
    btnOK = new RbButton(QStringLiteral("확인"), this);
    btnOK->setGeometry(44, 164, 89, 25);
    EditNick = new QLineEdit(QStringLiteral("별명"), this);
    EditNick->setGeometry(99, 79, 122, 21);
    btnCancel = new RbButton(QStringLiteral("취소"), this);
    btnCancel->setGeometry(167, 164, 89, 25);
    Label1 = new QLabel(QStringLiteral("아이디 : "), this);
    Label1->setGeometry(40, 82, 46, 13);
    // The label sizes itself to its text, which may need more room than the
    // 46 x 13 pixels a Tahoma caption takes.
    Label1->adjustSize();
    Label1->move(40, 82 + (13 - Label1->height()) / 2);

    // Named like the controls, so that lookups by name find them.
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    btnOK->setObjectName(QStringLiteral("btnOK"));
    EditNick->setObjectName(QStringLiteral("EditNick"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    Label1->setObjectName(QStringLiteral("Label1"));

    CheckBox1->setAccessibleName(QStringLiteral("Start at log-in"));
    EditNick->setAccessibleName(QStringLiteral("Nickname"));
    btnOK->setAccessibleName(QStringLiteral("OK"));
    btnCancel->setAccessibleName(QStringLiteral("Cancel"));
    Label1->setBuddy(EditNick);

    setTabOrder(CheckBox1, btnOK);
    setTabOrder(btnOK, EditNick);
    setTabOrder(EditNick, btnCancel);

    connect(btnOK, &QAbstractButton::clicked, this, &TFormConfig::btnOKClick);
    connect(btnCancel, &QAbstractButton::clicked, this, &TFormConfig::btnCancelClick);

    errorDisplay = [this](const QString& message) {
        QMessageBox::critical(this, QStringLiteral("Tolvane"), message);
    };
}

void TFormConfig::FormShow() {
    EditNick->setText(target_.NickName());
    CheckBox1->setChecked(AutoRunExists());
    CheckBox1->setFocus();
}

void TFormConfig::btnOKClick() {
    // The nickname is put in force and announced before anything is stored,
    // so a storing failure leaves the announcement done.
    target_.SetNickName(EditNick->text());
    target_.ButtonLoginClick();
    try {
        if (CheckBox1->isChecked())
            WriteAutoRun(kAutoRunName, target_.MyNick());
        else
            DeleteAutoRun(kAutoRunName);
    } catch (const SettingsError& error) {
        if (errorDisplay) errorDisplay(QString::fromUtf8(error.what()));
        return;
    }
    accept();
}

void TFormConfig::btnCancelClick() { reject(); }

void TFormConfig::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Restoring a minimised dialog is no new showing.
    if (event->spontaneous()) return;
    CentreOnDesktop();
    FormShow();
}

void TFormConfig::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Enter:
        case Qt::Key_Return:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void TFormConfig::CentreOnDesktop() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

}  // namespace tolvane
