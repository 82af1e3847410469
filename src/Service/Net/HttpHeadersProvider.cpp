/*
 * Builds the headers that every request to the service carries: a user agent with the program's
 * version, the install key, an optional content type, and a user token when one is given. The JSON
 * and JSON:API variants add their media types. GetJsonHeadersForToken uses an explicit token; the
 * others use the current user's.
 */
#include "Service/Net/HttpHeadersProvider.h"

#include "App/Paths.h"
#include "App/User.h"

#include <QCoreApplication>

namespace {

const QString JsonApiType = QStringLiteral("application/vnd.api+json");

// Any thread builds requests; the user keeps a locked copy of its token for them.
QString CurrentToken() {
    return CurrentUser().SharedToken();
}

} // namespace

QString GetVersionText() {
    // Computed once on first call. Without an application instance the version info is not read.
    static const QString text = [] {
        TFileVersionInfo info;
        if (QCoreApplication::instance())
            GetFileVersionInfo(QCoreApplication::applicationFilePath(), info);
        return info.ProductVersion + QStringLiteral("/") + info.FileVersion;
    }();
    return text;
}

namespace {

TNetHeaders HeadersWithToken(const QString& ContentType, const QString& token) {
    TNetHeaders headers;
    headers.append({QStringLiteral("User-Agent"), QStringLiteral("Tarveno! v") + GetVersionText()});
    headers.append({QStringLiteral("Kiv-Signature"), GetInstallKey()});
    // An empty ContentType sends no Content-Type header.
    if (!ContentType.isEmpty())
        headers.append({QStringLiteral("Content-Type"), ContentType});
    // An empty token sends no User-Token header.
    if (!token.isEmpty())
        headers.append({QStringLiteral("User-Token"), token});
    return headers;
}

} // namespace

TNetHeaders GetHttpHeaders(const QString& ContentType) {
    return HeadersWithToken(ContentType, CurrentToken());
}

TNetHeaders GetJsonHeadersForToken(const QString& Token) {
    return HeadersWithToken(QStringLiteral("application/json"), Token);
}

TNetHeaders GetJsonHeaders() {
    return GetHttpHeaders(QStringLiteral("application/json"));
}

TNetHeaders GetJsonApiHeaders() {
    TNetHeaders headers = GetHttpHeaders(JsonApiType);
    headers.append({QStringLiteral("Accept"), JsonApiType});
    return headers;
}
