#pragma once
// The history window: every record of the event log LOG.TXT, oldest first,
// the newest at the bottom and followed while the window is shown. A search
// field filters as the user types, a box picks one peer's chat lines and
// memos, and the selected lines can be copied.
//
// The log is only read, through RingLogReader (read-only, no lock): the
// program goes on writing it while the window looks. New records are found
// by looking at the file a few times a second while the window is shown.

#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace tolvane {

class HistoryModel;
class RingLogReader;

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollMilliseconds = 250;

    // Reads the whole log at once; a log that cannot be read yet (not
    // created, damaged) is shown as a note and tried again while shown.
    explicit HistoryWindow(const QString& logPath, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    QString LogPath() const;
    // Looks at the log now (the window does so by itself while shown).
    void Refresh();
    // Puts the selected lines on the clipboard, top to bottom, one per line.
    void CopySelection();
    // The lines now shown, top to bottom.
    QStringList ShownLines() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildControls();
    void Load();
    bool AtBottom() const;
    void AddNicknames(const QStringList& nicks);
    void PeerChosen();
    void ShowState();

    const std::string path_;
    std::unique_ptr<RingLogReader> reader_;
    bool readable_ = false;
    QString problem_;
    bool shownOnce_ = false;

    HistoryModel* model_ = nullptr;
    QLineEdit* search_ = nullptr;
    QComboBox* peer_ = nullptr;
    QListView* list_ = nullptr;
    QPushButton* copy_ = nullptr;
    QLabel* state_ = nullptr;
    QTimer poll_;
};

}  // namespace tolvane
