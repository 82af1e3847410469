#pragma once

#include <functional>

// A request to the service got an answer. Whoever waits for the service to come back (the report outbox)
// listens; the transport knows nothing of what listens. The listener runs on the thread of the request.
void SetServiceAnsweredListener(std::function<void()> Listener);
void NotifyServiceAnswered();
