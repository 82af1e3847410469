/*
 * Answers the service's HTTP requests. Get and Post are installed on an httplib server for every
 * path and route by the exact path or a pattern to handlers for the catalog, profiles,
 * scoreboards, files, login, registration and events. Files under /cdn/ are resolved through
 * Content and sent by SendFile, which either hands them to the proxy by X-Accel-Redirect or
 * streams them with StreamFile, reading Range and If-Range itself. Each handler identifies its
 * caller from the User-Token and Kiv-Signature headers through Store. Login asks FThrottle before
 * it tries the password and reports the outcome to it afterwards.
 */
#include "Service.h"

#include "Front.h"
#include "Util.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>

namespace tvx {

namespace {

// Answers built from Resource objects (type, id, attributes) are sent with this type; the rest use
// kJson.
const char* kJsonApi = "application/vnd.api+json";
const char* kJson = "application/json";

void SendJson(httplib::Response& res, int status, const QJsonObject& body, const char* type = kJson) {
    res.status = status;
    res.set_content(ToJson(body), type);
}

// Error answers are always kJson objects with "error" and, when a field is given, "field" naming
// the request member at fault, as Register does.
void SendError(httplib::Response& res, int status, const std::string& message, const char* field = nullptr) {
    QJsonObject body{{"error", QString::fromStdString(message)}};
    if (field)
        body.insert("field", field);
    SendJson(res, status, body);
}

// Compares the end of the name without regard to case, so "COVER.PNG" gives image/png; a name with
// no listed ending gives application/octet-stream.
std::string MimeType(const std::string& name) {
    static const std::pair<const char*, const char*> types[] = {
        {".json", "application/json"}, {".png", "image/png"},       {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".html", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"}, {".ini", "text/plain; charset=utf-8"},
        {".conf", "text/plain; charset=utf-8"}, {".sh", "text/x-shellscript"}};
    for (const auto& [ext, type] : types) {
        size_t n = strlen(ext);
        // The size test keeps the pointer inside the string when the name is shorter than the
        // ending.
        if (name.size() >= n && strcasecmp(name.c_str() + name.size() - n, ext) == 0)
            return type;
    }
    return "application/octet-stream";
}

struct TByteRange {
    // Both ends are included, so a part holds Last - First + 1 bytes.
    uint64_t First = 0, Last = 0; // both included
};

enum class TRanges { Whole, Parts, Unsatisfiable };

// More parts than any download needs; a client asking for more is after something else.
constexpr size_t kMaxRanges = 16;

// Reads a Range header for a file of Size bytes into Parts. Whole: the header is ignored (malformed,
// or asking for overlapping parts or more than kMaxRanges of them, which only multiply the answer);
// Unsatisfiable: no part lies in the file (416).
TRanges ReadRanges(const std::string& header, uint64_t size, std::vector<TByteRange>& parts) {
    // Cleared first so that every Whole or Unsatisfiable result leaves Parts empty.
    parts.clear();
    if (header.size() < 6 || strncasecmp(header.c_str(), "bytes=", 6) != 0)
        return TRanges::Whole;
    // Accepts only decimal digits, with no sign or spaces; an empty text is malformed.
    auto number = [](const std::string& text, uint64_t& value) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = 0;
        for (char c : text) // beyond any file: saturates
            value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + uint64_t(c - '0');
        return true;
    };
    // Counts every non-empty element, also those that end up outside the file, so "bytes=,," gives
    // 0 and the header is ignored.
    size_t items = 0;
    // The loop runs while pos <= size so that the element after the last comma is read. For
    // "bytes=0-1,5-", "0-1" ends at the comma, then "5-" ends at the header's end and pos goes
    // past it.
    for (size_t pos = 6; pos <= header.size();) {
        size_t comma = std::min(header.find(',', pos), header.size());
        std::string item = header.substr(pos, comma - pos);
        pos = comma + 1;
        // Spaces and tabs around an element are dropped, so "bytes= 0-99 , 200-" reads like
        // "bytes=0-99,200-".
        size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
        if (b == std::string::npos)
            continue; // an empty list element
        item = item.substr(b, e - b + 1);
        // The count is checked before the element is parsed, so a seventeenth element makes the
        // whole header ignored even when the earlier ones were valid.
        if (++items > kMaxRanges)
            return TRanges::Whole;
        size_t dash = item.find('-');
        if (dash == std::string::npos)
            return TRanges::Whole;
        uint64_t first = 0, last = 0;
        const std::string from = item.substr(0, dash), to = item.substr(dash + 1);
        // For a 1000-byte file, "-200" gives 800-999 and "-5000" gives 0-999. "-0" adds nothing
        // but still counts as an element, so alone it gives Unsatisfiable.
        if (from.empty()) {
            // The last N bytes; none of them when N is 0.
            if (!number(to, last))
                return TRanges::Whole;
            if (last > 0 && size > 0)
                parts.push_back({last < size ? size - last : 0, size - 1});
            continue;
        }
        // "500-" runs to the end of the file; "500-300" or "500-x" make the header malformed.
        if (!number(from, first) || (!to.empty() && (!number(to, last) || last < first)))
            return TRanges::Whole;
        // A start at or past the end adds no part; an end past it is cut. For 1000 bytes,
        // "900-2000" gives 900-999.
        if (first < size)
            parts.push_back({first, to.empty() ? size - 1 : std::min(last, size - 1)});
    }
    // Only "bytes=" or nothing but commas and blanks after it.
    if (items == 0)
        return TRanges::Whole;
    // Every element was well formed but none touched the file: a 416.
    if (parts.empty())
        return TRanges::Unsatisfiable;
    // A sorted copy is checked so that Parts keeps the asked order for the multipart answer. 0-99
    // with 50-149 overlaps (50 <= 99); 0-99 with 100-199 only touches and is kept.
    std::vector<TByteRange> sorted = parts;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.First < b.First; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].First <= sorted[i - 1].Last)
            return TRanges::Whole;
    return TRanges::Parts;
}

