#pragma once
// Web links in memo text: where they are and where they lead. Only
// http://, https://, ftp:// and "www." (opened as http) count; nothing else
// that a received text names is ever opened.
//
// A link never contains blanks or control characters, so a caller that
// knows only one line (or one word) of a text finds the same links in it as
// a scan of the whole text would.

#include <QList>
#include <QStringView>
#include <QUrl>
#include <optional>

namespace tolvane {

struct TextLink {
    qsizetype start = 0;   // in the scanned text, UTF-16 units
    qsizetype length = 0;  // UTF-16 units
    bool www = false;      // starts with "www." and opens as http
};

// Every link in `text`, in order. One pass and no parsing of addresses, so
// it is cheap enough for a line of several megabytes full of links.
QList<TextLink> FindLinks(QStringView text);

// What a click on `link` (found in `text`) opens; nullopt for the rare
// address that passed the quick checks but does not parse.
std::optional<QUrl> LinkUrl(QStringView text, const TextLink& link);

// The address behind the character at `position` of `text` (one line);
// looks at the word around that position only.
std::optional<QUrl> LinkAt(QStringView text, qsizetype position);

}  // namespace tolvane
