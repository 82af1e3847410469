/*
 * Implements the lenient JSON reader, the compact writer and the number-text helpers in namespace
 * JsonText. TJsonParser reads UTF-16 text in one pass with a cursor. It keeps finished items and
 * members on shared stacks (FValues, FNames) until their document closes, then moves them into a
 * new TJsonDocStorage. TJsonWriter appends to a QString that it grows itself and trims once at the
 * end. JsonText::Parse, WriteValue and WriteDocument each run a fresh parser or writer for one
 * call. FloatToText, ReadInteger and ReadFloat give numbers one text form, shared by the writer
 * and the parser.
 */
#include "Lib/JsonText.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// ---- parser ---------------------------------------------------------------------------------------------

// One pass over UTF-16 text. Faults never raise: each level returns false, keeps what it completed,
// and its caller drops the failed member or item and stops too.
class TJsonParser {
public:
    // The parser keeps only pointers into Text's UTF-16 data, so Text must stay alive and
    // unchanged for as long as the parser is used.
    explicit TJsonParser(QStringView Text)
        : p(reinterpret_cast<const char16_t*>(Text.utf16())), end(p + Text.size()) {}

    // Only the first value is read and any text after it is never looked at. If nothing could be
    // read, v stays empty, or becomes a document with no storage, which also reads as empty.
    TJsonValue ParseTop(bool* Complete) {
        TJsonValue v;
        const bool complete = ParseValue(v, 0);
        if (Complete)
            *Complete = complete;
        return v;
    }

private:
    const char16_t* p;
    const char16_t* end;
    // Completed items and members of every open document, innermost last; a closing document takes
    // its tail, so lists are built once at their final size.
    std::vector<TJsonValue> FValues;
    // Holds names only for object members, pushed in step with their values in FValues, so the
    // names of the innermost open object are always the tail of this stack.
    std::vector<QString> FNames;
    // Scratch space for strings that contain escapes, reused from one string to the next.
    std::u16string FBuf;
    // Member names and short texts repeat a lot in service documents; equal ones share one buffer.
    std::vector<QString> FShort;

    // Every code unit up to 32 counts as whitespace, control characters and NUL included, which is
    // more lenient than JSON.
    static bool IsWhite(char16_t c) { return c <= 32; }
    void SkipWhite() {
        while (p < end && IsWhite(*p))
            ++p;
    }

    // Texts of 1 to 16 code units go through a 1024-slot hash cache, and longer ones are always
    // built fresh. For "id", h goes 2, then 2*31+105=167, then 167*31+100=5277, and the slot is
    // (5277^5)&1023 = 152. A different text with the same slot overwrites it, so the cache only
    // saves copies and never loses text. A hit returns the slot's QString, which shares its
    // buffer.
    QString MakeString(const char16_t* s, qsizetype n) {
        if (n == 0)
            return QString();
        if (n > 16)
            return QString(reinterpret_cast<const QChar*>(s), n);
        quint32 h = quint32(n);
        for (qsizetype i = 0; i < n; ++i)
            h = h * 31 + s[i];
        // The table is allocated on the first short text. Its size must stay a power of two
        // because the index is masked with size-1.
        if (FShort.empty())
            FShort.resize(1024);
        QString& slot = FShort[(h ^ (h >> 10)) & (FShort.size() - 1)];
        if (slot.size() == n && std::memcmp(slot.constData(), s, size_t(n) * 2) == 0)
            return slot;
        slot = QString(reinterpret_cast<const QChar*>(s), n);
        return slot;
    }

    // Both helpers construct in place without destroying what Out held, so Out must still be a
    // default (empty) value. Every caller passes a freshly constructed one.
    static void SetString(TJsonValue& Out, QString&& S) {
        Out.FStore = TJsonValue::sString;
        new (&Out.FString) QString(std::move(S));
    }
    // A null Storage gives a document value with no storage, which reads as an undefined, empty
    // document.
    static void SetDoc(TJsonValue& Out, TJsonDocStorage* Storage) {
        Out.FStore = TJsonValue::sDocument;
        new (&Out.FDoc) TJSONVariantData(Storage);
    }

