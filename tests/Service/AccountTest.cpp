/*
 * Checks the client side of logging in and registering: the JSON sent, the local rules that refuse
 * input before anything is sent, and how each status and body from the service becomes a
 * TAccountAnswer, an exception or a change to the user. Each test primes a status and body with
 * Answer, then calls Login, Register or a payload builder. It then reads Requests for what went
 * out, CurrentUser for the user in memory and Saved for what was stored. Comparing the last two
 * shows whether a change stayed in memory or was also written.
 */
#include "Service/Account.h"
#include "Service/Net/HttpExceptions.h"
#include "App/Paths.h"
#include "App/User.h"
#include "AccountService.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

class AccountTest : public TAccountServiceTest {
protected:
    // Loads a new TUser from storage on every call, so it sees only what was written and never
    // unsaved changes to the current user.
    static std::unique_ptr<TUser> Saved() {
        auto user = std::make_unique<TUser>();
        user->Load();
        return user;
    }
};

} // namespace

// Names and emails lose surrounding spaces, tabs and line ends; passwords keep theirs, and a quote
// inside one is escaped in the JSON.
TEST_F(AccountTest, RequestTextsTrimNamesButNotPasswords) {
    EXPECT_EQ(BuildLoginPayload(QStringLiteral(" \tbob \r\n"), QStringLiteral(" pw ")),
              QStringLiteral(R"({"user":"bob","password":" pw "})"));
    EXPECT_EQ(BuildRegisterPayload(QStringLiteral("  bob"), QStringLiteral(" b@x.io "), QStringLiteral("a\"b")),
              QStringLiteral(R"({"user":"bob","email":"b@x.io","password":"a\"b"})"));
}

// Each row gives four inputs, the expected resource number (0 for accepted) and the field that
// should take focus; the password rows show that spaces are kept, so a confirmation with a
// trailing space does not match.
TEST_F(AccountTest, RegistrationInputRules) {
    const QString ok = QStringLiteral("abc");
    const struct {
        QString name, email, pass, confirm;
        int resource;
        TAccountField focus;
    } cases[] = {
        {QStringLiteral("player_1"), QStringLiteral("a@b.c"), ok, ok, 0, TAccountField::None},
        {QStringLiteral("  "), QStringLiteral("a@b.c"), ok, ok, 65045, TAccountField::Name},
        {QStringLiteral("player.one"), QStringLiteral("a@b.c"), ok, ok, 65041, TAccountField::Name},
        {QString::fromUtf8("игрок"), QStringLiteral("a@b.c"), ok, ok, 65041, TAccountField::Name},
        {QStringLiteral("p"), QStringLiteral("a@bc"), ok, ok, 65040, TAccountField::Email},
        {QStringLiteral("p"), QStringLiteral("@abcd"), ok, ok, 65040, TAccountField::Email},
        {QStringLiteral("p"), QStringLiteral("abcde"), ok, ok, 65040, TAccountField::Email},
        // Only length and the place of "@" are checked.
        {QStringLiteral("p"), QStringLiteral("abcd@"), ok, ok, 0, TAccountField::None},
        {QStringLiteral("p"), QStringLiteral("  a@b  "), ok, ok, 65040, TAccountField::Email},
        {QStringLiteral("p"), QStringLiteral("a@b.c"), ok, QStringLiteral("abd"), 65044, TAccountField::Password},
        {QStringLiteral("p"), QStringLiteral("a@b.c"), ok, QStringLiteral("abc "), 65044, TAccountField::Password},
        {QStringLiteral("p"), QStringLiteral("a@b.c"), QStringLiteral(" ab "), QStringLiteral(" ab "), 65043,
         TAccountField::Password},
        {QStringLiteral("p"), QStringLiteral("a@b.c"), QStringLiteral(" abc "), QStringLiteral(" abc "), 0,
         TAccountField::None},
        // The first broken rule wins.
        {QStringLiteral("p!"), QStringLiteral("bad"), QStringLiteral("x"), QStringLiteral("y"), 65041,
         TAccountField::Name},
    };
    for (const auto& c : cases) {
        const TAccountAnswer a = ValidateRegistration(c.name, c.email, c.pass, c.confirm);
        const std::string what = (c.name + QStringLiteral("/") + c.email + QStringLiteral("/") + c.pass).toStdString();
        // Accepted is expected exactly when the row's resource number is 0.
        EXPECT_EQ(a.Accepted, c.resource == 0) << what;
        EXPECT_EQ(a.Resource, c.resource) << what;
        EXPECT_EQ(a.Focus, c.focus) << what;
    }
    // A mismatched confirmation also fills Text with its message.
    EXPECT_EQ(ValidateRegistration(QStringLiteral("p"), QStringLiteral("a@b.c"), ok, QStringLiteral("x")).Text,
              QStringLiteral("Пароли должны совпадать"));
}

