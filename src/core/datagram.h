#pragma once
// The five UDP commands, as pure functions over bytes. Every datagram is an
// encoded CP949 text followed by the checksum suffix; there is no header, no
// length field and no terminator. Offsets below are byte offsets in the text.
//
//   "REQ LOGIN <nick>"   0-2 REQ, 4-8 LOGIN, 10.. nickname     (broadcast)
//   "ACK LOGIN <nick>"   0-2 ACK, 4-8 LOGIN, 10.. nickname     (reply, to port 8123)
//   "REQ LOGOUT <nick>"  4-9 LOGOUT, 11.. nickname             (broadcast)
//   "REQ CHAT <line>"    0-8 "REQ CHAT ", 9.. chat line
//   "REQ MEMO %012d <text>"  9-20 byte count of the text, 22.. memo text

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

constexpr int kUdpPort = 8123;
constexpr const char* kBroadcastAddress = "255.255.255.255";
// The receiver keeps nicknames of up to this many bytes; longer ones are cut.
constexpr size_t kMaxNickBytes = 255;

// Builders: each returns the datagram ready to send (encoded + suffix).
std::string MakeLoginRequest(std::string_view nick);
std::string MakeLoginAck(std::string_view nick);
std::string MakeLogout(std::string_view nick);
std::string MakeChat(std::string_view line);
// The memo text's line breaks go on the wire as CR LF, whatever the input uses.
std::string MakeMemo(std::string_view text);

enum class DatagramKind {
    Empty,    // zero bytes: dropped without a trace
    Damaged,  // checksum failed or shorter than the suffix
    Login,    // bytes 4-8 "LOGIN" (REQ, ACK or anything else in 0-2)
    Logout,   // bytes 4-9 "LOGOUT"
    Memo,     // bytes 0-8 "REQ MEMO "
    Chat,     // bytes 0-8 "REQ CHAT "
    Unknown,  // intact but no keyword matched
};

struct Datagram {
    DatagramKind kind = DatagramKind::Empty;
    size_t length = 0;       // the full datagram length, suffix included
    bool isRequest = false;  // login: bytes 0-2 are "REQ"
    std::string nick;        // login: bytes 10.. decoded, at most kMaxNickBytes bytes
    std::string text;        // chat: bytes 9.. up to a NUL; memo: bytes 22.., line breaks as CR LF
};

// Checks and classifies one received datagram (keyword order: LOGIN, LOGOUT,
// "REQ MEMO ", "REQ CHAT "; the first match wins). Too-short login and memo
// texts give an empty nickname or memo text.
Datagram ParseDatagram(std::string_view bytes);

// Any line break (CR LF, LF, lone CR) becomes CR LF.
std::string ToCrLf(std::string_view text);

}  // namespace tolvane
