/*
 * Tests the metadata providers. Each item type maps a key to a local JSON copy under MetaPath()
 * and to a remote file under MetaRootUrl(). GetMeta returns a cached copy that is under ten
 * minutes old and downloads otherwise, while GetRemoteMeta always downloads. MetaFetchTest points
 * the service URL variable at a local test server before InitPaths() so that both roots are
 * recomputed, and restores the old value afterwards. A failed or broken download must leave the
 * previous copy untouched and add no file. Returned text ends every line with CRLF.
 */
#include "Service/Net/HttpExceptions.h"
#include "App/Paths.h"
#include "Service/Meta/Providers.h"
#include "Service/Errors.h"
#include "Service/Net/FileDownloader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <mutex>

namespace {

// The file is opened for writing because changing its modification time needs it. A failing ASSERT
// here ends only this helper, not the calling test.
void SetWriteTime(const QString& FileName, const QDateTime& Time) {
    QFile file(FileName);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(Time, QFileDevice::FileModificationTime));
}

// The provider classes fill in the type, both roots and the file naming. Any item type outside the
// accepted set makes the constructor throw EAssertionFailed, whose message names the bad value and
// the module.
TEST(MetaProviderTest, TypeNames) {
    EXPECT_EQ(TAppMetaProvider().ItemType, "apps");
    EXPECT_EQ(TComponentMetaProvider().RemoteUrl, MetaRootUrl() + "components/");
    EXPECT_EQ(TDependencyMetaProvider().GetLocalFileName("vcredist"), MetaPath() + "dependencies/vcredist.json");
    EXPECT_EQ(TMetaProvider("apps").GetRemoteFileUrl("arcade"), MetaRootUrl() + "apps/arcade.json");

    // The singular form, a capitalised form and an empty name are all refused, so the check is
    // exact and case-sensitive.
    for (const char* bad : {"app", "Apps", ""}) {
        try {
            TMetaProvider provider{QString::fromUtf8(bad)};
            // Reached only when the constructor accepted the bad name.
            ADD_FAILURE() << bad;
        } catch (const EAssertionFailed& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("Invalid ItemType \"%1\". Check used constructor")
                                                 .arg(QString::fromUtf8(bad))))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains("Service.Meta.Providers"));
        }
    }
}

TEST(MetaProviderTest, KeysThatLeaveTheirFolderAreRefused) {
    TAppMetaProvider provider;
    // Empty keys, dot segments, either kind of path separator and control characters must all
    // throw before any file is touched.
    for (const char* key : {"", ".", "..", "../x", "a/b", "a\\b", "tab\t"})
        EXPECT_THROW(provider.GetMeta(QString::fromUtf8(key)), Exception) << key;
    // Shows that "../x" did not escape the apps folder and leave x.json in the metadata root.
    EXPECT_FALSE(QFileInfo::exists(MetaPath() + "x.json"));
}

// The boundary is exclusive: 9 min 59.999 s is fresh and exactly 600000 ms is stale. Ages count by
// size, so a write time 9 min 59 s ahead of the clock is fresh and one 10 min ahead is stale.
TEST(MetaProviderTest, FreshForLessThanTenWholeMinutes) {
    const QDateTime written = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0));
    const struct {
        qint64 AgeMs;
        bool Fresh;
    } cases[] = {
        {0, true},
        {9 * 60000 + 59999, true},
        {10 * 60000, false},
        {3600000, false},
        {-(9 * 60000 + 59000), true}, // a write time ahead of the clock counts the same way
        {-10 * 60000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsMetaCopyFresh(written, written.addMSecs(c.AgeMs)), c.Fresh) << c.AgeMs;
}

class MetaFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept so that TearDown can put the variable back.
        FOldUrl = qgetenv("TARVENOX_SERVICE_URL");
        // The route accepts any item type and key. The request count is raised before the lock,
        // and any status other than 200 answers with a plain-text page instead of JSON.
        FServer.Server().Get(R"(/cdn/meta/(\w+)/(.*)\.json)", [this](const httplib::Request& req, httplib::Response& res) {
            ++FRequests;
            std::lock_guard lock(FMutex);
            FLastPath = req.path;
            if (FStatus != 200) {
                res.status = FStatus;
                res.set_content("error page", "text/plain");
                return;
            }
            res.set_content(FBody, "application/json");
        });
        FServer.Start();
        // InitPaths() must run after the variable changes, or MetaRootUrl() would still point at
        // the previous server.
        qputenv("TARVENOX_SERVICE_URL", FServer.Origin().toUtf8());
        InitPaths();
        // Empties the metadata cache, so each test starts without local copies.
        QDir(MetaPath()).removeRecursively();
    }
    void TearDown() override {
        qputenv("TARVENOX_SERVICE_URL", FOldUrl);
        InitPaths();
    }
    // The handler runs on the server's thread, so status and body change under the same mutex it
    // reads them with.
    void Serve(int Status, std::string Body = {}) {
        std::lock_guard lock(FMutex);
        FStatus = Status;
        FBody = std::move(Body);
    }

    std::atomic<int> FRequests{0};
    std::mutex FMutex;
    int FStatus = 200;
    std::string FBody = R"({"name":"Arcade","version":"1.0"})";
    std::string FLastPath;
    QByteArray FOldUrl;
    // Last, so it is the first to go: its handlers end before the members they use.
    TestHttpServer FServer;
};

TEST_F(MetaFetchTest, CacheServesForTenMinutes) {
    TAppMetaProvider provider;
    const QString cached = MetaPath() + "apps/arcade.json";
    // The first call downloads. The cached file holds the body exactly as served, while the
    // returned text gains a CRLF.
    EXPECT_EQ(provider.GetMeta("arcade"), "{\"name\":\"Arcade\",\"version\":\"1.0\"}\r\n");
    EXPECT_EQ(FRequests.load(), 1);
    EXPECT_EQ(FLastPath, "/cdn/meta/apps/arcade.json");
    EXPECT_EQ(ReadFile(cached), R"({"name":"Arcade","version":"1.0"})");

    // A new body on the server must not show through while the cached copy is fresh.
    Serve(200, R"({"name":"Arcade 2"})");
    EXPECT_EQ(provider.GetMeta("arcade"), "{\"name\":\"Arcade\",\"version\":\"1.0\"}\r\n");
    SetWriteTime(cached, QDateTime::currentDateTime().addSecs(-9 * 60));
    // A second provider instance also reads the copy, so freshness comes from the file on disk,
    // not from the object.
    EXPECT_EQ(TAppMetaProvider().GetMeta("arcade"), "{\"name\":\"Arcade\",\"version\":\"1.0\"}\r\n");
    EXPECT_EQ(FRequests.load(), 1);

    // At ten minutes the copy is stale. GetMeta downloads again, rewrites the file and gives it a
    // current write time.
    SetWriteTime(cached, QDateTime::currentDateTime().addSecs(-10 * 60));
    EXPECT_EQ(provider.GetMeta("arcade"), "{\"name\":\"Arcade 2\"}\r\n");
    EXPECT_EQ(FRequests.load(), 2);
    EXPECT_LT(qAbs(QFileInfo(cached).lastModified().secsTo(QDateTime::currentDateTime())), 60);
}

TEST_F(MetaFetchTest, RemoteMetaAlwaysDownloads) {
    TDependencyMetaProvider provider;
    provider.GetMeta("directx");
    const QString cached = MetaPath() + "dependencies/directx.json";
    // The copy is only five minutes old, yet GetRemoteMeta still goes to the server.
    SetWriteTime(cached, QDateTime::currentDateTime().addSecs(-5 * 60));
    Serve(200, "{\"name\":\"DirectX\"}\n{\"second\":\"line\"}");
    // Both lines of a two-line body end with CRLF.
    EXPECT_EQ(provider.GetRemoteMeta("directx"), "{\"name\":\"DirectX\"}\r\n{\"second\":\"line\"}\r\n");
    EXPECT_EQ(FRequests.load(), 2);
    EXPECT_EQ(FLastPath, "/cdn/meta/dependencies/directx.json");
    EXPECT_LT(qAbs(QFileInfo(cached).lastModified().secsTo(QDateTime::currentDateTime())), 60);
}

