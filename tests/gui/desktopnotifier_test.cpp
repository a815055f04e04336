// The desktop notifier against a scripted notification service on a private
// session bus (ctest runs this test under dbus-run-session with
// private-bus.conf). The service lives in this process on a connection of its
// own, so every call really crosses the bus daemon; and since it answers on
// the same thread as the notifier, a notifier that waited for an answer would
// hang these tests.

#include "notify/desktopnotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMap>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace tolvane;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// What a notification service is asked to do, and what it keeps on screen:
// a replaces_id of a notification on screen replaces it under the same id,
// anything else opens a new one.
class NotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Request {
        QString appName;
        uint replacesId;
        QString icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int expireMs;
    };
    QList<Request> requests;
    QMap<uint, QString> onScreen;  // id -> body
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    bool refuse = false;       // answer Notify with an error
    bool holdReplies = false;  // keep the answers to Notify until Release()

    // Answers the Notify calls that were held back.
    void Release(QDBusConnection& bus) {
        holdReplies = false;
        for (auto& [call, id] : held_) bus.send(call.createReply(id));
        held_.clear();
    }
    qsizetype HeldCount() const { return held_.size(); }

public slots:
    QStringList GetCapabilities() { return capabilities; }

    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireMs) {
        requests.append({appName, replacesId, icon, summary, body, actions, hints, expireMs});
        if (refuse) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("refused"));
            return 0;
        }
        uint id = onScreen.contains(replacesId) ? replacesId : ++lastId_;
        onScreen[id] = body;
        if (holdReplies) {
            setDelayedReply(true);
            held_.append({message(), id});
        }
        return id;
    }

    void CloseNotification(uint id) { onScreen.remove(id); }

private:
    uint lastId_ = 100;
    QList<QPair<QDBusMessage, uint>> held_;
};

// Receives the service's ActionInvoked signals on the notifier's own
// connection. The bus hands one sender's signals over in order, so once the
// probe has seen a marker, the notifier has seen everything sent before it.
class SignalProbe : public QObject {
    Q_OBJECT
public:
    QStringList markers;
public slots:
    void OnAction(uint, const QString& key) { markers << key; }
};

}  // namespace

class DesktopNotifierTest : public QObject {
    Q_OBJECT

    QDBusConnection serverBus_ =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    std::unique_ptr<NotificationServer> server_;
    std::unique_ptr<DesktopNotifier> notifier_;
    QStringList inTray_;  // "title|body" of every balloon
    int clicks_ = 0;
    SignalProbe probe_;

    void StartServer() {
        server_ = std::make_unique<NotificationServer>();
        QVERIFY(serverBus_.registerObject(kPath, server_.get(), QDBusConnection::ExportAllSlots));
        QVERIFY(serverBus_.registerService(kService));
    }
    void StopServer() {
        serverBus_.unregisterService(kService);
        serverBus_.unregisterObject(kPath);
    }

    std::unique_ptr<DesktopNotifier> NewNotifier(const QDBusConnection& bus) {
        auto notifier = std::make_unique<DesktopNotifier>(bus);
        notifier->showInTray = [this](const QString& title, const QString& body) {
            inTray_ << title + QLatin1Char('|') + body;
        };
        connect(notifier.get(), &DesktopNotifier::clicked, this, [this] { ++clicks_; });
        return notifier;
    }

    // The service sends a signal, as when the user acts on a notification.
    void Emit(const QString& name, const QVariantList& args) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, name);
        signal.setArguments(args);
        QVERIFY(serverBus_.send(signal));
    }
    // Waits until the notifier has handled every signal sent so far.
    void Settle() {
        const QString marker = QStringLiteral("marker-%1").arg(probe_.markers.size());
        Emit(QStringLiteral("ActionInvoked"), {0u, marker});
        QTRY_VERIFY(probe_.markers.contains(marker));
    }
    // Shows one notification and waits until the service has it on screen.
    uint ShowAndWait(const QString& title, const QString& body) {
        const qsizetype before = server_->requests.size();
        notifier_->Show(title, body);
        [&] { QTRY_COMPARE(server_->requests.size(), before + 1); }();
        // The notifier learns the id from the answer; a Show meanwhile waits for it.
        return server_->onScreen.key(body);
    }