TEST_F(AccountTest, LoginStoresTheTrimmedNameAndTheToken) {
    // The name is trimmed before it is sent and stored, while the password's spaces go out
    // unchanged; the recorded body ends with CR LF after the JSON, and the token reaches both the
    // current user and the saved one.
    Answer(200, R"({"token":"t-123"})");
    const TAccountAnswer a = Login(QStringLiteral("  bob "), QStringLiteral(" secret "));
    EXPECT_TRUE(a.Accepted);
    EXPECT_EQ(a.Resource, 0);
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].Path, "/api/kiv/login");
    EXPECT_EQ(Requests()[0].Body, "{\"user\":\"bob\",\"password\":\" secret \"}\r\n");
    EXPECT_EQ(CurrentUser().Name(), QStringLiteral("bob"));
    EXPECT_EQ(CurrentUser().Token(), QStringLiteral("t-123"));
    EXPECT_EQ(Saved()->Token(), QStringLiteral("t-123"));
    EXPECT_EQ(Saved()->Name(), QStringLiteral("bob"));

    // An answer without a token logs nobody in but still closes the dialog.
    Answer(200, R"({"other":1})");
    EXPECT_TRUE(Login(QStringLiteral("bob"), QStringLiteral("pw")).Accepted);
    EXPECT_EQ(CurrentUser().Token(), QString());
}

TEST_F(AccountTest, LoginRefusals) {
    // A 403 is a refusal, not an exception: Accepted is false, the text is fixed and the user
    // stays unnamed.
    Answer(403, R"({"error":"denied"})");
    const TAccountAnswer a = Login(QStringLiteral("bob"), QStringLiteral("pw"));
    EXPECT_FALSE(a.Accepted);
    EXPECT_EQ(a.Resource, 65046);
    EXPECT_EQ(a.Text, QStringLiteral("Неправильный пароль или имя пользователя"));
    EXPECT_EQ(CurrentUser().Name(), QString());

    // A service that holds logins back says when to try again.
    Answer(429, R"({"error":"too many","retry_after":7})");
    // The retry_after value of 7 is carried into the text as the number of seconds to wait.
    const TAccountAnswer held = Login(QStringLiteral("bob"), QStringLiteral("pw"));
    EXPECT_FALSE(held.Accepted);
    EXPECT_EQ(held.Text, QStringLiteral("Слишком много попыток подряд. Повторите через 7 с."));
    // A 503 gets its own busy message rather than an exception.
    Answer(503, "busy");
    EXPECT_EQ(Login(QStringLiteral("bob"), QStringLiteral("pw")).Text, QStringLiteral("Сервис занят, повторите попытку через минуту"));

    // A status with no handling of its own, here 500, surfaces as ERestClientException.
    Answer(500, "oops");
    EXPECT_THROW(Login(QStringLiteral("bob"), QStringLiteral("pw")), ERestClientException);
    // A null token fails after the name is taken and before anything is saved.
    Answer(200, R"({"token":null})");
    EXPECT_ANY_THROW(Login(QStringLiteral("bob"), QStringLiteral("pw")));
    EXPECT_EQ(CurrentUser().Name(), QStringLiteral("bob"));
    EXPECT_EQ(Saved()->Name(), QString());
}

