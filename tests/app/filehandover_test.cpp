// A later start handing files to the running copy: the server and the
// client in one process on a private runtime folder. The client blocks, so
// it runs on a thread of its own while this thread runs the server's event
// loop. Cases with another user (a socket file or a process of someone
// else) need root to make that user and are skipped without it.

#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <future>

#include "app/filehandoverserver.h"
#include "app/handoverclient.h"
#include "app/handoverendpoint.h"
#include "app/handoverprotocol.h"

using namespace tolvane;
using namespace std::chrono_literals;
using Status = HandoverOutcome::Status;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// Runs `work` on a thread and this thread's event loop until it is done.
template <typename Work>
auto WhileServing(Work work) {
    // std::launch::async forces a real thread, so the blocking work can never run deferred on this
    // thread, which has to keep the server's events flowing meanwhile.
    auto result = std::async(std::launch::async, std::move(work));
    // Each round checks the future without waiting, then spends up to 10 ms on this thread's
    // events, so the server can accept and answer while the client blocks. The loop ends only when
    // the work has returned.
    while (result.wait_for(0ms) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // get() also rethrows here anything the work threw on its thread.
    return result.get();
}

HandoverOutcome HandOver(const QString& socket, const QStringList& paths,
                         std::chrono::milliseconds patience = 5s) {
    // The lambda captures by value, so the thread holds its own copies of the socket path and the
    // list rather than references into this frame.
    return WhileServing([=] { return HandFilesOver(socket, paths, patience); });
}

// A client that sends `bytes` as they are and reads the reply until the
// server closes: what a program other than tolvane might send.
QByteArray RawExchange(const QString& socket, const QByteArray& bytes) {
    return WhileServing([=] {
        sockaddr_un address{};
        UnixAddress(socket, address);
        // Everything below uses plain system calls, so the bytes go out exactly as given, with no
        // client-side framing or checks.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A bound for a server that never closes: the test fails instead of
        // hanging.
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Stays empty when the server closes without a word, which is what
        // silentConnectionIsClosed expects.
        QByteArray reply;
        // The whole request goes out in one send. The recv loop then gathers the reply until the
        // server ends the stream (recv gives 0) or an error or the receive bound stops it.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            ::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
            // A reset is the server closing with part of the request unread.
            if (n < 0 && errno != ECONNRESET) reply += "<not closed>";
        } else {
            // The marker strings cannot start with REFUSED, so a failed comparison prints a
            // readable reason.
            reply = "<connect failed>";
        }
        ::close(fd);
        return reply;
    });
}

QByteArray Request(const QByteArray& payload) {
    // The header gives the payload's byte count in decimal, e.g. the 3-byte payload "/a\0" becomes
    // "TOLVANE-FILES 3\n/a\0".
    return "TOLVANE-FILES " + QByteArray::number(payload.size()) + "\n" + payload;
}

// A socket file that nothing listens on any more: what a copy that died
// leaves behind.
void LeaveDeadSocket(const QString& path) {
    sockaddr_un address{};
    UnixAddress(path, address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket file. Closing without listen or unlink leaves the file on disk with
    // nobody behind it, so connecting to it is refused.
    QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    ::close(fd);
}

// Device and inode of the path itself: equal identities before and after mean the very same file
// stayed in place, not a new file under the same name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity Identity(const QString& path) {
    struct stat info {};
    // lstat judges a link itself, not its target. A path it cannot reach gives the default
    // identity, which is how a removed socket file is recognised.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return {};
    return {info.st_dev, info.st_ino};
}

// A child process whose effective user is `kOtherUser` while it reaches the
// files as root (fsuid 0): it can use our private folder, and every socket
// it binds or connects carries the other user's credentials. `work` runs in
// the child and must only make system calls.
template <typename Work>
pid_t AsOtherUser(Work work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The real user stays, the effective user becomes kOtherUser and the saved user 0. If that
        // fails, the child ends with 90, which ChildStatus reports. _exit then ends the child
        // without running the forked copy of the test's destructors.
        if (::setresuid(static_cast<uid_t>(-1), kOtherUser, 0) != 0) ::_exit(90);
        ::setfsuid(0);
        ::_exit(work());
    }
    // The parent gets the pid at once. The caller must reap the child, with ChildStatus or
    // waitpid.
    return pid;
}

int ChildStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's exit code, or -1 when it did not exit normally, as after a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Each slot gets a new private temporary folder from init and loses it in cleanup, so no socket
// file, FIFO or test file carries over into the next case or row.
class FileHandoverTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void deliversExactlyTheFilesInOrder_data();
    void deliversExactlyTheFilesInOrder();
    void refusesWhatIsNotAListOfExistingFiles_data();
    void refusesWhatIsNotAListOfExistingFiles();
    void clientReportsTheRefusalNamingThePath();
    void silentConnectionIsClosed();
    void clientGivesUpWhenNobodyAnswers_data();
    void clientGivesUpWhenNobodyAnswers();
    void deadCopysSocketIsReplaced();
    void liveServerKeepsItsSocket();
    void socketThatReplacedOursIsLeftToItsOwner();
    void untrustedEndpointIsNeitherUsedNorRemoved_data();
    void untrustedEndpointIsNeitherUsedNorRemoved();
    void otherUsersAreRefused();
    void startupFilesComeAfterTheLoopRuns();
    void endpointFolderMustBeTheUsersAlone_data();
    void endpointFolderMustBeTheUsersAlone();
    void endpointIsBesideTheLock();

private:
    // Every path a case uses lies inside its own temporary folder.
    QString Path(const QString& name) const { return dir_->filePath(name); }
    QString MakeFile(const QString& name, const QByteArray& content = "x");

    // Held by pointer so init can make a new folder for each case and cleanup can delete it with
    // everything in it.
    std::unique_ptr<QTemporaryDir> dir_;
    // runtime/tolvane-handover.socket inside the folder. This is the same path
    // endpointIsBesideTheLock expects LocateHandoverEndpoint to choose when the runtime folder is
    // runtime.
    QString socket_;
};

void FileHandoverTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // The folder and runtime get owner-only rights. The socket's folder must not be writable by
    // others, as endpointFolderMustBeTheUsersAlone shows.
    QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(dir_->path()).mkdir("runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The files folder keeps the default rights. It holds the files that are handed over, and the
    // second socket of the link row.
    QDir(dir_->path()).mkdir("files");
    socket_ = Path("runtime/tolvane-handover.socket");
}

void FileHandoverTest::cleanup() { dir_.reset(); }

QString FileHandoverTest::MakeFile(const QString& name, const QByteArray& content) {
    // Returns the full path, or an empty string if the file cannot be opened. The QFile closes,
    // and so flushes, when it goes out of scope.
    QFile file(Path("files/" + name));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(content);
    return file.fileName();
}

void FileHandoverTest::deliversExactlyTheFilesInOrder_data() {
    QTest::addColumn<QStringList>("names");
    QTest::newRow("one file") << QStringList{"report.pdf"};
    QTest::newRow("several, in the order named") << QStringList{"c.txt", "a.txt", "b.txt"};
    // These names would break a naive line-based or shell-quoted transfer: blanks, quotes,
    // non-ASCII and an embedded newline.
    QTest::newRow("blanks, quotes, Korean, a line break")
        << QStringList{"a b.txt", "it's \"x\".txt", QString::fromUtf8("보고서.hwp"), "two\nlines"};
    QTest::newRow("an empty file") << QStringList{"empty"};
}

