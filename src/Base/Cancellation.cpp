#include "Base/Cancellation.h"

namespace {

thread_local const TStopScope* tScope = nullptr;

} // namespace

void ThrowStopped(TStopError Error) {
    if (Error == TStopError::Abort)
        throw EAbort(QStringLiteral("Operation aborted"));
    throw EOperationCancelled(QStringLiteral("Operation cancelled"));
}

TStopScope::TStopScope(std::stop_token Token, TStopError Error)
    : FToken(std::move(Token)), FError(Error), FOuter(tScope) {
    if (FToken.stop_possible())
        tScope = this;
}

TStopScope::~TStopScope() {
    if (tScope == this)
        tScope = FOuter;
}

std::stop_token ThreadStopToken() {
    return tScope ? tScope->FToken : std::stop_token();
}

void ThrowIfThreadStopped() {
    if (tScope)
        ThrowIfStopped(tScope->FToken, tScope->FError);
}
