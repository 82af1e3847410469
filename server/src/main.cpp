// tarvenox-server: the stand-in for the launcher's web service (see server/README.md).
#include "Content.h"
#include "Front.h"
#include "Service.h"
#include "Store.h"
#include "Util.h"

#include <httplib.h>

#include <QCoreApplication>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

void Usage() {
    std::cerr << "usage: tarvenox-server --content DIR --db FILE [--listen HOST:PORT] [--public-url URL]\n"
                 "                       [--accel-redirect PREFIX] [--workers N] [--header-timeout SECONDS]\n"
                 "                       [--seed-demo-user]\n"
                 "  --listen defaults to 127.0.0.1:8470; port 0 picks a free port\n"
                 "  --public-url is the origin clients reach the service at (e.g. https://games.example.org),\n"
                 "    used in every address the service hands out; defaults to the listen address\n";
}

} // namespace

int main(int argc, char** argv) {
    std::string content, db, listen = "127.0.0.1:8470", publicUrl, accel;
    bool seedDemo = false;
    tvx::TFrontLimits limits;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the option's value. An option given last without a value prints the usage and
        // exits with status 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                exit(2);
            }
            return argv[++i];
        };
        if (arg == "--content")
            content = next();
        else if (arg == "--db")
            db = next();
        else if (arg == "--listen")
            listen = next();
        else if (arg == "--public-url")
            publicUrl = next();
        else if (arg == "--accel-redirect")
            accel = next();
        else if (arg == "--workers")
            limits.Running = std::clamp(atoi(next().c_str()), 1, 1024);
        else if (arg == "--header-timeout")
            limits.HeadSeconds = std::max(1, atoi(next().c_str()));
        else if (arg == "--seed-demo-user")
            seedDemo = true;
        else {
            Usage();
            return 2;
        }
    }
    // The last colon splits host from port, so "[::1]:8470" keeps the colons of its IPv6 address
    // in the host.
    size_t colon = listen.rfind(':');
    if (content.empty() || db.empty() || colon == std::string::npos) {
        Usage();
        return 2;
    }
    // The prefix must come back unchanged from percent-encoding, which happens only when every
    // character is unreserved or '/'. "/protected/" passes; "/my files/" would become
    // "/my%20files/" and fail.
    if (!accel.empty() && (accel.front() != '/' || accel.back() != '/' || tvx::PercentEncodePath(accel) != accel)) {
        std::cerr << "tarvenox-server: --accel-redirect must be a plain path that starts and ends with /" << std::endl;
        return 2;
    }
    if (!publicUrl.empty() && !tvx::NormalizeOrigin(publicUrl)) {
        std::cerr << "tarvenox-server: --public-url must be an http:// or https:// address without query" << std::endl;
        return 2;
    }
    std::string host = listen.substr(0, colon);
    // Brackets are dropped for binding, so "[::1]" becomes "::1"; they are put back when the
    // default public address is built.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // A port of 0 is passed on as is; the port actually bound comes back from Bind.
    int port = atoi(listen.c_str() + colon + 1);
    struct stat st {};
    if (stat(content.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::cerr << "tarvenox-server: no content folder " << content << std::endl;
        return 1;
    }

    // Signals are taken by one thread with sigwait, which may stop the server safely. A shell starts
    // background jobs with SIGINT ignored, and an ignored signal never reaches sigwait.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the signal mask, so blocking must happen before the application object and
    // the server start theirs. Otherwise a stop signal could reach a thread that never calls
    // sigwait and end the process outright.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a client that has closed its connection then fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    tvx::Store store;
    std::string error;
    if (!store.Open(db, error)) {
        std::cerr << "tarvenox-server: " << db << ": " << error << std::endl;
        return 1;
    }
    if (seedDemo) {
        // Only Failed is reported; any other result lets start-up go on without a word.
        auto r = store.Register("demo", "demo@example.com", "demo123");
        if (r == tvx::Store::TRegisterResult::Failed)
            std::cerr << "tarvenox-server: the demo account could not be created" << std::endl;
    }
    tvx::Content catalog(content, store);

    tvx::FrontServer server(limits);
    // httplib refuses bodies larger than limits.MaxBody before any handler sees them.
    server.set_payload_max_length(limits.MaxBody);
    std::mutex logLock;
    // Request lines and front messages come from many threads; the lock keeps each line whole.
    auto log = [&logLock](const std::string& line) {
        std::lock_guard lock(logLock);
        std::cerr << line << std::endl;
    };
    // One line per request; paths only, never headers or bodies (they carry tokens and passwords).
    server.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
        // Printable replaces control bytes, so the path of a request cannot add lines of its own
        // to the log.
        log(req.remote_addr + " " + req.method + " " + tvx::Printable(req.path) + " " + std::to_string(res.status));
    });
    server.SetFrontLogger(log);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        // The exception is not looked at, so nothing of its text reaches the client; the client
        // gets only the status and a fixed JSON body.
        res.status = 500;
        res.set_content("{\"error\":\"Internal error\"}", "application/json");
    });

    // Binding comes before the default public address is built, so a port of 0 shows up there as
    // the port actually bound.
    int bound = server.Bind(host, port);
    if (bound < 0) {
        std::cerr << "tarvenox-server: cannot listen on " << listen << std::endl;
        return 1;
    }
    // Addresses handed out never come from a request's headers: behind a shared proxy one client could
    // otherwise choose them for everybody.
    if (publicUrl.empty())
        publicUrl = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                    std::to_string(bound);
    tvx::Service service(catalog, store, publicUrl);
    service.SetAccelRedirect(accel);
    service.Install(server);

    std::thread signalThread([&] {
        int sig = 0;
        // Blocks until SIGINT or SIGTERM arrives, either from outside or from the pthread_kill
        // after Run.
        sigwait(&stopSignals, &sig);
        // Requests under way end; those that wait for the password hashing need not wait for it.
        store.StopHashing();
        server.Stop();
    });
    std::cout << "listening on " << host << ":" << bound << std::endl;
    server.Run();
    // Wakes the signal thread when the server ended for another reason.
    pthread_kill(signalThread.native_handle(), SIGTERM);
    // SIGTERM is blocked in every thread, so the one sent above can only satisfy sigwait and
    // cannot end the process; without it, join would wait for a signal that might never come.
    signalThread.join();
    std::cerr << "tarvenox-server: stopped" << std::endl;
    return 0;
}
