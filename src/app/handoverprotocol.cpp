/*
 * Encodes a list of paths as one request and parses such a request piece by piece. Feed gathers
 * the header line into header_ until its newline; ReadHeader checks it and fixes the payload size;
 * Feed then appends payload bytes until that size is reached, and DecodePayload splits them at NUL
 * bytes into paths_. Every failure goes through Fail, which drops the kept bytes and leaves the
 * reader malformed for good.
 */
#include "app/handoverprotocol.h"

#include <QStringDecoder>

namespace tolvane {

namespace {

constexpr QByteArrayView kHeaderStart = "TOLVANE-FILES ";
// "TOLVANE-FILES 1048576\n" is 22 bytes; a header without its line break
// after this many bytes will never become one.
constexpr qsizetype kMaxHeaderBytes = 32;

}  // namespace

QByteArray EncodeHandoverRequest(const QStringList& paths) {
    QByteArray payload;
    for (const QString& path : paths) {
        payload += path.toUtf8();
        payload += '\0';
        // Checked after each path, so a huge list stops as soon as the limit is passed.
        if (payload.size() > kMaxHandoverPayloadBytes) return {};
    }
    // An empty list has no payload and gets the same empty result as one too large, so a request
    // announcing 0 bytes is never built.
    if (payload.isEmpty()) return {};
    return kHeaderStart.toByteArray() + QByteArray::number(payload.size()) + '\n' + payload;
}

HandoverRequestReader::Status HandoverRequestReader::Fail(const QString& fault) {
    fault_ = fault;
    payload_.clear();
    paths_.clear();
    return status_ = Status::kMalformed;
}

HandoverRequestReader::Status HandoverRequestReader::Feed(QByteArrayView bytes) {
    if (status_ == Status::kMalformed) return status_;
    if (status_ == Status::kComplete) {
        return bytes.isEmpty() ? status_ : Fail(QStringLiteral("more bytes than announced"));
    }
    while (!headerDone_ && !bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        // Takes up to and including the newline, leaving the bytes after it in the same piece for
        // the payload.
        const qsizetype take = end < 0 ? bytes.size() : end + 1;
        header_ += bytes.first(take);
        bytes = bytes.sliced(take);
        // A header without a newline is refused once it passes 32 bytes, so a sender that never
        // ends the line cannot grow header_ without end.
        if (end < 0 && header_.size() > kMaxHeaderBytes) {
            return Fail(QStringLiteral("not a request for files"));
        }
        if (end >= 0 && ReadHeader() == Status::kMalformed) return status_;
    }
    if (!headerDone_) return status_;
    // What is still announced is payloadBytes_ minus what is kept; with 10 announced and 6 kept, a
    // piece of 5 bytes is refused.
    if (bytes.size() > payloadBytes_ - payload_.size()) {
        return Fail(QStringLiteral("more bytes than announced"));
    }
    payload_ += bytes;
    if (payload_.size() < payloadBytes_) return status_;
    return DecodePayload();
}

HandoverRequestReader::Status HandoverRequestReader::ReadHeader() {
    headerDone_ = true;
    QByteArrayView line(header_);
    if (header_.size() > kMaxHeaderBytes || !line.startsWith(kHeaderStart)) {
        return Fail(QStringLiteral("not a request for files"));
    }
    // chopped(1) drops the newline that ended the line.
    const QByteArrayView digits = line.sliced(kHeaderStart.size()).chopped(1);
    // Digits only: toLongLong alone would take blanks and a sign.
    bool number = !digits.isEmpty() && digits.size() <= 9;
    for (char c : digits) number = number && c >= '0' && c <= '9';
    // Nine digits stay far from overflow; the range check then settles it, so "1048577" fails and
    // "0" fails.
    const qsizetype size = number ? digits.toLongLong() : -1;
    if (size < 1 || size > kMaxHandoverPayloadBytes) {
        return Fail(QStringLiteral("the request is empty or larger than %1 bytes")
                        .arg(kMaxHandoverPayloadBytes));
    }
    payloadBytes_ = size;
    payload_.reserve(size);
    return status_;
}

HandoverRequestReader::Status HandoverRequestReader::DecodePayload() {
    // Every path ends in a NUL, so the last byte must be one; the loop below then always finds an
    // end for each piece.
    if (!payload_.endsWith('\0')) return Fail(QStringLiteral("the last path is not ended"));
    QStringList paths;
    for (QByteArrayView rest(payload_); !rest.isEmpty();) {
        const qsizetype end = rest.indexOf('\0');
        const QByteArrayView bytes = rest.first(end);
        rest = rest.sliced(end + 1);
        // Two NULs in a row give an empty path, which is refused.
        if (bytes.isEmpty()) return Fail(QStringLiteral("an empty path"));
        // ConvertInitialBom: a leading byte order mark stays part of the name
        // instead of being dropped (which could make "\uFEFF/x" read as "/x").
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                      QStringDecoder::Flag::ConvertInitialBom);
        QString path = utf8.decode(bytes);
        if (utf8.hasError()) return Fail(QStringLiteral("a path that is not UTF-8"));
        paths.append(std::move(path));
    }
    // paths_ is set only once every path decoded, so a failure part-way leaves it empty.
    paths_ = std::move(paths);
    payload_.clear();
    return status_ = Status::kComplete;
}

QByteArray EncodeHandoverRefusal(const QString& reason) {
    QString line = reason;
    // Line breaks become blanks so the reason cannot end the one-line reply early.
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return "REFUSED " + line.toUtf8() + '\n';
}

}  // namespace tolvane
