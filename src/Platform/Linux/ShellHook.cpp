/*
 * Sends each shell request (open a target, start a program, start a followed process tree, run
 * elevated and wait) either to the hook set with SetShellHook or to the System* functions of
 * ShellSystem.h. The hook is one global guarded by GHookLock, and each call runs a copy of it
 * outside the lock. Open returns the hook's answer as it is, while each start turns a refused call
 * into OSError(ENOENT).
 */
#include "Platform/Shell.h"

#include "Base/Exceptions.h"
#include "Platform/ProcessTree.h"
#include "Platform/Linux/ShellSystem.h"

#include <QMutex>
#include <QProcess>

#include <cerrno>

namespace {

QMutex GHookLock;
TShellHook GHook;

// Returns a copy so the hook runs without the lock held; a hook that calls SetShellHook would
// otherwise block on this non-recursive QMutex.
TShellHook CurrentHook() {
    QMutexLocker lock(&GHookLock);
    return GHook;
}

// The hook answers for the system: a refused start looks like a missing program.
void RunHooked(const TShellHook& hook, const TShellCall& call) {
    if (!hook(call))
        throw OSError(ENOENT);
}

} // namespace

// Splits on whitespace and keeps double-quoted runs together: -x "a b" gives [-x, a b], and an
// empty string gives an empty list.
QStringList SplitParameters(const QString& Parameters) {
    return QProcess::splitCommand(Parameters);
}

bool PlatformShellOpen(const QString& Target) {
    if (const TShellHook hook = CurrentHook())
        return hook({TShellCall::TKind::Open, Target, {}, {}, TShowMode::Normal});
    return SystemShellOpen(Target);
}

void PlatformShellStart(const QString& File, const QString& Parameters, const QString& WorkingFolder,
                        TShowMode Show) {
    if (const TShellHook hook = CurrentHook())
        return RunHooked(hook, {TShellCall::TKind::Start, File, Parameters, WorkingFolder, Show});
    SystemShellStart(File, SplitParameters(Parameters), WorkingFolder, Show);
}

void PlatformShellStart(const TShellCall& Call) {
    // Copied so Kind is always Start, whatever the caller set.
    TShellCall call = Call;
    call.Kind = TShellCall::TKind::Start;
    if (const TShellHook hook = CurrentHook())
        return RunHooked(hook, call);
    SystemShellStart(call.File, SplitParameters(call.Parameters), call.WorkingFolder, call.Show, call.Environment);
}

std::unique_ptr<TProcessTree> PlatformStartFollowed(const TShellCall& Call, const QString& ErrorOutputFile,
                                                    const QString& Mark, const QStringList& Unfollowed) {
    TShellCall call = Call;
    call.Kind = TShellCall::TKind::Start;
    if (const TShellHook hook = CurrentHook()) {
        RunHooked(hook, call);
        // A hooked start has no process to follow, so callers must expect nullptr.
        return nullptr;
    }
    if (call.File.isEmpty())
        throw OSError(ENOENT);
    TProcessTree::TStart start;
    start.Program = call.File;
    start.Arguments = SplitParameters(call.Parameters);
    start.WorkingFolder = call.WorkingFolder;
    start.Environment = call.Environment;
    start.ErrorOutputFile = ErrorOutputFile;
    start.Mark = Mark;
    start.Unfollowed = Unfollowed;
    return std::make_unique<TProcessTree>(start);
}

void PlatformRunElevatedAndWait(const QString& File, const QString& Parameters) {
    if (const TShellHook hook = CurrentHook())
        return RunHooked(hook, {TShellCall::TKind::ElevatedWait, File, Parameters, {}, TShowMode::Normal});
    SystemRunElevatedAndWait(File, SplitParameters(Parameters));
}

TShellHook SetShellHook(TShellHook Hook) {
    QMutexLocker lock(&GHookLock);
    // The swap hands back the previous hook; an empty Hook clears it.
    std::swap(GHook, Hook);
    return Hook;
}

// Scoped hooks must end in reverse order of creation, or a later destructor puts back a hook that
// is no longer current.
TScopedShellHook::TScopedShellHook(TShellHook Hook) : FPrevious(SetShellHook(std::move(Hook))) {}

TScopedShellHook::~TScopedShellHook() {
    SetShellHook(std::move(FPrevious));
}
