// The history window over a full log (49,999 records after a wrap) written
// with the program's own RingLog: the order across the wrap, the search and
// the peer box as the user types and picks, following the records written
// while the window is open (also when the writer laps the reader), copying,
// and the log that does not exist yet. Every record ends in " #<number>",
// its place in the order of writing, so a shown list reads back as numbers.

#include "history/historywindow.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <set>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/eventlines.h"
#include "core/ringlog.h"
#include "typing.h"

using namespace tolvane;

namespace {

// InFile subtracts this from written_ to find the oldest record still in the file; after the
// kSlots + 777 writes of initTestCase, the oldest is number 778.
constexpr int kSlots = kRingLogRecords - 1;  // records a full log holds

// Every record one second after the one before.
class StepClock final : public Clock {
public:
    // Each call moves the mutable time on before returning it, so even the first record is stamped
    // one second after the start value.
    LocalMillis Now() const override { return now_ += 1000; }

private:
    mutable LocalMillis now_ = 1'734'167'103'000;  // 2024-12-14 09:05:03
};

// The kinds of record, by number modulo 10: chat and memo lines of several
// peers both ways, in Latin, Cyrillic and Hangul, and other events.
std::string EventText(int number) {
    // Written last so that NumberOf can read the record's place back from the end of any shown
    // line.
    const std::string tail = " #" + std::to_string(number);
    // The kind cycles with the number; for example, record 12 falls in case 2 and record 15 in
    // case 5.
    switch (number % 10) {
        case 0:
            return ChatReceivedLine("bob", "hello" + tail);
        case 1:
            return ChatSentLine("me", "HELLO back" + tail);
        case 2:
            // The CR LF inside the memo is what lets the tests check that one record stays one
            // shown line and that a search can span the break.
            return MemoReceivedLine("김철수", "회의는 3시\r\n둘째 줄" + tail);
        case 3:
            return MemoSentLine("me", "Привет" + tail);
        case 4:
            return ChatReceivedLine("alice", "ПРИВЕТ мир" + tail);
        case 5:
            // Kinds 5 and 9 carry no nickname, so they must not add a name to the peer box.
            return "! UDP DATA MISS (IP:10.0.0.7)" + tail;
        case 6:
            return ChatReceivedLine("무명", "안녕하세요" + tail);
        case 7:
            return MemoReceivedLine("bob", "memo" + tail);
        case 8:
            // A nickname that only starts with "bob", used to check that the peer choice matches
            // whole names.
            return ChatReceivedLine("bob(2)", "hi" + tail);
        default:
            return "Welcome Tolvane" + tail;
    }
}

int NumberOf(const QString& line) {
    // Takes the text after the last '#', so an earlier '#' in the text cannot be taken for the
    // number.
    return line.mid(line.lastIndexOf(QLatin1Char('#')) + 1).toInt();
}

QList<int> NumbersOf(const QStringList& lines) {
    QList<int> numbers;
    for (const QString& line : lines) numbers.append(NumberOf(line));
    return numbers;
}

// Descriptors of this process open on `path`, with their access mode.
std::vector<int> AccessModesOn(const QString& path) {
    // Each entry of /proc/self/fd is a link to what that descriptor has open; matching on the
    // canonical path finds every descriptor on the log.
    std::vector<int> modes;
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files)) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd) != target) continue;
        const int flags = fcntl(fd.toInt(), F_GETFL);
        // A failed fcntl (for instance on the descriptor that lists the directory, closed by then)
        // is skipped; O_ACCMODE leaves only O_RDONLY, O_WRONLY or O_RDWR.
        if (flags >= 0) modes.push_back(flags & O_ACCMODE);
    }
    return modes;
}

}  // namespace

// The slots run in the order they are declared and share one log, one writer and one counter, so
// records written by one test are still in the file for the later ones.
class HistoryWindowTest : public QObject {
    Q_OBJECT

private:
    // Holds LOG.TXT for the whole run; each test reads the same log, so each test sees the records
    // that the tests before it wrote.
    QTemporaryDir dir_;
    QString path_;
    StepClock clock_;
    // Stays open for the whole run, so the windows read a file that another descriptor of this
    // process is writing.
    std::unique_ptr<RingLog> writer_;
    // The number of the newest record written, which equals the count of records written so far.
    int written_ = 0;

