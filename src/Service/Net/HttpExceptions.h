#pragma once

#include "Base/Exceptions.h"
#include "Lib/ByteSize.h"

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

// The disk filled up while a download wrote to it. What arrived stays in the part files, so a new try
// goes on from there once there is room. Needed counts what is still to come (-1 when unknown).
class EDiskFull : public Exception {
public:
    EDiskFull(qint64 ANeeded, qint64 AFree, const QString& AFolder, const QString& ASystemText = {})
        : Exception(Text(ANeeded, AFree, AFolder)), Needed(ANeeded), Free(AFree), Folder(AFolder),
          SystemText(ASystemText) {}
    QString ClassName() const override { return QStringLiteral("EDiskFull"); }
    bool ForUser() const override { return true; }
    QString Details() const override { return SystemText; }

    qint64 Needed;
    qint64 Free;
    QString Folder;
    QString SystemText;

    // The one text of a disk too small for an install, found before it starts or while it downloads.
    static QString Text(qint64 Needed, qint64 Free, const QString& Folder) {
        const QString need = Needed >= 0 ? QStringLiteral("Для установки нужно ещё %1, а в папке «%2» свободно %3.")
                                               .arg(FormatByteSize(Needed), Folder, FormatByteSize(qMax<qint64>(0, Free)))
                                         : QStringLiteral("В папке «%1» свободно %2.")
                                               .arg(Folder, FormatByteSize(qMax<qint64>(0, Free)));
        return QStringLiteral("Недостаточно места на диске.\r\r%1\r\rОсвободите место на диске или выберите другую "
                              "папку в «Управление папками»; уже загруженное сохранится.")
            .arg(need);
    }
};
