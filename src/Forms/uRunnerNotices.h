#pragma once

// The windows that tell the user about runners: the busy message while Wine prepares a game's prefix,
// and the message of a game that did not start. Registered with the launcher at start-up.
void RegisterRunnerNoticesDialogs();
