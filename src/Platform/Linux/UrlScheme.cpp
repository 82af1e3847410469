#include "Platform/UrlScheme.h"

#include "Base/Exceptions.h"
#include "Platform/SafeFile.h"
#include "Platform/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <optional>

namespace {

const QString DesktopEntryGroup = QStringLiteral("Desktop Entry");
const QString DefaultApplicationsGroup = QStringLiteral("Default Applications");
const QString RemovedAssociationsGroup = QStringLiteral("Removed Associations");

// A freedesktop key file (desktop entry, mimeapps.list) edited line by line: only the keys we touch
// change, every other line (comments, other groups, other handlers' keys) stays as it was. Group and key
// names compare exactly, as the format says; the first occurrence counts.
class TKeyFile {
public:
    // A missing file reads as empty; false when the file exists but cannot be read.
    bool Load(const QString& FileName) {
        FLines.clear();
        QFile file(FileName);
        if (!file.exists())
            return true;
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QString text = QString::fromUtf8(file.readAll());
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        if (!text.isEmpty())
            FLines = text.split(QLatin1Char('\n'));
        return true;
    }

    QByteArray Bytes() const { return FLines.isEmpty() ? QByteArray() : (FLines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(); }

    std::optional<QString> Value(const QString& Group, const QString& Key) const {
        const int line = FindKey(Group, Key);
        if (line < 0)
            return std::nullopt;
        return ValuePart(FLines.at(line));
    }

    void SetValue(const QString& Group, const QString& Key, const QString& Value) {
        const QString text = Key + QLatin1Char('=') + Value;
        const int line = FindKey(Group, Key);
        if (line >= 0) {
            FLines[line] = text;
            return;
        }
        const int group = FindGroup(Group);
        if (group < 0) {
            if (!FLines.isEmpty() && !FLines.last().trimmed().isEmpty())
                FLines.append(QString());
            FLines.append(QLatin1Char('[') + Group + QLatin1Char(']'));
            FLines.append(text);
            return;
        }
        // After the group's last non-blank line, so the blank line before the next group stays there.
        int at = group + 1;
        for (int i = group + 1; i < GroupEnd(group); ++i)
            if (!FLines.at(i).trimmed().isEmpty())
                at = i + 1;
        FLines.insert(at, text);
    }

    void RemoveKey(const QString& Group, const QString& Key) {
        const int line = FindKey(Group, Key);
        if (line >= 0)
            FLines.removeAt(line);
    }

private:
    static bool IsGroupLine(const QString& Line) {
        const QString t = Line.trimmed();
        return t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'));
    }

    static QString ValuePart(const QString& Line) {
        QString value = Line.mid(Line.indexOf(QLatin1Char('=')) + 1);
        while (!value.isEmpty() && value.front().isSpace())
            value.remove(0, 1);
        if (value.endsWith(QLatin1Char('\r')))
            value.chop(1);
        return value;
    }

    int FindGroup(const QString& Group) const {
        const QString header = QLatin1Char('[') + Group + QLatin1Char(']');
        for (int i = 0; i < FLines.size(); ++i)
            if (FLines.at(i).trimmed() == header)
                return i;
        return -1;
    }

    int GroupEnd(int Group) const {
        for (int i = Group + 1; i < FLines.size(); ++i)
            if (IsGroupLine(FLines.at(i)))
                return i;
        return int(FLines.size());
    }

    int FindKey(const QString& Group, const QString& Key) const {
        const int group = FindGroup(Group);
        if (group < 0)
            return -1;
        for (int i = group + 1; i < GroupEnd(group); ++i) {
            const QString& line = FLines.at(i);
            if (line.trimmed().startsWith(QLatin1Char('#')))
                continue;
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0 && line.left(eq).trimmed() == Key)
                return i;
        }
        return -1;
    }

