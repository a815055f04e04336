// The configuration dialog and the settings store behind it, run offscreen
// against the private XDG_CONFIG_HOME that run_qt_test.sh provides.

#include "config/formconfig.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "config/settings.h"

using namespace tolvane;

namespace {

// Stands in for the main window and records what the dialog asks of it.
class FakeTarget : public ConfigTarget {
public:
    // The nickname the dialog reads through NickName() and changes through SetNickName(); a test
    // sets it before showing the form to fill the edit box.
    QString nickName;
    // Copied from nickName only inside ButtonLoginClick, so it tells which nickname was in force
    // at the last login call, not merely which one was typed.
    QString myNick;
    int loginCalls = 0;
    // Each call in the order it came, e.g. "SetNickName:ant" then "ButtonLoginClick"; an empty
    // list after Cancel shows the dialog told the target nothing.
    QStringList calls;

    QString NickName() const override { return nickName; }
    void SetNickName(const QString& nick) override {
        calls << QStringLiteral("SetNickName:") + nick;
        nickName = nick;
    }
    // Takes nickName as it stands at this moment, so SetNickName has to come before this call for
    // the edited nickname to be the one logged in with.
    void ButtonLoginClick() override {
        calls << QStringLiteral("ButtonLoginClick");
        ++loginCalls;
        myNick = nickName;
    }
    QString MyNick() const override { return myNick; }
};

// GenericConfigLocation follows XDG_CONFIG_HOME, which initTestCase checks, so every path built
// below lands inside the test's own config folder.
QString ConfigHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}
QString SettingsFolder() { return ConfigHome() + QStringLiteral("/Tolvane"); }
// The same file name QSettings gives for organisation and application "Tolvane"; initTestCase
// compares the two before any test runs.
QString SettingsPath() { return SettingsFolder() + QStringLiteral("/Tolvane.conf"); }
QString AutostartFolder() { return ConfigHome() + QStringLiteral("/autostart"); }
QString EntryPath() { return AutostartFolder() + QStringLiteral("/Tolvane.desktop"); }

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// equal; the Cancel test relies on this when no settings file exists yet.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written; a folder standing at the path makes
// the open fail.
bool WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A symlink to a folder is removed as a link, not followed into. A dangling link reports exists()
// as false, which is why isSymLink() is tested as well.
void RemovePath(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

// Writes through the same organisation and application names as the store and syncs, so the value
// is on disk before the code under test reads it; any QVariant goes, which lets lists, numbers and
// rectangles reach ReadLoginID.
void StoreLoginID(const QVariant& value) {
    QSettings settings(QStringLiteral("Tolvane"), QStringLiteral("Tolvane"));
    settings.setValue(QStringLiteral("LoginID"), value);
    settings.sync();
}

// Splits an Exec= value into arguments the way a desktop-entry launcher does:
// the general string escapes are undone first, then the quoting rule and the
// %% field code. A stray field code shows up as "<field code>".
QStringList ParseExec(const QString& value) {
    // First pass: the general escapes. "\s" becomes a blank and "\\" one backslash; an unknown one
    // such as "\$" keeps its backslash for the quoting rule of the second pass. A lone backslash
    // at the very end is copied as it is.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            if (next == QLatin1Char('s'))
                text += QLatin1Char(' ');
            else if (next == QLatin1Char('n'))
                text += QLatin1Char('\n');
            else if (next == QLatin1Char('t'))
                text += QLatin1Char('\t');
            else if (next == QLatin1Char('r'))
                text += QLatin1Char('\r');
            else if (next == QLatin1Char('\\'))
                text += QLatin1Char('\\');
            else
                text += QLatin1Char('\\') + QString(next);
        } else {
            text += value[i];
        }
    }
    // Second pass: blanks outside quotes split arguments.
    QStringList args;
    QString current;
    // Marks that an argument has begun even if it is still empty, so "" yields one empty argument
    // while a run of blanks yields none.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        // Checked before the quoted branch, so field codes count inside quotes too: "%%" gives
        // "%", any other "%" the marker, e.g. an undoubled "/opt/100%f" would come out as
        // "/opt/100<field code>".
        if (ch == QLatin1Char('%')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('%')) {
                current += QLatin1Char('%');
                ++i;
            } else {
                current += QStringLiteral("<field code>");
            }
            inArgument = true;
        } else if (quoted) {
            // Inside quotes a backslash escapes only ", `, $ and \; any other backslash stays
            // literal.
            if (ch == QLatin1Char('\\') && i + 1 < text.size() &&
                QStringLiteral("\"`$\\").contains(text[i + 1])) {
                current += text[++i];
            } else if (ch == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += ch;
            }
        } else if (ch == QLatin1Char(' ')) {
            if (inArgument) args << current;
            current.clear();
            inArgument = false;
        } else if (ch == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else {
            current += ch;
            inArgument = true;
        }
    }
    // A quote left open is reported as a marker argument, so the comparison fails rather than
    // silently keeping the text.
    if (quoted) args << QStringLiteral("<unterminated quote>");
    if (inArgument) args << current;
    return args;
}