    // Depth counts the documents already open. At JsonText::MaxDepth a further '[' or '{' fails
    // before it is consumed.
    bool ParseValue(TJsonValue& Out, int Depth) {
        SkipWhite();
        if (p == end)
            return false;
        switch (*p) {
        case u'"': {
            ++p;
            QString s;
            if (!ParseString(s))
                return false;
            SetString(Out, std::move(s));
            return true;
        }
        case u'[':
            if (Depth >= JsonText::MaxDepth)
                return false;
            ++p;
            return ParseArray(Out, Depth + 1);
        case u'{':
            if (Depth >= JsonText::MaxDepth)
                return false;
            ++p;
            return ParseObject(Out, Depth + 1);
        // Literals are matched case-sensitively and as a prefix only. "truex" reads true, and the
        // 'x' then fails the caller's separator check.
        case u't':
            if (end - p >= 4 && p[1] == u'r' && p[2] == u'u' && p[3] == u'e') {
                p += 4;
                Out.FStore = TJsonValue::sBoolean;
                Out.FBool = true;
                return true;
            }
            return false;
        case u'f':
            if (end - p >= 5 && p[1] == u'a' && p[2] == u'l' && p[3] == u's' && p[4] == u'e') {
                p += 5;
                Out.FStore = TJsonValue::sBoolean;
                Out.FBool = false;
                return true;
            }
            return false;
        case u'n':
            if (end - p >= 4 && p[1] == u'u' && p[2] == u'l' && p[3] == u'l') {
                p += 4;
                Out.FStore = TJsonValue::sNull;
                return true;
            }
            return false;
        case u'-':
        case u'0': case u'1': case u'2': case u'3': case u'4':
        case u'5': case u'6': case u'7': case u'8': case u'9':
            // A leading '+' or '.' is not a number start here and falls to the default fault.
            return ParseNumber(Out);
        default:
            return false;
        }
    }

    // After the opening quote. A text without closing quote is a fault unless an escape was seen.
    bool ParseString(QString& Out) {
        // Fast path: scan for the closing quote without copying. A string without escapes becomes
        // one MakeString call.
        const char16_t* s = p;
        while (p < end) {
            const char16_t c = *p;
            if (c == u'"') {
                Out = MakeString(s, p - s);
                ++p;
                return true;
            }
            if (c == u'\\')
                break;
            ++p;
        }
        // The text ended inside a string that had no escape, which is a fault.
        if (p == end)
            return false;
        // FBuf takes the text before the first backslash, and the loop then appends plain runs and
        // decoded escapes in turn.
        FBuf.assign(s, p);
        while (p < end) {
            const char16_t* run = p;
            while (p < end && *p != u'"' && *p != u'\\')
                ++p;
            FBuf.append(run, p);
            // The text ended after an escape was seen. As the header comment allows, the collected
            // text is still returned as a complete string.
            if (p == end)
                break;
            if (*p++ == u'"')
                break;
            if (p == end)
                break;
            const char16_t c = *p++;
            switch (c) {
            case u'b': FBuf.push_back(8); break;
            case u't': FBuf.push_back(9); break;
            case u'n': FBuf.push_back(10); break;
            case u'f': FBuf.push_back(12); break;
            case u'r': FBuf.push_back(13); break;
            case u'u': {
                char16_t code = 0;
                if (end - p < 4 || !ReadHex4(p, code)) {
                    Out = MakeString(FBuf.data(), qsizetype(FBuf.size()));
                    return true;
                }
                FBuf.push_back(code);
                p += 4;
                break;
            }
            // Any other escaped character stands for itself: \" gives ", \/ gives /, and an
            // unknown \x gives x.
            default: FBuf.push_back(c); break;
            }
        }
        Out = MakeString(FBuf.data(), qsizetype(FBuf.size()));
        return true;
    }

