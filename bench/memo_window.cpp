// Figures for the memo window with the longest memo a copy sends:
// 10,485,760 units (line breaks count two), in lines of 80 units, once in
// ASCII and once mostly in Hangul:
//  (a) paste: setPlainText, and a paste through the clipboard, into a
//      shown window, each until the window has repainted;
//  (b) send: from the SEND click to the sending window's close;
//  (c) receive and show: from the SEND click until the window that the
//      received transfer opened shows the whole text;
// and the longest stall of the GUI thread during each, seen by a 5 ms timer.
// Last, one line of 10M characters without a break, when Qt's text layout
// can take it in reasonable time.
//
// The session sends its memos to its own transfer port on 127.0.0.1, so the
// one process is both ends, as two copies on one desktop would be; datagrams
// are captured and never sent.

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <functional>

#include "core/blockheader.h"
#include "core/datagram.h"
#include "main/formmain.h"
#include "memo/formmsg.h"
#include "memo/linktextedit.h"
#include "memo/noticebox.h"
#include "session/memoinbox.h"
#include "session/session.h"

using namespace tolvane;

namespace {

constexpr int kLineUnits = 80;  // 78 characters and a line break (two units)
constexpr int kLines = int(kMaxMemoChars / kLineUnits);
static_assert(kLines * kLineUnits == kMaxMemoChars);
constexpr double kSingleLineCapSeconds = 20.0;

class CapturingTransport final : public DatagramTransport {
public:
    void SendDatagram(const std::string&, int, const std::string&) override { ++sent; }
    bool ReadHostName(std::string& name) override {
        name = "bench";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return {"127.0.0.1"}; }
    int sent = 0;
};

// The longest time the GUI thread stayed away from its event loop: the
// largest gap between ticks of a 5 ms timer, the gap still open included.
class StallWatch {
public:
    StallWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longestNs_ = std::max(longestNs_, now - lastNs_);
            lastNs_ = now;
        });
        clock_.start();
        timer_.start();
    }
    void Reset() {
        longestNs_ = 0;
        lastNs_ = clock_.nsecsElapsed();
    }
    double LongestMs() const { return std::max(longestNs_, clock_.nsecsElapsed() - lastNs_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
};

// The memo text of a window (its controls are its own; they are found by
// name). Null only if the window were built without one.
LinkTextEdit* TextOf(const TFormMsg* form) {
    return form->findChild<LinkTextEdit*>(QStringLiteral("RichEdit1"));
}

// Runs the event loop until `done` or the deadline; false on the deadline.
bool Pump(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer check;
    bool met = done();
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            met = true;
            loop.quit();
        }
    });
    if (met) return true;
    check.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return met;
}

// Lets pending paints and layouts run.
void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// kLines lines of 78 characters: a line number, a blank, then `filler`
// repeated and cut to length.
QString MemoText(const QString& filler) {
    QString text;
    text.reserve(qsizetype(kLines) * 79);
    QString pattern = filler.repeated(78 / filler.size() + 2);
    for (int i = 0; i < kLines; ++i) {
        QString number = QString::number(i + 1).rightJustified(6, u'0');
        text += number;
        text += u' ';
        text += QStringView(pattern).left(78 - 7);
        text += u'\n';
    }
    return text;
}

TFormMsg* NewSender(Session& session) {
    auto* form = new TFormMsg(session);
    form->PeerName = QStringLiteral("self");
    form->PeerAddress = QStringLiteral("127.0.0.1");
    form->ShowMemo();
    Settle();
    return form;
}

// Seconds that setPlainText plus the repaint take in a new window.
double PasteSeconds(Session& session, const QString& text, StallWatch& stalls,
                    double* setOnlySeconds = nullptr) {
    QPointer<TFormMsg> form = NewSender(session);
    stalls.Reset();
    QElapsedTimer t;
    t.start();
    TextOf(form)->setPlainText(text);
    if (setOnlySeconds) *setOnlySeconds = t.nsecsElapsed() / 1e9;
    Settle();
    const double seconds = t.nsecsElapsed() / 1e9;
    delete form.data();
    Settle();
    return seconds;
}

