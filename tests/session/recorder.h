#pragma once
// Records what an IncomingMemo reports, in order, as short lines a test can
// compare ("memo hello", "start 1/2 a.txt", "done 1 ok", "ended Complete").

#include <QMetaEnum>
#include <QObject>
#include <QStringList>
#include <memory>

#include "session/incomingmemo.h"
#include "session/memoinbox.h"

namespace tolvane::testing {

struct Recorded {
    QStringList events;  // everything but progress
    QString memo;
    bool ended = false;
    IncomingMemo::Outcome outcome{};
    qint64 lastDone = -1, lastTotal = -1;
    int progressCount = 0;
};

inline QString OutcomeName(IncomingMemo::Outcome outcome) {
    return QString::fromLatin1(
        QMetaEnum::fromType<IncomingMemo::Outcome>().valueToKey(int(outcome)));
}

// Connects to every signal of `in`; the record lives as long as `context`'s
// connections do.
inline std::shared_ptr<Recorded> Record(IncomingMemo* in, QObject* context) {
    auto r = std::make_shared<Recorded>();
    QObject::connect(in, &IncomingMemo::memoReceived, context, [r](const QString& text) {
        r->events << "memo " + text;
        r->memo = text;
    });
    QObject::connect(in, &IncomingMemo::fileStarted, context,
                     [r](int i, int n, const QString& name, const QString& error) {
                         r->events << QString("start %1/%2 %3%4").arg(i).arg(n).arg(name, error);
                     });
    QObject::connect(in, &IncomingMemo::progress, context, [r](qint64 done, qint64 total, int) {
        r->lastDone = done;
        r->lastTotal = total;
        ++r->progressCount;
    });
    QObject::connect(in, &IncomingMemo::fileFinished, context,
                     [r](int i, bool ok, const QString& e) {
                         r->events << QString("done %1 %2%3").arg(i).arg(ok ? "ok" : "failed ", e);
                     });
    QObject::connect(in, &IncomingMemo::ended, context, [r](IncomingMemo::Outcome o) {
        r->events << "ended " + OutcomeName(o);
        r->outcome = o;
        r->ended = true;
    });
    return r;
}

// The same for a memo as the session's inbox hands it to a window: what it
// holds already (as a window opened late replays it), then what follows.
// File starts carry no file count here ("start 1 a.txt").
inline std::shared_ptr<Recorded> RecordInbox(InboxMemo* memo, QObject* context) {
    auto r = std::make_shared<Recorded>();
    auto fileDone = [r](int i, bool ok, const QString& e) {
        r->events << QString("done %1 %2%3").arg(i).arg(ok ? "ok" : "failed ", e);
    };
    if (!memo->Text().isEmpty()) {
        r->events << "memo " + memo->Text();
        r->memo = memo->Text();
    }
    for (const InboxMemo::File& f : memo->Files()) {
        r->events << QString("start %1 %2%3").arg(f.index).arg(f.storedName, f.startError);
        if (f.startError.isEmpty() && f.state != InboxMemo::File::State::Receiving)
            fileDone(f.index, f.state == InboxMemo::File::State::Stored, f.error);
    }
    if (memo->HasProgress()) {
        r->lastDone = memo->DoneBytes();
        r->lastTotal = memo->TotalBytes();
    }
    auto ended = [r](IncomingMemo::Outcome o) {
        r->events << "ended " + OutcomeName(o);
        r->outcome = o;
        r->ended = true;
    };
    if (memo->Ended()) {
        ended(memo->Outcome());
        return r;
    }
    QObject::connect(memo, &InboxMemo::textChanged, context, [r](const QString& text) {
        r->events << "memo " + text;
        r->memo = text;
    });
    QObject::connect(memo, &InboxMemo::fileStarted, context,
                     [r](int i, const QString& name, const QString& error) {
                         r->events << QString("start %1 %2%3").arg(i).arg(name, error);
                     });
    QObject::connect(memo, &InboxMemo::progress, context, [r](qint64 done, qint64 total, int) {
        r->lastDone = done;
        r->lastTotal = total;
        ++r->progressCount;
    });
    QObject::connect(memo, &InboxMemo::fileFinished, context, fileDone);
    QObject::connect(memo, &InboxMemo::ended, context, ended);
    return r;
}

}  // namespace tolvane::testing