    // The caller checks that four code units remain before this is called. For example, "00e9"
    // gives 14*16+9 = 233.
    static bool ReadHex4(const char16_t* s, char16_t& Code) {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char16_t c = s[i];
            unsigned d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return false;
            v = v * 16 + d;
        }
        Code = char16_t(v);
        return true;
    }

    // Takes the longest run of number characters in any order, then tries integer before double.
    // "12" gives integer 12, "1.5e3" gives double 1500, "9223372036854775808" exceeds qint64 and
    // becomes a double, and "1-2" fails both. The cursor has already passed the token when this
    // fails.
    bool ParseNumber(TJsonValue& Out) {
        const char16_t* s = p;
        while (p < end) {
            const char16_t c = *p;
            if ((c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.' || c == u'E' || c == u'e')
                ++p;
            else
                break;
        }
        const QStringView token(s, p - s);
        if (JsonText::ReadInteger(token, Out.FInt)) {
            Out.FStore = TJsonValue::sInteger;
            return true;
        }
        if (JsonText::ReadFloat(token, Out.FFloat)) {
            Out.FStore = TJsonValue::sFloating;
            return true;
        }
        return false;
    }

    bool ParseArray(TJsonValue& Out, int Depth) {
        // base marks where this array's items begin on the shared stack. Nested documents push
        // above it and pop back before control returns here.
        const size_t base = FValues.size();
        bool closed = false;
        SkipWhite();
        if (p < end && *p == u']') {
            ++p;
            closed = true;
        } else {
            for (;;) {
                TJsonValue item;
                // A failed item is dropped, and the items already read stay in the partial array.
                if (!ParseValue(item, Depth))
                    break;
                FValues.push_back(std::move(item));
                SkipWhite();
                if (p == end)
                    break;
                const char16_t c = *p++;
                if (c == u',')
                    continue;
                // Anything other than ',' or ']' ends the array as a fault. "[1,]" gives the
                // partial array [1] and false, because the item after the comma fails on ']'.
                closed = c == u']';
                break;
            }
        }
        const size_t count = FValues.size() - base;
        // Nothing was read and there was no ']', as in "[" or "[x". The result reads as empty
        // rather than as an empty array.
        if (count == 0 && !closed) {
            SetDoc(Out, nullptr);
            return false;
        }
        // Moves this array's tail of the stack into storage sized once to its final count.
        auto* doc = new TJsonDocStorage;
        doc->VKind = jvArray;
        doc->Values.reserve(qsizetype(count));
        for (size_t i = base; i < FValues.size(); ++i)
            doc->Values.append(std::move(FValues[i]));
        // Pops the tail so that the enclosing document sees only its own items.
        FValues.resize(base);
        SetDoc(Out, doc);
        // Out holds the array even when this returns false, which is how partial documents reach
        // the caller.
        return closed;
    }

    // An unquoted member name: [A-Za-z_$][A-Za-z0-9_]* followed directly by ':' or '='.
    bool ParseBareName(QString& Name) {
        const char16_t* s = p;
        if (p == end)
            return false;
        char16_t c = *p;
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'$'))
            return false;
        ++p;
        while (p < end) {
            c = *p;
            if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_') {
                ++p;
                continue;
            }
            if (c == u':' || c == u'=') {
                Name = MakeString(s, p - s);
                ++p;
                return true;
            }
            return false;
        }
        return false;
    }

    // Works as ParseArray does, and also collects names on FNames.
    bool ParseObject(TJsonValue& Out, int Depth) {
        const size_t base = FValues.size();
        bool closed = false;
        SkipWhite();
        if (p < end && *p == u'}') {
            ++p;
            closed = true;
        } else {
            for (;;) {
                SkipWhite();
                if (p == end)
                    break;
                QString name;
                // Quoted names allow whitespace before the separator but accept only ':', while
                // bare names also accept '='.
                if (*p == u'"') {
                    ++p;
                    if (!ParseString(name))
                        break;
                    SkipWhite();
                    if (p == end || *p != u':')
                        break;
                    ++p;
                } else if (!ParseBareName(name)) {
                    break;
                }
                TJsonValue value;
                if (!ParseValue(value, Depth))
                    break;
                // The name is pushed only after its value has been read. A member whose value
                // fails is dropped whole, and an inner document never sees its parent's pending
                // name.
                FNames.push_back(std::move(name));
                FValues.push_back(std::move(value));
                SkipWhite();
                if (p == end)
                    break;
                const char16_t c = *p++;
                if (c == u',')
                    continue;
                closed = c == u'}';
                break;
            }
        }
        const size_t count = FValues.size() - base;
        if (count == 0 && !closed) {
            SetDoc(Out, nullptr);
            return false;
        }
        // Inner documents have already popped their own names, so the last count names belong to
        // this object. In {"a":{"b":1},"c":2}, "b" is gone before "a" is pushed, leaving
        // ["a","c"].
        const size_t nameBase = FNames.size() - count;
        auto* doc = new TJsonDocStorage;
        doc->VKind = jvObject;
        doc->Names.reserve(qsizetype(count));
        doc->Values.reserve(qsizetype(count));
        for (size_t i = 0; i < count; ++i) {
            doc->Names.append(std::move(FNames[nameBase + i]));
            doc->Values.append(std::move(FValues[base + i]));
        }
        FNames.resize(nameBase);
        FValues.resize(base);
        SetDoc(Out, doc);
        return closed;
    }
};