// Streams a file from disk in chunks, so that big downloads do not grow the service's memory. A Range
// request gets the asked parts (206), unless its If-Range names another version of the file: then, as for
// any plain request, the whole file comes (200). ETag and Last-Modified tell the versions apart.
bool StreamFile(httplib::Response& res, const std::string& fileName, const httplib::Request* req) {
    // A missing or unreadable file returns false, which callers answer with 404.
    int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Directories and other non-regular files are treated as absent.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // The descriptor is shared by the provider lambdas and their release callbacks. It stays open
    // while any copy lives and the deleter closes it once. On the 416 and early returns it closes
    // when this function ends.
    auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
        close(*p);
        delete p;
    });
    // Size, modification seconds and nanoseconds in hex, quoted: a change to the size or the time
    // gives a new tag. A 4096-byte file gives a tag starting "\"1000-".
    char etag[64];
    snprintf(etag, sizeof etag, "\"%llx-%llx-%lx\"", (unsigned long long)st.st_size,
             (unsigned long long)st.st_mtim.tv_sec, (long)st.st_mtim.tv_nsec);
    char lastModified[64];
    struct tm tm {};
    gmtime_r(&st.st_mtim.tv_sec, &tm);
    // An HTTP date in UTC; the If-Range check below compares it character for character.
    strftime(lastModified, sizeof lastModified, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", lastModified);
    res.set_header("Accept-Ranges", "bytes");
    // The default; changed to 416 or 206 below.
    res.status = 200;
    const uint64_t size = uint64_t(st.st_size);
    const std::string type = MimeType(fileName);
    // Each call reads at most 256 KiB at an absolute offset with pread, so calls share no file
    // position. It fails on a read error, at end of file (n <= 0) or when the write fails, and
    // that ends the answer. It sends only what one pread gave; the provider is asked again from
    // the next offset.
    auto sendBytes = [file](uint64_t offset, size_t length, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min<size_t>(length, 256 * 1024));
        ssize_t n = pread(*file, buffer.data(), buffer.size(), off_t(offset));
        return n > 0 && sink.write(buffer.data(), size_t(n));
    };

    std::vector<TByteRange> parts;
    // Without a request, as for the launcher's own files and screenshots, Range is never honoured.
    const std::string range = req ? req->get_header_value("Range") : std::string();
    const std::string ifRange = req ? req->get_header_value("If-Range") : std::string();
    // With another version than the client holds, the whole file.
    TRanges asked = range.empty() || (!ifRange.empty() && ifRange != etag && ifRange != lastModified)
                        ? TRanges::Whole
                        : ReadRanges(range, size, parts);
    if (asked == TRanges::Unsatisfiable) {
        // A 416 states the file's size and carries no body.
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return true;
    }
    // The whole file, with its length taken from fstat.
    if (asked == TRanges::Whole || parts.empty()) {
        res.set_content_provider(
            size_t(size), type,
            [sendBytes](size_t offset, size_t length, httplib::DataSink& sink) { return sendBytes(offset, length, sink); },
            [file](bool) {});
        return true;
    }
    res.status = 206;
    auto contentRange = [size](const TByteRange& r) {
        return "bytes " + std::to_string(r.First) + "-" + std::to_string(r.Last) + "/" + std::to_string(size);
    };
    // Provider offsets count from the part's start, so r.First is added: for part 1000-1499,
    // offset 0 reads file byte 1000.
    if (parts.size() == 1) {
        const TByteRange r = parts.front();
        res.set_header("Content-Range", contentRange(r));
        res.set_content_provider(
            size_t(r.Last - r.First + 1), type,
            [sendBytes, r](size_t offset, size_t length, httplib::DataSink& sink) {
                return sendBytes(r.First + offset, length, sink);
            },
            [file](bool) {});
        return true;
    }
    // multipart/byteranges: the parts in the order asked, each with its own Content-Range.
    struct TSegment {
        // Empty Text marks a segment of file bytes.
        std::string Text; // a part's head, or the closing boundary
        TByteRange Bytes; // otherwise: file bytes
        // Bytes in this segment; the provider uses the lengths to find which segment holds an
        // offset.
        uint64_t Length = 0;
    };
    // 12 random bytes give a 24-character hex boundary, drawn anew for each answer.
    unsigned char random[12];
    randombytes_buf(random, sizeof random);
    char boundary[sizeof random * 2 + 1];
    sodium_bin2hex(boundary, sizeof boundary, random, sizeof random);
    auto segments = std::make_shared<std::vector<TSegment>>();
    uint64_t total = 0;
    // Each part gives a head segment and a byte segment. Every head after the first starts with
    // CRLF to close the bytes before it. The total must be exact, since it is given as the body
    // length before anything is sent.
    for (const auto& r : parts) {
        std::string head = std::string(segments->empty() ? "" : "\r\n") + "--" + boundary + "\r\nContent-Type: " + type +
                           "\r\nContent-Range: " + contentRange(r) + "\r\n\r\n";
        segments->push_back({head, {}, head.size()});
        segments->push_back({{}, r, r.Last - r.First + 1});
        total += head.size() + r.Last - r.First + 1;
    }
    std::string tail = std::string("\r\n--") + boundary + "--\r\n";
    segments->push_back({tail, {}, tail.size()});
    total += tail.size();
    res.set_content_provider(
        size_t(total), std::string("multipart/byteranges; boundary=") + boundary,
        [segments, sendBytes](size_t offset, size_t length, httplib::DataSink& sink) {
            uint64_t start = 0;
            for (const auto& s : *segments) {
                if (offset < start + s.Length) {
                    uint64_t in = offset - start;
                    size_t n = size_t(std::min<uint64_t>(length, s.Length - in));
                    if (s.Text.empty())
                        return sendBytes(s.Bytes.First + in, n, sink);
                    return sink.write(s.Text.data() + in, n);
                }
                start += s.Length;
            }
            // An offset at or past the total.
            return false;
        },
        [file](bool) {});
    return true;
}

