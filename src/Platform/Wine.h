#pragma once

#include <QString>
#include <QStringList>

// The system's Wine, as found on PATH.
struct TWineInfo {
    QString Program;   // full path of "wine", empty when there is none
    bool Runs32Bit = false; // a 32-bit Windows program can run (Debian: the wine32 package is there)
};

TWineInfo FindWine();

// The system's DOSBox builds found on PATH, in the order dosbox, dosbox-x, dosbox-staging: command names.
QStringList FindSystemDosBoxes();
