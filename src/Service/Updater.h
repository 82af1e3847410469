#pragma once

// The launcher's own update: the version document on the CDN is compared with the running program's
// version; a newer program is downloaded beside the running one and the two are swapped by renaming,
// because a running program file can be renamed but not overwritten. The old file is removed at a later
// start.

#include "Lib/Json.h"

#include <QString>

#include <functional>

class TUpdateService {
public:
    // True when a newer version was found and UpdateCore ran. A program that belongs to the package
    // manager is never replaced: then the result is false and PackagedNewerVersion names the version.
    bool Update(const QString& CurrentFileName);
    // Downloads the new program to CurrentFileName + ".new" and swaps it in, keeping the old one as
    // CurrentFileName + ".delete". A download that is not a program is refused and removed; a failed swap
    // puts the old file back. Download errors reach the caller; failed renames do not.
    void UpdateCore(const QString& CurrentFileName);
    // Removes CurrentFileName + ".delete" when it exists; failures are ignored.
    static void PurgeTmpFiles(const QString& CurrentFileName);

    TJsonValue KivJson; // the version document of the last check
    QString PackagedNewerVersion; // a newer version the package manager has to install, or empty

    // What the user is told when PackagedNewerVersion is set.
    static QString PackagedUpdateMessage(const QString& Version);

    // True when the program file must be left to the package manager: the user may not replace it, or
    // an installed package lists it. Tests replace it.
    using TPackagedFunction = std::function<bool(const QString& FileName)>;
    static TPackagedFunction IsPackaged;

    // Renames a file, true on success; tests replace it to make one of the swap's renames fail.
    using TRenameFunction = std::function<bool(const QString& From, const QString& To)>;
    static TRenameFunction RenameFile;
};
