/*
 * Runs TRestClient::Post against a local test server whose handlers, registered in SetUp before
 * Start, either echo the request, redirect with 307, or answer with a chosen size and status. The
 * echo handler stores the body, Content-Type and User-Token under FMutex, because it runs on the
 * server's side while the test reads them after Post returns. The cases check how a payload is
 * encoded and line-ended, when an answer is replaced by its byte count, what a refused request
 * raises and leaves in the caller's stream, and that a redirect repeats the body.
 */
#include "Service/Net/RestClient.h"
#include "Service/Net/HttpExceptions.h"
#include "App/Paths.h"
#include "App/User.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QBuffer>
#include <mutex>

namespace {

// Answers POST /echo with the request body, POST /sized?n=N&status=S with N bytes of "r" and that status.
class RestClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitPaths();
        FServer.Server().Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(FMutex);
            FBody = req.body;
            FContentType = req.get_header_value("Content-Type");
            FUserToken = req.get_header_value("User-Token");
            res.set_content(req.body, "application/json");
        });
        FServer.Server().Post("/moved", [](const httplib::Request&, httplib::Response& res) {
            // 307 keeps the method, so following it means POSTing the same body again to /echo;
            // the redirect test relies on this.
            res.set_redirect("/echo", 307);
        });
        FServer.Server().Post("/sized", [](const httplib::Request& req, httplib::Response& res) {
            // Both query parameters are parsed with std::stoi and std::stoul, which throw when the
            // text is missing or not a number, so each /sized URL must carry n and status, as
            // Sized builds them.
            res.status = std::stoi(req.get_param_value("status"));
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'r'), "text/plain");
        });
        FServer.Start();
    }
    // CurrentUser() outlives each test, so a token set by one test is cleared here before the
    // next.
    void TearDown() override { CurrentUser().SetToken(QString()); }
    // Example: Sized(4001, 200) gives Origin() followed by /sized?n=4001&status=200.
    QString Sized(int bytes, int status) const {
        return FServer.Origin() + QStringLiteral("/sized?n=%1&status=%2").arg(bytes).arg(status);
    }

    std::mutex FMutex;
    std::string FBody, FContentType, FUserToken;
    // Last, so it is the first to go: its handlers end before the members they use.
    TestHttpServer FServer;
};

} // namespace

// The expected bodies show lone \n and lone \r both becoming \r\n, a \r\n added only where the
// payload lacks one at its end, and an empty payload sending nothing; the answer equals the body
// because /echo returns it unchanged.
TEST_F(RestClientTest, PayloadGoesOutAsUtf8LinesEndedByCrLf) {
    CurrentUser().SetToken(QStringLiteral("tok"));
    const std::pair<QString, std::string> cases[] = {
        {QStringLiteral("{\"a\":1}"), "{\"a\":1}\r\n"},
        {QStringLiteral("{\n\"a\":1\r}\r\n"), "{\r\n\"a\":1\r\n}\r\n"},
        {QString::fromUtf8("{\"name\":\"Ёж\"}"), "{\"name\":\"\xD0\x81\xD0\xB6\"}\r\n"},
        {QString(), ""},
    };
    for (const auto& [payload, body] : cases) {
        const QString answer = TRestClient().Post(FServer.Origin() + QStringLiteral("/echo"), payload);
        // The handler wrote these fields on the server's side, so they are read under the same
        // lock.
        std::lock_guard lock(FMutex);
        EXPECT_EQ(FBody, body);
        EXPECT_EQ(answer, QString::fromStdString(body));
        EXPECT_EQ(FContentType, "application/json");
        EXPECT_EQ(FUserToken, "tok");
    }
}

// 4000 bytes come back in full with \r\n appended, while 4001 bytes come back as the digits 4001,
// so the limit lies between the two; an empty answer gives an empty string.
TEST_F(RestClientTest, LargeAnswersAreReplacedByTheirSize) {
    const struct {
        int bytes;
        QString expected;
    } cases[] = {
        {4000, QString(4000, QLatin1Char('r')) + QStringLiteral("\r\n")},
        {4001, QStringLiteral("4001")},
        {0, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRestClient().Post(Sized(c.bytes, 200), QStringLiteral("{}")), c.expected) << c.bytes;
}

// Statuses 500, 409 and 403 all raise ERestClientException with the status, URL and the answer,
// and the same 4000-byte limit chooses between the text and its size; Message() joins them with
// \r\r between the parts.
TEST_F(RestClientTest, RefusalRaisesWithTheAnswerOrItsSize) {
    const struct {
        int bytes;
        int status;
        QString response;
    } cases[] = {
        {5000, 500, QStringLiteral("5000")},
        {4000, 409, QString(4000, QLatin1Char('r')) + QStringLiteral("\r\n")},
        {3, 403, QStringLiteral("rrr\r\n")},
    };
    for (const auto& c : cases) {
        const QString url = Sized(c.bytes, c.status);
        // The buffer must be open for writing before Post, which writes the raw answer into it.
        QBuffer sink;
        sink.open(QIODevice::ReadWrite);
        try {
            TRestClient().Post(url, QStringLiteral("{}"), &sink);
            ADD_FAILURE() << "no error for " << c.status;
        } catch (const ERestClientException& e) {
            EXPECT_EQ(e.StatusCode, c.status);
            EXPECT_EQ(e.Url, url);
            EXPECT_EQ(e.Response, c.response);
            EXPECT_EQ(e.Message(), url + QStringLiteral("\r\rHTTP Status Code: ") +
                                       QString::number(c.status) + QStringLiteral("\r\rResponse: ") +
                                       c.response);
        }
        // The caller's stream keeps the whole answer and its position.
        EXPECT_EQ(sink.size(), c.bytes);
        EXPECT_EQ(sink.pos(), c.bytes);
    }
}

// /moved answers 307 to /echo, and the echoed payload proves the body went out again on the second
// request.
TEST_F(RestClientTest, RedirectKeepingTheMethodSendsTheBodyAgain) {
    EXPECT_EQ(TRestClient().Post(FServer.Origin() + QStringLiteral("/moved"), QStringLiteral("{\"a\":1}")),
              QStringLiteral("{\"a\":1}\r\n"));
}

// A null stream is refused with EAssertionFailed instead of the answer being dropped.
TEST_F(RestClientTest, MissingStreamIsAnAssertion) {
    EXPECT_THROW(TRestClient().Post(FServer.Origin() + QStringLiteral("/echo"), QString(), nullptr),
                 EAssertionFailed);
}
