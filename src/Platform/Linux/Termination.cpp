#include "Platform/Termination.h"

#include "Base/Guard.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler may only write a byte; the event loop reads it and runs the handler.
int gPipe[2] = {-1, -1};
QPointer<QSocketNotifier> gNotifier;
std::function<void()> gOnRequest;

void SetAction(void (*Handler)(int)) {
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
}

} // namespace

void InstallTerminationHandler(QObject* Context, std::function<void()> OnRequest) {
    gOnRequest = std::move(OnRequest);
    if (gPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gPipe) != 0)
            return; // the default action stays: the system ends the program
    }
    delete gNotifier.data();
    gNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, Context);
    QObject::connect(gNotifier, &QSocketNotifier::activated, gNotifier, Guarded(gNotifier, [] {
        char bytes[16];
        while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
        }
        // A second request while this one is served ends the program at once.
        SetAction(SIG_DFL);
        if (gOnRequest)
            gOnRequest();
    }));
    // Without its context nobody would serve the request: the system's own action comes back.
    QObject::connect(Context, &QObject::destroyed, [] { SetAction(SIG_DFL); });
    SetAction(OnSignal);
}
