#include "config/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

namespace tolvane {

namespace {

const QString kOrganisation = QStringLiteral("Tolvane");
const QString kApplication = QStringLiteral("Tolvane");
const QString kLoginIDKey = QStringLiteral("LoginID");

[[noreturn]] void Fail(const QString& what, const QString& path, const QString& reason) {
    throw SettingsError(QStringLiteral("%1 %2: %3").arg(what, path, reason).toStdString());
}

// The entry's name ends up in a path: it must stay one file name inside the
// autostart folder.
void CheckEntryName(const QString& valueName) {
    if (valueName.isEmpty() || valueName.contains(QLatin1Char('/')) ||
        valueName.contains(QChar(0)) || valueName == QLatin1String(".") ||
        valueName == QLatin1String(".."))
        Fail(QStringLiteral("Invalid autostart entry name"), valueName,
             QStringLiteral("not a plain file name"));
}

QString AutostartFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

// Cuts like the nickname buffer of the Windows copies: text after a NUL is
// lost, and only 127 UTF-16 units fit. A surrogate pair cut in half is
// dropped whole rather than leaving a lone half.
QString CutNickname(QString text) {
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) text.truncate(nul);
    if (text.size() > kLoginIDMaxChars) {
        text.truncate(kLoginIDMaxChars);
        if (text.back().isHighSurrogate()) text.chop(1);
    }
    return text;
}

QString DesktopEntry() {
    const QString program = QCoreApplication::applicationFilePath();
    if (program.isEmpty())
        Fail(QStringLiteral("Cannot write the autostart entry"), AutostartFolder(),
             QStringLiteral("the path of the running program is unknown"));
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Tolvane\n"
               "Exec=%1\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(DesktopExecArgument(program));
}

void WriteEntryFile(const QString& valueName) {
    const QString folder = AutostartFolder();
    const QString path = AutoRunEntryPath(valueName);
    if (!QDir().mkpath(folder))
        Fail(QStringLiteral("Cannot write the autostart entry"), path,
             QStringLiteral("cannot create the folder %1").arg(folder));
    const QByteArray content = DesktopEntry().toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        Fail(QStringLiteral("Cannot write the autostart entry"), path, file.errorString());
}

void WriteLoginID(const QString& nick) {
    QSettings settings(kOrganisation, kApplication);
    if (!settings.isWritable())
        Fail(QStringLiteral("Cannot write the settings file"), settings.fileName(),
             QStringLiteral("not writable"));
    settings.setValue(kLoginIDKey, nick);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        Fail(QStringLiteral("Cannot write the settings file"), settings.fileName(),
             settings.status() == QSettings::AccessError ? QStringLiteral("access denied")
                                                         : QStringLiteral("format error"));
}

}  // namespace

QString ReadLoginID() {
    const QSettings settings(kOrganisation, kApplication);
    const QVariant value = settings.value(kLoginIDKey);
    QString text;
    // An unquoted value with commas, written by hand, is parsed as a list.
    if (value.typeId() == QMetaType::QStringList)
        text = value.toStringList().join(QStringLiteral(", "));
    else if (value.canConvert<QString>())
        text = value.toString();
    return CutNickname(text);
}

QString ReadAnnounceTo() {
    const QSettings settings(kOrganisation, kApplication);
    const QVariant value = settings.value(QStringLiteral("AnnounceTo"));
    // Unquoted commas make the settings file hand out a list.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',');
    return value.canConvert<QString>() ? value.toString() : QString();
}

QString SettingsProblem() {
    const QSettings settings(kOrganisation, kApplication);
    const QFileInfo file(settings.fileName());
    if (file.exists() && (!file.isFile() || !file.isReadable()))
        return QStringLiteral("settings file cannot be read: %1").arg(settings.fileName());
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("settings file is damaged: %1").arg(settings.fileName());
    return {};
}

bool ReadNotify() {
    const QSettings settings(kOrganisation, kApplication);
    return settings.value(QStringLiteral("Notify"), true).toBool();
}

QString AutoRunEntryPath(const QString& valueName) {
    return AutostartFolder() + QLatin1Char('/') + valueName + QStringLiteral(".desktop");
}

bool AutoRunExists() {
    const QFileInfo entry(AutoRunEntryPath(QStringLiteral("Tolvane")));
    return entry.exists() || entry.isSymLink();
}

void WriteAutoRun(const QString& valueName, const QString& nick) {
    CheckEntryName(valueName);
    WriteEntryFile(valueName);
    WriteLoginID(nick);
}

void DeleteAutoRun(const QString& valueName) {
    CheckEntryName(valueName);
    const QString path = AutoRunEntryPath(valueName);
    const QFileInfo entry(path);
    // A dangling symbolic link "exists" as an entry too and is removed.
    if (!entry.exists() && !entry.isSymLink()) return;
    QFile file(path);
    if (!file.remove())
        Fail(QStringLiteral("Cannot remove the autostart entry"), path, file.errorString());
}

QString DesktopExecArgument(const QString& path) {
    // Quoting rule of the Exec key: inside double quotes, ", `, $ and \ are
    // escaped with a backslash.
    QString quoted = QStringLiteral("\"");
    for (const QChar ch : path) {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') ||
            ch == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += ch;
    }
    quoted += QLatin1Char('"');
    // A lone % would start a field code such as %f.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The general string escapes are undone before the quoting rule, so every
    // backslash is doubled once more (a literal \ ends up as four).
    QString escaped;
    for (const QChar ch : quoted) {
        switch (ch.unicode()) {
            case '\\':
                escaped += QStringLiteral("\\\\");
                break;
            case '\n':
                escaped += QStringLiteral("\\n");
                break;
            case '\t':
                escaped += QStringLiteral("\\t");
                break;
            case '\r':
                escaped += QStringLiteral("\\r");
                break;
            default:
                escaped += ch;
        }
    }
    return escaped;
}

}  // namespace tolvane