// None: no User-Token header. Valid: the token names a user. Invalid: the header is there but
// Store knows no user for it.
enum class TAuth { None, Valid, Invalid };

struct TCaller {
    TAuth Auth = TAuth::None;
    std::optional<int64_t> UserId;
    std::string InstallKey;
};

TCaller Identify(Store& store, const httplib::Request& req) {
    TCaller caller;
    // Read whatever the token says; only the event handlers require it, through ValidInstallKey.
    caller.InstallKey = req.get_header_value("Kiv-Signature");
    std::string token = req.get_header_value("User-Token");
    // The header's presence decides, not its value.
    if (!req.has_header("User-Token"))
        return caller;
    caller.UserId = store.UserByToken(token);
    caller.Auth = caller.UserId ? TAuth::Valid : TAuth::Invalid;
    return caller;
}

bool ValidInstallKey(const std::string& key) {
    // 1 to 128 visible ASCII characters: no spaces, controls or bytes above 126.
    if (key.empty() || key.size() > 128)
        return false;
    for (unsigned char c : key)
        if (c < 33 || c > 126)
            return false;
    return true;
}

// Parse errors, arrays and scalars all give nullopt; only a JSON object passes.
std::optional<QJsonObject> ParseObject(const std::string& body) {
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Decodes a Base64 event body; on failure the answer is already set.
std::optional<QJsonObject> DecodeEvent(const httplib::Request& req, httplib::Response& res) {
    auto raw = DecodeBase64Lines(req.body);
    if (!raw) {
        SendError(res, 400, "The body must be Base64 text");
        return std::nullopt;
    }
    auto event = ParseObject(raw->toStdString());
    if (!event) {
        SendError(res, 400, "The decoded body is not a JSON object");
        return std::nullopt;
    }
    // Both "a" and "e" must be non-empty strings of at most 128 QString units. Other members are
    // left to the caller.
    for (const char* member : {"a", "e"}) {
        QJsonValue v = event->value(member);
        if (!v.isString() || v.toString().isEmpty() || v.toString().size() > 128) {
            SendError(res, 400, std::string("Member \"") + member + "\" must be a non-empty text");
            return std::nullopt;
        }
    }
    return event;
}

QJsonObject Resource(const char* type, const QString& id, const QJsonObject& attributes) {
    return QJsonObject{{"type", type}, {"id", id}, {"attributes", attributes}};
}

// Title and body go in as given, so callers pass HTML already escaped, as WebCatalog does with
// HtmlEscape.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>body{font-family:sans-serif;background:#1e1f22;color:#ddd;margin:2em}"
           "a{color:#7fb2ff}li{margin:.6em 0}.locked{color:#888}</style></head><body>" +
           body + "</body></html>\n";
}

} // namespace

