/*
 * Finds an exported function in a shared library searched for across folders.
 */
#include "Platform/Module.h"

#include <QLibrary>

QString ModuleFileName(const QString& BaseName) {
    return BaseName + QStringLiteral(".so");
}

// Folders are tried in order; a library lacking Symbol is unloaded, and no match gives nullptr.
QFunctionPointer LoadModuleFunction(const QStringList& Folders, const QString& BaseName, const char* Symbol) {
    for (const QString& folder : Folders) {
        QLibrary module(folder + QLatin1Char('/') + ModuleFileName(BaseName));
        if (!module.load())
            continue;
        if (QFunctionPointer function = module.resolve(Symbol))
            return function;
        module.unload();
    }
    return nullptr;
}
