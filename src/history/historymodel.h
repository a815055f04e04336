#pragma once
// The records of LOG.TXT as a list model: every record oldest first, each
// as one line "[stamp] event", and the rows that pass the search text and
// the chosen peer. A full log has 49999 records; filtering only rebuilds a
// vector of record numbers, and the view draws the rows it shows, so no
// widget or item object exists per line.

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringMatcher>
#include <deque>
#include <vector>

#include "core/ringlog.h"
#include "core/ringlogreader.h"

namespace tolvane {

class HistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    // `capacity`: the most records kept, as many as the log file holds, so
    // that a window left open for days mirrors the file and stops growing.
    explicit HistoryModel(int capacity = kRingLogRecords - 1, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Every record in the file, oldest first: the first read, and the read
    // after the writer went round the whole ring unseen.
    void SetRecords(const std::vector<RingLogLine>& lines);
    // The records written since, oldest first. The ones that pass the filter
    // are inserted as rows at the end; beyond the capacity the oldest
    // records go.
    void AppendRecords(const std::vector<RingLogLine>& lines);

    // Shows only the lines that contain `text`, ignoring case (Unicode case
    // folding, so also Greek or Cyrillic; Hangul has no case and matches as
    // typed). Empty: no text condition.
    void SetSearchText(const QString& text);
    // Shows only the chat and memo lines whose bracketed nickname is `nick`,
    // both directions. A null QString: no peer condition.
    void SetPeer(const QString& nick);

    // The bracketed nicknames of the chat and memo lines seen so far, in the
    // order they first appeared. Never shrinks.
    const QStringList& Nicknames() const { return nicknames_; }
    // Records held, shown or not.
    int RecordCount() const { return static_cast<int>(records_.size()); }
    QString LineAt(int row) const;

    // A record's own number, which stays with it while older records go
    // (not across SetRecords); and the first row at or after that record,
    // the row count when there is none.
    qint64 SequenceAt(int row) const;
    int RowAtOrAfter(qint64 sequence) const;

signals:
    // Nicknames seen for the first time, in the order they appeared.
    void nicknamesAdded(const QStringList& nicks);

private:
    static constexpr int kNoNick = -1;
    struct Record {
        QString line;
        QString folded;  // `line` case-folded once, so that filtering only searches
        int nick = kNoNick;
    };

    Record MakeRecord(const RingLogLine& line, QStringList& added);
    int NickId(const QString& nick, QStringList& added);
    bool Passes(const Record& record) const;
    const Record& At(qint64 sequence) const {
        return records_[static_cast<size_t>(sequence - firstSequence_)];
    }
    void Refilter();
    void DropOldest();

    const int capacity_;
    // Records oldest first; the record at index i has the sequence number
    // firstSequence_ + i, which stays its own while older records go.
    std::deque<Record> records_;
    qint64 firstSequence_ = 0;
    std::deque<qint64> shown_;  // sequence numbers of the rows, ascending

    QStringList nicknames_;
    QHash<QString, int> nickIds_;

    QString needle_;  // case-folded search text
    QStringMatcher matcher_;
    QString peerNick_;      // null: every line
    int peerId_ = kNoNick;  // its id, once the nickname has been seen
};

}  // namespace tolvane
