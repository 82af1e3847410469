#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// SHA-256 through the system's crypto library, which uses the processor's SHA instructions where there
// are any: checking a large game must run at disk speed.
class TSha256 {
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void Reset();
    void Update(const char* Data, qint64 Size);
    // Lower-case hexadecimal digest; the object starts anew afterwards.
    QString FinalHex();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// Progress while a file is read: bytes read so far. An exception thrown here ends the reading.
using THashProgress = std::function<void(qint64 Done)>;

// The digest of a file's whole content, read once from start to end. Raises EInOutError naming the file
// when it cannot be read.
QString Sha256OfFile(const QString& FileName, const THashProgress& Progress = {});

// A list's "hash" value as a digest to compare with: 64 hexadecimal digits in lower case, or empty when
// the text is no SHA-256 (then the file is not checked).
QString NormalizedSha256(const QString& Text);
