// The library files in the games and components folders (apps.json, components.json): a damaged file
// gives an empty library and is kept aside, never a crash.
#include "FuzzSupport.h"
#include "Service/AppsLibrary.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray bytes = FuzzBytes(Data, Size);
    const QString apps = FuzzFile(QStringLiteral("apps.json"), bytes);
    const QString components = FuzzFile(QStringLiteral("components.json"), bytes);
    try {
        TAppsLibrary library(apps);
        for (TAppLibraryItem* item : library.FindAll())
            if (!library.HasItem(item->PublicKey))
                FuzzFail(QStringLiteral("a loaded item is not found by its key"));
        TComponentsLibrary componentLibrary(components);
        componentLibrary.FindAll();
    } catch (const Exception&) {
        // The constructors promise not to raise.
        FuzzFail(QStringLiteral("a library load raised"));
    }
    return 0;
}
