#pragma once

// Lets the calling thread give way to the others, the window's among them: its work may wait, theirs may
// not. Unlike a thread that runs only when the processor is idle, it still gets a share while a game or a
// build keeps every core busy.
void LowerCurrentThreadPriority();