Service::Service(Content& content, Store& store, std::string publicOrigin)
    : FContent(content), FStore(store), FOrigin(std::move(publicOrigin)) {}

bool Service::SendFile(httplib::Response& res, const std::string& fileName, const httplib::Request* req) const {
    // Only files under the content root go to the proxy, and only when FAccelPrefix is set. The
    // redirect path is the prefix plus the path below the root, percent-encoded. The request, and
    // with it Range, is passed only to StreamFile.
    if (FAccelPrefix.empty() || fileName.compare(0, FContent.Root().size(), FContent.Root()) != 0)
        return StreamFile(res, fileName, req);
    // The file was checked here; the proxy in front sends it from the same folder.
    res.status = 200;
    res.set_header("X-Accel-Redirect", FAccelPrefix + PercentEncodePath(fileName.substr(FContent.Root().size())));
    res.set_header("Content-Type", MimeType(fileName));
    return true;
}

void Service::Install(httplib::Server& server) {
    // Every GET and POST path reaches Get or Post; the routing is done there.
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { Get(req, res); });
    server.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { Post(req, res); });
}

QString Service::CoverUrl(const TApp& app) const {
    if (app.CoverFile.empty())
        return {};
    // Only the last path component of CoverFile is published; Cdn checks a requested cover name
    // against it.
    std::string name = app.CoverFile.substr(app.CoverFile.rfind('/') + 1);
    return QString::fromStdString(FOrigin + "/cdn/covers/" + app.Key + "/" + name);
}

void Service::Get(const httplib::Request& req, httplib::Response& res) {
    // The library would cut any answer by the ranges it read (many overlapping ones multiply it); files
    // read the Range header themselves, and nothing else is cut. The request object is the server's own.
    const_cast<httplib::Request&>(req).ranges.clear();
    // Routes use only the path. The patterns below match a single segment per [^/]+.
    const std::string& path = req.path;
    // NUL is refused before any path reaches file lookups.
    if (path.find('\0') != std::string::npos)
        return SendError(res, 400, "The address holds a NUL character");
    // "/cdn/apps/x/a.bin" passes "apps/x/a.bin" on.
    if (path.rfind("/cdn/", 0) == 0)
        return Cdn(path.substr(5), req, res);

    static const std::regex page(R"(^/api/kiv/public/catalog/([^/]+)$)");
    static const std::regex score(R"(^/api/kiv/score/([^/]+)/([^/]+)$)");
    std::smatch m;
    if (path == "/api/kiv/public/catalog")
        return Catalog(req, res);
    if (std::regex_match(path, m, page))
        return CatalogPage(m[1], req, res);
    if (path == "/api/kiv/profile")
        return Profile(req, res);
    if (std::regex_match(path, m, score))
        return Scoreboard(m[1], m[2], req, res);
    // The web catalog answers with or without the trailing slash.
    if (path == "/!/tarvenox/" || path == "/!/tarvenox")
        return WebCatalog(req, res);
    if (path == "/tarvenox/integration/on")
        return IntegrationPage(true, res);
    if (path == "/tarvenox/integration/off")
        return IntegrationPage(false, res);
    SendError(res, 404, "No such address: " + Printable(path));
}

void Service::Post(const httplib::Request& req, httplib::Response& res) {
    // Cleared as in Get, so no POST answer is cut by Range either.
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string& path = req.path;
    if (path == "/api/kiv/login")
        return Login(req, res);
    if (path == "/api/kiv/public/register")
        return Register(req, res);
    if (path == "/api/kiv/public/event")
        return LauncherEvent(req, res);
    if (path == "/api/kiv/public/event/app")
        return GameEvent(req, res);
    SendError(res, 404, "No such address: " + Printable(path));
}

