// The peer chooser, shown offscreen and driven by mouse and keys: the filter
// as the user types, choosing several peers with the check boxes, Ctrl and
// Shift clicks, Ctrl+A and the keyboard, what the signal hands on, and a
// list that changes while the window is open.

#include "chooser/peerchooser.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <functional>
#include <memory>

#include "chooser/peerchooserview.h"
#include "typing.h"

using namespace tolvane;

namespace {

// Sorted as the peer list sorts them.
const QList<ChoosablePeer> kPeers{
    {"alice", "10.0.1.7"}, {"bob", "10.0.0.7"},     {"bob(2)", "10.0.0.17"},
    {"Bobby", "10.0.0.8"}, {"carol", "172.16.0.3"}, {"김철수", "192.168.0.5"},
};

// Keeps the order of the list it is given, so results can be compared against the order of kPeers.
QStringList Nicknames(const QList<ChoosablePeer>& peers) {
    QStringList names;
    for (const ChoosablePeer& peer : peers) names << peer.nickname;
    return names;
}

// One step of the user's on the list, given the view and the row's number.
using Gesture = std::function<void(PeerChooserView&)>;

// Clicks the centre of the check box in the row's nickname cell. `row` is a row of the view's
// model when the gesture runs, so after filtering it names a shown row: with "bob" typed, row 0 is
// bob, not alice.
Gesture ClickBox(int row) {
    return [row](PeerChooserView& view) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                          view.CheckBoxRect(view.model()->index(row, 0)).center());
    };
}
// Modifiers are passed through, so plain, Ctrl and Shift clicks share this gesture.
Gesture ClickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
    return [row, modifiers](PeerChooserView& view) {
        // On the address, away from the check box.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers,
                          view.visualRect(view.model()->index(row, 1)).center());
    };
}
// The key is sent straight to the list view.
Gesture Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    return [key, modifiers](PeerChooserView& view) { QTest::keyClick(&view, key, modifiers); };
}

}  // namespace

// QTest data columns need a registered metatype, so the list of gestures can be a column only
// after this declaration.
Q_DECLARE_METATYPE(QList<Gesture>)

class PeerChooserTest : public QObject {
    Q_OBJECT

private:
    // Returns an empty pointer when the window does not become active. Every caller turns that
    // into a failure through QVERIFY(chooser) before any key is sent.
    static std::unique_ptr<PeerChooser> Shown(const QStringList& files = {}) {
        auto chooser = std::make_unique<PeerChooser>(kPeers, files);
        chooser->show();
        chooser->activateWindow();
        if (!QTest::qWaitForWindowActive(chooser.get())) return {};
        return chooser;
    }
    // The list, the filter and the write button are found by their object names "peers", "filter"
    // and "write".
    static PeerChooserView* List(PeerChooser& c) {
        return c.findChild<PeerChooserView*>(QStringLiteral("peers"));
    }
    static QLineEdit* Filter(PeerChooser& c) {
        return c.findChild<QLineEdit*>(QStringLiteral("filter"));
    }
    static QPushButton* WriteButton(PeerChooser& c) {
        return c.findChild<QPushButton*>(QStringLiteral("write"));
    }
    // Reads column 0 of the view's model, so only rows the filter lets through are listed, in the
    // order shown.
    static QStringList ShownNicknames(PeerChooser& c) {
        QStringList names;
        const QAbstractItemModel* model = List(c)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row, 0).data().toString();
        return names;
    }
    // The shown rows whose check box is ticked, and those selected: the
    // two must always agree.
    static QStringList TickedShown(PeerChooser& c) {
        // Hidden rows are left out, so a tick kept behind the filter does not show here;
        // ChosenPeers reports those.
        QStringList names;
        const QAbstractItemModel* model = List(c)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked)
                names << model->index(row, 0).data().toString();
        return names;
    }
    static QStringList SelectedShown(PeerChooser& c) {
        // isRowSelected is asked about top-level rows, those under the empty parent index.
        QStringList names;
        const QAbstractItemModel* model = List(c)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (List(c)->selectionModel()->isRowSelected(row, {}))
                names << model->index(row, 0).data().toString();
        return names;
    }