void FileHandoverTest::deliversExactlyTheFilesInOrder() {
    QFETCH(QStringList, names);
    QStringList paths;
    // Only the row named empty gets zero bytes. Every other file holds one byte.
    for (const QString& name : names) paths << MakeFile(name, name == "empty" ? "" : "x");
    FileHandoverServer server;
    QVERIFY2(server.Listen(socket_), qPrintable(server.ErrorString()));
    // The spy is attached after Listen and before the hand-over, so it counts only this delivery.
    QSignalSpy spy(&server, &FileHandoverServer::filesHandedOver);

    const HandoverOutcome outcome = HandOver(socket_, paths);
    QCOMPARE(outcome.status, Status::kDelivered);
    QCOMPARE(spy.count(), 1);
    // The signal's first argument must equal the sent list exactly, same order and same entries.
    QCOMPARE(spy.first().first().toStringList(), paths);

    // The socket is the user's alone.
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(socket_).constData(), &info), 0);
    // Masking with 0777 drops the socket file-type bits. 0600 means read and write for the owner
    // only.
    QCOMPARE(info.st_mode & 0777, 0600u);
}

void FileHandoverTest::refusesWhatIsNotAListOfExistingFiles_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("named");
    // Paths are relative to the test folder; "@" stands for it.
    QTest::newRow("relative path")
        << Request(QByteArray("notes.txt\0", 10)) << "not an absolute path: notes.txt";
    QTest::newRow("missing file") << Request("@/files/gone.txt" + QByteArray(1, '\0'))
                                  << "no such file: @/files/gone.txt";
    QTest::newRow("folder") << Request("@/files" + QByteArray(1, '\0'))
                            << "folders cannot be sent, only files: @/files";
    QTest::newRow("pipe") << Request("@/files/pipe" + QByteArray(1, '\0'))
                          << "not a regular file: @/files/pipe";
    QTest::newRow("one bad among good ones refuses all")
        << Request("@/files/a.txt" + QByteArray(1, '\0') + "@/files/gone.txt" + QByteArray(1, '\0'))
        << "no such file: @/files/gone.txt";
    QTest::newRow("not a request")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << "malformed request: not a request for files";
    QTest::newRow("larger than allowed")
        << QByteArray("TOLVANE-FILES 2000000\n" + QByteArray(70000, '/'))
        << "malformed request: the request is empty or larger than 1048576 bytes";
    // The byte 0xff never occurs in valid UTF-8.
    QTest::newRow("not UTF-8") << Request(QByteArray("/tmp/\xff\0", 7))
                               << "malformed request: a path that is not UTF-8";
}

void FileHandoverTest::refusesWhatIsNotAListOfExistingFiles() {
    QFETCH(QByteArray, request);
    QFETCH(QString, named);
    MakeFile("a.txt");
    // Every row gets a.txt and the FIFO, so one set of fixtures serves all rows.
    QVERIFY(::mkfifo(QFile::encodeName(Path("files/pipe")).constData(), 0600) == 0);
    // The folder as the bytes the server will see in the paths.
    const QByteArray root = QFile::encodeName(dir_->path());
    // The size in the header grows with the folder's name.
    if (request.startsWith("TOLVANE-FILES ") && request.contains('@')) {
        // Everything after the first newline is the payload. The real folder replaces @, and the
        // payload is framed again so the header counts the longer payload. For example, with a
        // 20-byte folder, "@/files\0" grows from 8 bytes to 27.
        const QByteArray payload = request.mid(request.indexOf('\n') + 1).replace("@", root);
        request = Request(payload);
    }
    // The expected reason names the real path too.
    named.replace("@", dir_->path());

    FileHandoverServer server;
    QVERIFY(server.Listen(socket_));
    QSignalSpy spy(&server, &FileHandoverServer::filesHandedOver);
    const QByteArray reply = RawExchange(socket_, request);
    // The whole reply is one line: REFUSED, a space, the reason and a newline, and then the server
    // closes.
    QCOMPARE(QString::fromUtf8(reply), "REFUSED " + named + "\n");
    // The reply is written in the same step that would have announced the
    // files, so nothing can come after it.
    QCOMPARE(spy.count(), 0);

    // And the server goes on taking good requests.
    const QString good = MakeFile("good.txt");
    // One refused connection must not stop the listener from serving the next one.
    QCOMPARE(HandOver(socket_, {good}).status, Status::kDelivered);
    QCOMPARE(spy.count(), 1);
}