// ---- writer ---------------------------------------------------------------------------------------------

struct TJsonWriter {
    // FOut is sized to the full capacity and FData points into it. FLen counts the characters
    // written, and Take trims FOut to that length.
    QString FOut;
    char16_t* FData = nullptr;
    qsizetype FLen = 0;
    qsizetype FCap = 0;

    // Growth at least doubles the capacity, and the first request gets 256 extra: FCap=max(0,
    // 0+1+256)=257. FData must be fetched again after each resize because the buffer may move.
    void Reserve(qsizetype n) {
        if (FLen + n > FCap) {
            FCap = std::max(FCap * 2, FLen + n + 256);
            FOut.resize(FCap);
            FData = reinterpret_cast<char16_t*>(FOut.data());
        }
    }
    void Put(char16_t c) {
        Reserve(1);
        FData[FLen++] = c;
    }
    void PutAscii(const char* s, size_t n) {
        Reserve(qsizetype(n));
        for (size_t i = 0; i < n; ++i)
            FData[FLen++] = char16_t(static_cast<unsigned char>(s[i]));
    }
    void PutText(const QString& s) {
        Reserve(s.size());
        std::memcpy(FData + FLen, s.constData(), size_t(s.size()) * 2);
        FLen += s.size();
    }
    // Take must be the last call, because FOut is moved out and the pointer state no longer
    // matches it.
    QString Take() {
        FOut.resize(FLen);
        return std::move(FOut);
    }

    // Only control characters, the quote and the backslash are escaped. Non-ASCII characters are
    // written as they are.
    static bool NeedsEscape(char16_t c) { return c < 32 || c == u'"' || c == u'\\'; }

    void WriteString(const QString& s) {
        const char16_t* c = reinterpret_cast<const char16_t*>(s.constData());
        const char16_t* e = c + s.size();
        // Space for the whole text and both quotes is reserved up front, and escapes reserve more
        // through PutAscii.
        Reserve(s.size() + 2);
        FData[FLen++] = u'"';
        while (c < e) {
            const char16_t* run = c;
            while (c < e && !NeedsEscape(*c))
                ++c;
            if (c > run) {
                Reserve(c - run);
                std::memcpy(FData + FLen, run, size_t(c - run) * 2);
                FLen += c - run;
            }
            if (c == e)
                break;
            const char16_t ch = *c++;
            switch (ch) {
            case 8: PutAscii("\\b", 2); break;
            case 9: PutAscii("\\t", 2); break;
            case 10: PutAscii("\\n", 2); break;
            case 12: PutAscii("\\f", 2); break;
            case 13: PutAscii("\\r", 2); break;
            case u'"': PutAscii("\\\"", 2); break;
            case u'\\': PutAscii("\\\\", 2); break;
            default: {
                static const char hex[] = "0123456789ABCDEF";
                const char u[6] = {'\\', 'u', '0', '0', hex[ch >> 4], hex[ch & 15]};
                PutAscii(u, 6);
            }
            }
        }
        Put(u'"');
    }

