// Runs the built tarvenox-server on a free port with its own database and talks to it over HTTP.
#include "BuildConfig.h"
#include "ServiceProcess.h"
#include "Service/Net/FileDownloader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// All paths come from the build's test binary directory, so the tests run against the freshly
// built server and the sample content next to it.
const QString kBinDir = QStringLiteral(TARVENOX_TEST_BIN_DIR);
const QString kServer = kBinDir + QStringLiteral("/server/tarvenox-server");
const QString kSample = kBinDir + QStringLiteral("/sample-content");

// Both a parse failure and a document that is not an object give an empty object, so a missing
// member reads as empty or zero instead of throwing.
QJsonObject Json(const std::string& body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// The launcher's event body: Base64 in lines of 76 characters, each followed by CR LF.
std::string EventBody(const QByteArray& json) {
    // Example: 100 Base64 characters become a 76-character line and a 24-character line, each
    // ending in CR LF, so even a short body ends with CR LF.
    QByteArray b64 = json.toBase64(), out;
    for (int i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out.toStdString();
}

// Each test gets its own server process seeded with the demo user, plus one HTTP client to it; the
// helpers wrap the request shapes the tests repeat.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo::exists(kServer)) << kServer.toStdString();
        // A fresh process for each test keeps accounts, scores and login locks from carrying over
        // from one test to the next.
        FServer = std::make_unique<ServerProcess>(kSample, QStringList{"--seed-demo-user"});
        ASSERT_GT(FServer->Port(), 0) << FServer->Log().toStdString();
        FClient = FServer->Client();
    }

    // Returns the HTTP status, or -1 when no answer came. When field is given, it receives the
    // body's "field" member, which is empty when absent; the registration rule cases compare
    // against it.
    int Register(const std::string& user, const std::string& email, const std::string& password,
                 std::string* field = nullptr) {
        QJsonObject body{{"user", QString::fromStdString(user)},
                         {"email", QString::fromStdString(email)},
                         {"password", QString::fromStdString(password)}};
        // The body ends in CR LF after the JSON, so every registration made through this helper
        // also sends trailing whitespace.
        auto res = FClient->Post("/api/kiv/public/register",
                                 QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString() + "\r\n",
                                 "application/json");
        if (!res)
            return -1;
        if (field)
            *field = Json(res->body).value("field").toString().toStdString();
        return res->status;
    }

    // When the answer is not 200, this records a failure without stopping the test and returns
    // whatever token the body holds, usually an empty one.
    std::string Login(const std::string& user, const std::string& password) {
        // The user name and password are pasted into the JSON unescaped, so they must not contain
        // quotes or backslashes.
        auto res = FClient->Post("/api/kiv/login", "{\"user\":\"" + user + "\",\"password\":\"" + password + "\"}\r\n",
                                 "application/json");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        return res ? Json(res->body).value("token").toString().toStdString() : std::string();
    }

    // Every request carries the launcher's User-Agent and an install key in Kiv-Signature.
    // User-Token is added only for a non-empty token, which is how the tests send anonymous
    // requests.
    httplib::Headers Headers(const std::string& token, const std::string& install = "install-1") {
        httplib::Headers h{{"User-Agent", "Tarveno! v2.0.24.3/2.0.24.3"}, {"Kiv-Signature", install}};
        if (!token.empty())
            h.emplace("User-Token", token);
        return h;
    }

    // Posts a game event, in the launcher's Base64 line form, to the game-event endpoint rather
    // than the launcher-event one.
    httplib::Result GameEvent(const std::string& token, const QByteArray& json, const std::string& install = "install-1") {
        return FClient->Post("/api/kiv/public/event/app", Headers(token, install), EventBody(json), "application/json");
    }

    // Returns the board's data array. When the answer is not 200, it returns an empty array and
    // records a failure.
    QJsonArray Board(const std::string& path, const std::string& token, const std::string& install = "install-1") {
        auto res = FClient->Get(path.c_str(), Headers(token, install));
        EXPECT_TRUE(res && res->status == 200);
        return res ? Json(res->body).value("data").toArray() : QJsonArray();
    }

    std::unique_ptr<ServerProcess> FServer;
    std::unique_ptr<httplib::Client> FClient;
};

