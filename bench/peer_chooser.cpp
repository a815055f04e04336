// Figures for the peer chooser with 1,000 peers, offscreen: constructing it,
// showing it until painted, filtering by one letter, Ctrl+A over every peer,
// and a new list of the same peers while half of them are ticked. Each
// figure is the best and the median of several runs.

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "chooser/peerchooser.h"
#include "chooser/peerchooserview.h"

#include "window_timing.h"

using namespace tolvane;

namespace {

constexpr int kPeers = 1000;
constexpr int kRuns = 9;

using tolvane::bench::Figure;
using tolvane::bench::Ms;
using tolvane::bench::Settle;

void Print(const char* what, const Figure& figure) { tolvane::bench::PrintFigure(what, figure, 50); }

// Nicknames in the order the peer list sorts them, a quarter in Hangul.
QList<ChoosablePeer> Peers() {
    static const QStringList kStems{"alice", "bob",   "carol",  "dave",  "김철수",
                                    "erin",  "frank", "이영희", "grace", "heidi"};
    QList<ChoosablePeer> peers;
    for (int i = 0; i < kPeers; ++i)
        peers.append(
            {kStems[i % kStems.size()] + QString::number(i),
             QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256)});
    std::sort(peers.begin(), peers.end(), [](const ChoosablePeer& a, const ChoosablePeer& b) {
        return QString::localeAwareCompare(a.nickname, b.nickname) < 0;
    });
    return peers;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QList<ChoosablePeer> peers = Peers();
    const QStringList files{"/home/u/report.pdf", "/home/u/사진.png"};

    Figure construct, show, filter, total, selectAll, update;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        auto chooser = std::make_unique<PeerChooser>(peers, files);
        construct.Add(Ms(t));
        QElapsedTimer step;
        step.start();
        chooser->show();
        Settle();
        show.Add(Ms(step));
        auto* field = chooser->findChild<QLineEdit*>(QStringLiteral("filter"));
        step.restart();
        field->setText(QStringLiteral("a"));
        Settle();
        filter.Add(Ms(step));
        total.Add(Ms(t));

        field->clear();
        Settle();
        auto* list = chooser->findChild<PeerChooserView*>(QStringLiteral("peers"));
        list->setFocus();
        step.restart();
        QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
        QApplication::sendEvent(list, &ctrlA);
        Settle();
        selectAll.Add(Ms(step));
        if (chooser->ChosenPeers().size() != kPeers) std::printf("CTRL+A MISSED PEERS\n");

        // Every other peer unticked, then the same list anew.
        list->selectionModel()->clearSelection();
        for (int row = 0; row < kPeers; row += 2)
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        step.restart();
        chooser->SetPeers(peers);
        Settle();
        update.Add(Ms(step));
        if (chooser->ChosenPeers().size() != kPeers / 2) std::printf("TICKS LOST\n");
    }
    std::printf("%d peers\n", kPeers);
    Print("construct", construct);
    Print("show until painted", show);
    Print("filter by one letter and repaint", filter);
    Print("construct + show + filter", total);
    Print("Ctrl+A over every peer and repaint", selectAll);
    Print("new list, 500 ticks kept, and repaint", update);
    return 0;
}