void Service::Cdn(const std::string& rest, const httplib::Request& req, httplib::Response& res) {
    // A path with "..", "//" or "\" gets no parts and a 400.
    auto parts = SplitSafeRelativePath(rest);
    if (!parts)
        return SendError(res, 400, "The file path is not a plain relative path (\"..\", \"//\", \"\\\" are refused)");
    const auto& p = *parts;
    // The version document and the executable come from the root. Both "tarvenox" and
    // "tarvenox.exe" send the one file "tarvenox".
    if (p.size() == 1 && p[0] == "tarvenox.json") {
        auto file = FContent.FileIn(FContent.Root(), p);
        if (!file || !SendFile(res, *file))
            SendError(res, 404, "The launcher's version document is not published");
        return;
    }
    if (p.size() == 1 && (p[0] == "tarvenox" || p[0] == "tarvenox.exe")) {
        auto file = FContent.FileIn(FContent.Root(), {"tarvenox"});
        if (!file || !SendFile(res, *file))
            SendError(res, 404, "The launcher's executable is not published");
        return;
    }
    if (p.size() == 3 && p[0] == "meta") {
        const std::string& name = p[2];
        // The name must be longer than ".json": "x.json" asks for key "x", while ".json" alone is
        // a 404.
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0)
            return SendError(res, 404, "Metadata documents end with .json");
        return Meta(p[1], name.substr(0, name.size() - 5), req, res);
    }
    if (p.size() == 2 && p[0] == "screenshots") {
        // The launcher's own pictures, which its AppStream data points at.
        auto file = FContent.FileIn(FContent.Root() + "screenshots/", {p[1]});
        if (!file || !SendFile(res, *file))
            SendError(res, 404, "No such screenshot");
        return;
    }
    // covers/<game>/<name>: only the file named by the game's CoverFile can be fetched, and only
    // under its own last component.
    if (p.size() == 3 && p[0] == "covers") {
        auto app = FContent.App(p[1]);
        if (!app || app->CoverFile.empty() || app->CoverFile.substr(app->CoverFile.rfind('/') + 1) != p[2] ||
            !SendFile(res, app->CoverFile))
            SendError(res, 404, "No such cover");
        return;
    }
    // apps, components or dependencies, then a key, then at least one path segment below that
    // item's files folder. A locked game gives 403 before any file is looked up.
    if (p.size() >= 3 && (p[0] == "apps" || p[0] == "components" || p[0] == "dependencies")) {
        std::string folder;
        if (p[0] == "apps") {
            auto app = FContent.App(p[1]);
            if (!app)
                return SendError(res, 404, "Unknown game: " + Printable(p[1]));
            if (app->Locked)
                return SendError(res, 403, "The game is not released yet");
            folder = app->Dir + "files/";
        } else if (p[0] == "components") {
            auto component = FContent.Component(p[1]);
            if (!component)
                return SendError(res, 404, "Unknown component: " + Printable(p[1]));
            folder = component->Dir + "files/";
        } else {
            if (!FContent.Dependency(p[1]))
                return SendError(res, 404, "Unknown dependency: " + Printable(p[1]));
            folder = FContent.Root() + "dependencies/" + p[1] + "/files/";
        }
        auto file = FContent.FileIn(folder, std::vector<std::string>(p.begin() + 2, p.end()));
        // Only these files get the request, so only they honour Range.
        if (!file || !SendFile(res, *file, &req))
            SendError(res, 404, "No such file");
        return;
    }
    SendError(res, 404, "No such file");
}

void Service::Meta(const std::string& type, const std::string& key, const httplib::Request&,
                   httplib::Response& res) {
    if (type == "apps") {
        auto app = FContent.App(key);
        if (!app)
            return SendError(res, 404, "Unknown game: " + Printable(key));
        if (app->Locked)
            return SendError(res, 403, "The game is not released yet");
        return SendJson(res, 200,
                        QJsonObject{{"name", app->Name},
                                    {"description", app->Description},
                                    {"version", app->Version},
                                    {"files", FContent.FileList(app->Dir + "files")},
                                    {"component", QJsonArray::fromStringList(app->Components)}});
    }
    if (type == "components") {
        auto c = FContent.Component(key);
        if (!c)
            return SendError(res, 404, "Unknown component: " + Printable(key));
        return SendJson(res, 200,
                        QJsonObject{{"name", c->Name},
                                    {"description", c->Description},
                                    {"version", c->Version},
                                    {"files", FContent.FileList(c->Dir + "files")},
                                    {"dependencies", QJsonArray::fromStringList(c->Dependencies)}});
    }
    if (type == "dependencies") {
        auto d = FContent.Dependency(key);
        if (!d)
            return SendError(res, 404, "Unknown dependency: " + Printable(key));
        // Sources without a scheme name files published beside the dependency.
        QJsonArray sources;
        // A source with no "://" names a file beside the dependency: "lib.tar" for key "sdl"
        // becomes the origin plus "/cdn/dependencies/sdl/lib.tar". A source with a scheme is kept
        // as is.
        for (const auto& s : d->value("sources").toArray()) {
            QString source = s.toString();
            if (!source.contains("://"))
                source = QString::fromStdString(FOrigin + "/cdn/dependencies/" + key + "/") + source;
            sources.append(source);
        }
        d->insert("sources", sources);
        return SendJson(res, 200, *d);
    }
    SendError(res, 404, "Unknown item type: " + Printable(type));
}