void FileHandoverTest::clientReportsTheRefusalNamingThePath() {
    // A file that is gone by the time the running copy looks.
    const QString gone = Path("files/gone.txt");
    FileHandoverServer server;
    QVERIFY(server.Listen(socket_));
    QSignalSpy spy(&server, &FileHandoverServer::filesHandedOver);
    // The client turns the server's REFUSED line into kRefused, with the reason after the word as
    // detail.
    const HandoverOutcome outcome = HandOver(socket_, {MakeFile("a.txt"), gone});
    QCOMPARE(outcome.status, Status::kRefused);
    QCOMPARE(outcome.detail, "no such file: " + gone);
    QCOMPARE(spy.count(), 0);
}

void FileHandoverTest::silentConnectionIsClosed() {
    FileHandoverServer server;
    // A short request timeout keeps the case quick. Without it, only RawExchange's 10-second
    // receive bound would end the wait.
    server.SetRequestTimeout(200ms);
    QVERIFY(server.Listen(socket_));
    // Half a header, then nothing: the server must not keep waiting.
    QCOMPARE(RawExchange(socket_, "TOLVANE-FI"), QByteArray());
}

void FileHandoverTest::clientGivesUpWhenNobodyAnswers_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("no socket") << "none";
    QTest::newRow("a dead copy's socket") << "dead";
    QTest::newRow("a listener that never answers") << "mute";
}

void FileHandoverTest::clientGivesUpWhenNobodyAnswers() {
    QFETCH(QString, what);
    // -1 means no mute listener was made, so nothing is closed afterwards.
    int mute = -1;
    if (what == "dead") LeaveDeadSocket(socket_);
    if (what == "mute") {
        sockaddr_un address{};
        UnixAddress(socket_, address);
        mute = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(::bind(mute, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
        // Nobody ever accepts. Connections still complete into the backlog of 4, so the client
        // gets connected and then waits for an answer that never comes.
        QVERIFY(::listen(mute, 4) == 0);
    }
    // In every row the client must give up within its 300 ms of patience instead of hanging.
    const HandoverOutcome outcome = HandOver(socket_, {MakeFile("a.txt")}, 300ms);
    // Closed only after the client returned, so the listener was there for the whole wait.
    if (mute >= 0) ::close(mute);
    QCOMPARE(outcome.status, Status::kNoAnswer);
}

void FileHandoverTest::deadCopysSocketIsReplaced() {
    LeaveDeadSocket(socket_);
    const QString file = MakeFile("a.txt");
    // The later start may come first and wait for the copy that is starting.
    auto outcome =
        std::async(std::launch::async, [&] { return HandFilesOver(socket_, {file}, 5s); });
    FileHandoverServer server;
    // Listen must take over the socket file that the dead copy left. If it cannot, the failure
    // prints the server's reason.
    QVERIFY2(server.Listen(socket_), qPrintable(server.ErrorString()));
    QSignalSpy spy(&server, &FileHandoverServer::filesHandedOver);
    // Between checks the macro runs the event loop, which lets the server accept and answer. 10000
    // ms bounds the wait beyond the client's 5 s of patience.
    QTRY_VERIFY_WITH_TIMEOUT(outcome.wait_for(0ms) == std::future_status::ready, 10000);
    QCOMPARE(outcome.get().status, Status::kDelivered);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toStringList(), QStringList{file});
}

void FileHandoverTest::liveServerKeepsItsSocket() {
    // Held by pointer so it can be destroyed partway through the case, to check what happens to
    // its socket file.
    auto first = std::make_unique<FileHandoverServer>();
    QVERIFY(first->Listen(socket_));
    // Recorded to prove that the refused second server neither removed nor replaced the live
    // socket file.
    const FileIdentity live = Identity(socket_);
    {
        FileHandoverServer second;
        // A second Listen on a path that has a live listener must fail, with a message that names
        // the reason.
        QVERIFY(!second.Listen(socket_));
        QVERIFY2(second.ErrorString().contains("another program already takes files"),
                 qPrintable(second.ErrorString()));
    }
    QCOMPARE(Identity(socket_), live);
    QSignalSpy spy(first.get(), &FileHandoverServer::filesHandedOver);
    QCOMPARE(HandOver(socket_, {MakeFile("a.txt")}).status, Status::kDelivered);
    QCOMPARE(spy.count(), 1);

    // Its own socket file goes with it, so the next copy starts clean.
    first.reset();
    // The server's destruction removed its socket file: lstat fails, so Identity gives the default
    // value.
    QCOMPARE(Identity(socket_), FileIdentity{});
}

void FileHandoverTest::socketThatReplacedOursIsLeftToItsOwner() {
    auto removed = std::make_unique<FileHandoverServer>();
    QVERIFY(removed->Listen(socket_));
    // The first server's socket file is removed from under it, and a successor then binds a new
    // file under the same name.
    QVERIFY(QFile::remove(socket_));
    FileHandoverServer successor;
    QVERIFY(successor.Listen(socket_));
    // Destroying the first server must leave the successor's file alone; otherwise the hand-over
    // below could not connect.
    removed.reset();
    QSignalSpy spy(&successor, &FileHandoverServer::filesHandedOver);
    QCOMPARE(HandOver(socket_, {MakeFile("a.txt")}).status, Status::kDelivered);
    QCOMPARE(spy.count(), 1);
}

void FileHandoverTest::untrustedEndpointIsNeitherUsedNorRemoved_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("problem");
    // needsRoot marks rows that must create a file or a process owned by kOtherUser.
    QTest::addColumn<bool>("needsRoot");
    QTest::newRow("regular file") << "file"
                                  << "is not a socket" << false;
    QTest::newRow("pipe") << "pipe"
                          << "is not a socket" << false;
    QTest::newRow("folder") << "folder"
                            << "is not a socket" << false;
    QTest::newRow("link to a live socket") << "link"
                                           << "is not a socket" << false;
    QTest::newRow("another user's socket file") << "foreign-file"
                                                << "belongs to another user" << true;
    QTest::newRow("served by another user's process") << "foreign-process"
                                                      << "served by another user's program" << true;
}

