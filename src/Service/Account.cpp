/*
 * Turns the account dialogs' input into answers: local validation, JSON payloads, a POST to the
 * service, and the service's refusals mapped to warnings. Login and Register post on the calling
 * thread, then use RunOnMainThread to store the result in the current user. The stop token is
 * checked again on the main thread first, so a stopped request stores nothing. Refusals the code
 * recognises become answers with a resource number, a text and a focus field. Every other REST
 * error is rethrown unchanged.
 */
#include "Service/Account.h"

#include "Service/Net/HttpExceptions.h"
#include "Base/Cancellation.h"
#include "Base/MainThread.h"
#include "App/Paths.h"
#include "App/User.h"
#include "Lib/Json.h"
#include "Service/Net/RestClient.h"

#include <QRegularExpression>

#include <optional>

namespace {

// Focus is None. With the default Resource 0 and empty text, the dialog shows no message.
TAccountAnswer Accepted(int Resource = 0, const QString& Text = QString()) {
    return TAccountAnswer{true, Resource, Text, TAccountField::None};
}

TAccountAnswer Refused(int Resource, const QString& Text, TAccountField Focus) {
    return TAccountAnswer{false, Resource, Text, Focus};
}

// Used both by local validation and by a 400 answer naming "user", so the user sees the same
// warning either way.
TAccountAnswer BadName() {
    return Refused(65041,
                   QStringLiteral("Некорректное имя пользователя. Используйте только буквы, цифры и знак "
                                  "подчёркивания"),
                   TAccountField::Name);
}

TAccountAnswer BadEmail() {
    return Refused(65040, QStringLiteral("Некорректный адрес электронной почты"), TAccountField::Email);
}

// The service is holding back logins (too many failed ones: 429) or is too busy to check one now (503):
// the user is told when to try again, from the answer's "retry_after" seconds.
std::optional<TAccountAnswer> BusyAnswer(const ERestClientException& e) {
    if (e.StatusCode == 503)
        return Refused(65047, QStringLiteral("Сервис занят, повторите попытку через минуту"), TAccountField::None);
    if (e.StatusCode != 429)
        return std::nullopt;
    // Stays 0 when the response is not JSON or has no usable "retry_after". qMax then shows "1 с"
    // instead of 0, while retry_after 30 shows "30 с".
    int seconds = 0;
    try {
        seconds = TJSONVariantData(e.Response).MemberCopy(QStringLiteral("retry_after")).AsInteger();
    } catch (const Exception&) {
    }
    return Refused(65048,
                   QStringLiteral("Слишком много попыток подряд. Повторите через %1 с.").arg(qMax(1, seconds)),
                   TAccountField::None);
}

} // namespace

QString TrimInput(const QString& Text) {
    // Drops characters with code 0x20 or below (space, tab, newline, other control characters)
    // from both ends. For example, "  ab\t" gives "ab", and an all-blank text gives an empty
    // string.
    qsizetype first = 0, last = Text.size();
    while (first < last && Text.at(first).unicode() <= 0x20)
        ++first;
    // The `last > first` bound stops this loop at the first kept character, so the two ends never
    // cross.
    while (last > first && Text.at(last - 1).unicode() <= 0x20)
        --last;
    return Text.mid(first, last - first);
}

QString BuildLoginPayload(const QString& Name, const QString& Password) {
    TJSONVariantData doc;
    doc.AddNameValue(QStringLiteral("user"), TrimInput(Name));
    doc.AddNameValue(QStringLiteral("password"), Password);
    return doc.ToJSON();
}

QString BuildRegisterPayload(const QString& Name, const QString& Email, const QString& Password) {
    TJSONVariantData doc;
    doc.AddNameValue(QStringLiteral("user"), TrimInput(Name));
    doc.AddNameValue(QStringLiteral("email"), TrimInput(Email));
    doc.AddNameValue(QStringLiteral("password"), Password);
    return doc.ToJSON();
}

