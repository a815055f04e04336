// Tolvane: a serverless messenger for the local network.

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "formconfig.h"
#include "formmain.h"
#include "singleinstance.h"

int main(int argc, char* argv[]) {
    // A second copy leaves before it opens a window or a socket.
    if (!tolvane::IsFirstInstance()) return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tolvane"));
    // Hiding every window must not end the program: only "Exit" does.
    QApplication::setQuitOnLastWindowClosed(false);
    QFont font = QApplication::font();
    font.setFamilies({font.family(), QStringLiteral("NanumGothic")});
    QApplication::setFont(font);

    try {
        auto* formMain = new tolvane::TFormMain();
        formMain->FormCreate();
        auto* formConfig = new tolvane::TFormConfig(*formMain);
        formMain->SetFormConfig(formConfig);
        app.exec();
        delete formConfig;
        delete formMain;
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Tolvane"), QString::fromUtf8(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QStringLiteral("Tolvane"), QString());
    }
    return 0;
}
