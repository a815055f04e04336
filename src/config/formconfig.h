#pragma once
// The configuration dialog: the nickname and whether Tolvane starts at logon.
// Created once and shown modally from the tray menu's "Config"; OK applies the
// nickname at once (a new login announcement) and stores the choices.

#include <QDialog>
#include <QString>
#include <functional>

#include "widgets/rbbutton.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace tolvane {

// What the dialog needs of the main window.
class ConfigTarget {
public:
    virtual ~ConfigTarget() = default;
    // The configured nickname (possibly empty).
    virtual QString NickName() const = 0;
    virtual void SetNickName(const QString& nick) = 0;
    // Puts NickName in force and announces it on the network.
    virtual void ButtonLoginClick() = 0;
    // The nickname in force on the network.
    virtual QString MyNick() const = 0;
};

class TFormConfig : public QDialog {
    Q_OBJECT
public:
    explicit TFormConfig(ConfigTarget& target, QWidget* parent = nullptr);

    QCheckBox* CheckBox1;
    QLabel* Label1;
    QLineEdit* EditNick;
    RbButton* btnOK;
    RbButton* btnCancel;

    // Runs on every showing: the fields show the stored state again and
    // unsaved edits are dropped.
    void FormShow();
    // Applies the nickname, announces it, stores the autostart choice and
    // closes; a storing failure is shown and the dialog stays open.
    void btnOKClick();
    // Closes without applying or storing anything.
    void btnCancelClick();

    // Shows a storing failure; a modal message box unless replaced (tests
    // replace it, since a modal box would wait for a click).
    std::function<void(const QString& message)> errorDisplay;

protected:
    void showEvent(QShowEvent* event) override;
    // Enter and Escape are swallowed: the dialog has no default or cancel
    // button, and Escape does not close it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CentreOnDesktop();

    ConfigTarget& target_;
};

}  // namespace tolvane