void Paste(Session& session, const char* kind, const QString& text, StallWatch& stalls) {
    double setOnly = 0;
    const double shown = PasteSeconds(session, text, stalls, &setOnly);
    std::printf(
        "%s: (a) paste by setPlainText: %.0f ms, until repainted %.0f ms, longest "
        "GUI stall %.0f ms\n",
        kind, setOnly * 1e3, shown * 1e3, stalls.LongestMs());

    // The way a person pastes: Ctrl+V takes the clipboard's text.
    QPointer<TFormMsg> form = NewSender(session);
    QApplication::clipboard()->setText(text);
    Settle();
    stalls.Reset();
    QElapsedTimer t;
    t.start();
    TextOf(form)->paste();
    const double pasted = t.nsecsElapsed() / 1e9;
    Settle();
    std::printf(
        "%s: (a) paste through the clipboard: %.0f ms, until repainted %.0f ms, "
        "longest GUI stall %.0f ms (%s)\n",
        kind, pasted * 1e3, t.nsecsElapsed() / 1e6, stalls.LongestMs(),
        TextOf(form)->document()->characterCount() == text.size() + 1 ? "whole text"
                                                                      : "text differs");
    delete form.data();
    QApplication::clipboard()->clear();
    Settle();
}

// The received window that shows the whole text, if any.
TFormMsg* ReceivedWindowWithText(const TFormMain& main, qsizetype characters) {
    for (TFormMsg* form : main.MemoForms()) {
        if (form->ReceivedMemo && form->isVisible() &&
            TextOf(form)->document()->characterCount() == characters + 1)
            return form;
    }
    return nullptr;
}

// When the decoded memo, handed over by the receiving thread, reached the
// session's inbox on the GUI thread and was given a window: the time from
// there to the shown window is the window's own share. Connected before the
// main window follows the session, so it runs first.
struct ArrivalProbe {
    const QElapsedTimer* clock = nullptr;
    double arrivedMs = -1;

    void Follow(Session& session) {
        QObject::connect(&session, &Session::memoArrived, [this](InboxMemo*) {
            if (clock && arrivedMs < 0) arrivedMs = clock->nsecsElapsed() / 1e6;
        });
    }
};

QString Ms(double ms) {
    return ms < 0 ? QStringLiteral("(not within 120 s)") : QString::number(ms, 'f', 0) + " ms";
}

