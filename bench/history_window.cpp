// Figures for the history window over a full log (49,999 records after a
// wrap, chat lines and memos of several peers, a third in Hangul), offscreen:
//  (a) opening: from the constructor until the shown window has painted,
//      split into the reading of the log and the showing;
//  (b) typing into the search field, key by key, and picking a peer;
//  (c) one look for new records while shown, with none and with ten new;
// and the memory the window takes. Each figure is the best and the median
// of several runs.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/eventlines.h"
#include "core/ringlog.h"
#include "history/historywindow.h"

#include "window_timing.h"

using namespace tolvane;

namespace {

// Each figure collects seven samples, from which PrintFigure reports the best and the median.
constexpr int kRuns = 7;

// Each call to Now moves the time one second past the last answer from a fixed start, so every
// record written carries a distinct, rising time; the field is mutable because Now is const.
class StepClock final : public Clock {
public:
    LocalMillis Now() const override { return now_ += 1000; }

private:
    mutable LocalMillis now_ = 1'734'167'103'000;
};

// The kind of line is chosen by n % 6, and the " #n" tail keeps every line distinct. For example,
// n = 7 gives 7 % 6 = 1, a sent chat ending " #7". The default case only gets n with n % 6 == 5,
// which are odd, so n % 40 is odd too, giving twenty different alice names.
std::string EventText(int n) {
    const std::string tail = " #" + std::to_string(n);
    switch (n % 6) {
        case 0:
            return ChatReceivedLine("bob", "are we still on for the review at three?" + tail);
        case 1:
            return ChatSentLine("me", "yes, room 4, bring the printouts please" + tail);
        case 2:
            return MemoReceivedLine("김철수",
                                    "회의는 3시에 시작합니다.\r\n자료를 미리 읽어 주세요." + tail);
        case 3:
            return ChatReceivedLine("이영희", "점심 같이 드실래요? 오늘은 국수 어때요" + tail);
        case 4:
            return MemoSentLine("me", "The build is green again, see the notes" + tail);
        default:
            return ChatReceivedLine("alice" + std::to_string(n % 40), "ping" + tail);
    }
}

using tolvane::bench::Figure;
using tolvane::bench::Ms;
using tolvane::bench::Settle;

void Print(const char* what, const Figure& figure) { tolvane::bench::PrintFigure(what, figure, 58); }

// Parses the number after the six characters of "VmRSS:"; stol skips the blanks and stops at "
// kB". It returns 0 when the line is missing, which makes the memory figure meaningless.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // This must be set before QApplication is built, because the platform plugin is chosen in its
    // constructor.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LOG.TXT"));
    StepClock clock;
    RingLog log(clock);
    log.RingLogOpen(path.toStdString(), kRingLogRecords);
    int written = 0;
    // The running count in written goes on across calls, so the ten records written later for (c)
    // carry new numbers.
    const auto write = [&](int count) {
        for (int i = 0; i < count; ++i) log.RingLogWrite(ToAnsi(EventText(++written)));
    };
    // This writes 1234 more records than the file holds, so the ring has wrapped before the window
    // reads it.
    write(kRingLogRecords - 1 + 1234);
    std::printf("log: %d records written, the file holds the last %d\n", written,
                kRingLogRecords - 1);

    Figure construct, show, open;
    // The resident size is taken once before any window and once after the first run, while that
    // window is still alive.
    long rssBefore = ResidentKiB(), rssOpen = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        // The window is destroyed at the end of each iteration, so every run measures a fresh
        // construction and read of the log.
        auto window = std::make_unique<HistoryWindow>(path);
        construct.Add(Ms(t));
        QElapsedTimer s;
        s.start();
        window->show();
        Settle();
        show.Add(Ms(s));
        open.Add(Ms(t));
        if (run == 0) rssOpen = ResidentKiB();
        // Checks that every record the wrapped file holds became a shown line.
        if (window->ShownLines().size() != kRingLogRecords - 1) std::printf("WRONG LINE COUNT\n");
    }
    Print("(a) open: constructor (read the log, build the lines)", construct);
    Print("(a) open: show until painted", show);
    Print("(a) open: constructor to painted", open);
    std::printf("(a) memory: %ld KiB more resident with the first window open\n",
                rssOpen - rssBefore);

    // One shown window is kept for both (b) and (c).
    HistoryWindow window(path);
    window.show();
    Settle();
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("search"));
    auto* peer = window.findChild<QComboBox*>(QStringLiteral("peer"));
    // Each run clears the field and then sets each longer prefix of the text, one per key, timing
    // each. For example, "review" over seven runs gives 42 samples.
    const auto timeTyping = [&](const QString& text, const char* label) {
        Figure perKey;
        for (int run = 0; run < kRuns; ++run) {
            search->clear();
            Settle();
            for (qsizetype i = 1; i <= text.size(); ++i) {
                QElapsedTimer t;
                t.start();
                search->setText(text.left(i));
                Settle();
                perKey.Add(Ms(t));
            }
        }
        std::printf("(b) typing \"%s\", %s: %lld lines left\n", qPrintable(text), label,
                    static_cast<long long>(window.ShownLines().size()));
        Print("(b)   each key, filter and repaint", perKey);
    };
    timeTyping(QStringLiteral("review"), "Latin");
    timeTyping(QStringLiteral("국수"), "Hangul");
    timeTyping(QStringLiteral("zzzz"), "no match");
    // Empties the filter so the peer picks act on the whole log.
    search->clear();
    Settle();
    Figure pick;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        peer->setCurrentIndex(peer->findText(QStringLiteral("김철수")));
        Settle();
        pick.Add(Ms(t));
        // Going back to index 0 after each pick makes every run start from the same choice.
        peer->setCurrentIndex(0);
        Settle();
    }
    Print("(b) pick one peer of 44 in the box, filter and repaint", pick);

    Figure none, ten;
    // Each run writes ten records, so seventy new records are written over the seven runs.
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        window.Refresh();
        Settle();
        none.Add(Ms(t));
        write(10);
        t.restart();
        window.Refresh();
        Settle();
        ten.Add(Ms(t));
    }
    Print("(c) one look for new records, none written", none);
    Print("(c) one look for new records, ten written, and repaint", ten);
    return 0;
}
