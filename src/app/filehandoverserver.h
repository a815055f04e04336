#pragma once
// The running copy's side of a hand-over: it listens on the local socket of
// handoverendpoint.h and announces the files that later starts hand over
// (`tolvane FILE...`, a file manager's "Open With" or "Send with Tolvane").
//
// Only what the user could have chosen in the attachment dialog is taken: a
// connection from another user is refused (the socket's folder already
// keeps others out; the peer's credentials are checked all the same), and
// so is every request that is not a well-formed list of absolute paths of
// existing regular files. One bad path refuses the whole request, named in
// the reply. A connection gets a few seconds for its request and is closed
// after the reply.

#include <sys/types.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

class QLocalSocket;
class QSocketNotifier;

namespace tolvane {

class HandoverRequestReader;

class FileHandoverServer : public QObject {
    Q_OBJECT
public:
    explicit FileHandoverServer(QObject* parent = nullptr);
    // Stops listening and removes the socket file if it is still ours.
    ~FileHandoverServer() override;

    // Listens at `socketPath`. A socket file of this user that no program
    // answers on (left by a copy that died) is replaced; anything else at
    // the path is left alone and makes this fail. False, with ErrorString(),
    // when nothing listens.
    bool Listen(const QString& socketPath);
    bool IsListening() const { return listener_ >= 0; }
    const QString& ErrorString() const { return error_; }

    // Announces `paths` through filesHandedOver once the event loop runs, as
    // if a later start had handed them over: the files named when this copy
    // itself was started take the same road, after the windows exist.
    void HandOverLater(const QStringList& paths);

    // How long a connection may take to send its whole request.
    void SetRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }

signals:
    // Absolute paths of existing regular files, in the order they were
    // named; never empty.
    void filesHandedOver(const QStringList& paths);

private:
    bool Fail(const QString& error);
    void AcceptConnections();
    void Serve(int descriptor);
    void OnReadable(QLocalSocket* socket, HandoverRequestReader& reader);

    int listener_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QString path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    QString error_;
    std::chrono::milliseconds requestTimeout_{5000};
};

}  // namespace tolvane
