/*
 * Reads and writes an INI-style file by reparsing the whole file on every call, so no parsed state
 * is kept between calls. Parse splits the bytes into line records holding byte offsets, and
 * FindSection and FindKey match names in those records without regard to case. Writers reload the
 * file under a process-wide mutex and splice new bytes at the recorded offsets, so every other
 * line keeps its exact bytes, then replace the file through WriteFileReplacing. Key lookups and
 * edits only ever see the first header of a repeated section name.
 */
#include "Platform/IniFile.h"

#include "Base/Exceptions.h"
#include "Platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <optional>
#include <vector>

namespace {

// Other covers blank lines, comments starting with ';', and lines with no '=' after some text.
enum class TLineKind { Other, Section, Key };

// One line of the file as byte offsets, so that edits can splice the original bytes.
struct TIniLine {
    qsizetype Start = 0;   // first byte
    qsizetype End = 0;     // end of the text, before the line break
    qsizetype Next = 0;    // first byte of the following line
    qsizetype ValueAt = 0; // key lines: first byte after "="
    TLineKind Kind = TLineKind::Other;
    QString Name; // section or key name, trimmed
};

// Bytes is the whole file and each Lines entry holds offsets into it, so any edit of Bytes makes
// later offsets stale; that is why each edit here is a single splice followed by a write.
struct TIniDocument {
    QByteArray Bytes;
    std::vector<TIniLine> Lines;
    // The break used for inserted lines: "\r\n" when the file already holds that pair anywhere,
    // else "\n".
    QByteArray LineBreak = "\n";
};

// A write reads, edits and replaces the whole file; two at once in one process would lose one of them.
std::mutex gWriteMutex;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Drops spaces and tabs at both ends and also a carriage return at the end, e.g. "  a b \r" gives
// "a b"; inner blanks stay.
QString TrimBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t'))
        ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t' || s[e - 1] == u'\r'))
        --e;
    return s.mid(b, e - b);
}

// Splits on '\n' only, so End excludes a trailing '\r' and Next points past the '\n'; a last line
// without a break has End == Next == size. Empty input gives no lines.
TIniDocument Parse(QByteArray bytes) {
    TIniDocument doc;
    doc.Bytes = std::move(bytes);
    const QByteArray& b = doc.Bytes;
    if (b.contains("\r\n"))
        doc.LineBreak = "\r\n";
    // A file starting with this three-byte prefix gets its first line starting at 3, so the prefix
    // stays in Bytes but never becomes part of a name.
    qsizetype pos = b.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < b.size()) {
        TIniLine line;
        line.Start = pos;
        qsizetype nl = b.indexOf('\n', pos);
        line.Next = nl < 0 ? b.size() : nl + 1;
        line.End = nl < 0 ? b.size() : nl;
        if (line.End > line.Start && b[line.End - 1] == '\r')
            --line.End;
        qsizetype s = line.Start;
        while (s < line.End && IsBlank(b[s]))
            ++s;
        const QByteArrayView text(b.constData() + s, line.End - s);
        // A header's name is the text between '[' and the first ']', or up to the line's end when
        // ']' is missing; "[ Main ] ; x" gives "Main".
        if (text.startsWith('[')) {
            qsizetype close = text.indexOf(']');
            line.Kind = TLineKind::Section;
            line.Name =
                TrimBlanks(QString::fromUtf8(text.sliced(1, close < 0 ? text.size() - 1 : close - 1)));
        } else if (!text.startsWith(';')) {
            const qsizetype eq = text.indexOf('=');
            // eq > 0 rejects a line starting with '='; ValueAt is absolute, e.g. "  k = v"
            // starting at byte 10 has s = 12, eq = 2 and ValueAt = 15.
            if (eq > 0) {
                line.Name = TrimBlanks(QString::fromUtf8(text.first(eq)));
                if (!line.Name.isEmpty()) {
                    line.Kind = TLineKind::Key;
                    line.ValueAt = s + eq + 1;
                }
            }
        }
        doc.Lines.push_back(std::move(line));
        pos = doc.Lines.back().Next;
    }
    return doc;
}

