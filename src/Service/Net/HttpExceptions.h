#pragma once

#include "Base/Exceptions.h"

// Errors of requests to the service. "\r\r" is two carriage
// returns: the error report shows the pieces as separate paragraphs.

// A GET or download answered with a status other than 200.
class EDownloadException : public Exception {
public:
    EDownloadException(int AStatusCode, const QString& AUrl)
        : Exception(QStringLiteral("Failed to download: %1\r\rHTTP Status Code: %2")
                        .arg(AUrl, QString::number(AStatusCode))),
          StatusCode(AStatusCode), Url(AUrl) {}
    QString ClassName() const override { return QStringLiteral("EDownloadException"); }

    int StatusCode;
    QString Url;
};

// A POST answered with a status other than 200; Response is the answer text (or its size when large).
class ERestClientException : public Exception {
public:
    ERestClientException(int AStatusCode, const QString& AUrl, const QString& AResponse)
        : Exception(QStringLiteral("%1\r\rHTTP Status Code: %2\r\rResponse: %3")
                        .arg(AUrl, QString::number(AStatusCode), AResponse)),
          StatusCode(AStatusCode), Url(AUrl), Response(AResponse) {}
    QString ClassName() const override { return QStringLiteral("ERestClientException"); }

    int StatusCode;
    QString Url;
    QString Response;
};

// An answer longer than the caller allows: a document above its cap, or a file above its listed size.
class EResponseTooLarge : public Exception {
public:
    EResponseTooLarge(const QString& AUrl, qint64 ALimit)
        : Exception(QStringLiteral("Сервер прислал больше данных, чем ожидалось (не более %1 байт); загрузка "
                                   "прервана.\r\r%2")
                        .arg(QString::number(ALimit), AUrl)),
          Url(AUrl), Limit(ALimit) {}
    QString ClassName() const override { return QStringLiteral("EResponseTooLarge"); }

    QString Url;
    qint64 Limit;
};