void Service::Catalog(const httplib::Request& req, httplib::Response& res) {
    // Callers without a token may read the catalog; only a token that names no user gets 401.
    // Locked games are listed with locked set.
    if (Identify(FStore, req).Auth == TAuth::Invalid)
        return SendError(res, 401, "The login token is not valid");
    QJsonArray data;
    for (const auto& app : FContent.Apps())
        data.append(Resource("app", QString::fromStdString(app.Key),
                             QJsonObject{{"key", QString::fromStdString(app.Key)},
                                         {"title", app.Name},
                                         {"cover_url", CoverUrl(app)},
                                         {"description", app.Description},
                                         {"locked", app.Locked}}));
    SendJson(res, 200, QJsonObject{{"data", data}}, kJsonApi);
}

void Service::CatalogPage(const std::string& key, const httplib::Request&, httplib::Response& res) {
    // Neither the login nor the locked flag is checked here.
    auto app = FContent.App(key);
    if (!app)
        return SendError(res, 404, "Unknown game: " + Printable(key));
    SendJson(res, 200,
             QJsonObject{{"data", Resource("app-page", QString::fromStdString(app->Key),
                                           QJsonObject{{"title", app->Name},
                                                       {"description", app->Description},
                                                       {"description_long", app->DescriptionLong},
                                                       {"cover_url", CoverUrl(*app)},
                                                       {"media", app->Media},
                                                       {"publish_date", app->PublishDate},
                                                       {"achievement_count", qint64(app->Achievements.size())},
                                                       {"scoreboard_count", qint64(app->Boards.size())}})}},
             kJsonApi);
}

void Service::Profile(const httplib::Request& req, httplib::Response& res) {
    TCaller caller = Identify(FStore, req);
    if (caller.Auth != TAuth::Valid)
        return SendError(res, 401, caller.Auth == TAuth::None ? "Log in first" : "The login token is not valid");
    auto profile = FStore.Profile(*caller.UserId);
    // A token whose user has no profile is treated as logged out.
    if (!profile)
        return SendError(res, 401, "The account no longer exists");
    SendJson(res, 200,
             QJsonObject{{"data", Resource("kiv-user-info", QString::number(*caller.UserId),
                                           QJsonObject{{"name", QString::fromStdString(profile->Name)},
                                                       {"coins", qint64(profile->Coins)}})}},
             kJsonApi);
}

void Service::Scoreboard(const std::string& key, const std::string& board, const httplib::Request& req,
                         httplib::Response& res) {
    auto app = FContent.App(key);
    if (!app)
        return SendError(res, 404, "Unknown game: " + Printable(key));
    // 1 to 9 digits, so stoll always succeeds and the id fits; "007" is board 7.
    static const std::regex number("^[0-9]{1,9}$");
    if (!std::regex_match(board, number))
        return SendError(res, 400, "The board number must be a decimal number");
    int64_t id = std::stoll(board);
    auto found = std::find_if(app->Boards.begin(), app->Boards.end(), [id](const TBoard& b) { return b.Id == id; });
    if (found == app->Boards.end())
        return SendError(res, 404, "The game has no board " + board);
    TCaller caller = Identify(FStore, req);
    QJsonArray data;
    // At most 100 rows; the caller's install key and user id let Store mark the caller's own rows
    // as self.
    for (const auto& row : FStore.Scoreboard(key, id, caller.InstallKey, caller.UserId, 100))
        data.append(QJsonObject{{"user", QString::fromStdString(row.User)},
                                {"value", qint64(row.Value)},
                                {"self", row.Self}});
    SendJson(res, 200, QJsonObject{{"data", data}});
}

void Service::WebCatalog(const httplib::Request&, httplib::Response& res) {
    std::string list;
    for (const auto& app : FContent.Apps()) {
        list += "<li" + std::string(app.Locked ? " class=\"locked\"" : "") + "><a href=\"tarvenox://run/" + app.Key +
                "\">" + HtmlEscape(app.Name) + "</a> — " + HtmlEscape(app.Description) +
                (app.Locked ? " (скоро)" : "") + "</li>\n";
    }
    res.set_content(Page("Каталог игр Tarveno!", "<h1>Каталог игр</h1><ul>\n" + list + "</ul>"),
                     "text/html; charset=utf-8");
}

void Service::IntegrationPage(bool on, httplib::Response& res) {
    // The two pages differ only in this text.
    std::string text = on ? "Интеграция с браузером включена: ссылки tarvenox:// открываются в Tarveno!"
                          : "Интеграция с браузером выключена: ссылки tarvenox:// больше не открывают Tarveno!";
    res.set_content(Page("Tarveno!", "<h1>Tarveno!</h1><p>" + text + "</p>"), "text/html; charset=utf-8");
}