// A file that is missing or cannot be opened reads as an empty document, so readers fall back to
// their defaults.
TIniDocument Load(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Parse(file.readAll());
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index range [first, last) of the lines after the first header of the section; nullopt when missing.
std::optional<std::pair<size_t, size_t>> FindSection(const TIniDocument& doc, const QString& section) {
    const QString wanted = TrimBlanks(section);
    for (size_t i = 0; i < doc.Lines.size(); ++i) {
        if (doc.Lines[i].Kind != TLineKind::Section || !SameName(doc.Lines[i].Name, wanted))
            continue;
        // The range ends at the next header of any name, e.g. lines "[A]", "x=1", "[B]" give (1,
        // 2).
        size_t j = i + 1;
        while (j < doc.Lines.size() && doc.Lines[j].Kind != TLineKind::Section)
            ++j;
        return std::make_pair(i + 1, j);
    }
    return std::nullopt;
}

const TIniLine* FindKey(const TIniDocument& doc, const QString& section, const QString& key) {
    const auto range = FindSection(doc, section);
    if (!range)
        return nullptr;
    const QString wanted = TrimBlanks(key);
    for (size_t i = range->first; i < range->second; ++i)
        if (doc.Lines[i].Kind == TLineKind::Key && SameName(doc.Lines[i].Name, wanted))
            return &doc.Lines[i];
    return nullptr;
}

QString ValueOf(const TIniDocument& doc, const TIniLine& line) {
    // The value runs from just after the first '=' to End, so any later '=' belongs to the value.
    QString value = TrimBlanks(QString::fromUtf8(doc.Bytes.mid(line.ValueAt, line.End - line.ValueAt)));
    // One pair of matching outer quotes is stripped, so a value of "a b" in double quotes gives a
    // b; a lone quote character is kept.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    // Cut to MaxValueLength characters, the same limit ReadString applies to its default.
    return value.left(TIniFile::MaxValueLength);
}

bool HasLineBreak(const QString& s) {
    return s.contains(u'\n') || s.contains(u'\r');
}

[[noreturn]] void CannotWrite(const QString& fileName) {
    throw EIniFileException(QStringLiteral("Unable to write to %1").arg(fileName));
}

} // namespace

// Accepts an optional sign, then '$' or "0x" in either case for hexadecimal, then only ASCII
// digits or hex letters; blanks, an empty rest such as "+" or "0x", and out-of-range values return
// false and leave value untouched.
bool TryStrToInt(const QString& text, int& value) {
    QString s = text;
    bool negative = false;
    if (s.startsWith(u'-') || s.startsWith(u'+')) {
        negative = s.front() == u'-';
        s.remove(0, 1);
    }
    int base = 10;
    if (s.startsWith(u'$')) {
        base = 16;
        s.remove(0, 1);
    } else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s.remove(0, 2);
    }
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!(c.isDigit() && c.unicode() < 128) &&
            !(base == 16 && QStringLiteral("abcdefABCDEF").contains(c)))
            return false;
    bool ok = false;
    const qulonglong magnitude = s.toULongLong(&ok, base);
    if (!ok)
        return false;
    if (base == 16) {
        // Hexadecimal texts cover the whole 32-bit pattern, as "$FFFFFFFF" is -1.
        if (magnitude > 0xFFFFFFFFull)
            return false;
        const qint32 bits = qint32(quint32(magnitude));
        // E.g. "-$1" gives -1 and "$80000000" gives -2147483648.
        value = negative ? -bits : bits;
        return true;
    }
    // Decimal keeps the int range, so "-2147483648" is accepted and "2147483648" is not.
    if (magnitude > (negative ? 2147483648ull : 2147483647ull))
        return false;
    value = negative ? int(-qint64(magnitude)) : int(magnitude);
    return true;
}

// Each call reloads and reparses the file, so reading many keys costs one file read per key.
QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    const TIniDocument doc = Load(FFileName);
    const TIniLine* line = FindKey(doc, section, key);
    return line ? ValueOf(doc, *line) : defaultValue.left(MaxValueLength);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    int value = 0;
    // The empty default makes a missing key fail the parse, so a missing or unparsable value both
    // give defaultValue.
    return TryStrToInt(ReadString(section, key, QString()), value) ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    // Any nonzero integer is true, e.g. "2"; text that is not an integer, such as "yes", gives
    // defaultValue.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

// Lists the key names of the first matching section in file order, with repeated names kept.
QStringList TIniFile::ReadSection(const QString& section) const {
    const TIniDocument doc = Load(FFileName);
    QStringList keys;
    if (const auto range = FindSection(doc, section))
        for (size_t i = range->first; i < range->second; ++i)
            if (doc.Lines[i].Kind == TLineKind::Key)
                keys.append(doc.Lines[i].Name);
    return keys;
}

