/*
 * Builds the five commands as UTF-8 text, encodes them to CP949 and appends the checksum. Received
 * bytes are parsed back by checking the suffix first and then matching keywords at fixed byte
 * offsets. ToCrLf is shared by memo building and memo parsing.
 */
#include "core/datagram.h"

#include <cstdio>

#include "core/checksum.h"
#include "core/codepage.h"

namespace tolvane {
namespace {

std::string Finish(std::string text) {
    std::string bytes = ToAnsi(text);
    AppendChecksum(bytes);
    return bytes;
}

bool HasAt(std::string_view text, size_t offset, std::string_view word) {
    return text.size() >= offset + word.size() && text.substr(offset, word.size()) == word;
}

}  // namespace

std::string MakeLoginRequest(std::string_view nick) {
    return Finish("REQ LOGIN " + std::string(nick));
}

std::string MakeLoginAck(std::string_view nick) { return Finish("ACK LOGIN " + std::string(nick)); }

std::string MakeLogout(std::string_view nick) { return Finish("REQ LOGOUT " + std::string(nick)); }

std::string MakeChat(std::string_view line) { return Finish("REQ CHAT " + std::string(line)); }

std::string MakeMemo(std::string_view text) {
    std::string body = ToAnsi(ToCrLf(text));
    char count[16];
    // The count is the CP949 byte length of the CR LF body, not its characters: a 3-byte body
    // gives 000000000003, which puts the text at offset 22.
    std::snprintf(count, sizeof count, "%012zu", body.size());
    std::string bytes = "REQ MEMO " + std::string(count) + " " + body;
    AppendChecksum(bytes);
    return bytes;
}

std::string ToCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // A CR directly followed by an LF is one break, so "a\r\nb" does not become two
            // breaks.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

Datagram ParseDatagram(std::string_view bytes) {
    Datagram d;
    d.length = bytes.size();
    // Zero bytes stay Empty rather than Damaged, which the suffix check would otherwise make them.
    if (bytes.empty()) return d;
    if (!VerifyChecksum(bytes)) {
        d.kind = DatagramKind::Damaged;
        return d;
    }
    std::string_view text = bytes.substr(0, bytes.size() - kChecksumSuffixBytes);

    // LOGIN is tested before the REQ prefixes, so any three leading bytes with "LOGIN" at offset 4
    // make a login; isRequest then tells REQ from the rest.
    if (HasAt(text, 4, "LOGIN")) {
        d.kind = DatagramKind::Login;
        d.isRequest = HasAt(text, 0, "REQ");
        if (text.size() > 10) d.nick = FromAnsi(text.substr(10, kMaxNickBytes));
    } else if (HasAt(text, 4, "LOGOUT")) {
        d.kind = DatagramKind::Logout;
        if (text.size() > 11) d.nick = FromAnsi(text.substr(11, kMaxNickBytes));
    } else if (HasAt(text, 0, "REQ MEMO ")) {
        d.kind = DatagramKind::Memo;
        // The byte count at offsets 9-20 is not read: the memo runs to the end of the text, and
        // its breaks are made CR LF again.
        if (text.size() > 22) d.text = ToCrLf(FromAnsi(text.substr(22)));
    } else if (HasAt(text, 0, "REQ CHAT ")) {
        d.kind = DatagramKind::Chat;
        std::string_view line = text.substr(9);
        // When there is no NUL, find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('\0'));  // the line ends at an embedded NUL
        d.text = FromAnsi(line);
    } else {
        d.kind = DatagramKind::Unknown;
    }
    return d;
}

}  // namespace tolvane
