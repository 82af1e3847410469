/*
 * Small checks and conversions the service runs on text from requests and settings: validation of
 * keys and paths, MIME Base64 decoding, UTC timestamps, origin normalization, percent-encoding,
 * log and HTML escaping, and SHA-256 hex digests. The functions keep no state between calls. The
 * validators answer false or nullopt instead of throwing, and the caller chooses the error.
 */
#include "Util.h"

#include <QJsonDocument>
#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace tvx {

// Refuses empty keys, keys longer than 64 bytes and keys starting with '.' or '-': "-x" and ".git"
// fail, while "doom-2_v1.0" passes.
bool IsValidKey(const std::string& key) {
    if (key.empty() || key.size() > 64 || key[0] == '.' || key[0] == '-')
        return false;
    // Only letters, digits, '-', '_' and '.' pass; each byte goes to isalnum as unsigned char,
    // which is the range isalnum takes.
    for (unsigned char c : key)
        if (!(isalnum(c) || c == '-' || c == '_' || c == '.'))
            return false;
    // A single '.' inside a key is allowed, but two in a row are not: "a.b" passes and "a..b"
    // fails.
    return key.find("..") == std::string::npos;
}

std::optional<std::vector<std::string>> SplitSafeRelativePath(const std::string& path) {
    std::vector<std::string> parts;
    if (path.empty())
        return std::nullopt;
    size_t start = 0;
    // Walks the path one '/' at a time. For "a/b" the first pass finds the slash at 1, takes "a"
    // and goes on at 2; the second finds none and takes "b" to the end.
    while (true) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty part catches a leading '/', a trailing '/' and '//', so "/a" and "a/" both
        // fail.
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        // Control characters, DEL and backslashes fail the whole path; other bytes, non-ASCII ones
        // included, pass as they stand.
        for (unsigned char c : part)
            if (c < 32 || c == 127 || c == '\\')
                return std::nullopt;
        parts.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

std::optional<QByteArray> DecodeBase64Lines(const std::string& body) {
    QByteArray compact;
    compact.reserve(int(body.size()));
    // CR and LF are dropped wherever they appear, so lines of any length join up; every other byte
    // stays for the decoder to judge.
    for (char c : body)
        if (c != '\r' && c != '\n')
            compact.append(c);
    // Padded Base64 comes in groups of four characters, so an empty body or any other length is
    // refused before decoding.
    if (compact.isEmpty() || compact.size() % 4 != 0)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

std::string FormatUtc(int64_t seconds) {
    time_t t = time_t(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    // gmtime_r fills the caller's own struct; the 19-character result, e.g. 0 as
    // "1970-01-01T00:00:00", fits in text[32].
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

std::optional<int64_t> ParseUtc(const std::string& text) {
    tm parts{};
    int y, mo, d, h = 0, mi = 0, s = 0;
    char sep;
    // Only two exact lengths are accepted: 19 for a date and time with 'T' or a blank between
    // them, and 10 for a date alone, whose time stays 00:00:00.
    if (text.size() == 19) {
        if (sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &s) != 7 ||
            (sep != 'T' && sep != ' '))
            return std::nullopt;
    } else if (text.size() == 10) {
        if (sscanf(text.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    parts.tm_year = y - 1900;
    parts.tm_mon = mo - 1;
    parts.tm_mday = d;
    parts.tm_hour = h;
    parts.tm_min = mi;
    parts.tm_sec = s;
    // timegm reads the fields as UTC, so the result does not depend on the server's time zone:
    // "1970-01-02" gives 86400.
    return int64_t(timegm(&parts));
}

bool NormalizeOrigin(std::string& url) {
    // rfind at position 0 is a prefix test. scheme holds the prefix length, 7 or 8, and 0 means
    // neither prefix is there.
    size_t scheme = url.rfind("http://", 0) == 0 ? 7 : url.rfind("https://", 0) == 0 ? 8 : 0;
    if (scheme == 0 || url.size() > 1024)
        return false;
    for (unsigned char c : url)
        if (c <= 32 || c >= 127 || c == '?' || c == '#' || c == '\\' || c == '"' || c == '<' || c == '>')
            return false;
    while (url.size() > scheme && url.back() == '/')
        url.pop_back();
    size_t hostEnd = url.find('/', scheme);
    std::string host = url.substr(scheme, hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme);
    // The host runs from the scheme to the next '/'. An '@' there would add a user part, so it is
    // refused.
    return !host.empty() && host.find('@') == std::string::npos;
}

std::string PercentEncodePath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            // Every other byte becomes '%' followed by the hex digits of its high and low halves:
            // a blank (0x20) becomes "%20".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string ToJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string Printable(const std::string& text) {
    std::string out;
    // Control bytes and DEL become '?', so a logged value cannot break or start a log line; bytes
    // above 127 stay as they are.
    for (unsigned char c : text)
        out += (c < 32 || c == 127) ? '?' : char(c);
    return out;
}

std::string HtmlEscape(const QString& text) { return text.toHtmlEscaped().toStdString(); }

std::optional<std::string> HashFile(const std::string& fileName) {
    // The unique_ptr closes the file with fclose on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(fileName.c_str(), "rb"), fclose);
    if (!f)
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1 << 20);
    size_t n;
    // Reads in 1 MiB pieces, so a large file is never held in memory whole. fread returns 0 both
    // at end of file and on error, and ferror tells the two apart.
    while ((n = fread(buffer.data(), 1, buffer.size(), f.get())) > 0)
        crypto_hash_sha256_update(&state, buffer.data(), n);
    if (ferror(f.get()))
        return std::nullopt;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    // The 32 digest bytes give 64 hex digits, plus the NUL that sodium_bin2hex writes.
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

} // namespace tvx