TEST_F(AccountTest, RegistrationNamesTheUserOnlyWhenUnnamedAndNeverLogsIn) {
    // The request carries the trimmed name as typed, but the user takes the spelling the service
    // returns, NewBob, both in memory and in storage; no token appears, since registering does not
    // log in.
    Answer(200, R"({"user":"NewBob"})");
    TAccountAnswer a = Register(QStringLiteral(" newbob "), QStringLiteral("n@b.io"), QStringLiteral("pw1"),
                                QStringLiteral("pw1"));
    EXPECT_TRUE(a.Accepted);
    EXPECT_EQ(a.Resource, 65042);
    EXPECT_EQ(a.Text, QStringLiteral("Новый пользователь зарегистрирован"));
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back().Path, "/api/kiv/public/register");
    EXPECT_EQ(Requests().back().Body, "{\"user\":\"newbob\",\"email\":\"n@b.io\",\"password\":\"pw1\"}\r\n");
    EXPECT_EQ(CurrentUser().Name(), QStringLiteral("NewBob"));
    EXPECT_EQ(Saved()->Name(), QStringLiteral("NewBob"));
    EXPECT_EQ(CurrentUser().Token(), QString());

    // With a name and a token already set, a second registration changes neither, though the
    // service answered with another user.
    CurrentUser().SetToken(QStringLiteral("mine"));
    Answer(200, R"({"user":"Other"})");
    EXPECT_TRUE(Register(QStringLiteral("other"), QStringLiteral("o@b.io"), QStringLiteral("pw1"),
                         QStringLiteral("pw1"))
                    .Accepted);
    EXPECT_EQ(CurrentUser().Name(), QStringLiteral("NewBob"));
    EXPECT_EQ(CurrentUser().Token(), QStringLiteral("mine"));

    // A 200 is a success whatever "user" holds; a user without a name then takes the one that was sent.
    for (const std::string body : {R"({"user":null})", R"({"user":{"name":"x"}})", R"({})", "", "not json"}) {
        for (const bool named : {true, false}) {
            // Each body is tried in both states: a named user keeps NewBob, and an unnamed one
            // gets the trimmed name that was sent, third.
            CurrentUser().SetName(named ? QStringLiteral("NewBob") : QString());
            Answer(200, body);
            EXPECT_TRUE(Register(QStringLiteral(" third "), QStringLiteral("t@b.io"), QStringLiteral("pw1"),
                                 QStringLiteral("pw1"))
                            .Accepted)
                << body;
            EXPECT_EQ(CurrentUser().Name(), named ? QStringLiteral("NewBob") : QStringLiteral("third")) << body;
        }
    }
}

TEST_F(AccountTest, RegistrationRefusals) {
    // Rows with resource 0 expect an ERestClientException carrying the same status. The others
    // expect a refusal with that resource and focus, so only a 400 or 409 naming user or email, a
    // 429 and a 503 become answers.
    const struct {
        int status;
        std::string body;
        int resource; // 0: the service's error reaches the caller
        TAccountField focus;
    } cases[] = {
        {400, R"({"field":"user"})", 65041, TAccountField::Name},
        {400, R"({"field":"email"})", 65040, TAccountField::Email},
        {409, R"({"field":"user"})", 65070, TAccountField::Name},
        {409, R"({"field":"email"})", 65071, TAccountField::Email},
        {409, R"({"field":"password"})", 0, TAccountField::None},
        {409, R"({"field":null})", 0, TAccountField::None},
        {409, "not json", 0, TAccountField::None},
        {403, R"({"field":"user"})", 0, TAccountField::None},
        {429, R"({"retry_after":2})", 65048, TAccountField::None},
        {503, "", 65047, TAccountField::None},
        {500, "", 0, TAccountField::None},
    };
    for (const auto& c : cases) {
        Answer(c.status, c.body);
        const auto call = [] {
            return Register(QStringLiteral("bob"), QStringLiteral("b@x.io"), QStringLiteral("pw1"),
                            QStringLiteral("pw1"));
        };
        if (c.resource == 0) {
            try {
                call();
                // Reached only when Register returned instead of throwing; continue skips the
                // answer checks, which do not apply to these rows.
                ADD_FAILURE() << "no error for " << c.status << " " << c.body;
            } catch (const ERestClientException& e) {
                EXPECT_EQ(e.StatusCode, c.status);
            }
            continue;
        }
        const TAccountAnswer a = call();
        EXPECT_FALSE(a.Accepted) << c.body;
        EXPECT_EQ(a.Resource, c.resource) << c.status << " " << c.body;
        EXPECT_EQ(a.Focus, c.focus) << c.status << " " << c.body;
    }
    // No refusal or error in the table gave the user a name.
    EXPECT_EQ(CurrentUser().Name(), QString());

    // Input the rules refuse is never sent.
    const size_t before = Requests().size();
    // The space in the name breaks a local rule, so the refusal comes back without a request.
    EXPECT_EQ(Register(QStringLiteral("bad name"), QStringLiteral("b@x.io"), QStringLiteral("pw1"),
                       QStringLiteral("pw1"))
                  .Resource,
              65041);
    EXPECT_EQ(Requests().size(), before);
}

TEST_F(AccountTest, RequestsTheUserWalkedAwayFromChangeNothing) {
    Answer(200, R"({"token":"late","user":"late"})");
    // The stop is requested before either call, so both throw EAbort even though the primed answer
    // holds a token and a user; neither the current user nor the saved one changes.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(Login(QStringLiteral("bob"), QStringLiteral("pw"), cancelled.get_token()), EAbort);
    EXPECT_THROW(Register(QStringLiteral("bob"), QStringLiteral("b@x.io"), QStringLiteral("pw1"),
                          QStringLiteral("pw1"), cancelled.get_token()),
                 EAbort);
    EXPECT_FALSE(CurrentUser().hasToken());
    EXPECT_FALSE(CurrentUser().hasName());
    EXPECT_FALSE(Saved()->hasToken());
}