    // 24 bytes hold any qint64, whose longest text is 20 characters including the sign.
    void WriteInteger(qint64 v) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        PutAscii(buf, size_t(r.ptr - buf));
    }

    void WriteValue(const TJsonValue& Value) {
        // A member reference is written as its target.
        const TJsonValue& v = Value.Target();
        switch (v.FStore) {
        case TJsonValue::sEmpty:
        case TJsonValue::sNull: PutAscii("null", 4); break;
        case TJsonValue::sBoolean: v.FBool ? PutAscii("true", 4) : PutAscii("false", 5); break;
        case TJsonValue::sInteger: WriteInteger(v.FInt); break;
        case TJsonValue::sFloating:
            // Infinities and NaNs have no JSON form; writing them would make the text unreadable.
            if (std::isfinite(v.FFloat))
                PutText(JsonText::FloatToText(v.FFloat));
            else
                PutAscii("null", 4);
            break;
        case TJsonValue::sString: WriteString(v.FString); break;
        // Only sDocument reaches this branch, because Target has already replaced a reference with
        // its target.
        default: WriteDocument(v.FDoc); break;
        }
    }

    // Member names are escaped like string values. Duplicate names are written as stored, in
    // order.
    void WriteDocument(const TJSONVariantData& Doc) {
        switch (Doc.VKind()) {
        case jvUndefined: PutAscii("null", 4); return;
        case jvArray: {
            Put(u'[');
            bool first = true;
            for (const TJsonValue& v : Doc.Values()) {
                if (!first)
                    Put(u',');
                first = false;
                WriteValue(v);
            }
            Put(u']');
            return;
        }
        case jvObject: {
            Put(u'{');
            const QList<QString>& names = Doc.Names();
            const QList<TJsonValue>& values = Doc.Values();
            for (qsizetype i = 0; i < values.size(); ++i) {
                if (i)
                    Put(u',');
                WriteString(names[i]);
                Put(u':');
                WriteValue(values[i]);
            }
            Put(u'}');
            return;
        }
        }
    }
};

// ---- shared number texts --------------------------------------------------------------------------------

