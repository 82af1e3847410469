/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, hashes whole files in one sequential
 * pass, and normalizes listed digests for comparison. TSha256 keeps its EVP context in a private
 * state struct; Update feeds bytes, and FinalHex finishes the digest and re-initializes the
 * context, so one object can hash again.
 */
#include "Lib/Sha256.h"

#include "Base/Exceptions.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

struct TSha256::TState {
    EVP_MD_CTX* Ctx = nullptr;
};

TSha256::TSha256() : FState(std::make_unique<TState>()) {
    FState->Ctx = EVP_MD_CTX_new();
    if (!FState->Ctx)
        throw Exception(QStringLiteral("Unable to start a SHA-256 digest"));
    // Initializes the digest so that the first Update has a SHA-256 context to work on.
    Reset();
}

TSha256::~TSha256() {
    EVP_MD_CTX_free(FState->Ctx);
}

void TSha256::Reset() {
    EVP_DigestInit_ex(FState->Ctx, EVP_sha256(), nullptr);
}

void TSha256::Update(const char* Data, qint64 Size) {
    if (Size > 0)
        EVP_DigestUpdate(FState->Ctx, Data, size_t(Size));
}

QString TSha256::FinalHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(FState->Ctx, digest, &length);
    // Without this, later Updates would go to an already finalized context.
    Reset();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QString Sha256OfFile(const QString& FileName, const THashProgress& Progress) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EInOutError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, file.errorString()));
    // Large reads keep the system calls few (the kernel reads ahead of a sequential reader); a small file
    // gets a buffer of its own size, as thousands of them are checked in a row.
    const qint64 size = qBound(qint64(64 * 1024), file.size() + 1, qint64(4 << 20));
    // A 1 MB file gets 1 MB + 1 bytes, so the first read takes it whole and the second returns 0.
    const std::unique_ptr<char[]> buffer(new char[size_t(size)]);
    TSha256 hash;
    qint64 done = 0;
    for (;;) {
        const qint64 n = file.read(buffer.get(), size);
        if (n < 0)
            throw EInOutError(QStringLiteral("Unable to read \"%1\". %2").arg(FileName, file.errorString()));
        if (n == 0)
            break;
        hash.Update(buffer.get(), n);
        done += n;
        if (Progress)
            Progress(done);
    }
    return hash.FinalHex();
}

QString NormalizedSha256(const QString& Text) {
    // Trimming and lower-casing let padded or upper-case text match FinalHex's lower-case output.
    const QString t = Text.trimmed().toLower();
    if (t.size() != 64)
        return {};
    for (const QChar c : t)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return {};
    return t;
}