private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "no session bus: run it as ctest does, under dbus-run-session");
        QVERIFY(serverBus_.isConnected());
        QVERIFY(QDBusConnection::sessionBus().connect(kService, kPath, kService,
                                                      QStringLiteral("ActionInvoked"), &probe_,
                                                      SLOT(OnAction(uint, QString))));
    }

    void init() {
        inTray_.clear();
        clicks_ = 0;
        StartServer();
        notifier_ = NewNotifier(QDBusConnection::sessionBus());
    }

    void cleanup() {
        notifier_.reset();
        StopServer();
        server_.reset();
    }

    void notificationNamesTheProgramAndShowsTheText_data() {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sent");
        const QString tags = QStringLiteral("<b>hi</b> & <img src=\"/etc/passwd\"/>");
        QTest::newRow("korean text")
            << true << QStringLiteral("안녕하세요") << QStringLiteral("안녕하세요");
        QTest::newRow("tags, service reads markup")
            << true << tags
            << QStringLiteral(
                   "&lt;b&gt;hi&lt;/b&gt; &amp; &lt;img src=&quot;/etc/passwd&quot;/&gt;");
        QTest::newRow("tags, service reads plain text") << false << tags << tags;
    }
    void notificationNamesTheProgramAndShowsTheText() {
        QFETCH(bool, markup);
        QFETCH(QString, body);
        QFETCH(QString, sent);
        if (markup) server_->capabilities << QStringLiteral("body-markup");
        notifier_->Show(QStringLiteral("영희"), body);
        QTRY_COMPARE(server_->requests.size(), 1);
        const NotificationServer::Request& r = server_->requests[0];
        QCOMPARE(r.appName, QStringLiteral("Tolvane"));
        QCOMPARE(r.summary, QStringLiteral("영희"));
        QCOMPARE(r.body, sent);
        QCOMPARE(r.replacesId, 0u);
        QCOMPARE(r.icon, QStringLiteral("tolvane"));
        QCOMPARE(r.hints.value(QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("tolvane"));
        QCOMPARE(r.actions.size(), 2);  // key, label
        QCOMPARE(r.actions[0], QStringLiteral("default"));
        QVERIFY(inTray_.isEmpty());
    }

    void laterNotificationsReplaceTheShownOne() {
        const uint first = ShowAndWait(QStringLiteral("alice"), QStringLiteral("one"));
        ShowAndWait(QStringLiteral("alice"), QStringLiteral("two"));
        QCOMPARE(server_->requests[1].replacesId, first);

        // A burst: every line replaces the one before; the newest stays.
        for (int i = 0; i < 50; ++i) notifier_->Show(QStringLiteral("bob"), QString::number(i));
        QTRY_COMPARE(server_->onScreen.value(first), QStringLiteral("49"));
        QCOMPARE(server_->onScreen.size(), 1);
        for (const auto& r : server_->requests.mid(1)) QCOMPARE(r.replacesId, first);
    }

    // The id of the first notification is known only once the service has
    // answered; lines that come before must wait for it rather than open a
    // second notification, and only the newest of them is worth showing.
    void showsBeforeTheFirstAnswerStillReplace() {
        server_->holdReplies = true;
        notifier_->Show(QStringLiteral("alice"), QStringLiteral("one"));
        QTRY_COMPARE(server_->HeldCount(), 1);
        notifier_->Show(QStringLiteral("alice"), QStringLiteral("two"));
        notifier_->Show(QStringLiteral("alice"), QStringLiteral("three"));
        const uint first = server_->onScreen.key(QStringLiteral("one"));
        server_->Release(serverBus_);
        QTRY_COMPARE(server_->onScreen.value(first), QStringLiteral("three"));
        QCOMPARE(server_->onScreen.size(), 1);
        QCOMPARE(server_->requests.size(), 2);  // "two" was superseded before it was sent
        QCOMPARE(server_->requests[1].replacesId, first);
    }

    void closedNotificationIsNotReplaced() {
        const uint first = ShowAndWait(QStringLiteral("alice"), QStringLiteral("one"));
        server_->CloseNotification(first);
        Emit(QStringLiteral("NotificationClosed"), {first, 2u});  // dismissed by the user
        Settle();
        ShowAndWait(QStringLiteral("alice"), QStringLiteral("two"));
        QCOMPARE(server_->requests[1].replacesId, 0u);
    }

    void defaultActionOfOurNotificationIsAClick_data() {
        QTest::addColumn<int>("idOffset");  // from our notification's id
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("clicks");
        QTest::newRow("ours, default action") << 0 << QStringLiteral("default") << 1;
        QTest::newRow("another program's notification") << 1000 << QStringLiteral("default") << 0;
        QTest::newRow("ours, another action") << 0 << QStringLiteral("reply") << 0;
    }
    void defaultActionOfOurNotificationIsAClick() {
        QFETCH(int, idOffset);
        QFETCH(QString, key);
        QFETCH(int, clicks);
        const uint id = ShowAndWait(QStringLiteral("alice"), QStringLiteral("hello"));
        Settle();  // the answer with the id has arrived too
        Emit(QStringLiteral("ActionInvoked"), {id + uint(idOffset), key});
        Settle();
        QCOMPARE(clicks_, clicks);
    }

    void clickOnAClosedNotificationIsIgnored() {
        const uint id = ShowAndWait(QStringLiteral("alice"), QStringLiteral("hello"));
        Emit(QStringLiteral("NotificationClosed"), {id, 1u});  // expired
        Emit(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        Settle();
        QCOMPARE(clicks_, 0);
    }

    void withoutAServiceTheTrayStandsIn_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("no session bus") << QStringLiteral("no bus");
        QTest::newRow("nobody owns the name") << QStringLiteral("no owner");
        QTest::newRow("the service refuses") << QStringLiteral("refuses");
        QTest::newRow("the service left after a notification") << QStringLiteral("left");
    }
    void withoutAServiceTheTrayStandsIn() {
        QFETCH(QString, how);
        server_->capabilities << QStringLiteral("body-markup");
        if (how == QLatin1String("no bus")) {
            notifier_ = NewNotifier(QDBusConnection::connectToBus(
                QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
        } else if (how == QLatin1String("no owner")) {
            StopServer();
        } else if (how == QLatin1String("refuses")) {
            server_->refuse = true;
        } else {
            ShowAndWait(QStringLiteral("alice"), QStringLiteral("first"));
            Settle();
            StopServer();
        }
        notifier_->Show(QStringLiteral("bob"), QStringLiteral("a < b"));
        // The balloon shows plain text: nothing escaped for the service.
        QTRY_COMPARE(inTray_, QStringList{QStringLiteral("bob|a < b")});
    }

    // A notification service may start after the program (or be restarted),
    // and it is asked afresh how it reads the body.
    void serviceThatComesLaterIsUsed() {
        StopServer();
        notifier_->Show(QStringLiteral("alice"), QStringLiteral("one"));
        QTRY_COMPARE(inTray_.size(), 1);
        StartServer();
        server_->capabilities << QStringLiteral("body-markup");
        ShowAndWait(QStringLiteral("alice"), QStringLiteral("two & three"));
        QCOMPARE(server_->requests[0].body, QStringLiteral("two &amp; three"));
        QCOMPARE(inTray_.size(), 1);
    }

    void clickOnTheBalloonIsAClick() {
        QSystemTrayIcon tray;
        notifier_->SetTray(&tray);
        emit tray.messageClicked();
        QCOMPARE(clicks_, 1);
        notifier_->SetTray(nullptr);  // the icon is no longer ours to follow
        emit tray.messageClicked();
        QCOMPARE(clicks_, 1);
    }
};

QTEST_MAIN(DesktopNotifierTest)
#include "desktopnotifier_test.moc"
