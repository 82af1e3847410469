#pragma once

// Timing marks for the benchmark programs. With TARVENOX_PROBE=1 in the environment the launcher writes
// lines "probe <what> <CLOCK_MONOTONIC ms> ..." to standard output: when the main window is first on
// screen, when a page is opened, when a list first shows tiles, and when the window has been painted after
// a wheel step or a key press. Without the variable nothing is installed.
void InstallProbe();
// Writes "probe <What> <ms>" when the probe is installed; nothing otherwise.
void ProbeMark(const char* What);
