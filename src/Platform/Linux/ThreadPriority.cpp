#include "Platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A nice value weighing about a tenth of a normal thread's.
constexpr int LowNice = 10;

} // namespace

void LowerCurrentThreadPriority() {
    // On Linux a nice value belongs to the thread named, not to the whole process. A thread already nicer
    // stays as it is; failing leaves it as it was too: only the pace changes.
    const auto thread = static_cast<id_t>(gettid());
    if (getpriority(PRIO_PROCESS, thread) < LowNice)
        setpriority(PRIO_PROCESS, thread, LowNice);
}