TAccountAnswer ValidateRegistration(const QString& Name, const QString& Email, const QString& Password,
                                    const QString& PasswordConfirm) {
    // Static, so the pattern is compiled once. It also matches an empty name, which is why
    // emptiness is checked before it.
    static const QRegularExpression nameRule(QStringLiteral("^[a-zA-Z0-9_]*$"));
    const QString name = TrimInput(Name);
    if (name.isEmpty())
        return Refused(65045, QStringLiteral("Введите имя пользователя"), TAccountField::Name);
    if (!nameRule.match(name).hasMatch())
        return BadName();
    const QString email = TrimInput(Email);
    if (email.size() < 5 || email.indexOf(u'@', 1) < 1)
        return BadEmail();
    // The two passwords are compared exactly as typed, but the length rule counts the trimmed
    // text, so "  ab " fails with 2.
    if (Password != PasswordConfirm)
        return Refused(65044, QStringLiteral("Пароли должны совпадать"), TAccountField::Password);
    if (TrimInput(Password).size() < 3)
        return Refused(65043, QStringLiteral("Ох, коротковат пароль"), TAccountField::Password);
    return Accepted();
}

TAccountAnswer Login(const QString& Name, const QString& Password, std::stop_token Stop) {
    const TStopScope stopScope(Stop, TStopError::Abort);
    QString answer;
    try {
        answer = TRestClient().Post(LoginUrl(), BuildLoginPayload(Name, Password));
    } catch (const ERestClientException& e) {
        if (const auto busy = BusyAnswer(e))
            return *busy;
        // Only 403 means wrong credentials. Any other status reaches the caller with the original
        // exception.
        if (e.StatusCode != 403)
            throw;
        return Refused(65046, QStringLiteral("Неправильный пароль или имя пользователя"), TAccountField::None);
    }
    // The user belongs to the main thread; the request itself may run on a worker.
    RunOnMainThread([&] {
        // Checked on the main thread, where the stop is requested too, so an answer the user walked
        // away from changes nothing.
        ThrowIfStopped(Stop, TStopError::Abort);
        // Parsed only after the stop check, so a login the user abandoned neither parses the
        // answer nor touches the saved user.
        const TJSONVariantData document(answer);
        TUser& user = CurrentUser();
        user.SetName(TrimInput(Name));
        user.SetToken(document.MemberCopy(QStringLiteral("token")).AsString());
        user.Save();
    });
    return Accepted();
}

TAccountAnswer Register(const QString& Name, const QString& Email, const QString& Password,
                        const QString& PasswordConfirm, std::stop_token Stop) {
    const TStopScope stopScope(Stop, TStopError::Abort);
    const TAccountAnswer invalid = ValidateRegistration(Name, Email, Password, PasswordConfirm);
    if (!invalid.Accepted)
        return invalid;
    QString answer;
    try {
        answer = TRestClient().Post(RegisterUrl(), BuildRegisterPayload(Name, Email, Password));
    } catch (const ERestClientException& e) {
        // An unreadable or null "field" is one we cannot explain: the original error goes on.
        QString field;
        // Read before the busy check. An unreadable body leaves `field` empty, so no 400/409 case
        // below matches and the error is rethrown.
        try {
            field = TJSONVariantData(e.Response).MemberCopy(QStringLiteral("field")).AsString();
        } catch (const Exception&) {
        }
        if (const auto busy = BusyAnswer(e))
            return *busy;
        const bool isUser = field == QStringLiteral("user"), isEmail = field == QStringLiteral("email");
        if (e.StatusCode == 400 && isUser)
            return BadName();
        if (e.StatusCode == 400 && isEmail)
            return BadEmail();
        if (e.StatusCode == 409 && isUser)
            return Refused(65070, QStringLiteral("К сожалению, выбранное имя пользователя уже занято"),
                           TAccountField::Name);
        if (e.StatusCode == 409 && isEmail)
            return Refused(65071, QStringLiteral("Адрес электронной почты уже зарегистрирован"),
                           TAccountField::Email);
        throw;
    }
    // The answer's "user" is read only for a user without a name, and whatever it holds, the service
    // said yes: without a text there, the name that was registered is the one that was sent.
    RunOnMainThread([&] {
        ThrowIfStopped(Stop, TStopError::Abort);
        TUser& user = CurrentUser();
        // The token is never changed here. An existing name is kept, and only a nameless user is
        // given one and saved.
        if (!user.hasName()) {
            const TJsonValue registered = TJSONVariantData(answer).MemberCopy(QStringLiteral("user"));
            user.SetName(registered.IsString() && !registered.AsString().isEmpty() ? registered.AsString()
                                                                                   : TrimInput(Name));
            user.Save();
        }
    });
    // Accepted with a message, so the dialog closes and shows this text as information.
    return Accepted(65042, QStringLiteral("Новый пользователь зарегистрирован"));
}