void FileHandoverTest::untrustedEndpointIsNeitherUsedNorRemoved() {
    QFETCH(QString, what);
    QFETCH(QString, problem);
    QFETCH(bool, needsRoot);
    if (needsRoot && ::geteuid() != 0) QSKIP("needs root to act as another user");
    const QByteArray name = QFile::encodeName(socket_);
    // Keeps the live server behind the link row running until the case ends.
    std::unique_ptr<FileHandoverServer> elsewhere;
    // Stays -1 unless the foreign-process row forked a child. That child is killed and reaped
    // right after the hand-over.
    pid_t child = -1;
    if (what == "file") {
        QFile file(socket_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious");
    } else if (what == "pipe") {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    } else if (what == "folder") {
        QVERIFY(QDir().mkdir(socket_));
    } else if (what == "link") {
        elsewhere = std::make_unique<FileHandoverServer>();
        QVERIFY(elsewhere->Listen(Path("files/live.socket")));
        // A symlink to a working socket: connecting through it would reach a real server, yet the
        // expected problem is still that the endpoint is not a socket.
        QVERIFY(QFile::link(Path("files/live.socket"), socket_));
    } else if (what == "foreign-file") {
        LeaveDeadSocket(socket_);
        // lchown changes the socket file itself, not a link target. Giving a file to another user
        // needs root.
        QVERIFY(::lchown(name.constData(), kOtherUser, kOtherUser) == 0);
    } else if (what == "foreign-process") {
        int ready[2];
        // The child writes one byte on this pipe once it listens, so the checks never run before
        // the foreign socket exists.
        QVERIFY(::pipe(ready) == 0);
        sockaddr_un address{};
        UnixAddress(socket_, address);
        // Captured by reference: after fork the child runs on its own copy of this frame, so
        // address and ready are still valid there.
        child = AsOtherUser([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 4) != 0) {
                // 91 marks a failed bind or listen. The child then exits without writing, and the
                // parent's read below gets end-of-file and fails.
                return 91;
            }
            [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
            // The child keeps its socket listening, without ever accepting, until the parent kills
            // it.
            for (;;) ::pause();
        });
        char c = 0;
        ::close(ready[1]);
        // The parent closed its own write end first. A child that ends early therefore gives
        // end-of-file rather than a read that blocks forever.
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        ::close(ready[0]);
    }
    // Taken after setup, so the final check proves that the untrusted thing was neither removed
    // nor replaced.
    const FileIdentity before = Identity(socket_);

    FileHandoverServer server;
    QVERIFY(!server.Listen(socket_));
    // The client also refuses such an endpoint, so it reports kUntrusted rather than sending
    // files.
    const HandoverOutcome outcome = HandOver(socket_, {MakeFile("a.txt")});
    // Killed before the checks, because a failing QCOMPARE leaves the slot and would otherwise
    // leave the child running.
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    QCOMPARE(outcome.status, Status::kUntrusted);
    QVERIFY2(outcome.detail.contains(problem), qPrintable(outcome.detail));
    QCOMPARE(Identity(socket_), before);
    // For the regular file, the contents must survive as well as the inode.
    if (what == "file") {
        QFile file(socket_);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious"));
    }
}