// Walks every catalog entry. Each must be an app with a title and a lock flag set only on
// demo-locked. Each must have a cover served by this same server and a page holding all the
// members listed below.
TEST_F(ServerTest, CatalogPagesAndPicturesHaveTheLauncherShapes) {
    auto res = FClient->Get("/api/kiv/public/catalog", {{"Accept", "application/vnd.api+json"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/vnd.api+json");
    QJsonArray data = Json(res->body).value("data").toArray();
    QStringList keys;
    for (const auto& v : data) {
        QJsonObject r = v.toObject();
        EXPECT_EQ(r.value("type").toString(), "app");
        QJsonObject a = r.value("attributes").toObject();
        keys << a.value("key").toString();
        EXPECT_FALSE(a.value("title").toString().isEmpty());
        // Only the entry keyed demo-locked may report locked; every other entry must report false.
        EXPECT_EQ(a.value("locked").toBool(), a.value("key").toString() == "demo-locked");
        // Every cover downloads as a PNG from the address the catalog gives.
        std::string cover = a.value("cover_url").toString().toStdString();
        // The cover URL must start with this server's origin, so stripping the origin leaves a
        // path the test client can request.
        ASSERT_EQ(cover.rfind(FServer->Origin(), 0), 0u) << cover;
        auto pic = FClient->Get(cover.substr(FServer->Origin().size()).c_str());
        ASSERT_TRUE(pic && pic->status == 200) << cover;
        EXPECT_EQ(pic->body.substr(0, 4), "\x89PNG");

        auto page = FClient->Get(("/api/kiv/public/catalog/" + a.value("key").toString().toStdString()).c_str());
        ASSERT_TRUE(page && page->status == 200);
        QJsonObject p = Json(page->body).value("data").toObject();
        EXPECT_EQ(p.value("type").toString(), "app-page");
        QJsonObject pa = p.value("attributes").toObject();
        for (const char* member : {"achievement_count", "scoreboard_count", "description", "description_long",
                                   "title", "cover_url", "media", "publish_date"})
            EXPECT_TRUE(pa.contains(member)) << member;
    }
    // The order is compared too, so the catalog must list the entries in exactly this order.
    EXPECT_EQ(keys, (QStringList{"demo-arcade", "demo-dos", "demo-locked"}));
    auto arcade = Json(FClient->Get("/api/kiv/public/catalog/demo-arcade")->body).value("data").toObject();
    EXPECT_EQ(arcade.value("attributes").toObject().value("achievement_count").toInt(), 1);
    EXPECT_EQ(arcade.value("attributes").toObject().value("scoreboard_count").toInt(), 1);
    auto locked = Json(FClient->Get("/api/kiv/public/catalog/demo-locked")->body).value("data").toObject();
    QDateTime release = QDateTime::fromString(locked.value("attributes").toObject().value("publish_date").toString(),
                                              Qt::ISODate);
    // The locked entry must carry a publish date later than the current UTC time.
    EXPECT_GT(release, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(FClient->Get("/api/kiv/public/catalog/no-such-game")->status, 404);

    auto web = FClient->Get("/!/tarvenox/");
    ASSERT_TRUE(web && web->status == 200);
    for (const char* key : {"demo-arcade", "demo-dos", "demo-locked"})
        EXPECT_NE(web->body.find(std::string("tarvenox://run/") + key), std::string::npos) << key;
    EXPECT_EQ(FClient->Get("/tarvenox/integration/on")->status, 200);
    EXPECT_EQ(FClient->Get("/tarvenox/integration/off")->status, 200);
}

// Every listed file must exist under the sample files folder. Its size, UTC modification time to
// the second and SHA-256 hash must match that file, and it must download byte for byte. Then the
// component, dependency and version metadata are checked.
TEST_F(ServerTest, MetadataListsEveryFileWithSizeTimeAndHash) {
    auto res = FClient->Get("/cdn/meta/apps/demo-dos.json");
    ASSERT_TRUE(res && res->status == 200);
    QJsonObject meta = Json(res->body);
    EXPECT_EQ(meta.value("name").toString(), "Demo DOS");
    EXPECT_FALSE(meta.value("version").toString().isEmpty());
    EXPECT_EQ(meta.value("component").toArray(), (QJsonArray{"dosbox"}));
    const QString dir = kSample + "/apps/demo-dos/files/";
    bool sawNested = false;
    for (const auto& v : meta.value("files").toArray()) {
        QJsonObject f = v.toObject();
        QString name = f.value("file").toString();
        // Listed names use backslashes as separators; they are turned into slashes to find the
        // sample file on disk.
        QString local = dir + QString(name).replace('\\', '/');
        QFileInfo info(local);
        ASSERT_TRUE(info.isFile()) << name.toStdString();
        EXPECT_EQ(f.value("size").toInteger(), info.size());
        // The time is compared as UTC in the form yyyy-MM-ddTHH:mm:ss, with no zone and no
        // fractions.
        EXPECT_EQ(f.value("updated").toString(), info.lastModified().toUTC().toString("yyyy-MM-ddTHH:mm:ss"));
        QByteArray bytes = ReadFile(local);
        EXPECT_EQ(f.value("hash").toString(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // Served where the launcher asks: "\" as "/", "#" as "%23".
        std::string url = "/cdn/apps/demo-dos/" + QString(name).replace('\\', '/').replace("#", "%23").toStdString();
        auto file = FClient->Get(url.c_str());
        ASSERT_TRUE(file && file->status == 200) << url;
        EXPECT_EQ(QByteArray::fromStdString(file->body), bytes);
        // At least one listed name must be the nested DATA\MAPS\LEVEL#1.DAT, so both the backslash
        // mapping and the %23 escape are exercised.
        sawNested |= name == "DATA\\MAPS\\LEVEL#1.DAT";
    }
    EXPECT_TRUE(sawNested);

    QJsonObject component = Json(FClient->Get("/cdn/meta/components/dosbox.json")->body);
    EXPECT_EQ(component.value("dependencies").toArray(), (QJsonArray{"demo-runtime"}));
    EXPECT_FALSE(component.value("files").toArray().isEmpty());
    auto ini = FClient->Get("/cdn/components/dosbox/meta.ini");
    ASSERT_TRUE(ini && ini->status == 200);
    EXPECT_NE(ini->body.find("[Launcher]"), std::string::npos);

    QJsonObject dep = Json(FClient->Get("/cdn/meta/dependencies/demo-runtime.json")->body);
    EXPECT_FALSE(dep.value("install").toObject().value("file").toString().isEmpty());
    // Only the first source is checked, and it must also point at this server's origin.
    std::string source = dep.value("sources").toArray().first().toString().toStdString();
    ASSERT_EQ(source.rfind(FServer->Origin(), 0), 0u) << source;
    auto installer = FClient->Get(source.substr(FServer->Origin().size()).c_str());
    ASSERT_TRUE(installer && installer->status == 200);
    EXPECT_EQ(installer->body.substr(0, 2), "#!");

    QJsonObject version = Json(FClient->Get("/cdn/tarvenox.json")->body);
    // The served version must equal the version text compiled into the tests.
    EXPECT_EQ(version.value("version").toString(), TARVENOX_VERSION_TEXT);

    // A game that is not out yet offers neither metadata nor files.
    EXPECT_EQ(FClient->Get("/cdn/meta/apps/demo-locked.json")->status, 403);
    EXPECT_EQ(FClient->Get("/cdn/apps/demo-locked/README.TXT")->status, 403);
    // /cdn/tarvenox is 404 for this sample content, while HugeDownloadStreamsAndHashesAreCached
    // gets 200 from a content root that holds a tarvenox file.
    for (const char* missing : {"/cdn/meta/apps/nope.json", "/cdn/meta/app/demo-dos.json",
                                "/cdn/meta/components/nope.json", "/cdn/apps/demo-dos/NOPE.BAT", "/cdn/tarvenox"})
        EXPECT_EQ(FClient->Get(missing)->status, 404) << missing;
}

TEST_F(ServerTest, RegistrationFollowsTheDialogRules) {
    struct Case {
        const char *user, *email, *password;
        int status;
        const char* field;
    } cases[] = {
        {"player_1", "p1@example.com", "abc", 200, ""},
        {"  spaced  ", "sp@example.com", " ab ", 400, "password"},
        {"  spaced  ", "sp@example.com", "  abc  ", 200, ""},
        {"", "e@example.com", "abc", 400, "user"},
        {"player.one", "e@example.com", "abc", 400, "user"},
        {"игрок", "e@example.com", "abc", 400, "user"},
        {"newone", "a@bc", "abc", 400, "email"},
        {"newone", "@abcd", "abc", 400, "email"},
        {"newone", "abcdef", "abc", 400, "email"},
        {"PLAYER_1", "other@example.com", "abc", 409, "user"},
        {"player_2", "P1@example.com", "abc", 409, "email"},
    };
    // The spaced cases show the password is judged after trimming: " ab " is refused while "  abc
    // " is accepted, even though the plain three-letter "abc" passes. The padded user name is
    // accepted.
    for (const auto& c : cases) {
        std::string field;
        EXPECT_EQ(Register(c.user, c.email, c.password, &field), c.status) << c.user << " " << c.email;
        // field stays empty for the accepted cases, whose answers carry no "field" member.
        EXPECT_EQ(field, c.field) << c.user << " " << c.email;
    }
    // A successful registration answers with the name of the user it registered.
    auto res = FClient->Post("/api/kiv/public/register", R"({"user":"x1","email":"x1@example.com","password":"abc"})",
                             "application/json");
    EXPECT_EQ(Json(res->body).value("user").toString(), "x1");
    // Malformed requests are refused, never taken.
    for (const char* body : {"not json", "[1,2]", R"({"user":"x2","email":"x2@example.com"})",
                             R"({"user":5,"email":"x2@example.com","password":"abc"})"})
        EXPECT_EQ(FClient->Post("/api/kiv/public/register", body, "application/json")->status, 400) << body;
}

// A token is 64 characters long. Logging in by e-mail works too, and each login yields a different
// token.
TEST_F(ServerTest, LoginTokenAndProfile) {
    std::string token = Login("demo", "demo123");
    ASSERT_EQ(token.size(), 64u);
    // The second login must give a token that differs from the first login's.
    EXPECT_NE(Login("demo@example.com", "demo123"), token); // by e-mail too; every login gets its own token

    for (const char* body : {R"({"user":"demo","password":"wrong"})", R"({"user":"nobody","password":"demo123"})"}) {
        auto res = FClient->Post("/api/kiv/login", body, "application/json");
        EXPECT_EQ(res->status, 403) << body;
        EXPECT_FALSE(Json(res->body).contains("token"));
    }
    // Malformed JSON gives 400, distinct from the 403 given for wrong credentials.
    EXPECT_EQ(FClient->Post("/api/kiv/login", "{oops", "application/json")->status, 400);

    auto profile = FClient->Get("/api/kiv/profile", Headers(token));
    ASSERT_EQ(profile->status, 200);
    QJsonObject data = Json(profile->body).value("data").toObject();
    EXPECT_EQ(data.value("type").toString(), "kiv-user-info");
    EXPECT_EQ(data.value("attributes").toObject().value("name").toString(), "demo");
    EXPECT_EQ(data.value("attributes").toObject().value("coins").toInt(), 0);

    // A token the service does not know is refused where the launcher relies on it.
    const std::string bad(64, 'a');
    EXPECT_EQ(FClient->Get("/api/kiv/profile", Headers(bad))->status, 401);
    EXPECT_EQ(FClient->Get("/api/kiv/profile", Headers(""))->status, 401);
    // Even the public catalog refuses an unknown token with 401, while the same request with a
    // valid token succeeds.
    EXPECT_EQ(FClient->Get("/api/kiv/public/catalog", Headers(bad))->status, 401);
    EXPECT_EQ(FClient->Get("/api/kiv/public/catalog", Headers(token))->status, 200);
    // Refused with 401, although the next test shows the same body is accepted when no token is
    // sent.
    EXPECT_EQ(FClient->Post("/api/kiv/public/event", Headers(bad), EventBody(R"({"a":"kiv","e":"launch"})"),
                            "application/json")->status,
              401);

    // Neither the password nor the token reaches the log.
    QByteArray log = FServer->Log();
    // The log must record the login path, which shows requests are logged at all; it must hold
    // neither the password nor the token.
    EXPECT_TRUE(log.contains("/api/kiv/login"));
    EXPECT_FALSE(log.contains("demo123"));
    EXPECT_FALSE(log.contains(QByteArray::fromStdString(token)));
}

TEST_F(ServerTest, LauncherEventsAcceptTheLauncherFormAndRefuseBadBodies) {
    std::string token = Login("demo", "demo123");
    auto post = [&](const std::string& body, const httplib::Headers& h) {
        return FClient->Post("/api/kiv/public/event", h, body, "application/json")->status;
    };
    // An anonymous launch event from the launcher itself, with app kiv, is accepted.
    EXPECT_EQ(post(EventBody(R"({"a":"kiv","e":"launch"})"), Headers("")), 200);
    EXPECT_EQ(post(EventBody(R"({"a":"demo-arcade","e":"install-request"})"), Headers(token)), 200);
    // A body long enough to be sent in several CR LF separated lines.
    QByteArray longer = R"({"a":"demo-dos","e":"install","padding":")" + QByteArray(200, 'x') + "\"}";
    // Checks that the Base64 spans more than one line, with the first CR LF after position 70, so
    // the service must join lines to decode the body.
    ASSERT_GT(EventBody(longer).find("\r\n"), 70u);
    EXPECT_EQ(post(EventBody(longer), Headers(token)), 200);

    struct Case {
        std::string body;
        int status;
    } bad[] = {
        {"not base64 at all!", 400},
        {"eyJhIjoia2l2IiwiZSI6ImxhdW5jaCJ9=", 400}, // broken padding
        {EventBody("not json"), 400},
        {EventBody(R"({"a":"kiv"})"), 400},
        {EventBody(R"({"a":"kiv","e":7})"), 400},
        {EventBody(R"({"a":"kiv","e":"explode"})"), 400},
        {EventBody(R"({"a":"no-such-game","e":"launch"})"), 404},
        {"", 400},
    };
    // Every bad body gives 400, except the unknown game, which gives 404.
    for (const auto& c : bad)
        EXPECT_EQ(post(c.body, Headers(token)), c.status) << c.body;
    // Without the Kiv-Signature header, an otherwise valid launch event is refused with 400.
    EXPECT_EQ(post(EventBody(R"({"a":"kiv","e":"launch"})"), {{"User-Agent", "x"}}), 400); // no install key
}

TEST_F(ServerTest, AchievementsAreEarnedOnceAndPayCoins) {
    std::string token = Login("demo", "demo123");
    auto first = GameEvent(token, R"({"a":"demo-arcade","e":"first-blood"})");
    ASSERT_EQ(first->status, 200);
    QJsonArray earned = Json(first->body).value("data").toArray();
    // The first first-blood event earns exactly one achievement, described with the game's key and
    // name.
    ASSERT_EQ(earned.size(), 1);
    QJsonObject a = earned.first().toObject();
    EXPECT_EQ(a.value("type").toString(), "achievement");
    QJsonObject attrs = a.value("attributes").toObject();
    EXPECT_EQ(attrs.value("app_key").toString(), "demo-arcade");
    EXPECT_EQ(attrs.value("app_name").toString(), "Demo Arcade");
    EXPECT_FALSE(attrs.value("name").toString().isEmpty());
    EXPECT_TRUE(attrs.contains("description"));

    // The second time, and from another login of the same user, it earns nothing more.
    EXPECT_TRUE(Json(GameEvent(token, R"({"a":"demo-arcade","e":"first-blood"})")->body).value("data").toArray().isEmpty());
    std::string second = Login("demo", "demo123");
    // Event names match without regard to case: FIRST-BLOOD, sent from a second login of the same
    // user, earns nothing again.
    EXPECT_TRUE(Json(GameEvent(second, R"({"a":"demo-arcade","e":"FIRST-BLOOD"})")->body).value("data").toArray().isEmpty());
    auto coins = [&](const std::string& t) {
        return Json(FClient->Get("/api/kiv/profile", Headers(t))->body)
            .value("data").toObject().value("attributes").toObject().value("coins").toInt();
    };
    // One achievement pays 50 coins, and the repeats paid nothing more.
    EXPECT_EQ(coins(token), 50);

    // Another user earns it for themselves; without a login nobody earns anything.
    ASSERT_EQ(Register("other", "other@example.com", "secret"), 200);
    std::string other = Login("other", "secret");
    EXPECT_EQ(Json(GameEvent(other, R"({"a":"demo-arcade","e":"first-blood"})")->body).value("data").toArray().size(), 1);
    EXPECT_EQ(coins(other), 50);
    // Both an empty token and an unknown 64-character one get 200 here and earn nothing; the
    // launcher-event and profile endpoints answer an unknown token with 401.
    for (const std::string& t : {std::string(), std::string(64, 'b')}) {
        auto anonymous = GameEvent(t, R"({"a":"demo-arcade","e":"first-blood"})", "install-9");
        ASSERT_EQ(anonymous->status, 200);
        EXPECT_TRUE(Json(anonymous->body).value("data").toArray().isEmpty());
    }

    // An event without achievement is taken and earns nothing; an unknown game is refused.
    EXPECT_TRUE(Json(GameEvent(token, R"({"a":"demo-arcade","e":"boss"})")->body).value("data").toArray().isEmpty());
    // An event with no achievement still gets 200; only an unknown game gives 404.
    EXPECT_EQ(GameEvent(token, R"({"a":"nope","e":"boss"})")->status, 404);
}

TEST_F(ServerTest, ScoreboardsKeepTheBestScorePerPlayerBestFirst) {
    ASSERT_EQ(Register("alice", "alice@example.com", "secret"), 200);
    ASSERT_EQ(Register("bob", "bob@example.com", "secret"), 200);
    std::string alice = Login("alice", "secret"), bob = Login("bob", "secret");
    auto score = [&](const std::string& t, int value, const std::string& install = "install-1") {
        QByteArray json = QByteArray(R"({"a":"demo-arcade","e":"hiscore", "p":)") + QByteArray::number(value) + "}";
        return GameEvent(t, json, install)->status;
    };
    EXPECT_EQ(score(alice, 500), 200);
    EXPECT_EQ(score(bob, 800), 200);
    EXPECT_EQ(score(alice, 300), 200); // lower than her best: kept at 500
    // A guest score, filed under its install key with no token, takes part in the same board.
    EXPECT_EQ(score("", 650, "guest-key"), 200);
    // A negative score is accepted, but being below alice's best of 500, it changes nothing.
    EXPECT_EQ(score(alice, -5), 200);

    // Board 1 holds one entry per player, best first: bob 800, the guest 650, alice 500. self
    // marks the caller's own entry.
    QJsonArray board = Board("/api/kiv/score/demo-arcade/1", alice);
    ASSERT_EQ(board.size(), 3);
    EXPECT_EQ(board[0].toObject().value("user").toString(), "bob");
    EXPECT_EQ(board[0].toObject().value("value").toInt(), 800);
    EXPECT_FALSE(board[0].toObject().value("self").toBool());
    EXPECT_EQ(board[1].toObject().value("value").toInt(), 650);
    EXPECT_EQ(board[2].toObject().value("user").toString(), "alice");
    EXPECT_EQ(board[2].toObject().value("value").toInt(), 500);
    EXPECT_TRUE(board[2].toObject().value("self").toBool());

    // Without a login the install key's own entry is the caller's.
    QJsonArray guest = Board("/api/kiv/score/demo-arcade/1", "", "guest-key");
    // guest[1] is the 650 entry posted under guest-key, which counts as the caller's own without
    // any login.
    EXPECT_TRUE(guest[1].toObject().value("self").toBool());
    EXPECT_FALSE(guest[0].toObject().value("self").toBool());
    EXPECT_FALSE(guest[2].toObject().value("self").toBool());

    // demo-dos board 2 answers 200 with no entries, since nothing was posted to it.
    EXPECT_TRUE(Board("/api/kiv/score/demo-dos/2", alice).isEmpty());
    // demo-arcade has no board 2. A board number that is not a number gives 400, and an unknown
    // game gives 404.
    EXPECT_EQ(FClient->Get("/api/kiv/score/demo-arcade/2")->status, 404);
    EXPECT_EQ(FClient->Get("/api/kiv/score/demo-arcade/x")->status, 400);
    EXPECT_EQ(FClient->Get("/api/kiv/score/nope/1")->status, 404);
    // An event naming no board is 404; a score sent as a JSON string is 400.
    EXPECT_EQ(GameEvent(alice, R"({"a":"demo-arcade","e":"nosuchboard", "p":5})")->status, 404);
    EXPECT_EQ(GameEvent(alice, R"({"a":"demo-arcade","e":"hiscore", "p":"5"})")->status, 400);
    // Out of range or not whole: refused before any conversion (a double beyond the integer range has no
    // defined conversion).
    for (const char* p : {"5000000000", "2147483648", "-2147483649", "1e300", "-1e300", "1e400", "4.5", "true", "null"})
        EXPECT_EQ(GameEvent(alice, QByteArray(R"({"a":"demo-arcade","e":"hiscore", "p":)") + p + "}")->status, 400) << p;
    // The largest 32-bit value is the top of the accepted range and is stored exactly; toInteger
    // reads it back without any loss.
    EXPECT_EQ(GameEvent(alice, R"({"a":"demo-arcade","e":"hiscore", "p":2147483647})")->status, 200);
    EXPECT_EQ(Board("/api/kiv/score/demo-arcade/1", alice)[0].toObject().value("value").toInteger(), 2147483647);
}

// Paths that try to escape the content folder must get a 4xx answer and never reveal the secret
// file.
TEST_F(ServerTest, PathsThatLeaveTheContentAreRefused) {
    // A secret beside the content folder, reachable only by leaving it.
    const QString root = MakeTempDir(QStringLiteral("escape"));
    WriteFile(root + "secret.txt", "top secret");
    WriteFile(root + "content/apps/game/app.json", R"({"name":"Game"})");
    WriteFile(root + "content/apps/game/files/data.txt", "data");
    QDir().mkpath(root + "content/apps/game/files/sub");
    // The symlink's target lies outside the content root, so serving the link would return the
    // secret.
    ASSERT_EQ(symlink((root + "secret.txt").toUtf8().constData(),
                      (root + "content/apps/game/files/link.txt").toUtf8().constData()), 0);
    ServerProcess server(root + "content");
    auto client = server.Client();
    ASSERT_EQ(client->Get("/cdn/apps/game/data.txt")->body, "data");

    // Covers plain and percent-encoded dot segments in both letter cases, encoded slashes and
    // backslashes, and doubled slashes. Also covers the symlink, an encoded NUL, and escapes
    // through the meta and covers paths.
    const char* paths[] = {
        "/cdn/apps/game/../../../secret.txt",   "/cdn/apps/game/%2e%2e/%2e%2e/%2e%2e/secret.txt",
        "/cdn/apps/game/sub/%2E%2E/data.txt",   "/cdn/apps/game//etc/passwd",
        "/cdn//etc/passwd",                     "/cdn/apps/..%2f..%2f..%2fsecret.txt",
        "/cdn/apps/game/..%5c..%5csecret.txt",  "/cdn/apps/game/link.txt",
        "/cdn/meta/apps/..%2f..%2fsecret.json", "/cdn/apps/game/data.txt%00.png",
        "/cdn/apps/%2e%2e/apps/game/data.txt",  "/cdn/covers/game/..%2f..%2f..%2fsecret.txt",
    };
    for (const char* path : paths) {
        auto res = client->Get(path);
        ASSERT_TRUE(res) << path;
        // Any 4xx answer passes, while 2xx and 5xx answers fail; the secret text must not appear
        // in the body either way.
        EXPECT_GE(res->status, 400) << path;
        EXPECT_LT(res->status, 500) << path;
        EXPECT_EQ(res->body.find("top secret"), std::string::npos) << path;
    }
    // The link is not even listed.
    QJsonArray files = Json(client->Get("/cdn/meta/apps/game.json")->body).value("files").toArray();
    // Only data.txt is listed; neither the symlink nor the empty sub folder appears.
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject().value("file").toString(), "data.txt");
}

TEST_F(ServerTest, OversizedBodiesAndManyClientsAtOnce) {
    // The client writes its whole body before it reads: the refusal must still reach it, not a reset
    // (which would fail the write, and without this end the test program).
    signal(SIGPIPE, SIG_IGN);
    // Tries 1 MiB and 8 MiB. Each size is sent once with a declared length and once chunked in 64
    // KiB pieces, and all four must get 413.
    for (size_t size : {size_t(1) << 20, size_t(8) << 20}) {
        auto big = FClient->Post("/api/kiv/public/event", Headers(""), std::string(size, 'A'), "application/json");
        ASSERT_TRUE(big) << size << " bytes: " << httplib::to_string(big.error());
        EXPECT_EQ(big->status, 413) << size;
        const std::string chunk(64 * 1024, 'B');
        size_t sent = 0;
        auto chunked = FClient->Post(
            "/api/kiv/public/event", Headers(""),
            [&](size_t, httplib::DataSink& sink) {
                // Writes 64 KiB per call until at least size bytes have gone out; a false return
                // from the write stops the upload.
                if (sent < size) {
                    sent += chunk.size();
                    return sink.write(chunk.data(), chunk.size());
                }
                sink.done();
                return true;
            },
            "application/json");
        ASSERT_TRUE(chunked) << size << " bytes chunked: " << httplib::to_string(chunked.error());
        EXPECT_EQ(chunked->status, 413) << size;
    }

    // 16 threads each send 10 requests, alternating score events under install keys k0 to k15 with
    // catalog reads, so all 160 must succeed.
    std::atomic<int> ok{0}, failed{0}, lastFailure{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t)
        clients.emplace_back([&, t] {
            auto c = FServer->Client();
            for (int i = 0; i < 10; ++i) {
                const auto send = [&] {
                    // Requests with an even i post a score of t*100+i; for example, thread 3 posts
                    // 300, 302, 304, 306 and 308.
                    return (i % 2) ? c->Get("/api/kiv/public/catalog")
                                   : c->Post("/api/kiv/public/event/app", Headers("", "k" + std::to_string(t)),
                                             EventBody(R"({"a":"demo-arcade","e":"hiscore", "p":)" +
                                                       QByteArray::number(t * 100 + i) + "}"),
                                             "application/json");
                };
                auto res = send();
                if (res && res->status == 200) {
                    ++ok;
                } else {
                    // Example: a 503 on request 4 stores 503004, and client error 2 on request 7
                    // stores -1993.
                    ++failed;
                    // A status, or the client's error as a negative number.
                    lastFailure = (res ? res->status : -int(res.error())) * 1000 + i;
                }
            }
        });
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(ok, 160);
    EXPECT_EQ(failed, 0) << "last failure (code * 1000 + request) " << lastFailure << "; server log:\n" << FServer->Log().right(2000).toStdString();
    // Each install key leaves exactly one board entry, its best score, so 16 keys give 16 entries.
    EXPECT_EQ(Board("/api/kiv/score/demo-arcade/1", "").size(), 16);
}

// Serves a sparse 100 MiB file by streaming. File hashes are cached by size and modification time.
// The launcher file at the content root is served while its version metadata is absent.
TEST(ServerFiles, HugeDownloadStreamsAndHashesAreCached) {
    const QString root = MakeTempDir(QStringLiteral("big"));
    WriteFile(root + "apps/big/app.json", R"({"name":"Big","version":"1.0"})");
    WriteFile(root + "apps/big/files/small.txt", "first");
    WriteFile(root + "tarvenox", "\x7f" "ELF launcher");
    const QByteArray bigName = (root + "apps/big/files/big.bin").toUtf8();
    const qint64 size = 100LL * 1024 * 1024;
    {
        int fd = open(bigName.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0); // sparse: no 100 MB on disk
        close(fd);
    }
    ServerProcess server(root);
    ASSERT_GT(server.Port(), 0);
    auto client = server.Client();
    // With a tarvenox file at the content root, /cdn/tarvenox serves its bytes, while
    // /cdn/tarvenox.json answers 404 in this tree.
    auto exe = client->Get("/cdn/tarvenox");
    ASSERT_TRUE(exe && exe->status == 200);
    EXPECT_EQ(exe->body, "\x7f" "ELF launcher");
    EXPECT_EQ(client->Get("/cdn/tarvenox.json")->status, 404);
    // Maps each listed file name to the hash that the metadata reports for it.
    auto meta = [&] {
        QJsonObject hashes;
        for (const auto& v : Json(client->Get("/cdn/meta/apps/big.json")->body).value("files").toArray())
            hashes.insert(v.toObject().value("file").toString(), v.toObject().value("hash"));
        return hashes;
    };
    QJsonObject first = meta();
    // The sparse file reads back as zeros, so its hash must equal that of 100 MiB of zero bytes.
    EXPECT_EQ(first.value("big.bin").toString(),
              QCryptographicHash::hash(QByteArray(size, '\0'), QCryptographicHash::Sha256).toHex());

    // Same size and time: the cached hash stands, even though the bytes changed behind the service's back.
    const QByteArray smallName = (root + "apps/big/files/small.txt").toUtf8();
    struct stat st {};
    ASSERT_EQ(stat(smallName.constData(), &st), 0);
    WriteFile(root + "apps/big/files/small.txt", "FIRST");
    // times holds the access and modification times saved before the rewrite. Restoring them
    // leaves only the content changed, and FIRST keeps the 5-byte size of first.
    timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, smallName.constData(), times, 0), 0);
    EXPECT_EQ(meta().value("small.txt"), first.value("small.txt"));
    // A new time stamp makes it hash again.
    times[1].tv_sec += 10;
    ASSERT_EQ(utimensat(AT_FDCWD, smallName.constData(), times, 0), 0);
    EXPECT_EQ(meta().value("small.txt").toString(),
              QCryptographicHash::hash("FIRST", QCryptographicHash::Sha256).toHex());

    // Resident memory is sampled before and after the download; growth under 20 MiB shows the 100
    // MiB file was not held in memory.
    long before = server.MemoryKiB("VmRSS");
    ASSERT_GT(before, 0);
    qint64 received = 0;
    bool allZero = true;
    // The receiver counts the bytes and checks each one is zero, with no more checks after the
    // first non-zero byte; returning true keeps the download going.
    auto res = client->Get("/cdn/apps/big/big.bin", [&](const char* data, size_t n) {
        received += qint64(n);
        for (size_t i = 0; i < n && allZero; ++i)
            allZero = data[i] == 0;
        return true;
    });
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(received, size);
    EXPECT_TRUE(allZero);
    long after = server.MemoryKiB("VmRSS");
    EXPECT_LT(after - before, 20 * 1024) << "resident memory grew from " << before << " to " << after << " KiB";
}

TEST(ServerProcessTest, StopsCleanlyOnSigintAndSigterm) {
    for (int sig : {SIGINT, SIGTERM}) {
        ServerProcess server(kSample);
        ASSERT_GT(server.Port(), 0);
        // The signal goes straight to the server's process; a clean stop means a normal exit with
        // code 0 within 10 seconds.
        ASSERT_EQ(::kill(pid_t(server.Pid()), sig), 0);
        ASSERT_TRUE(server.Process().waitForFinished(10000));
        EXPECT_EQ(server.Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.Process().exitCode(), 0);
    }
    // A busy port or a missing content folder ends the program with an error instead.
    QProcess bad;
    // A content folder that does not exist must make the program exit with a non-zero code within
    // 10 seconds.
    bad.start(kServer, {"--content", "/no/such/folder", "--db", MakeTempDir() + "x.db", "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(bad.waitForFinished(10000));
    EXPECT_NE(bad.exitCode(), 0);
}

TEST(DemoArcade, AutoplayWritesScoreAndEventFiles) {
    const QString game = kBinDir + QStringLiteral("/tools/demo-arcade/demo-arcade");
    ASSERT_TRUE(QFileInfo::exists(game));
    const QString dir = MakeTempDir(QStringLiteral("arcade"));
    // The game runs as an owner-executable copy in a temp folder, and its .meta files are looked
    // for next to that copy.
    ASSERT_TRUE(QFile::copy(game, dir + "demo-arcade"));
    QFile::setPermissions(dir + "demo-arcade", QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    QProcess play;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DEMO_AUTOPLAY", "1");
    // The offscreen platform lets the game run without any display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    play.setProcessEnvironment(env);
    play.start(dir + "demo-arcade", {});
    ASSERT_TRUE(play.waitForFinished(30000));
    EXPECT_EQ(play.exitCode(), 0);
    QByteArray score = ReadFile(dir + ".meta/hiscore.se");
    ASSERT_EQ(score.size(), 4);
    // The four bytes are little-endian, lowest byte first; for example, 2C 01 00 00 reads as 300.
    // The top byte is widened to quint32 before the 24-bit shift, so it does not shift into an
    // int's sign bit.
    qint32 value = qint32(quint8(score[0]) | quint8(score[1]) << 8 | quint8(score[2]) << 16 | quint32(quint8(score[3])) << 24);
    EXPECT_GT(value, 0);
    EXPECT_TRUE(QFileInfo::exists(dir + ".meta/first-blood.ae"));
    // The sample game's configuration names the board the score file reports to.
    QByteArray ini = ReadFile(kSample + "/apps/demo-arcade/files/demo-arcade.ini");
    EXPECT_TRUE(ini.contains("[Boards]"));
    // The ini is read as raw bytes and compared byte for byte with this literal, which is encoded
    // the same way as this source file.
    EXPECT_TRUE(ini.contains("1=Рекорды"));
    EXPECT_TRUE(QFileInfo::exists(kSample + "/apps/demo-arcade/files/demo-arcade"));
}

} // namespace

// Files answer ranges, so that a cut download goes on where it stopped; If-Range naming another version
// gets the whole file, and the launcher's resumed download ends with the right bytes.
TEST_F(ServerTest, FilesAnswerRangesGuardedByIfRange) {
    const char* path = "/cdn/apps/demo-arcade/demo-arcade";
    auto whole = FClient->Get(path);
    ASSERT_TRUE(whole && whole->status == 200);
    // The ETag and Last-Modified of this full answer serve as the If-Range values below.
    const std::string etag = whole->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    const size_t size = whole->body.size();

    // Each case sends bytes=100-. No If-Range, the current ETag or the current Last-Modified date
    // each give the tail from byte 100 with 206. A foreign ETag gives the whole file with 200.
    const struct {
        std::string ifRange;
        int status;
        std::string body;
    } cases[] = {
        {"", 206, whole->body.substr(100)},
        {etag, 206, whole->body.substr(100)},
        {whole->get_header_value("Last-Modified"), 206, whole->body.substr(100)},
        {"\"another-version\"", 200, whole->body},
    };
    for (const auto& c : cases) {
        httplib::Headers h{{"Range", "bytes=100-"}};
        if (!c.ifRange.empty())
            h.emplace("If-Range", c.ifRange);
        auto res = FClient->Get(path, h);
        ASSERT_TRUE(res) << c.ifRange;
        EXPECT_EQ(res->status, c.status) << c.ifRange;
        EXPECT_TRUE(res->body == c.body) << c.ifRange;
    }
    // A range that starts at the file size, one past the last byte, cannot be met and gives 416.
    auto beyond = FClient->Get(path, {{"Range", "bytes=" + std::to_string(size) + "-"}});
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 416);

    const QString target = MakeTempDir(QStringLiteral("resume")) + "demo-arcade";
    const QString url = QString::fromStdString(FServer->Origin()) + QString::fromLatin1(path);
    TFileDownloader cut;
    cut.ExternalRequest = true;
    // Aborts once half the file has arrived, which makes DownloadResuming throw EAbort and leaves
    // the part file in place.
    cut.OnReceiveDataEvent = [&](const void*, qint64, qint64 Read, bool& Abort) { Abort = Read >= qint64(size / 2); };
    EXPECT_THROW(cut.DownloadResuming(url, target, QStringLiteral("v1")), EAbort);
    const qint64 kept = QFileInfo(TFileDownloader::PartFileName(target)).size();
    EXPECT_GE(kept, qint64(size / 2));
    TFileDownloader rest;
    rest.ExternalRequest = true;
    qint64 firstReport = -1;
    // Records Read from the first report only. That value being at least kept shows the count
    // starts at the resumed offset, not at zero.
    rest.OnReceiveDataEvent = [&](const void*, qint64, qint64 Read, bool&) {
        if (firstReport < 0)
            firstReport = Read;
    };
    rest.DownloadResuming(url, target, QStringLiteral("v1"));
    EXPECT_TRUE(ReadFile(target).toStdString() == whole->body);
    EXPECT_GE(firstReport, kept) << "the kept bytes count from the start";
    // After the download completes, the part file is gone.
    EXPECT_FALSE(QFileInfo::exists(TFileDownloader::PartFileName(target)));
}

namespace {

// The parts of a multipart/byteranges answer: each one's Content-Range and bytes.
struct TPart {
    std::string Range, Bytes;
};

// Splits a multipart/byteranges body into parts by its boundary. Any other content type, or a
// missing boundary parameter, gives an empty list, and a malformed part stops parsing while
// keeping the parts found so far.
std::vector<TPart> Parts(const httplib::Result& res) {
    std::vector<TPart> parts;
    const std::string type = res->get_header_value("Content-Type");
    const size_t at = type.find("boundary=");
    if (type.rfind("multipart/byteranges", 0) != 0 || at == std::string::npos)
        return parts;
    // Everything after boundary= is taken as the boundary, with no unquoting and no stop at a
    // later parameter.
    const std::string delimiter = "--" + type.substr(at + 9);
    const std::string& body = res->body;
    for (size_t pos = body.find(delimiter); pos != std::string::npos;) {
        pos += delimiter.size();
        // A delimiter followed by -- is the closing one, and it ends the loop.
        if (body.compare(pos, 2, "--") == 0)
            break;
        const size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos)
            break;
        const std::string head = body.substr(pos, headEnd - pos);
        const size_t range = head.find("Content-Range: ");
        // A part's bytes end at the CR LF before the next delimiter; that CR LF belongs to the
        // delimiter, not to the bytes.
        const size_t next = body.find("\r\n" + delimiter, headEnd + 4);
        if (range == std::string::npos || next == std::string::npos)
            break;
        // 15 is the length of "Content-Range: "; for example, a head line "Content-Range: bytes
        // 0-9/1234" yields Range "bytes 0-9/1234".
        parts.push_back({head.substr(range + 15, head.find("\r\n", range) - range - 15),
                         body.substr(headEnd + 4, next - headEnd - 4)});
        // Resumes just past the CR LF, so the next pass starts right at the delimiter.
        pos = next + 2;
    }
    return parts;
}

} // namespace

// Ranges that would multiply the answer (many, or overlapping) get the file once, a range that is empty
// gets 416, and the parts of a multipart answer carry the file's size and their own bytes.
TEST_F(ServerTest, RangesNeverMultiplyTheAnswer) {
    const char* path = "/cdn/apps/demo-arcade/demo-arcade";
    auto whole = FClient->Get(path);
    ASSERT_TRUE(whole && whole->status == 200);
    const std::string& file = whole->body;
    const std::string total = "/" + std::to_string(file.size());
    ASSERT_GT(file.size(), 1000u);

    // "0-" repeated 100 times, each meaning the whole file, so honoring every range would send the
    // file 100 times.
    std::string manyOverlapping = "bytes=0-";
    for (int i = 1; i < 100; ++i)
        manyOverlapping += ",0-";
    // seventeen gets 0-0, then 10-11, 20-21 and so on up to 160-161. sixteen is a copy taken just
    // before 160-161 is added, so it holds 0-0 through 150-151.
    std::string seventeen = "bytes=0-0", sixteen;
    for (int i = 1; i < 17; ++i) {
        if (i == 16)
            sixteen = seventeen;
        seventeen += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 1);
    }
    const struct {
        std::string range;
        int status;
    } once[] = {{manyOverlapping, 200}, {seventeen, 200}, {"bytes=-0", 416}, {"bytes=-0,-0", 416}};
    // Seventeen small ranges must get the whole file with 200, while sixteen get a multipart 206
    // below. Zero-length suffix ranges are empty and give 416.
    for (const auto& c : once) {
        auto res = FClient->Get(path, {{"Range", c.range}});
        ASSERT_TRUE(res) << c.range.substr(0, 40);
        EXPECT_EQ(res->status, c.status) << c.range.substr(0, 40);
        if (c.status == 200)
            EXPECT_TRUE(res->body == file) << c.range.substr(0, 40) << ": " << res->body.size() << " bytes";
        else
            EXPECT_EQ(res->get_header_value("Content-Range"), "bytes *" + total);
    }

    const struct {
        std::string range;
        std::vector<std::pair<size_t, size_t>> parts; // first byte and length
    } split[] = {
        {"bytes=0-9,100-", {{0, 10}, {100, file.size() - 100}}},
        {"bytes=-5,10-19", {{file.size() - 5, 5}, {10, 10}}},
        {sixteen, {}},
    };
    // Parts come back in request order, not sorted: -5 is the last five bytes and comes before
    // 10-19.
    for (const auto& c : split) {
        auto res = FClient->Get(path, {{"Range", c.range}});
        ASSERT_TRUE(res && res->status == 206) << c.range;
        auto expected = c.parts;
        // An empty list stands for the sixteen case: one byte at 0, then two bytes each at 10, 20,
        // and so on up to 150.
        if (expected.empty()) {
            expected.push_back({0, 1});
            for (size_t i = 1; i < 16; ++i)
                expected.push_back({i * 10, 2});
        }
        auto parts = Parts(res);
        ASSERT_EQ(parts.size(), expected.size()) << c.range;
        for (size_t i = 0; i < parts.size(); ++i) {
            const auto [first, length] = expected[i];
            // Each part's Content-Range is "bytes first-last/N"; for example, first 10 with length
            // 10 gives "bytes 10-19/N".
            EXPECT_EQ(parts[i].Range, "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + total)
                << c.range;
            EXPECT_TRUE(parts[i].Bytes == file.substr(first, length)) << c.range << " part " << i;
        }
    }
    auto single = FClient->Get(path, {{"Range", "bytes=10-19"}});
    ASSERT_TRUE(single && single->status == 206);
    // A single range is answered without multipart, with its Content-Range on the answer itself.
    EXPECT_EQ(single->get_header_value("Content-Range"), "bytes 10-19" + total);
    EXPECT_EQ(single->body, file.substr(10, 10));
}

// The AppStream data of the launcher shows its home page and screenshots on the service.
TEST_F(ServerTest, TheAppStreamAddressesAnswer) {
    // The metainfo template is found relative to the folder of the site file named at build time,
    // under the packaging folder three levels up.
    const QString metainfo = QFileInfo(QStringLiteral(TARVENOX_NGINX_SITE)).absolutePath() +
                             QStringLiteral("/../../../packaging/com.mirelocke.Tarvenox.metainfo.xml.in");
    const QString xml = QString::fromUtf8(ReadFile(metainfo));
    ASSERT_FALSE(xml.isEmpty()) << metainfo.toStdString();
    // Captures the path that follows a @NAME@ placeholder in image elements and the homepage url
    // element.
    static const QRegularExpression address(QStringLiteral("<(?:image|url type=\"homepage\")>@[A-Z_]+@([^<]+)<"));
    int screenshots = 0;
    for (auto m = address.globalMatch(xml); m.hasNext();) {
        const std::string path = m.next().captured(1).toStdString();
        auto res = FClient->Get(path.c_str());
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        // Screenshot paths must also be served with the image/png type and a PNG body.
        if (path.rfind("/cdn/screenshots/", 0) == 0) {
            ++screenshots;
            EXPECT_EQ(res->get_header_value("Content-Type"), "image/png") << path;
            EXPECT_EQ(res->body.substr(0, 4), "\x89PNG") << path;
        }
    }
    EXPECT_GE(screenshots, 1);
    EXPECT_EQ(FClient->Get("/cdn/screenshots/no-such.png")->status, 404);
    // Both an unknown screenshot name and a nested screenshot path give 404.
    EXPECT_EQ(FClient->Get("/cdn/screenshots/a/library.png")->status, 404);
}

// Failed logins lock the account for a moment; the lock is told at once (429 with Retry-After), holds
// for the right password too, and a login after it starts the count over.
TEST_F(ServerTest, FailedLoginsAreSlowedDown) {
    auto login = [&](const char* password) {
        return FClient->Post("/api/kiv/login", std::string(R"({"user":"demo","password":")") + password + "\"}",
                             "application/json");
    };
    // Five wrong passwords are each answered 403, and the sixth attempt is already refused with
    // 429.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(login("wrong")->status, 403) << i;
    auto refused = login("wrong");
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->status, 429);
    // The wait is given both as a Retry-After header and as retry_after in the body, each at least
    // one second.
    EXPECT_GE(atoi(refused->get_header_value("Retry-After").c_str()), 1);
    EXPECT_GE(Json(refused->body).value("retry_after").toInt(), 1);
    EXPECT_FALSE(Json(refused->body).value("error").toString().isEmpty());
    // The lock holds for the right password too.
    EXPECT_EQ(login("demo123")->status, 429);

    int status = 0;
    // Retries the right password for up to 20 seconds until the answer is no longer 429; that
    // answer must then be 200.
    EXPECT_TRUE(WaitFor([&] {
        auto res = login("demo123");
        status = res ? res->status : -1;
        return status != 429;
    }, 20000));
    EXPECT_EQ(status, 200);
    // After the successful login, four more failures are each 403 again with no lock, so the count
    // started over.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(login("wrong")->status, 403) << i;
}

// Through the shipped nginx site: logins and registrations from one address are limited before they
// reach the service, and the refusal says when to come back.
TEST_F(ServerTest, TheProxyLimitsLoginsAndRegistrations) {
    // Runs only when TARVENOX_TEST_NGINX is set; otherwise the test is skipped.
    if (qEnvironmentVariable("TARVENOX_TEST_NGINX").isEmpty())
        GTEST_SKIP() << "without nginx the service's own limits hold (HostileClients)";
    // Refused by the service without a password check; nginx counts them all the same.
    int status = 0, tries = 0;
    // Up to 40 registrations are tried, each refused by the service for its bad address; the 429
    // must come within 22 tries.
    while (status != 429 && tries < 40) {
        status = Register("x", "not-an-address", "secret");
        ++tries;
    }
    EXPECT_EQ(status, 429);
    EXPECT_LE(tries, 22);
    // Once registrations are limited, an empty login from the same client is refused with 429 as
    // well, with a retry time.
    auto login = FClient->Post("/api/kiv/login", "{}", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 429);
    EXPECT_GE(atoi(login->get_header_value("Retry-After").c_str()), 1);
    EXPECT_GE(Json(login->body).value("retry_after").toInt(), 1);
    // The catalog stays reachable while logins and registrations are limited.
    EXPECT_EQ(FClient->Get("/api/kiv/public/catalog")->status, 200);
}

// The database holds password hashes, e-mail addresses and token digests: it and its WAL are the
// owner's only, also when an older version left the file readable to others.
TEST(ServerStore, TheDatabaseIsTheOwnersOnly) {
    // With a umask of 022, new files would be 0644, so a result of 0600 shows the service sets the
    // mode itself; the old umask is restored at the end.
    const mode_t umaskBefore = umask(022);
    // Runs once with no database file and once with an existing empty file at 0644, which must be
    // narrowed to 0600 as well.
    for (const bool existing : {false, true}) {
        const QString db = MakeTempDir(QStringLiteral("db")) + "service.db";
        if (existing) {
            WriteFile(db, QByteArray());
            ASSERT_EQ(chmod(db.toUtf8().constData(), 0644), 0);
        }
        ServerProcess server(kSample, {"--db", db, "--seed-demo-user"});
        ASSERT_GT(server.Port(), 0) << server.Log().toStdString();
        // A login is made first, so the -wal and -shm files exist before their modes are checked.
        auto res = server.Client()->Post("/api/kiv/login", R"({"user":"demo","password":"demo123"})", "application/json");
        ASSERT_TRUE(res && res->status == 200);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st {};
            ASSERT_EQ(stat((db + suffix).toUtf8().constData(), &st), 0) << suffix;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << (existing ? "existing " : "new ") << "service.db" << suffix;
        }
    }
    umask(umaskBefore);
}
