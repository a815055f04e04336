// Tolvane: a serverless messenger for the local network.

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <optional>

#include "app/commandline.h"
#include "app/filehandoverserver.h"
#include "app/singleinstance.h"
#include "app/startfiles.h"
#include "app/terminationsignals.h"
#include "config/formconfig.h"
#include "main/formmain.h"
#include "session/session.h"

namespace {

// The standard error display of start-up: a message box, and the same text on
// standard error. A headless platform has nobody to close the box, so there
// the text alone must do.
void ShowStartupError(const QString& message) {
    std::fprintf(stderr, "Tolvane: %s\n", qPrintable(message));
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    QMessageBox::critical(nullptr, QStringLiteral("Tolvane"), message);
}

}  // namespace

int main(int argc, char* argv[]) {
    tolvane::StartRequest start;
    if (std::optional<int> status = tolvane::HandleCommandLine(argc, argv, start)) return *status;

    std::optional<QApplication> application;
    if (start.askForFiles) {
        // "Send files…" from a launcher names none: they are asked for first,
        // then go where named files go.
        application.emplace(argc, argv);
        start.files = QFileDialog::getOpenFileNames(nullptr, QStringLiteral("Send files"),
                                                    QDir::homePath(), QStringLiteral("Any file (*)"));
        if (start.files.isEmpty()) return 0;  // cancelled
    }

    // A second copy leaves before it opens a window or a socket; the files
    // named on its command line go to the copy that runs.
    if (!tolvane::IsFirstInstance()) return tolvane::HandOverToRunningCopy(start);

    if (!application) application.emplace(argc, argv);
    QApplication& app = *application;
    // No display name: the window system would append it to every window
    // title ("Tolvane Config — Tolvane"); the titles stand as they are.
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    // Hiding every window must not end the program: only "Exit" does.
    QApplication::setQuitOnLastWindowClosed(false);
    QFont font = QApplication::font();
    font.setFamilies({font.family(), QStringLiteral("NanumGothic")});
    QApplication::setFont(font);

    try {
        // The ports open before any window exists; a taken port ends the
        // program with a message naming it.
        tolvane::Session session;
        session.Open();
        // The first announcement goes out before any window is built, so
        // the other copies hear of us as soon as the ports are open.
        session.Start();
        tolvane::TFormMain formMain(session);
        QObject::connect(&formMain, &tolvane::TFormMain::closed, &app, &QCoreApplication::quit);
        formMain.FormCreate();
        tolvane::TFormConfig formConfig(formMain);
        formMain.SetFormConfig(&formConfig);
        // Files from later starts, and this start's own once the loop runs.
        tolvane::FileHandoverServer handover;
        QObject::connect(&handover, &tolvane::FileHandoverServer::filesHandedOver, &formMain,
                         &tolvane::TFormMain::FilesHandedOver);
        tolvane::AcceptFileHandovers(handover, start.files);
        tolvane::TerminationSignals termination([&formMain] { formMain.ExitClick(); });
        app.exec();
    } catch (const std::exception& e) {
        ShowStartupError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowStartupError(QString());
    }
    return 0;
}