void Service::Login(const httplib::Request& req, httplib::Response& res) {
    auto body = ParseObject(req.body);
    if (!body)
        return SendError(res, 400, "The body must be a JSON object");
    QJsonValue user = body->value("user"), password = body->value("password");
    if (!user.isString() || !password.isString())
        return SendError(res, 400, "Members \"user\" and \"password\" must be texts");
    QString name = user.toString().trimmed();
    // Empty or overlong names and overlong passwords get the same 403 as a wrong password, before
    // the throttle or the store is asked.
    if (name.isEmpty() || name.size() > 254 || password.toString().size() > 1024)
        return SendError(res, 403, "Wrong user name or password");
    // Names that are no account are counted alike, so that the answers do not tell them apart.
    auto userId = FStore.FindUser(name.toStdString());
    // User 42 is counted as "#42". An unknown "Bob" is counted as "?bob", so its spellings in
    // upper or lower case share one count.
    const std::string account = userId ? "#" + std::to_string(*userId) : "?" + name.toLower().toStdString();
    const std::string address = ClientAddress(req.remote_addr, req.get_header_value("X-Real-IP"));
    // Asked before the password is tried. Each path past the wait ends with one Settle: Succeeded,
    // Failed, or NotTried when the store was busy or failed.
    auto verdict = FThrottle.Begin(account, address);
    if (verdict.Wait) {
        // Told once at once; a client that asks again before its time is answered when the time is up,
        // without a worker waiting for it, so that asking at full speed gains nothing. The answers kept
        // back go out spread over a second, so that a crowd does not come back all at once.
        int wait = verdict.Wait;
        // A repeat within the wait is answered only at Until plus 0 to 999 random milliseconds,
        // and it is told to wait 1 s.
        if (verdict.Again) {
            AnswerAt(verdict.Until + std::chrono::milliseconds(randombytes_uniform(1000)));
            wait = 1;
        }
        res.set_header("Retry-After", std::to_string(wait));
        return SendJson(res, 429,
                        QJsonObject{{"error", QString("Too many failed logins; try again in %1 s").arg(wait)},
                                    {"retry_after", wait}});
    }
    std::string token;
    // An unknown name is Wrong at once; the store is not asked.
    auto result = userId ? FStore.Login(*userId, password.toString().toStdString(), token) : Store::TLoginResult::Wrong;
    switch (result) {
    case Store::TLoginResult::Ok:
        FThrottle.Settle(account, address, LoginThrottle::TOutcome::Succeeded);
        return SendJson(res, 200, QJsonObject{{"token", QString::fromStdString(token)}});
    case Store::TLoginResult::Wrong:
        FThrottle.Settle(account, address, LoginThrottle::TOutcome::Failed);
        return SendError(res, 403, "Wrong user name or password");
    case Store::TLoginResult::Busy:
        FThrottle.Settle(account, address, LoginThrottle::TOutcome::NotTried);
        res.set_header("Retry-After", "1");
        return SendError(res, 503, "Too many logins at once; try again in a moment");
    case Store::TLoginResult::Failed:
        break;
    }
    // A store failure does not count against the account or the address.
    FThrottle.Settle(account, address, LoginThrottle::TOutcome::NotTried);
    SendError(res, 500, "The login could not be stored");
}

void Service::Register(const httplib::Request& req, httplib::Response& res) {
    // Each member is checked for being a string in turn, and the first failure names its field.
    auto body = ParseObject(req.body);
    if (!body)
        return SendError(res, 400, "The body must be a JSON object");
    QJsonValue user = body->value("user"), email = body->value("email"), password = body->value("password");
    if (!user.isString())
        return SendError(res, 400, "Member \"user\" must be a text", "user");
    if (!email.isString())
        return SendError(res, 400, "Member \"email\" must be a text", "email");
    if (!password.isString())
        return SendError(res, 400, "Member \"password\" must be a text", "password");
    // The same rules as the launcher's registration dialog.
    static const QRegularExpression namePattern("^[a-zA-Z0-9_]*$");
    // 1 to 64 characters after trimming, each an ASCII letter, digit or underscore.
    QString name = user.toString().trimmed();
    if (name.isEmpty() || name.size() > 64 || !namePattern.match(name).hasMatch())
        return SendError(res, 400, "The user name may hold only letters, digits and \"_\"", "user");
    QString mail = email.toString().trimmed();
    // 5 to 254 characters, with an "@" that is not the first character.
    if (mail.size() < 5 || mail.size() > 254 || mail.indexOf('@') < 1)
        return SendError(res, 400, "The e-mail address is not plausible", "email");
    // The trimmed password needs at least 3 characters: "  ab  " is refused. The limit of 1024
    // counts the untrimmed text, and that text is what is stored.
    if (password.toString().trimmed().size() < 3 || password.toString().size() > 1024)
        return SendError(res, 400, "The password must have 3 to 1024 characters", "password");
    // Name and e-mail conflicts are answered with 409 and the field that clashed; Busy gives 503
    // with Retry-After 1.
    switch (FStore.Register(name.toStdString(), mail.toStdString(), password.toString().toStdString())) {
    case Store::TRegisterResult::Ok:
        return SendJson(res, 200, QJsonObject{{"user", name}});
    case Store::TRegisterResult::NameTaken:
        return SendError(res, 409, "The user name is taken", "user");
    case Store::TRegisterResult::EmailTaken:
        return SendError(res, 409, "The e-mail address is already registered", "email");
    case Store::TRegisterResult::Busy:
        res.set_header("Retry-After", "1");
        return SendError(res, 503, "Too many registrations at once; try again in a moment");
    case Store::TRegisterResult::Failed:
        break;
    }
    SendError(res, 500, "The account could not be stored");
}