void FileHandoverTest::otherUsersAreRefused() {
    if (::geteuid() != 0) QSKIP("needs root to act as another user");
    const QString file = MakeFile("a.txt");
    FileHandoverServer server;
    QVERIFY(server.Listen(socket_));
    QSignalSpy spy(&server, &FileHandoverServer::filesHandedOver);
    // One path and its NUL, framed the way the client frames it.
    const QByteArray request = Request(QFile::encodeName(file) + QByteArray(1, '\0'));
    const QByteArray expected = "REFUSED this copy belongs to another user\n";
    sockaddr_un address{};
    UnixAddress(socket_, address);
    // The child reports 0 when it got exactly the refusal.
    const pid_t child = AsOtherUser([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // The child's exit codes: 92 for a failed connect, and 93 below for a reply that is
            // not exactly the expected line.
            return 92;
        }
        ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
        char reply[256];
        ssize_t got = 0, n;
        while ((n = ::recv(fd, reply + got, sizeof reply - got, 0)) > 0) got += n;
        return got == expected.size() && std::memcmp(reply, expected.constData(), got) == 0 ? 0
                                                                                            : 93;
    });
    // waitpid blocks, so it runs on the helper thread while this thread serves the child's
    // connection.
    const int status = WhileServing([child] { return ChildStatus(child); });
    QCOMPARE(status, 0);
    QCOMPARE(spy.count(), 0);
}

void FileHandoverTest::startupFilesComeAfterTheLoopRuns() {
    FileHandoverServer server;
    QSignalSpy spy(&server, &FileHandoverServer::filesHandedOver);
    const QStringList files{MakeFile("a.txt"), MakeFile("b.txt")};
    // HandOverLater does not emit during the call. The signal comes later from the event loop.
    server.HandOverLater(files);
    // Not yet: whoever connects to the signal after this call still hears it.
    QCOMPARE(spy.count(), 0);
    // QTRY_COMPARE runs the event loop until the queued emission has arrived.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toStringList(), files);
    // An empty list gives no signal: after one pass of pending events the count is still 1.
    server.HandOverLater({});
    QTest::qWait(0);
    QCOMPARE(spy.count(), 1);
}

