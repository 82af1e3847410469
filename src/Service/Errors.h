#pragma once

#include "Base/Exceptions.h"

// Errors of the services that are not about the transfer itself.

// A game needs a component that is not installed.
class ENoComponentFoundException : public Exception {
public:
    explicit ENoComponentFoundException(const QString& ComponentPublicKey)
        : Exception(QStringLiteral("Component \"%1\" is not available").arg(ComponentPublicKey)),
          ComponentKey(ComponentPublicKey) {}
    QString ClassName() const override { return QStringLiteral("ENoComponentFoundException"); }

    QString ComponentKey;
};

TARVENOX_EXCEPTION(EInvalidJsonFormatException, Exception)

// A game could not be started for a reason the player can act on (a missing program, Wine or DOSBox, a
// 32-bit program without 32-bit Wine); the message says what to do.
class EGameStartError : public EOSError {
public:
    using EOSError::EOSError;
    QString ClassName() const override { return QStringLiteral("EGameStartError"); }
    bool ForUser() const override { return true; }
};