void Service::LauncherEvent(const httplib::Request& req, httplib::Response& res) {
    TCaller caller = Identify(FStore, req);
    // Anonymous calls are recorded; only a token that names no user is refused.
    if (caller.Auth == TAuth::Invalid)
        return SendError(res, 401, "The login token is not valid");
    if (!ValidInstallKey(caller.InstallKey))
        return SendError(res, 400, "Header Kiv-Signature is missing or malformed");
    auto event = DecodeEvent(req, res);
    if (!event)
        return;
    std::string app = event->value("a").toString().toStdString();
    std::string name = event->value("e").toString().toStdString();
    // "a" is "kiv" or a known game key, and "e" one of the three launcher events.
    if (app != "kiv" && !FContent.App(app))
        return SendError(res, 404, "Unknown game: " + Printable(app));
    if (name != "launch" && name != "install-request" && name != "install")
        return SendError(res, 400, "Unknown launcher event: " + Printable(name));
    // Recorded under the install key, with the user when one is logged in, and with no value.
    FStore.AddEvent(caller.InstallKey, caller.UserId, app, name, std::nullopt);
    SendJson(res, 200, QJsonObject{{"status", "ok"}});
}

void Service::GameEvent(const httplib::Request& req, httplib::Response& res) {
    // No 401 here: an unknown token leaves UserId empty, so the event is taken as anonymous.
    TCaller caller = Identify(FStore, req);
    if (!ValidInstallKey(caller.InstallKey))
        return SendError(res, 400, "Header Kiv-Signature is missing or malformed");
    auto event = DecodeEvent(req, res);
    if (!event)
        return;
    std::string key = event->value("a").toString().toStdString();
    // The event name is lowercased before it is compared with board names and achievement events.
    std::string name = event->value("e").toString().toLower().toStdString();
    auto app = FContent.App(key);
    if (!app)
        return SendError(res, 404, "Unknown game: " + Printable(key));

    // An event with "p" is a score for the board whose name equals the lowercased event name.
    if (event->contains("p")) {
        QJsonValue p = event->value("p");
        double v = p.toDouble();
        // The range first: converting a double outside it to an integer is undefined.
        if (!p.isDouble() || !(v >= INT32_MIN && v <= INT32_MAX) || v != std::trunc(v))
            return SendError(res, 400, "Member \"p\" must be a 32-bit integer");
        auto board = std::find_if(app->Boards.begin(), app->Boards.end(),
                                  [&](const TBoard& b) { return b.Name == name; });
        if (board == app->Boards.end())
            return SendError(res, 404, "The game has no board named " + Printable(name));
        // The score is both recorded as an event with its value and added to the board.
        FStore.AddEvent(caller.InstallKey, caller.UserId, key, name, int64_t(v));
        FStore.AddScore(key, board->Id, caller.InstallKey, caller.UserId, int64_t(v));
        // A score earns no achievements, so the data list is always empty.
        return SendJson(res, 200, QJsonObject{{"data", QJsonArray()}}, kJsonApi);
    }

    FStore.AddEvent(caller.InstallKey, caller.UserId, key, name, std::nullopt);
    QJsonArray earned;
    // Without a login the event is kept for the install key alone and earns nothing.
    if (caller.UserId) {
        // Each achievement whose event matches is offered to Store with its coins. Only those for
        // which Earn returns true are answered as earned.
        for (const auto& a : app->Achievements)
            if (a.Event == name && FStore.Earn(*caller.UserId, key, a.Event, a.Coins))
                earned.append(Resource("achievement", QString::fromStdString(key + "/" + a.Event),
                                       QJsonObject{{"name", a.Name},
                                                   {"description", a.Description},
                                                   {"app_key", QString::fromStdString(key)},
                                                   {"app_name", app->Name}}));
    }
    SendJson(res, 200, QJsonObject{{"data", earned}}, kJsonApi);
}

} // namespace tvx