// The value of `key` in the [Desktop Entry] group of a desktop file.
QString EntryValue(const QByteArray& file, const QString& key) {
    // Takes the first line starting with "key=" anywhere in the file; a missing key gives
    // "<missing>", which cannot equal an expected value.
    const QStringList lines = QString::fromUtf8(file).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(key + QLatin1Char('='))) return line.mid(key.size() + 1);
    }
    return QStringLiteral("<missing>");
}

}  // namespace

class FormConfigTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void okWithBoxTickedStoresEntryAndNickname_data();
    void okWithBoxTickedStoresEntryAndNickname();
    void okWithBoxClearRemovesEntryAndKeepsStoredNickname_data();
    void okWithBoxClearRemovesEntryAndKeepsStoredNickname();
    void cancelAfterEditingChangesNothing();
    void everyShowingRereadsTheStoredState();
    void failedStoreIsShownAndDialogStaysOpen_data();
    void failedStoreIsShownAndDialogStaysOpen();
    void enterAndEscapePressNeitherButton_data();
    void enterAndEscapePressNeitherButton();
    void tabOrderFollowsTheTable();

    void readLoginIDCutsAndConverts_data();
    void readLoginIDCutsAndConverts();
    void execArgumentSurvivesLauncherParsing_data();
    void execArgumentSurvivesLauncherParsing();

private:
    void ShowForm();

    // Used only when XDG_CONFIG_HOME is unset; as a member it lives for the whole run, and the
    // folder is removed when it is destroyed.
    QTemporaryDir ownConfigHome_;
    FakeTarget target_;
    std::unique_ptr<TFormConfig> form_;
    QStringList errors_;
};

void FormConfigTest::initTestCase() {
    // Never touch the real user's settings: run_qt_test.sh gives a private
    // folder; run directly, the test makes its own.
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
        QVERIFY(ownConfigHome_.isValid());
        qputenv("XDG_CONFIG_HOME", ownConfigHome_.path().toUtf8());
    }
    // Read back from the environment, so the check also holds when run_qt_test.sh set the folder.
    const QString home = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // Both the standard location and the settings file must resolve into this folder before any
    // test deletes files in it.
    QCOMPARE(ConfigHome(), QDir(home).absolutePath());
    QCOMPARE(QSettings(QStringLiteral("Tolvane"), QStringLiteral("Tolvane")).fileName(),
             SettingsPath());
}

void FormConfigTest::init() {
    // Both folders go before every test, so each one starts with no stored nickname and no
    // autostart entry.
    RemovePath(SettingsFolder());
    RemovePath(AutostartFolder());
    // The fake is reset before the new dialog is built on it, so no calls or nicknames carry over
    // between tests.
    target_ = FakeTarget();
    errors_.clear();
    form_ = std::make_unique<TFormConfig>(target_);
    // Failures are recorded instead of shown, so tests can count and read the messages.
    form_->errorDisplay = [this](const QString& message) { errors_ << message; };
}