QStringList TIniFile::ReadSections() const {
    const TIniDocument doc = Load(FFileName);
    QStringList sections;
    // Repeated headers appear once, in the spelling of their first occurrence.
    for (const TIniLine& line : doc.Lines)
        if (line.Kind == TLineKind::Section && !sections.contains(line.Name, Qt::CaseInsensitive))
            sections.append(line.Name);
    return sections;
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(Load(FFileName), section).has_value();
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return FindKey(Load(FFileName), section, key) != nullptr;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // A line break would add lines, ']' would end the header early, '=' would move the split
    // between key and value, and a key starting with '[' or ';' would read back as a header or
    // comment; any of these, or an empty trimmed name, throws before the file is touched.
    const QString sectionName = TrimBlanks(section), keyName = TrimBlanks(key);
    if (sectionName.isEmpty() || keyName.isEmpty() || HasLineBreak(section) || HasLineBreak(key) ||
        HasLineBreak(value) || sectionName.contains(u']') || keyName.contains(u'=') ||
        keyName.startsWith(u'[') || keyName.startsWith(u';'))
        CannotWrite(FFileName);

    // Held until the new file is written, so the offsets parsed below still match the bytes being
    // replaced.
    std::lock_guard lock(gWriteMutex);
    QFile file(FFileName);
    // A missing file starts as empty bytes; one that exists but cannot be read throws instead of
    // being overwritten.
    if (file.exists() && !file.open(QIODevice::ReadOnly))
        CannotWrite(FFileName);
    TIniDocument doc = Parse(file.isOpen() ? file.readAll() : QByteArray());
    file.close();

    QByteArray& bytes = doc.Bytes;
    const QByteArray& br = doc.LineBreak;
    const QByteArray valueBytes = value.toUtf8();
    if (const TIniLine* line = FindKey(doc, sectionName, keyName)) {
        // Only the bytes after '=' are replaced, so the key's spelling and the text before '='
        // keep their form.
        bytes.replace(line->ValueAt, line->End - line->ValueAt, valueBytes);
    } else if (const auto range = FindSection(doc, sectionName)) {
        // After the last key of the section, so that blank lines and comments before the next section stay.
        size_t after = range->first - 1;
        for (size_t i = range->first; i < range->second; ++i)
            if (doc.Lines[i].Kind == TLineKind::Key)
                after = i;
        // When the section has no keys, after stays at the header and the key goes right below it.
        // E.g. "[A]\nx=1\n\n[B]" with y set to v becomes "[A]\nx=1\ny=v\n\n[B]".
        const TIniLine& anchor = doc.Lines[after];
        QByteArray insert = keyName.toUtf8() + '=' + valueBytes + br;
        if (anchor.Next == bytes.size() && !bytes.endsWith('\n')) // last line without a line break
            insert.prepend(br);
        bytes.insert(anchor.Next, insert);
    } else {
        const QByteArray lines = '[' + sectionName.toUtf8() + ']' + br + keyName.toUtf8() + '=' + valueBytes + br;
        // A new section goes just before the header of FNewSectionsBefore when that section
        // exists, otherwise at the end, with a break added first when the last line has none.
        const auto before = FNewSectionsBefore.isEmpty() ? std::nullopt : FindSection(doc, FNewSectionsBefore);
        if (before) {
            bytes.insert(doc.Lines[before->first - 1].Start, lines);
        } else {
            if (!bytes.isEmpty() && !bytes.endsWith('\n'))
                bytes.append(br);
            bytes.append(lines);
        }
    }

    // A missing parent folder is reported as the same write failure.
    if (!QFileInfo(QFileInfo(FFileName).absolutePath()).isDir())
        CannotWrite(FFileName);
    try {
        // Any Exception from the replace becomes EIniFileException, so callers catch one exception
        // type.
        WriteFileReplacing(FFileName, bytes);
    } catch (const Exception&) {
        CannotWrite(FFileName);
    }
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    // Written as "1" or "0" so ReadBool reads it back through ReadInteger.
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    std::lock_guard lock(gWriteMutex);
    TIniDocument doc = Load(FFileName);
    const TIniLine* line = FindKey(doc, section, key);
    if (line == nullptr)
        return;
    // Removes the whole line with its break; only the first matching key goes, and nothing is
    // written when no key matches.
    doc.Bytes.remove(line->Start, line->Next - line->Start);
    try {
        WriteFileReplacing(FFileName, doc.Bytes);
    } catch (const Exception&) {
        // Removing a key is best effort by contract.
    }
}

void TIniFile::EraseSection(const QString& section) {
    std::lock_guard lock(gWriteMutex);
    TIniDocument doc = Load(FFileName);
    const auto range = FindSection(doc, section);
    if (!range)
        return;
    // Erases from the first matching header up to the next header or the end of the file, so blank
    // lines and comments before the next section go too; later headers with the same name stay.
    const qsizetype start = doc.Lines[range->first - 1].Start;
    const qsizetype end = range->second < doc.Lines.size() ? doc.Lines[range->second].Start : doc.Bytes.size();
    doc.Bytes.remove(start, end - start);
    try {
        WriteFileReplacing(FFileName, doc.Bytes);
    } catch (const Exception&) {
        // Best effort, as DeleteKey.
    }
}
