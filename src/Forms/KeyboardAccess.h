#pragma once

// What the keyboard needs beyond each window: Return or Enter on a focused button presses that button,
// not the window's default one (which may be disabled). Installed once on the application.
void InstallKeyboardAccess();