void FormConfigTest::cleanup() {
    // The dialog goes first; only then are its folders removed.
    form_.reset();
    RemovePath(SettingsFolder());
    RemovePath(AutostartFolder());
}

void FormConfigTest::ShowForm() {
    form_->show();
    QVERIFY(form_->isVisible());
}

void FormConfigTest::okWithBoxTickedStoresEntryAndNickname_data() {
    QTest::addColumn<QString>("storedBefore");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QByteArray>("rawLine");  // expected line of Tolvane.conf, when checked

    // An empty rawLine skips the raw-file check; "empty replaces stored" shows an empty nickname
    // overwrites "old", since ReadLoginID must then return an empty string.
    QTest::newRow("ant") << QString() << QStringLiteral("ant") << QByteArray("LoginID=ant");
    QTest::newRow("empty replaces stored") << QStringLiteral("old") << QString() << QByteArray();
    QTest::newRow("korean stays utf-8")
        << QString() << QStringLiteral("개미") << QStringLiteral("LoginID=개미").toUtf8();
    QTest::newRow("blanks kept") << QString() << QStringLiteral(" a  b ") << QByteArray();
    QTest::newRow("comma is no list") << QString() << QStringLiteral("a, b") << QByteArray();
}

void FormConfigTest::okWithBoxTickedStoresEntryAndNickname() {
    QFETCH(QString, storedBefore);
    QFETCH(QString, nick);
    QFETCH(QByteArray, rawLine);
    // A null string means nothing is stored; QString() is null, so only the row with "old" writes
    // a value.
    if (!storedBefore.isNull()) StoreLoginID(storedBefore);
    target_.nickName = QStringLiteral("before");

    ShowForm();
    QCOMPARE(form_->EditNick->text(), QStringLiteral("before"));
    QVERIFY(!form_->CheckBox1->isChecked());
    form_->CheckBox1->setChecked(true);
    form_->EditNick->setText(nick);
    QTest::mouseClick(form_->btnOK, Qt::LeftButton);

    // The nickname is handed over before the login call, in that order.
    QCOMPARE(target_.calls, QStringList({QStringLiteral("SetNickName:") + nick,
                                         QStringLiteral("ButtonLoginClick")}));
    QCOMPARE(errors_, QStringList());
    QVERIFY(!form_->isVisible());
    QCOMPARE(form_->result(), int(QDialog::Accepted));

    QVERIFY(AutoRunExists());
    const QByteArray entry = ReadFile(EntryPath());
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    QCOMPARE(EntryValue(entry, QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(EntryValue(entry, QStringLiteral("Name")), QStringLiteral("Tolvane"));
    const QString exec = EntryValue(entry, QStringLiteral("Exec"));
    // Exec must start with a quote, and launcher parsing must give back exactly the test program's
    // path as one argument.
    QVERIFY2(exec.startsWith(QLatin1Char('"')), qPrintable(exec));
    QCOMPARE(ParseExec(exec), QStringList{QCoreApplication::applicationFilePath()});

    QCOMPARE(ReadLoginID(), nick);
    const QByteArray conf = ReadFile(SettingsPath());
    QVERIFY(conf.contains("[General]"));
    // Checks that the nickname sits in the file as written, not escaped or split into a list.
    if (!rawLine.isEmpty()) QVERIFY2(conf.contains(rawLine), conf.constData());
}

void FormConfigTest::okWithBoxClearRemovesEntryAndKeepsStoredNickname_data() {
    QTest::addColumn<bool>("entryBefore");
    QTest::newRow("entry present") << true;
    QTest::newRow("entry already missing") << false;
}

void FormConfigTest::okWithBoxClearRemovesEntryAndKeepsStoredNickname() {
    QFETCH(bool, entryBefore);
    StoreLoginID(QStringLiteral("old"));
    // The "entry already missing" row checks that OK with the box clear does not fail when there
    // is nothing to remove.
    if (entryBefore) WriteAutoRun(QStringLiteral("Tolvane"), QStringLiteral("old"));
    target_.nickName = QStringLiteral("old");

    ShowForm();
    QCOMPARE(form_->CheckBox1->isChecked(), entryBefore);
    form_->CheckBox1->setChecked(false);
    form_->EditNick->setText(QStringLiteral("new"));
    QTest::mouseClick(form_->btnOK, Qt::LeftButton);

    QCOMPARE(errors_, QStringList());
    QVERIFY(!form_->isVisible());
    QVERIFY(!AutoRunExists());
    QVERIFY(!QFileInfo::exists(EntryPath()));
    // The new nickname is in force, but only the autostart choice was stored.
    QCOMPARE(target_.loginCalls, 1);
    // ButtonLoginClick saw the typed nickname even though the stored one is still "old".
    QCOMPARE(target_.myNick, QStringLiteral("new"));
    QCOMPARE(ReadLoginID(), QStringLiteral("old"));
}

void FormConfigTest::cancelAfterEditingChangesNothing() {
    WriteAutoRun(QStringLiteral("Tolvane"), QStringLiteral("old"));
    target_.nickName = QStringLiteral("old");
    target_.myNick = QStringLiteral("old");
    // Contents captured before showing; both may be empty if the files do not exist.
    const QByteArray entryBefore = ReadFile(EntryPath());
    const QByteArray confBefore = ReadFile(SettingsPath());

    ShowForm();
    QVERIFY(form_->CheckBox1->isChecked());
    form_->CheckBox1->setChecked(false);
    form_->EditNick->setText(QStringLiteral("changed"));
    QTest::mouseClick(form_->btnCancel, Qt::LeftButton);

    QVERIFY(!form_->isVisible());
    QCOMPARE(form_->result(), int(QDialog::Rejected));
    QCOMPARE(target_.calls, QStringList());
    QCOMPARE(target_.nickName, QStringLiteral("old"));
    QCOMPARE(ReadFile(EntryPath()), entryBefore);
    QCOMPARE(ReadFile(SettingsPath()), confBefore);
}

void FormConfigTest::everyShowingRereadsTheStoredState() {
    target_.nickName = QStringLiteral("first");
    ShowForm();
    QCOMPARE(form_->EditNick->text(), QStringLiteral("first"));
    QVERIFY(!form_->CheckBox1->isChecked());
    form_->EditNick->setText(QStringLiteral("unsaved"));
    form_->CheckBox1->setChecked(true);
    QTest::mouseClick(form_->btnCancel, Qt::LeftButton);
    QVERIFY(!form_->isVisible());

    // Unsaved edits are gone; what changed meanwhile shows.
    target_.nickName = QStringLiteral("second");
    WriteAutoRun(QStringLiteral("Tolvane"), QStringLiteral("second"));
    ShowForm();
    QCOMPARE(form_->EditNick->text(), QStringLiteral("second"));
    QVERIFY(form_->CheckBox1->isChecked());
    form_->hide();

    target_.nickName.clear();
    DeleteAutoRun(QStringLiteral("Tolvane"));
    ShowForm();
    QCOMPARE(form_->EditNick->text(), QString());
    QVERIFY(!form_->CheckBox1->isChecked());
    // Showing, editing and cancelling never called login, in any of the three showings.
    QCOMPARE(target_.loginCalls, 0);
}

void FormConfigTest::failedStoreIsShownAndDialogStaysOpen_data() {
    QTest::addColumn<QString>("blocker");  // a file or folder standing in the way
    QTest::addColumn<bool>("blockerIsFolder");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("named");  // the message names this file
    QTest::addColumn<bool>("entryAfter");

    // Rows: the autostart folder is a file, so the entry cannot be written; the settings folder is
    // a file, so the entry is written but the nickname is not; the entry is a non-empty folder
    // with the box clear, so it cannot be removed and still counts as present.
    QTest::newRow("autostart folder is a file")
        << AutostartFolder() << false << true << EntryPath() << false;
    QTest::newRow("settings folder is a file")
        << SettingsFolder() << false << true << SettingsPath() << true;
    QTest::newRow("entry is a folder that cannot be removed")
        << EntryPath() << true << false << EntryPath() << true;
}

void FormConfigTest::failedStoreIsShownAndDialogStaysOpen() {
    QFETCH(QString, blocker);
    QFETCH(bool, blockerIsFolder);
    QFETCH(bool, ticked);
    QFETCH(QString, named);
    QFETCH(bool, entryAfter);
    // Permissions do not stop root, so a file stands where a folder belongs,
    // or a non-empty folder where the entry file is.
    QVERIFY(QDir().mkpath(QFileInfo(blocker).absolutePath()));
    if (blockerIsFolder) {
        QVERIFY(QDir().mkpath(blocker));
        QVERIFY(WriteFile(blocker + QStringLiteral("/keep"), "x"));
    } else {
        QVERIFY(WriteFile(blocker, "not a folder"));
    }
    target_.nickName = QStringLiteral("old");

    ShowForm();
    form_->CheckBox1->setChecked(ticked);
    form_->EditNick->setText(QStringLiteral("ant"));
    QTest::mouseClick(form_->btnOK, Qt::LeftButton);

    // Exactly one message, naming the file that could not be stored.
    QCOMPARE(errors_.size(), 1);
    QVERIFY2(errors_.first().contains(named), qPrintable(errors_.first()));
    QVERIFY(form_->isVisible());
    QVERIFY(form_->result() != QDialog::Accepted);
    // The announcement came before the failing store.
    QCOMPARE(target_.calls,
             QStringList({QStringLiteral("SetNickName:ant"), QStringLiteral("ButtonLoginClick")}));
    QCOMPARE(AutoRunExists(), entryAfter);
    // No row leaves a stored nickname, including the one where the settings were the failing
    // store.
    QCOMPARE(ReadLoginID(), QString());

    // The user can still leave the dialog.
    QTest::mouseClick(form_->btnCancel, Qt::LeftButton);
    QVERIFY(!form_->isVisible());
}

void FormConfigTest::enterAndEscapePressNeitherButton_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    // Four controls times three keys give twelve rows.
    const QList<std::pair<const char*, int>> keys = {
        {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Escape", Qt::Key_Escape}};
    for (const char* focus : {"EditNick", "CheckBox1", "btnOK", "btnCancel"}) {
        for (const auto& [name, key] : keys)
            QTest::addRow("%s on %s", name, focus) << QString::fromLatin1(focus) << key;
    }
}

void FormConfigTest::enterAndEscapePressNeitherButton() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    ShowForm();
    form_->CheckBox1->setChecked(true);
    QSignalSpy okClicks(form_->btnOK, &QAbstractButton::clicked);
    QSignalSpy cancelClicks(form_->btnCancel, &QAbstractButton::clicked);
    // Found by object name; the controls carry the names of the members.
    QWidget* target = form_->findChild<QWidget*>(focus);
    QVERIFY(target != nullptr);
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key));

    QVERIFY(form_->isVisible());
    QCOMPARE(okClicks.count(), 0);
    QCOMPARE(cancelClicks.count(), 0);
    QCOMPARE(target_.loginCalls, 0);
    // The box was ticked but never stored, so no entry exists.
    QVERIFY(!AutoRunExists());
}