    QStringList FLines;
};

QStringList ListValue(const std::optional<QString>& Value) {
    return Value ? Value->split(QLatin1Char(';'), Qt::SkipEmptyParts) : QStringList();
}

QString MimeType(const QString& Scheme) {
    return QStringLiteral("x-scheme-handler/") + Scheme;
}

QString HandlerId(const QString& Scheme) {
    return Scheme + QStringLiteral("-url-handler.desktop");
}

// The menu entry the program's package installs for every user; it handles the scheme too.
QString PackageId(const QString& Scheme) {
    return Scheme + QStringLiteral(".desktop");
}

QString ApplicationsFolder() {
    const QString data = PlatformLocalAppDataFolder();
    return data.isEmpty() ? QString() : data + QStringLiteral("/applications");
}

// The package's entry, where a package installed one; empty otherwise.
QString PackageEntryFile(const QString& Scheme) {
    for (const QString& folder : PlatformSharedDataFolders()) {
        const QString file = folder + QStringLiteral("/applications/") + PackageId(Scheme);
        if (QFileInfo(file).isFile())
            return file;
    }
    return QString();
}

// The entry exists, handles the scheme in its own group and has a command.
bool EntryHandlesScheme(const QString& File, const QString& Scheme) {
    TKeyFile entry;
    if (File.isEmpty() || !QFileInfo(File).isFile() || !entry.Load(File))
        return false;
    return ListValue(entry.Value(DesktopEntryGroup, QStringLiteral("MimeType"))).contains(MimeType(Scheme)) &&
           !entry.Value(DesktopEntryGroup, QStringLiteral("Exec")).value_or(QString()).trimmed().isEmpty();
}

// Adds or takes away Id in the list under Group and Key; the key goes when its list is empty.
void SetListed(TKeyFile& File, const QString& Group, const QString& Key, const QString& Id, bool Listed) {
    QStringList ids = ListValue(File.Value(Group, Key));
    if (ids.contains(Id) == Listed)
        return;
    if (Listed)
        ids.append(Id);
    else
        ids.removeAll(Id);
    if (ids.isEmpty())
        File.RemoveKey(Group, Key);
    else
        File.SetValue(Group, Key, ids.join(QLatin1Char(';')) + QLatin1Char(';'));
}

// The Exec rules: a path with a reserved character is written in double quotes, where " ` $ \ take a
// backslash; % is always written %%; then the key file doubles every backslash. A plain path stays
// unquoted, because xdg-open without a desktop environment takes the first word of the line as it stands
// (quotes included) and would not find the program. "=" may not appear in an unquoted program name, and
// "[" would be a shell pattern to that xdg-open, so both quote too. A line break cannot be written.
QString ExecText(const QString& Executable) {
    if (Executable.isEmpty())
        return QString();
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`=[");
    bool needsQuotes = false;
    QString text;
    for (const QChar c : Executable) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return QString();
        needsQuotes = needsQuotes || reserved.contains(c);
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            text += QLatin1Char('%');
        text += c;
    }
    if (!needsQuotes)
        return text + QStringLiteral(" %u");
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + text + QStringLiteral("\" %u");
}

bool SaveIfChanged(const QString& FileName, const TKeyFile& Before, const TKeyFile& After) {
    if (Before.Bytes() == After.Bytes())
        return true;
    try {
        WriteFileReplacing(FileName, After.Bytes());
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// Desktops read the scheme handlers from this cache; where the tool is missing they scan the folder.
void RefreshDesktopDatabase() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    const QString folder = ApplicationsFolder();
    if (tool.isEmpty() || !QFileInfo(folder).isDir())
        return;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(tool, {folder});
    if (process.waitForStarted() && !process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

QString UrlSchemeEntryFileName(const QString& Scheme) {
    const QString folder = ApplicationsFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + HandlerId(Scheme);
}

QString UrlSchemeDefaultsFileName() {
    const QString config = PlatformRoamingAppDataFolder();
    return config.isEmpty() ? QString() : config + QStringLiteral("/mimeapps.list");
}

bool PlatformRegisterUrlScheme(const TUrlSchemeHandler& Handler) {
    const QString command = ExecText(Handler.Program);
    const QString folder = ApplicationsFolder();
    if (command.isEmpty() || folder.isEmpty() || !QDir().mkpath(folder))
        return false;

    const QString scheme = MimeType(Handler.Scheme);
    const QString entryFile = UrlSchemeEntryFileName(Handler.Scheme);
    TKeyFile before;
    if (!before.Load(entryFile))
        return false;
    TKeyFile entry = before;
    const QString g = DesktopEntryGroup;
    if (!entry.Value(g, QStringLiteral("Type")))
        entry.SetValue(g, QStringLiteral("Type"), QStringLiteral("Application"));
    if (!entry.Value(g, QStringLiteral("Name")))
        entry.SetValue(g, QStringLiteral("Name"), Handler.Description);
    // A handler, not a program for the menus.
    if (!entry.Value(g, QStringLiteral("NoDisplay")))
        entry.SetValue(g, QStringLiteral("NoDisplay"), QStringLiteral("true"));
    if (!entry.Value(g, QStringLiteral("Icon")))
        entry.SetValue(g, QStringLiteral("Icon"), QFileInfo(Handler.Program).fileName());
    // Other types the entry may list stay; without the scheme it would not be a handler at all.
    const std::optional<QString> types = entry.Value(g, QStringLiteral("MimeType"));
    if (!ListValue(types).contains(scheme)) {
        QString value = types.value_or(QString());
        if (!value.isEmpty() && !value.endsWith(QLatin1Char(';')))
            value += QLatin1Char(';');
        entry.SetValue(g, QStringLiteral("MimeType"), value + scheme + QLatin1Char(';'));
    }
    // The program may have moved since the last registration.
    if (entry.Value(g, QStringLiteral("Exec")) != command)
        entry.SetValue(g, QStringLiteral("Exec"), command);
    if (!SaveIfChanged(entryFile, before, entry))
        return false;

    const QString listFile = UrlSchemeDefaultsFileName();
    if (listFile.isEmpty() || !QDir().mkpath(QFileInfo(listFile).path()))
        return false;
    TKeyFile listBefore;
    if (!listBefore.Load(listFile))
        return false;
    TKeyFile list = listBefore;
    const QString id = HandlerId(Handler.Scheme);
    if (ListValue(list.Value(DefaultApplicationsGroup, scheme)).value(0) != id)
        list.SetValue(DefaultApplicationsGroup, scheme, id);
    // An earlier unregistration set the package's entry aside; it may handle the links again.
    SetListed(list, RemovedAssociationsGroup, scheme, PackageId(Handler.Scheme), false);
    if (!SaveIfChanged(listFile, listBefore, list))
        return false;
    RefreshDesktopDatabase();
    return true;
}

void PlatformUnregisterUrlScheme(const QString& Scheme) {
    QFile::remove(UrlSchemeEntryFileName(Scheme));
    const QString listFile = UrlSchemeDefaultsFileName();
    TKeyFile before;
    if (!listFile.isEmpty() && before.Load(listFile)) {
        TKeyFile list = before;
        const QString scheme = MimeType(Scheme);
        // Only our own entries leave the default; a default set for another program is not ours to remove.
        for (const QString& id : {HandlerId(Scheme), PackageId(Scheme)})
            SetListed(list, DefaultApplicationsGroup, scheme, id, false);
        // The package's entry cannot be deleted by the user; set aside, it handles no links for this user.
        if (!PackageEntryFile(Scheme).isEmpty())
            SetListed(list, RemovedAssociationsGroup, scheme, PackageId(Scheme), true);
        if (list.Bytes() != before.Bytes() && QDir().mkpath(QFileInfo(listFile).path()))
            SaveIfChanged(listFile, before, list);
    }
    RefreshDesktopDatabase();
}

bool PlatformUrlSchemeRegistered(const QString& Scheme) {
    TKeyFile list;
    if (!list.Load(UrlSchemeDefaultsFileName()))
        return false;
    const QString scheme = MimeType(Scheme);
    const QString chosen = ListValue(list.Value(DefaultApplicationsGroup, scheme)).value(0);
    if (chosen == HandlerId(Scheme))
        return EntryHandlesScheme(UrlSchemeEntryFileName(Scheme), Scheme);
    // Unless the user chose another program or set it aside, the desktop takes the package's entry.
    if (!chosen.isEmpty() && chosen != PackageId(Scheme))
        return false;
    if (ListValue(list.Value(RemovedAssociationsGroup, scheme)).contains(PackageId(Scheme)))
        return false;
    return EntryHandlesScheme(PackageEntryFile(Scheme), Scheme);
}
