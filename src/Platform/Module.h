#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Modules the launcher loads when it first needs them (the browser engine lives in one, so that a run
// without the information window never loads it).

// A module's file name from its base name: "tarvenox-webview" is "tarvenox-webview.so" on Linux.
QString ModuleFileName(const QString& BaseName);

// Loads the module BaseName from the first of Folders where it loads and has the function Symbol, and
// returns that function; null when no folder has it. The module stays loaded for the rest of the run.
QFunctionPointer LoadModuleFunction(const QStringList& Folders, const QString& BaseName, const char* Symbol);