void FormConfigTest::tabOrderFollowsTheTable() {
    ShowForm();
    // Tab order is only tested once the window holds real focus.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    // Focus starts on CheckBox1, then Tab goes to btnOK, EditNick, btnCancel and wraps back to
    // CheckBox1.
    QCOMPARE(QApplication::focusWidget(), form_->CheckBox1);
    const QList<QWidget*> order = {form_->btnOK, form_->EditNick, form_->btnCancel,
                                   form_->CheckBox1};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void FormConfigTest::readLoginIDCutsAndConverts_data() {
    QTest::addColumn<QVariant>("stored");  // invalid: nothing stored
    QTest::addColumn<QString>("expected");

    // One code point stored as two UTF-16 units.
    const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80");  // one surrogate pair
    QTest::newRow("missing") << QVariant() << QString();
    QTest::newRow("plain") << QVariant(QStringLiteral("ant")) << QStringLiteral("ant");
    QTest::newRow("127 kept") << QVariant(QString(127, QLatin1Char('a')))
                              << QString(127, QLatin1Char('a'));
    // The cut is at 127 UTF-16 units: 128 units come back as 127.
    QTest::newRow("128 cut") << QVariant(QString(128, QLatin1Char('b')))
                             << QString(127, QLatin1Char('b'));
    QTest::newRow("300 korean cut")
        << QVariant(QString(300, QChar(0xAC00))) << QString(127, QChar(0xAC00));
    // 126 units, then the pair at units 127 and 128: the pair would straddle the limit, so both
    // halves go and 126 remain. In the next row 125 plus the pair is exactly 127 and is kept.
    QTest::newRow("pair across the cut is dropped whole")
        << QVariant(QString(126, QLatin1Char('c')) + smiley + QStringLiteral("d"))
        << QString(126, QLatin1Char('c'));
    QTest::newRow("pair before the cut kept")
        << QVariant(QString(125, QLatin1Char('c')) + smiley + QStringLiteral("de"))
        << QString(125, QLatin1Char('c')) + smiley;
    // Text stops at the first nul, so "ab\0cd" reads as "ab".
    QTest::newRow("cut at nul") << QVariant(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"))
                                << QStringLiteral("ab");
    // A list is joined with ", ", a number becomes its digits, and a type with no text form such
    // as QRect gives an empty string.
    QTest::newRow("list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                          << QStringLiteral("a, b");
    QTest::newRow("number") << QVariant(42) << QStringLiteral("42");
    QTest::newRow("no text form") << QVariant(QRect(1, 2, 3, 4)) << QString();
}

void FormConfigTest::readLoginIDCutsAndConverts() {
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    if (stored.isValid()) StoreLoginID(stored);
    QCOMPARE(ReadLoginID(), expected);
}

void FormConfigTest::execArgumentSurvivesLauncherParsing_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("literal");  // the exact Exec= value, when pinned

    // Rows with a literal pin the exact Exec= value; the others only check that the value parses
    // back to the path.
    QTest::newRow("plain") << QStringLiteral("/usr/bin/tolvane")
                           << QStringLiteral("\"/usr/bin/tolvane\"");
    QTest::newRow("blank, dollar, backslash, quote")
        << QStringLiteral("/a b/$x\\y\"z") << QStringLiteral(R"("/a b/\\$x\\\\y\\"z")");
    QTest::newRow("backtick") << QStringLiteral("/opt/`id`/tolvane") << QString();
    // The percent has to be doubled, or ParseExec yields the field-code marker.
    QTest::newRow("percent") << QStringLiteral("/opt/100%f/tolvane") << QString();
    // A raw line break would end the Exec= line; the value must carry it escaped, and ParseExec
    // turns the escape back.
    QTest::newRow("line break and tab") << QStringLiteral("/opt/a\nb\tc/tolvane") << QString();
    QTest::newRow("korean") << QStringLiteral("/home/사용자/톨베인/tolvane") << QString();
    QTest::newRow("trailing backslash") << QStringLiteral("/opt/x\\") << QString();
}

void FormConfigTest::execArgumentSurvivesLauncherParsing() {
    QFETCH(QString, path);
    QFETCH(QString, literal);
    const QString value = DesktopExecArgument(path);
    if (!literal.isEmpty()) QCOMPARE(value, literal);
    // Holds for every row, since a line break in the value would split the desktop entry line.
    QVERIFY2(!value.contains(QLatin1Char('\n')), qPrintable(value));
    QCOMPARE(ParseExec(value), QStringList{path});
}

QTEST_MAIN(FormConfigTest)
#include "formconfig_test.moc"
