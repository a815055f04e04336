#include "memo/linkfinder.h"

#include <array>

namespace tolvane {

namespace {

struct Prefix {
    QLatin1StringView text;
    bool addHttp;  // "www." links have no scheme of their own
};

constexpr std::array kPrefixes{
    Prefix{QLatin1StringView("http://"), false},
    Prefix{QLatin1StringView("https://"), false},
    Prefix{QLatin1StringView("ftp://"), false},
    Prefix{QLatin1StringView("www."), true},
};

// Characters a link may contain: anything printable but blanks and the few
// that never appear unescaped in an address.
bool IsLinkChar(QChar c) {
    if (c.unicode() < 0x21 || c.unicode() == 0x7F || c.isSpace()) return false;
    if (c.category() == QChar::Other_Control) return false;
    switch (c.unicode()) {
        case '<':
        case '>':
        case '"':
        case '`':
        case '{':
        case '}':
        case '|':
        case '\\':
        case '^':
            return false;
        default:
            return true;
    }
}

// A link starts a word or follows punctuation such as "(", but not inside
// another word or address ("xhttp://", "a.www.b", "javascript:...").
bool MayPrecedeLink(QChar c) {
    if (c.isLetterOrNumber()) return false;
    switch (c.unicode()) {
        case '_':
        case '.':
        case '-':
        case '@':
        case '/':
        case ':':
        case '+':
            return false;
        default:
            return true;
    }
}

// Sentence punctuation after a link is not part of it: "see www.x.org."
qsizetype TrimTrailing(QStringView text, qsizetype start, qsizetype end) {
    while (end > start) {
        const QChar last = text[end - 1];
        const char16_t u = last.unicode();
        if (u == '.' || u == ',' || u == ';' || u == ':' || u == '!' || u == '?' || u == '\'') {
            --end;
            continue;
        }
        if (u == ')' || u == ']') {
            const QChar open = u == ')' ? QLatin1Char('(') : QLatin1Char('[');
            const QStringView link = text.sliced(start, end - start);
            if (link.count(open) < link.count(last)) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

const Prefix* PrefixAt(QStringView text, qsizetype i) {
    for (const Prefix& prefix : kPrefixes) {
        if (text.size() - i >= prefix.text.size() &&
            text.sliced(i, prefix.text.size()).compare(prefix.text, Qt::CaseInsensitive) == 0)
            return &prefix;
    }
    return nullptr;
}

// A host name, an IPv4 or a bracketed IPv6 address must follow the prefix
// ("http://" followed by "/x" or ":80" is no link). Checked by hand: parsing
// every address of a long text would cost far more than finding them.
bool HasHost(QStringView afterPrefix) {
    qsizetype end = 0;
    while (end < afterPrefix.size() && afterPrefix[end] != u'/' && afterPrefix[end] != u'?' &&
           afterPrefix[end] != u'#')
        ++end;
    QStringView authority = afterPrefix.first(end);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.sliced(at + 1);
    if (authority.startsWith(u'[')) return authority.indexOf(u']') > 1;
    if (const qsizetype colon = authority.indexOf(u':'); colon >= 0)
        authority = authority.first(colon);
    if (authority.isEmpty() || authority.front() == u'.') return false;
    bool letterOrDigit = false;
    for (QChar c : authority) {
        if (c.isLetterOrNumber()) {
            letterOrDigit = true;
        } else if (c != u'-' && c != u'.' && c != u'_') {
            return false;
        }
    }
    return letterOrDigit;
}

}  // namespace

QList<TextLink> FindLinks(QStringView text) {
    QList<TextLink> links;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t u = text[i].unicode();
        // Cheap test first: every prefix starts with h, f or w.
        const bool candidate = (u | 0x20) == 'h' || (u | 0x20) == 'f' || (u | 0x20) == 'w';
        const Prefix* prefix = nullptr;
        if (candidate && (i == 0 || MayPrecedeLink(text[i - 1]))) prefix = PrefixAt(text, i);
        if (!prefix) {
            ++i;
            continue;
        }
        qsizetype end = i + prefix->text.size();
        while (end < n && IsLinkChar(text[end])) ++end;
        end = TrimTrailing(text, i, end);
        const qsizetype prefixEnd = i + prefix->text.size();
        if (end > prefixEnd && HasHost(text.sliced(prefixEnd, end - prefixEnd))) {
            links.append({i, end - i, prefix->addHttp});
            i = end;
            continue;
        }
        ++i;
    }
    return links;
}

std::optional<QUrl> LinkUrl(QStringView text, const TextLink& link) {
    const QString address = (link.www ? QStringLiteral("http://") : QString()) +
                            text.sliced(link.start, link.length).toString();
    QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != u"http" && scheme != u"https" && scheme != u"ftp"))
        return std::nullopt;
    return url;
}

std::optional<QUrl> LinkAt(QStringView text, qsizetype position) {
    if (position < 0 || position >= text.size() || !IsLinkChar(text[position])) return std::nullopt;
    qsizetype first = position;
    while (first > 0 && IsLinkChar(text[first - 1])) --first;
    qsizetype end = position + 1;
    while (end < text.size() && IsLinkChar(text[end])) ++end;
    for (const TextLink& link : FindLinks(text.sliced(first, end - first))) {
        if (position >= first + link.start && position < first + link.start + link.length)
            return LinkUrl(text.sliced(first, end - first), link);
    }
    return std::nullopt;
}

}  // namespace tolvane