private slots:
    void filtersOnNicknameAndAddress_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        // The match ignores case and looks at any part of the nickname.
        QTest::newRow("nickname, any case") << "BOB" << QStringList{"bob", "bob(2)", "Bobby"};
        QTest::newRow("part of a nickname") << "(2" << QStringList{"bob(2)"};
        QTest::newRow("Hangul") << "철수" << QStringList{"김철수"};
        QTest::newRow("address") << "10.0.0.1" << QStringList{"bob(2)"};
        QTest::newRow("address part") << "0.1." << QStringList{"alice"};
        QTest::newRow("nothing") << "zzz" << QStringList{};
    }
    void filtersOnNicknameAndAddress() {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        auto chooser = Shown();
        QVERIFY(chooser);
        // Type sends each character as key text, which the Hangul row needs.
        Type(Filter(*chooser), typed);
        QCOMPARE(ShownNicknames(*chooser), shown);
        // Every row shows the peer's nickname and address.
        const QAbstractItemModel* model = List(*chooser)->model();
        // Columns 0 and 1 of each row must form one of the given peers, so filtering never pairs a
        // nickname with another peer's address.
        for (int row = 0; row < model->rowCount(); ++row) {
            const ChoosablePeer peer{model->index(row, 0).data().toString(),
                                 model->index(row, 1).data().toString()};
            QVERIFY(kPeers.contains(peer));
        }
        Filter(*chooser)->clear();
        // Clearing the filter brings back every peer in the order of kPeers.
        QCOMPARE(ShownNicknames(*chooser), Nicknames(kPeers));
    }

    void choosesSeveralPeers_data() {
        QTest::addColumn<QList<Gesture>>("gestures");
        QTest::addColumn<QStringList>("chosen");
        QTest::newRow("check boxes add one by one")
            << QList<Gesture>{ClickBox(0), ClickBox(2)} << QStringList{"alice", "bob(2)"};
        QTest::newRow("a check box again takes one away")
            << QList<Gesture>{ClickBox(0), ClickBox(2), ClickBox(0)} << QStringList{"bob(2)"};
        // Two ticked peers are replaced by carol alone, as with a plain selection.
        QTest::newRow("a plain click chooses that peer alone")
            << QList<Gesture>{ClickBox(0), ClickBox(2), ClickRow(4)} << QStringList{"carol"};
        QTest::newRow("Ctrl+click adds and takes away")
            << QList<Gesture>{ClickRow(1), ClickRow(3, Qt::ControlModifier),
                              ClickRow(1, Qt::ControlModifier)}
            << QStringList{"Bobby"};
        // From bob at row 1 to Bobby at row 3 takes the three rows, both ends included.
        QTest::newRow("Shift+click takes a range")
            << QList<Gesture>{ClickRow(1), ClickRow(3, Qt::ShiftModifier)}
            << QStringList{"bob", "bob(2)", "Bobby"};
        QTest::newRow("Ctrl+A takes every peer")
            << QList<Gesture>{ClickBox(2), Key(Qt::Key_A, Qt::ControlModifier)}
            << Nicknames(kPeers);
        // From alice's row, Down twice reaches bob(2) and Space ticks it. End reaches 김철수 and
        // Space ticks that. Up three times returns to bob(2) and Space unticks it, leaving alice
        // and 김철수.
        QTest::newRow("space ticks, arrows only move")
            << QList<Gesture>{ClickBox(0),        Key(Qt::Key_Down), Key(Qt::Key_Down),
                              Key(Qt::Key_Space), Key(Qt::Key_End),  Key(Qt::Key_Space),
                              Key(Qt::Key_Up),    Key(Qt::Key_Up),   Key(Qt::Key_Up),
                              Key(Qt::Key_Space)}
            << QStringList{"alice", "김철수"};
    }
    void choosesSeveralPeers() {
        QFETCH(QList<Gesture>, gestures);
        QFETCH(QStringList, chosen);
        auto chooser = Shown();
        QVERIFY(chooser);
        PeerChooserView& view = *List(*chooser);
        view.setFocus();
        // Nothing is chosen on opening. Every row ends with at least one peer chosen, so the
        // button is then expected to be enabled.
        QVERIFY(!WriteButton(*chooser)->isEnabled());
        for (const Gesture& gesture : gestures) gesture(view);
        // The choice, the ticks and the selection are expected to hold the same peers, in list
        // order.
        QCOMPARE(Nicknames(chooser->ChosenPeers()), chosen);
        QCOMPARE(TickedShown(*chooser), chosen);
        QCOMPARE(SelectedShown(*chooser), chosen);
        QVERIFY(WriteButton(*chooser)->isEnabled());
    }

    void ticksOutliveTheFilter() {
        auto chooser = Shown();
        QVERIFY(chooser);
        PeerChooserView& view = *List(*chooser);
        ClickBox(5)(view);  // 김철수
        Type(Filter(*chooser), QStringLiteral("bob"));
        // With "bob" typed, 김철수 is hidden, so no shown row is selected.
        QCOMPARE(SelectedShown(*chooser), QStringList{});
        view.setFocus();
        // Ctrl+A takes the shown peers only; the hidden tick stays.
        Key(Qt::Key_A, Qt::ControlModifier)(view);
        // ChosenPeers still holds the hidden 김철수, after the three shown peers, in list order.
        QCOMPARE(Nicknames(chooser->ChosenPeers()),
                 (QStringList{"bob", "bob(2)", "Bobby", "김철수"}));
        auto* count = chooser->findChild<QLabel*>(QStringLiteral("count"));
        // The count label is expected to mention the one chosen peer the filter hides.
        QVERIFY2(count->text().contains(QStringLiteral("1 hidden")), qPrintable(count->text()));
        // A plain click chooses that peer alone among those shown.
        ClickRow(0)(view);
        // Row 0 of the filtered list is bob. The plain click drops bob(2) and Bobby but keeps the
        // hidden 김철수.
        QCOMPARE(Nicknames(chooser->ChosenPeers()), (QStringList{"bob", "김철수"}));
        Filter(*chooser)->clear();
        QCOMPARE(SelectedShown(*chooser), (QStringList{"bob", "김철수"}));
        QCOMPARE(TickedShown(*chooser), (QStringList{"bob", "김철수"}));
    }

    void writeMemoHandsOnThePeersInListOrderAndTheFiles() {
        const QStringList files{"/home/u/report.txt", "/home/u/사진.png"};
        auto chooser = Shown(files);
        QVERIFY(chooser);
        QSignalSpy spy(chooser.get(), &PeerChooser::peersChosen);
        // The files line is expected to name both files, the Hangul one included.
        auto* line = chooser->findChild<QLabel*>(QStringLiteral("files"));
        QVERIFY2(line->text().contains(QStringLiteral("report.txt")) &&
                     line->text().contains(QStringLiteral("사진.png")),
                 qPrintable(line->text()));

        // Nothing chosen: the button does nothing.
        QVERIFY(!WriteButton(*chooser)->isEnabled());
        QTest::mouseClick(WriteButton(*chooser), Qt::LeftButton);
        QCOMPARE(spy.count(), 0);

        PeerChooserView& view = *List(*chooser);
        // The signal lists bob before 김철수, as the list does, not in the order they were ticked.
        ClickBox(5)(view);  // chosen first, listed last
        ClickBox(1)(view);
        QTest::mouseClick(WriteButton(*chooser), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        // The signal's first argument is the chosen peers and its second the files given at
        // opening, unchanged.
        const auto peers = spy.at(0).at(0).value<QList<ChoosablePeer>>();
        QCOMPARE(peers, (QList<ChoosablePeer>{kPeers[1], kPeers[5]}));
        QCOMPARE(spy.at(0).at(1).toStringList(), files);
        // Writing also hides the window.
        QVERIFY(!chooser->isVisible());
    }

    void enterInTheFilterWritesTheMemo() {
        auto chooser = Shown();
        QVERIFY(chooser);
        QSignalSpy spy(chooser.get(), &PeerChooser::peersChosen);
        // carol is ticked at row 4 before the filter is typed.
        ClickBox(4)(*List(*chooser));
        Filter(*chooser)->setFocus();
        Type(Filter(*chooser), QStringLiteral("car"));
        // Return in the filter writes the memo without the button. No files were given, so the
        // list of files is empty.
        QTest::keyClick(Filter(*chooser), Qt::Key_Return);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<QList<ChoosablePeer>>(), QList<ChoosablePeer>{kPeers[4]});
        QCOMPARE(spy.at(0).at(1).toStringList(), QStringList{});
    }

    void aNewListKeepsTheTicksOfPeersStillPresent() {
        auto chooser = Shown();
        QVERIFY(chooser);
        PeerChooserView& view = *List(*chooser);
        ClickBox(0)(view);  // alice
        ClickBox(1)(view);  // bob
        ClickBox(4)(view);  // carol
        // With "o" typed, the list shows bob, bob(2), Bobby and carol.
        Type(Filter(*chooser), QStringLiteral("o"));
        // alice left, bob took another nickname, dave came; the filter stays.
        const QList<ChoosablePeer> now{{"bob", "10.0.0.17"},
                                   {"carol", "172.16.0.3"},
                                   {"dave", "10.0.0.9"},
                                   {"robert", "10.0.0.7"}};
        chooser->SetPeers(now);
        QCOMPARE(chooser->Peers(), now);
        QCOMPARE(Filter(*chooser)->text(), QStringLiteral("o"));
        // The filter text is kept, and "o" now shows bob, carol and robert; dave has no o.
        QCOMPARE(ShownNicknames(*chooser), (QStringList{"bob", "carol", "robert"}));
        QCOMPARE(chooser->ChosenPeers(), (QList<ChoosablePeer>{now[1], now[3]}));
        QCOMPARE(SelectedShown(*chooser), (QStringList{"carol", "robert"}));
        QCOMPARE(TickedShown(*chooser), (QStringList{"carol", "robert"}));
        // A peer that left and comes back returns unticked.
        chooser->SetPeers(kPeers);
        QCOMPARE(Nicknames(chooser->ChosenPeers()), (QStringList{"bob", "carol"}));
        // Every peer leaving leaves nothing to write to.
        chooser->SetPeers({});
        QVERIFY(chooser->ChosenPeers().isEmpty());
        // With no peers at all, the write button is disabled again.
        QVERIFY(!WriteButton(*chooser)->isEnabled());
    }

    void controlsAreNamedOrderedAndEscapeCloses() {
        auto chooser = Shown({"/tmp/a.txt"});
        QVERIFY(chooser);
        ClickBox(0)(*List(*chooser));  // enables the button
        Filter(*chooser)->setFocus();
        // A disabled button takes no focus, so the tick made above lets Tab reach it after the
        // filter and the list.
        const QList<QWidget*> order{Filter(*chooser), List(*chooser), WriteButton(*chooser)};
        // Each control in the Tab order is expected to have an accessible name.
        for (QWidget* control : order) QVERIFY(!control->accessibleName().isEmpty());
        for (int i = 0; i + 1 < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[i + 1]);
        }
        QSignalSpy spy(chooser.get(), &PeerChooser::peersChosen);
        // Escape in the filter closes the window without emitting peersChosen. The wait allows the
        // window to be hidden some time after the key.
        QTest::keyClick(Filter(*chooser), Qt::Key_Escape);
        QTRY_VERIFY(!chooser->isVisible());
        QCOMPARE(spy.count(), 0);
    }
};

QTEST_MAIN(PeerChooserTest)
#include "peerchooser_test.moc"