void FileHandoverTest::endpointFolderMustBeTheUsersAlone_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("kind");
    // followLink says whether PrivateFolderProblem may follow a link. An empty problem means the
    // path must be accepted.
    QTest::addColumn<bool>("followLink");
    QTest::addColumn<QString>("problem");
    QTest::newRow("0700") << 0700 << "folder" << false << "";
    // Others may read. Only writing by the group or by others is refused, as the next rows show.
    QTest::newRow("0755: others read only") << 0755 << "folder" << false << "";
    QTest::newRow("0770: the group writes") << 0770 << "folder" << false << "others may write";
    QTest::newRow("0702: everyone writes") << 0702 << "folder" << false << "others may write";
    // The sticky bit does not make a folder that everyone may write to acceptable.
    QTest::newRow("1777 like /tmp") << 01777 << "folder" << false << "others may write";
    QTest::newRow("another user's") << 0700 << "foreign" << false << "belongs to another user";
    QTest::newRow("a file") << 0600 << "file" << false << "is not a folder";
    QTest::newRow("a link where none is taken") << 0700 << "link" << false << "is not a folder";
    // The same link passes when links are followed, because its target is a private folder.
    QTest::newRow("a link to a private folder") << 0700 << "link" << true << "";
}

void FileHandoverTest::endpointFolderMustBeTheUsersAlone() {
    QFETCH(int, mode);
    QFETCH(QString, kind);
    QFETCH(bool, followLink);
    QFETCH(QString, problem);
    if (kind == "foreign" && ::geteuid() != 0) QSKIP("needs root to act as another user");
    const QString target = Path("place");
    const QByteArray name = QFile::encodeName(target);
    if (kind == "file") {
        QVERIFY(QFile(target).open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkdir(target));
    }
    // chmod runs after creation, so the umask cannot trim the row's mode.
    QVERIFY(::chmod(name.constData(), mode) == 0);
    // The mode stays 0700, so ownership alone is the problem in this row.
    if (kind == "foreign") QVERIFY(::chown(name.constData(), kOtherUser, kOtherUser) == 0);
    QString folder = target;
    // For link rows the checked path is a symlink named link that points at place.
    if (kind == "link") {
        folder = Path("link");
        QVERIFY(QFile::link(target, folder));
    }
    const QString found = PrivateFolderProblem(folder, followLink);
    if (problem.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found));
    } else {
        QVERIFY2(found.contains(problem), qPrintable(found));
    }
}

void FileHandoverTest::endpointIsBesideTheLock() {
    // Saved so that the last part can put it back before its own comparisons.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // Naming runtime as the runtime folder makes the expected endpoint exactly socket_.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Path("runtime")));
    HandoverEndpoint endpoint = LocateHandoverEndpoint();
    QCOMPARE(endpoint.problem, QString());
    QCOMPARE(endpoint.path, socket_);

    // A runtime folder others may write to is no place for it.
    QVERIFY(::chmod(QFile::encodeName(Path("runtime")).constData(), 0777) == 0);
    endpoint = LocateHandoverEndpoint();
    QVERIFY(endpoint.path.isEmpty());
    QVERIFY2(endpoint.problem.contains("others may write"), qPrintable(endpoint.problem));

    // Without a runtime folder: a folder of its own in /tmp, as the lock
    // falls back to /tmp.
    qunsetenv("XDG_RUNTIME_DIR");
    // Named after the real user id, e.g. /tmp/tolvane-1000 for user 1000.
    const QString folder = QStringLiteral("/tmp/tolvane-%1").arg(::getuid());
    // Decides whether the folder is removed afterwards, and whether its mode is checked. A folder
    // that existed before this test may have rights of its own.
    const bool existed = QFileInfo::exists(folder);
    endpoint = LocateHandoverEndpoint();
    struct stat info {};
    // The lstat runs before cleanup, so found records that the folder existed once
    // LocateHandoverEndpoint had returned.
    const int found = ::lstat(QFile::encodeName(folder).constData(), &info);
    if (!existed) ::rmdir(QFile::encodeName(folder).constData());
    qputenv("XDG_RUNTIME_DIR", saved);
    QCOMPARE(endpoint.problem, QString());
    QCOMPARE(endpoint.path, folder + "/tolvane-handover.socket");
    QCOMPARE(found, 0);
    // 07777 also covers the setuid, setgid and sticky bits, so the folder must carry none of them.
    if (!existed) QCOMPARE(info.st_mode & 07777, 0700u);
}

QTEST_GUILESS_MAIN(FileHandoverTest)
#include "filehandover_test.moc"