namespace JsonText {

// Each call builds its own parser, so the string cache and the stacks last only for that call.
TJsonValue Parse(QStringView Text, bool* Complete) { return TJsonParser(Text).ParseTop(Complete); }

QString WriteValue(const TJsonValue& Value) {
    TJsonWriter w;
    w.WriteValue(Value);
    return w.Take();
}

QString WriteDocument(const TJSONVariantData& Doc) {
    TJsonWriter w;
    w.WriteDocument(Doc);
    return w.Take();
}

// Gives "NAN", "INF" or "-INF" for values that are not finite, and "0" for both zeros, so negative
// zero loses its sign. Decimal exponents from -5 to 14 are written as plain decimals, and others
// in the form "dE±x".
QString FloatToText(double Value) {
    if (std::isnan(Value))
        return QStringLiteral("NAN");
    if (std::isinf(Value))
        return Value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (Value == 0)
        return QStringLiteral("0");
    // The shortest digits that read back as Value, "d.dddde[+-]x". A fixed 15 would not: they round the
    // largest doubles beyond the range, and that text would no longer read at all.
    char sci[40];
    // Shortest round-trip digits, for example 1234.5 is written as "1.2345e+03".
    const auto r = std::to_chars(sci, sci + sizeof sci, Value, std::chars_format::scientific);
    const char* c = sci;
    const bool negative = *c == '-';
    if (negative)
        ++c;
    // The shortest form of a double has at most 17 significant digits, so 20 is enough.
    char digits[20];
    int nd = 0;
    for (; c < r.ptr && *c != 'e'; ++c)
        if (*c != '.')
            digits[nd++] = *c;
    // The exponent as to_chars wrote it: "e", a sign, digits (the buffer is not NUL-terminated).
    int exponent = 0;
    const bool negativeExponent = c + 1 < r.ptr && c[1] == '-';
    for (const char* x = c + 2; x < r.ptr; ++x)
        exponent = exponent * 10 + (*x - '0');
    if (negativeExponent)
        exponent = -exponent;
    // Trailing zeros are trimmed, keeping at least one digit.
    while (nd > 1 && digits[nd - 1] == '0')
        --nd;

    std::string out;
    if (negative)
        out += '-';
    // 1e15 gives "1E15" with no plus sign, 1e-6 gives "1E-6", and 0.00012 (exponent -4) gives "0."
    // followed by three zeros and "12".
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (nd > 1) {
            out += '.';
            out.append(digits + 1, size_t(nd - 1));
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent < 0) {
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out.append(digits, size_t(nd));
    } else {
        // 1234.5 has exponent 3, so four integer digits, giving "1234" then ".5". For 1e14, the
        // missing integer digits are filled with zeros.
        const int intDigits = exponent + 1;
        for (int i = 0; i < intDigits; ++i)
            out += i < nd ? digits[i] : '0';
        if (nd > intDigits) {
            out += '.';
            out.append(digits + intDigits, size_t(nd - intDigits));
        }
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// Accepts only an optional '-' followed by digits: no '+', no whitespace and no point. Leading
// zeros are allowed, so "007" gives 7. "" and "-" fail.
bool ReadInteger(QStringView Text, qint64& Value) {
    const char16_t* c = reinterpret_cast<const char16_t*>(Text.utf16());
    const char16_t* e = c + Text.size();
    const bool negative = c < e && *c == u'-';
    if (negative)
        ++c;
    if (c == e)
        return false;
    quint64 v = 0;
    // The negative limit is one larger, so -9223372036854775808 fits.
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    for (; c < e; ++c) {
        const unsigned d = unsigned(*c) - u'0';
        if (d > 9)
            return false;
        // This rejects a step whose v*10+d would pass the limit. With v=922337203685477580, d=8
        // fails because (limit-8)/10 is ...579, while d=7 is accepted and gives ...807.
        if (v > (limit - d) / 10)
            return false;
        v = v * 10 + d;
    }
    // Negation is done in unsigned arithmetic, so that 2^63 becomes the smallest qint64 without
    // signed overflow.
    Value = negative ? qint64(0 - v) : qint64(v);
    return true;
}

namespace {

// The power of ten of the first significant digit of a well-formed number text (its sign ignored).
qint64 DecimalMagnitude(const char* s, qsizetype n) {
    // For example, "123.4e-5" gives 2-5 = -3, "1e400" gives 400 and "5e-400" gives -400.
    qsizetype i = 0;
    if (i < n && s[i] == '-')
        ++i;
    qint64 intDigits = 0, fractionZeros = 0;
    bool afterPoint = false, significant = false;
    for (; i < n && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.')
            afterPoint = true;
        else if (!afterPoint && (significant || s[i] != '0'))
            ++intDigits, significant = true;
        else if (afterPoint && !significant && s[i] == '0')
            ++fractionZeros;
        else
            significant = true;
    }
    qint64 exponent = 0;
    bool negative = false;
    if (i < n) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+'))
            negative = s[i++] == '-';
        for (; i < n; ++i)
            exponent = std::min<qint64>(exponent * 10 + (s[i] - '0'), qint64(1) << 40);
    }
    const qint64 magnitude = intDigits > 0 ? intDigits - 1 : -(fractionZeros + 1);
    return magnitude + (negative ? -exponent : exponent);
}

} // namespace

// Copies the token into a narrow buffer for std::from_chars, using the stack for under 64
// characters and the heap otherwise. Any character outside the number set fails.
bool ReadFloat(QStringView Text, double& Value) {
    const qsizetype n = Text.size();
    if (n == 0)
        return false;
    char small[64];
    std::string large;
    char* buf = small;
    if (n >= qsizetype(sizeof small)) {
        large.resize(size_t(n));
        buf = large.data();
    }
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = Text.utf16()[i];
        if (!((c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.' || c == u'E' || c == u'e'))
            return false;
        buf[i] = char(c);
    }
    // The general format reads both fixed and exponent forms. std::from_chars rejects a leading
    // '+', and the whole token must be used up.
    const auto r = std::from_chars(buf, buf + n, Value, std::chars_format::general);
    if (r.ptr != buf + n)
        return false;
    // Only a result that is out of range reaches the magnitude test.
    if (r.ec == std::errc::result_out_of_range) {
        // Too small to hold reads as zero; too large is not a number we can keep.
        if (DecimalMagnitude(buf, n) >= 0)
            return false;
        // For example, "1e-400" reads as 0.0 and "-1e-400" as -0.0, while "1e400" has magnitude
        // 400 and fails.
        Value = buf[0] == '-' ? -0.0 : 0.0;
        return true;
    }
    // Any other error, such as a token from_chars cannot read, fails.
    return r.ec == std::errc();
}

QString Utf8ToText(const QByteArray& Bytes) {
    // QString::fromUtf8 drops a leading byte-order mark; this keeps every character of the file.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // The decoder is built for this call only, so no state carries over from an earlier text.
    return decoder(Bytes);
}

} // namespace JsonText
