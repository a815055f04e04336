#pragma once
// What a starting copy says to the copy that already runs when it hands over
// the files named on its command line, over the local socket of
// handoverendpoint.h. One request and one reply per connection:
//
//   request  "TOLVANE-FILES <n>\n" and then exactly n bytes: the paths, each
//            in UTF-8 and ended by one NUL byte (the one byte a Linux path
//            cannot hold, so any name, line breaks included, travels as is).
//            n is decimal, 1 to kMaxHandoverPayloadBytes.
//   reply    "OK\n" when the running copy took the files, or
//            "REFUSED <reason>\n"; then the running copy closes.
//
// The reader below takes the request in pieces of any size, as they come off
// the socket, and checks the announced size against the limit before it
// keeps any of the payload.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace tolvane {

// Room for thousands of paths of ordinary length: more than any selection in
// a file manager, and still a small buffer for the running copy.
inline constexpr qsizetype kMaxHandoverPayloadBytes = 1024 * 1024;

// The whole request for `paths`; empty when they do not fit the limit.
QByteArray EncodeHandoverRequest(const QStringList& paths);

class HandoverRequestReader {
public:
    enum class Status { kNeedMore, kComplete, kMalformed };

    // Takes the next bytes of the connection. Once the request is complete
    // or malformed, the status stays as it is, except that bytes after a
    // complete request make it malformed.
    Status Feed(QByteArrayView bytes);

    Status CurrentStatus() const { return status_; }
    // The paths of a complete request, in the order sent.
    const QStringList& Paths() const { return paths_; }
    // Why a request is malformed, for the reply.
    const QString& Fault() const { return fault_; }

private:
    Status Fail(const QString& fault);
    Status ReadHeader();
    Status DecodePayload();

    Status status_ = Status::kNeedMore;
    QByteArray header_;
    bool headerDone_ = false;
    qsizetype payloadBytes_ = 0;
    QByteArray payload_;
    QStringList paths_;
    QString fault_;
};

inline constexpr QByteArrayView kHandoverAccepted = "OK\n";

// "REFUSED <reason>\n"; line breaks inside the reason become blanks.
QByteArray EncodeHandoverRefusal(const QString& reason);

}  // namespace tolvane
