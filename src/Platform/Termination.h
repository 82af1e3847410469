#pragma once

#include <functional>

class QObject;

// Calls OnRequest on the main thread when the system asks the program to end (on Linux SIGTERM, SIGINT
// and SIGHUP), so that it ends as cleanly as by its own "Выход". Main thread; a second call replaces the
// handler. The handler lives as long as Context.
void InstallTerminationHandler(QObject* Context, std::function<void()> OnRequest);