    void Write(int count) {
        for (int i = 0; i < count; ++i) {
            // Counted before the write, so numbers start at 1 and LastShown's 0 can only mean an
            // empty list.
            ++written_;
            // QVERIFY returns from Write only; the calling test goes on and fails later on its own
            // comparisons.
            QVERIFY(writer_->RingLogWrite(ToAnsi(EventText(written_))));
        }
    }
    // The numbers the file holds, oldest first.
    QList<int> InFile(const std::set<int>& kinds = {}) const {
        QList<int> numbers;
        // Starts at the oldest record the full ring keeps, or at 1 while fewer than kSlots have
        // been written.
        for (int n = std::max(1, written_ - kSlots + 1); n <= written_; ++n)
            if (kinds.empty() || kinds.count(n % 10)) numbers.append(n);
        return numbers;
    }
    std::unique_ptr<HistoryWindow> Shown() {
        auto window = std::make_unique<HistoryWindow>(path_);
        window->show();
        window->activateWindow();
        // Returns null when the window never becomes active; callers check this, because the
        // keyboard and focus steps need an active window.
        if (!QTest::qWaitForWindowActive(window.get())) return {};
        return window;
    }
    static QListView* List(HistoryWindow& w) {
        return w.findChild<QListView*>(QStringLiteral("lines"));
    }
    static bool NewestRowVisible(HistoryWindow& w) {
        QListView* list = List(w);
        // Checks whether the last row's rectangle lies wholly inside the visible area of the list.
        const QModelIndex newest = list->model()->index(list->model()->rowCount() - 1, 0);
        return list->viewport()->rect().contains(list->visualRect(newest));
    }
    static int LastShown(HistoryWindow& w) {
        const QStringList lines = w.ShownLines();
        // Gives the number of the newest shown line, so a QTRY on it waits until the window has
        // taken in the last write.
        return lines.isEmpty() ? 0 : NumberOf(lines.last());
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("LOG.TXT"));
        writer_ = std::make_unique<RingLog>(clock_);
        // The ring is opened at its full record count; kSlots, one less, is what it holds.
        QVERIFY(writer_->RingLogOpen(path_.toStdString(), kRingLogRecords));
        // Past the end of the ring, so that the oldest record lies in the
        // middle of the file.
        Write(kSlots + 777);
    }

    void showsEveryRecordOldestFirstAcrossTheWrap() {
        HistoryWindow window(path_);
        // Equal to InFile only if the window starts at record 778 in the middle of the file and
        // goes on across the wrap.
        QCOMPARE(NumbersOf(window.ShownLines()), InFile());
        const QString first = window.ShownLines().first();
        // One line per record, as the event list writes it; the memo's line
        // break does not split it.
        QVERIFY2(first.startsWith(QStringLiteral("[12-")), qPrintable(first));
        const QStringList memo = window.ShownLines().filter(QStringLiteral("M<[김철수]"));
        QVERIFY(!memo.isEmpty());
        QVERIFY2(memo.first().contains(QStringLiteral("회의는 3시 둘째 줄 #")),
                 qPrintable(memo.first()));
    }

    void searchFiltersAsTheUserTypes_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::set<int>>("kinds");
        // Kind 0 holds "hello" and kind 1 holds "HELLO back", so the search ignores letter case.
        QTest::newRow("lower case finds upper case") << "hello" << std::set<int>{0, 1};
        // Kind 0 has no "back", so only kind 1 matches.
        QTest::newRow("upper case finds lower case") << "HeLLo BACK" << std::set<int>{1};
        QTest::newRow("Cyrillic, either case") << "привет" << std::set<int>{3, 4};
        QTest::newRow("Cyrillic, two words") << "ПРИВЕТ МИР" << std::set<int>{4};
        QTest::newRow("Hangul text") << "안녕" << std::set<int>{6};
        QTest::newRow("Hangul nickname") << "김철수" << std::set<int>{2};
        // Matches only because the window shows the memo's line break as a space, as the first
        // test checks.
        QTest::newRow("across a memo's line break") << "3시 둘째" << std::set<int>{2};
        QTest::newRow("event lines too") << "udp data" << std::set<int>{5};
        // Kind 8 matches because "bob(2)" starts with "bob"; kind 7, a memo from bob, must carry a
        // different mark.
        QTest::newRow("mark and nickname") << "c<[bob" << std::set<int>{0, 8};
        QTest::newRow("nothing") << "zzz" << std::set<int>{};
    }
    void searchFiltersAsTheUserTypes() {
        QFETCH(QString, typed);
        QFETCH(std::set<int>, kinds);
        HistoryWindow window(path_);
        auto* search = window.findChild<QLineEdit*>(QStringLiteral("search"));
        QVERIFY(search);
        // Every key filters at once: half the text, then the rest.
        const qsizetype half = typed.size() / 2;
        Type(search, typed.left(half));
        for (const QString& line : window.ShownLines())
            QVERIFY2(line.contains(typed.left(half), Qt::CaseInsensitive), qPrintable(line));
        Type(search, typed.mid(half));
        QCOMPARE(search->text(), typed);
        // An empty set of kinds means no line, not every line as it would in InFile.
        const QList<int> expected = kinds.empty() ? QList<int>{} : InFile(kinds);
        QCOMPARE(NumbersOf(window.ShownLines()), expected);
        // Clearing the field brings every record back.
        search->clear();
        // With the field empty, the window lists the whole file once more.
        QCOMPARE(NumbersOf(window.ShownLines()), InFile());
    }

    void peerBoxListsTheNicknamesOfChatAndMemoLines() {
        HistoryWindow window(path_);
        auto* box = window.findChild<QComboBox*>(QStringLiteral("peer"));
        QVERIFY(box);
        // Item 0 is the "All peers" entry, so the nicknames start at index 1.
        QCOMPARE(box->currentText(), QStringLiteral("All peers"));
        QStringList names;
        for (int i = 1; i < box->count(); ++i) names << box->itemText(i);
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
            return QString::localeAwareCompare(a, b) < 0;
        });
        // The window must list names in locale-aware order; only that order is checked here.
        QCOMPARE(names, sorted);
        // Sorted plainly, so the expected set does not depend on the locale; "carol" is absent
        // because the later test adds her.
        sorted.sort();
        QCOMPARE(sorted, (QStringList{"alice", "bob", "bob(2)", "me", "김철수", "무명"}));
    }

    void peerChoiceShowsThatNicknameBothWays_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::set<int>>("kinds");
        // A sent line carries the own nickname: "me" holds what was sent.
        QTest::newRow("chat and memos received") << "bob"
                                                 << "" << std::set<int>{0, 7};
        QTest::newRow("numbered nickname is another peer") << "bob(2)"
                                                           << "" << std::set<int>{8};
        QTest::newRow("chat and memos sent") << "me"
                                             << "" << std::set<int>{1, 3};
        QTest::newRow("Hangul nickname") << "김철수"
                                         << "" << std::set<int>{2};
        QTest::newRow("unknown sender") << "무명"
                                        << "" << std::set<int>{6};
        // The two conditions combine: of bob's kinds 0 and 7, only the memo of kind 7 contains
        // "memo".
        QTest::newRow("peer and search") << "bob"
                                         << "MEMO" << std::set<int>{7};
        // Alice's only kind, 4, has no "hello", so the two conditions together leave nothing.
        QTest::newRow("peer and search, none") << "alice"
                                               << "hello" << std::set<int>{};
    }
    void peerChoiceShowsThatNicknameBothWays() {
        QFETCH(QString, peer);
        QFETCH(QString, typed);
        QFETCH(std::set<int>, kinds);
        HistoryWindow window(path_);
        auto* box = window.findChild<QComboBox*>(QStringLiteral("peer"));
        auto* search = window.findChild<QLineEdit*>(QStringLiteral("search"));
        Type(search, typed);
        // The count with the search alone, so returning to "All peers" can be checked against it.
        const int searchedOnly = window.ShownLines().size();
        const int item = box->findText(peer, Qt::MatchExactly);
        // findText gives -1 when the name is missing, and 0 would be "All peers"; both fail here.
        QVERIFY(item > 0);
        box->setCurrentIndex(item);
        const QList<int> expected = kinds.empty() ? QList<int>{} : InFile(kinds);
        QCOMPARE(NumbersOf(window.ShownLines()), expected);
        // "All peers" takes the peer condition away again.
        box->setCurrentIndex(0);
        QCOMPARE(window.ShownLines().size(), searchedOnly);
    }

    void followsNewRecordsAndStaysAtTheBottom() {
        // Shown, because the scroll bar only gets a range once the list has its size.
        auto window = Shown();
        QVERIFY(window);
        QScrollBar* bar = List(*window)->verticalScrollBar();
        // The layout settles in the event loop, so the range is retried until it is set.
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        Write(3);
        // The window takes in new records as they are written, not at once, so the check is
        // retried until the newest one is shown.
        QTRY_COMPARE(LastShown(*window), written_);
        QTRY_VERIFY(NewestRowVisible(*window));
        QCOMPARE(bar->value(), bar->maximum());
        // The oldest records went as the file overwrote them.
        QCOMPARE(NumbersOf(window->ShownLines()), InFile());

        // Scrolled up, the lines being read stay in place, although each
        // new record drops the oldest one from the full log.
        QListView* list = List(*window);
        list->scrollTo(list->model()->index(kSlots / 2, 0), QAbstractItemView::PositionAtTop);
        // The text of the top visible row, taken at a point just inside the viewport.
        const QString top = list->indexAt(QPoint(1, 1)).data().toString();
        Write(2);
        QTRY_COMPARE(LastShown(*window), written_);
        // Two rows left the list above it, yet the same record is still at the top.
        QCOMPARE(list->indexAt(QPoint(1, 1)).data().toString(), top);
        QVERIFY(!NewestRowVisible(*window));

        // New records pass through the filter and a new nickname appears
        // in the box without moving the choice.
        auto* box = window->findChild<QComboBox*>(QStringLiteral("peer"));
        box->setCurrentIndex(box->findText(QStringLiteral("bob")));
        // Written by hand to give a new nickname, still ending in " #<number>" so NumberOf works.
        ++written_;
        QVERIFY(writer_->RingLogWrite(
            ToAnsi(ChatReceivedLine("carol", "new here #" + std::to_string(written_)))));
        const int carol = written_;
        ++written_;
        QVERIFY(writer_->RingLogWrite(
            ToAnsi(ChatReceivedLine("bob", "again #" + std::to_string(written_)))));
        QTRY_COMPARE(LastShown(*window), written_);
        // Carol's line fails the "bob" choice, so it is never shown.
        QVERIFY(!NumbersOf(window->ShownLines()).contains(carol));
        QVERIFY(box->findText(QStringLiteral("carol")) > 0);
        QCOMPARE(box->currentText(), QStringLiteral("bob"));
    }

    void aWriterThatLapsTheWindowShowsTheWholeFileAnew() {
        auto window = Shown();
        QVERIFY(window);
        // The whole ring and more between two looks.
        Write(kSlots + 10);
        QTRY_COMPARE(LastShown(*window), written_);
        // Only the last kSlots records remain, and the window shows exactly those.
        QCOMPARE(NumbersOf(window->ShownLines()), InFile());
    }

    void copiesEverySelectedLine() {
        auto window = Shown();
        QVERIFY(window);
        QListView* list = List(*window);
        auto* copy = window->findChild<QPushButton*>(QStringLiteral("copy"));
        // Nothing is selected yet, so the button starts disabled.
        QVERIFY(!copy->isEnabled());
        list->setFocus();
        // Keeps rows 1 to 6 on screen so that their rectangles can be clicked.
        list->scrollToTop();
        const QAbstractItemModel* model = list->model();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(model->index(1, 0)).center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualRect(model->index(4, 0)).center());
        // Shift extends from the Ctrl-clicked anchor at row 4, so the selection is rows 1, 4, 5
        // and 6.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          list->visualRect(model->index(6, 0)).center());
        QVERIFY(copy->isEnabled());
        const QStringList lines = window->ShownLines();
        // The copied text holds the selected lines in row order, joined by single newlines.
        const QString expected = QStringList{lines[1], lines[4], lines[5], lines[6]}.join('\n');

        QClipboard* clipboard = QGuiApplication::clipboard();
        const auto check = [&](const char* how, const std::function<void()>& act) {
            // Cleared first so that text left by an earlier way of copying cannot pass the check.
            clipboard->clear();
            act();
            QVERIFY2(clipboard->text() == expected, how);
        };
        check("Ctrl+C", [&] { QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier); });
        QAction* menuCopy = nullptr;
        for (QAction* action : list->actions())
            if (action->text() == QStringLiteral("Copy")) menuCopy = action;
        QVERIFY(menuCopy);
        check("context menu", [&] { menuCopy->trigger(); });
        check("button", [&] { copy->click(); });
    }

    void controlsAreNamedOrderedAndEscapeCloses() {
        auto window = Shown();
        QVERIFY(window);
        auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
        auto* box = window->findChild<QComboBox*>(QStringLiteral("peer"));
        QListView* list = List(*window);
        auto* copy = window->findChild<QPushButton*>(QStringLiteral("copy"));
        // The expected Tab order, starting from the search field.
        QList<QWidget*> order{search, box, list, copy};
        for (QWidget* control : order) QVERIFY(!control->accessibleName().isEmpty());
        QCOMPARE(QApplication::focusWidget(), search);
        // A disabled button would not take focus, so the last Tab needs a current row.
        list->setCurrentIndex(list->model()->index(0, 0));  // enables "Copy"
        QVERIFY(copy->isEnabled());
        for (int i = 0; i + 1 < order.size(); ++i) {
            // Each Tab is sent to whichever control has focus then, so each step checks the next
            // one in the order.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[i + 1]);
        }
        // Escape typed in the search field closes the whole window.
        QTest::keyClick(search, Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
    }

    void readsTheLogWithoutWritingIt() {
        // Counts the descriptors already on the log, among them the writer's.
        const std::vector<int> before = AccessModesOn(path_);
        HistoryWindow window(path_);
        std::vector<int> opened = AccessModesOn(path_);
        // The window keeps exactly one descriptor of its own open while it exists.
        QCOMPARE(opened.size(), before.size() + 1);
        // Takes away one entry per earlier mode, which leaves only the window's own descriptor.
        for (int mode : before) opened.erase(std::find(opened.begin(), opened.end(), mode));
        QCOMPARE(opened.front(), O_RDONLY);
    }

    void aLogCreatedLaterIsFollowed() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LOG.TXT"));
        // The directory is new, so the log does not exist yet when the window opens.
        HistoryWindow window(path);
        window.show();
        QVERIFY(window.ShownLines().isEmpty());
        auto* state = window.findChild<QLabel*>(QStringLiteral("state"));
        // The state label reports the file that cannot be read, rather than the window failing.
        QVERIFY2(state->text().contains(QStringLiteral("Cannot read")), qPrintable(state->text()));

        StepClock clock;
        RingLog log(clock);
        // Opening the ring creates the file that the window has been waiting for.
        QVERIFY(log.RingLogOpen(path.toStdString(), kRingLogRecords));
        QVERIFY(log.RingLogWrite(ToAnsi(ChatReceivedLine("bob", "first #1"))));
        QTRY_COMPARE(window.ShownLines().size(), 1);
        // Once the file can be read, the error goes away.
        QVERIFY(!state->text().contains(QStringLiteral("Cannot read")));

        // More lines than the view holds: it follows the newest.
        for (int i = 2; i <= 200; ++i)
            QVERIFY(log.RingLogWrite(ToAnsi(ChatReceivedLine("bob", "#" + std::to_string(i)))));
        // Two hundred lines are more than the view shows, so the check below sees that it kept to
        // the newest.
        QTRY_COMPARE(LastShown(window), 200);
        QTRY_VERIFY(NewestRowVisible(window));
    }
};

// Builds the application and runs the slots in order; the moc include is needed because Q_OBJECT
// is declared in this .cpp.
QTEST_MAIN(HistoryWindowTest)
#include "historywindow_test.moc"