void SendAndReceive(Session& session, TFormMain& main, ArrivalProbe& probe, const char* kind,
                    const QString& text, StallWatch& stalls) {
    QPointer<TFormMsg> sender = NewSender(session);
    TextOf(sender)->setPlainText(text);
    Settle();

    stalls.Reset();
    QElapsedTimer t;
    t.start();
    probe.clock = &t;
    probe.arrivedMs = -1;
    sender->btnSendClick();
    const double clickMs = t.nsecsElapsed() / 1e6;
    double closedMs = -1, shownMs = -1, stallAtClose = 0;
    TFormMsg* received = nullptr;
    Pump(
        [&] {
            if (closedMs < 0 && (!sender || !sender->isVisible())) {
                closedMs = t.nsecsElapsed() / 1e6;
                stallAtClose = stalls.LongestMs();
            }
            if (shownMs < 0 && (received = ReceivedWindowWithText(main, text.size())))
                shownMs = t.nsecsElapsed() / 1e6;
            return closedMs >= 0 && shownMs >= 0;
        },
        120'000);
    const double stallAll = stalls.LongestMs();
    probe.clock = nullptr;

    std::printf(
        "%s: (b) send: the SEND handler %.0f ms; SEND to the window's close %s; "
        "longest GUI stall until then %.0f ms\n",
        kind, clickMs, qPrintable(Ms(closedMs)), stallAtClose);
    const bool intact = received && received->MemoText() == text;
    std::printf(
        "%s: (c) receive and show: SEND to the received window showing the whole text "
        "%s (memo handed to the GUI thread at %s; %s); longest GUI stall from SEND on "
        "%.0f ms\n",
        kind, qPrintable(Ms(shownMs)), qPrintable(Ms(probe.arrivedMs)),
        intact ? "text intact" : "TEXT DIFFERS OR MISSING", stallAll);
    if (received) received->close();
    delete sender.data();
    Settle();
}

// One line of `characters` characters: `piece` repeated and cut to length.
QString OneLine(const QString& piece, qsizetype characters) {
    return piece.repeated(characters / piece.size() + 1).left(characters);
}

void SingleLine(Session& session, StallWatch& stalls) {
    // Laying out one huge line grows faster than its length, and a line of
    // 10M characters can take hours: double the length from 62,500 up to
    // 1M characters, stopping once one takes over 2 s, and extrapolate with
    // the growth of the last doubling (at least linear).
    constexpr qsizetype kFull = 10'000'000;
    for (const auto& [kind, piece] :
         {std::pair{"words and blanks",
                    QStringLiteral("The quick brown fox jumps over the lazy dog. ")},
          std::pair{"no blanks (base64-like)",
                    QStringLiteral("QmFzZTY0IGRhdGEgd2l0aG91dCBhbnkgYnJlYWs")}}) {
        QString steps;
        qsizetype n = 62'500;
        double previous = 0, seconds = 0, exponent = 1;
        for (;; n *= 2) {
            double setOnly = 0;
            seconds = PasteSeconds(session, OneLine(piece, n), stalls, &setOnly);
            steps += QStringLiteral("%1 characters %2 ms (setPlainText %3 ms), ")
                         .arg(n)
                         .arg(seconds * 1e3, 0, 'f', 0)
                         .arg(setOnly * 1e3, 0, 'f', 0);
            if (previous > 0) exponent = std::max(1.0, std::log2(seconds / previous));
            previous = seconds;
            if (n >= 1'000'000 || seconds > 2.0) break;
        }
        const double estimate = seconds * std::pow(double(kFull) / n, exponent);
        std::printf(
            "one line, %s: (a) paste until repainted: %sgrowth ~n^%.2f; 10M characters "
            "estimated %.0f s\n",
            kind, qPrintable(steps), exponent, estimate);
        if (estimate > kSingleLineCapSeconds) {
            std::printf(
                "skipped: a single line of 10M characters takes Qt's text layout over "
                "20 s\n");
            continue;
        }
        const double full = PasteSeconds(session, OneLine(piece, kFull), stalls);
        std::printf(
            "one line, %s: (a) paste of 10,000,000 characters until repainted %.0f ms, "
            "longest GUI stall %.0f ms\n",
            kind, full * 1e3, stalls.LongestMs());
    }
}

quint16 FreeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A settings folder of its own: no stored nickname, so no announcement.
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    QApplication app(argc, argv);
    SetNoticeHook([](const QString& text) { std::printf("notice: %s\n", qPrintable(text)); });

    CapturingTransport transport;
    SessionOptions options;
    options.udpPort = 0;
    // Memos go to this session's own transfer port.
    options.tcpPort = FreeLoopbackPort();
    options.peerTransferPort = options.tcpPort;
    options.listenAddress = QHostAddress(QHostAddress::LocalHost);
    options.logFilePath = dir.filePath("LOG.TXT").toStdString();
    options.downFolder = dir.filePath("DOWN").toStdString();
    options.transport = &transport;
    Session session(options);
    session.Open();
    ArrivalProbe probe;
    probe.Follow(session);
    TFormMain main(session);
    main.FormCreate();
    main.SetMemoStayOnTopMs(50);
    StallWatch stalls;

    const QString ascii = MemoText(QStringLiteral("The quick brown fox jumps over the lazy dog. "));
    const QString hangul = MemoText(
        QStringLiteral("다람쥐 헌 쳇바퀴에 타고파. 키스의 고유조건은 입술끼리 만나야 하고 "));
    std::printf("memo: %d lines of %d units = %lld units (%lld characters)\n", kLines, kLineUnits,
                static_cast<long long>(kMaxMemoChars), static_cast<long long>(ascii.size()));
    // "lines" or "one-line" runs only that part.
    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (part != u"one-line") {
        for (const auto& [kind, text] :
             {std::pair{"ASCII", &ascii}, std::pair{"Hangul", &hangul}}) {
            Paste(session, kind, *text, stalls);
            SendAndReceive(session, main, probe, kind, *text, stalls);
        }
    }
    if (part != u"lines") SingleLine(session, stalls);
    std::printf("datagrams captured (never sent): %d\n", transport.sent);
    return 0;
}