TEST_F(MetaFetchTest, FailedRefreshKeepsThePreviousCopy) {
    TComponentMetaProvider provider;
    provider.GetMeta("dosbox");
    const QString cached = MetaPath() + "components/dosbox.json";
    const QByteArray before = ReadFile(cached);
    // An hour-old copy forces GetMeta to try the server.
    SetWriteTime(cached, QDateTime::currentDateTime().addSecs(-3600));

    Serve(500, "broken");
    // A 500 answer surfaces as EDownloadException from both calls. The file list includes hidden
    // files, so a leftover temporary file would fail the check.
    EXPECT_THROW(provider.GetMeta("dosbox"), EDownloadException);
    EXPECT_THROW(provider.GetRemoteMeta("dosbox"), EDownloadException);
    EXPECT_EQ(ReadFile(cached), before);
    EXPECT_EQ(QDir(MetaPath() + "components/").entryList(QDir::Files | QDir::Hidden), QStringList{"dosbox.json"});

    // Nothing listens at the service's old address any more.
    qputenv("TARVENOX_SERVICE_URL", "http://127.0.0.1:9");
    InitPaths();
    // A transport failure also throws even though a stale copy exists, so the old copy is not used
    // as a fallback. The copy still stays as it was.
    EXPECT_THROW(TComponentMetaProvider().GetMeta("dosbox"), Exception);
    EXPECT_EQ(ReadFile(cached), before);

    // A key that has never been fetched gets no file when its download fails.
    EXPECT_THROW(TComponentMetaProvider().GetMeta("never-fetched"), Exception);
    EXPECT_FALSE(QFileInfo::exists(MetaPath() + "components/never-fetched.json"));
}

// An answer that is not whole metadata, or is above the cap, fails and replaces nothing in the cache.
TEST_F(MetaFetchTest, BrokenOrHugeAnswersAreNotCached) {
    TAppMetaProvider provider;
    provider.GetMeta("arcade");
    const QString cached = MetaPath() + "apps/arcade.json";
    const QByteArray before = ReadFile(cached);
    // The name alone is DocumentSizeCap bytes long, so the surrounding JSON pushes the body just
    // over the cap.
    const std::string huge = "{\"name\":\"" + std::string(size_t(DocumentSizeCap), 'x') + "\"}";
    const struct {
        std::string Body;
        bool TooLarge;
    } cases[] = {
        {"<html>Bad gateway</html>", false},
        {R"({"name":"Arcade","files":[{"file":"a.dat","si)", false},
        {"", false},
        {huge, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body.substr(0, 40));
        Serve(200, c.Body);
        // Each bad body is tried for a key that has a copy and for one that does not. An exception
        // of any other type leaves the loop and fails the test.
        for (const QString key : {"arcade", "fresh"}) {
            try {
                provider.GetRemoteMeta(key);
                ADD_FAILURE() << "no error";
            } catch (const EResponseTooLarge&) {
                EXPECT_TRUE(c.TooLarge);
            } catch (const EInvalidJsonFormatException&) {
                EXPECT_FALSE(c.TooLarge);
            }
        }
        EXPECT_EQ(ReadFile(cached), before);
        // No file for "fresh" may appear, whatever the answer was.
        EXPECT_EQ(QDir(MetaPath() + "apps/").entryList(QDir::Files | QDir::Hidden), QStringList{"arcade.json"});
    }
}

TEST_F(MetaFetchTest, CachedCopyIsReadAsText) {
    TAppMetaProvider provider;
    // A byte-order mark is honoured; broken JSON is handed over as it is.
    WriteFile(MetaPath() + "apps/bom.json", "\xEF\xBB\xBF{\"name\":\"Ё\"}");
    WriteFile(MetaPath() + "apps/broken.json", "{\"name\":");
    // The UTF-8 byte-order mark is dropped from the text, and broken JSON still comes back with a
    // CRLF added.
    EXPECT_EQ(provider.GetMeta("bom"), "{\"name\":\"Ё\"}\r\n");
    EXPECT_EQ(provider.GetMeta("broken"), "{\"name\":\r\n");
    EXPECT_EQ(FRequests.load(), 0);
}

} // namespace
