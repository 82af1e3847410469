/*
 * Handles one app of the apps library for the shared sync installer: the base constructor loads
 * and checks its meta text, and the methods here query the library on the main thread.
 * InstallDependencies queues a component manager for each key in the meta's "component" list
 * before the app's own task is added.
 */
#include "Service/Install/AppManager.h"

#include "Base/MainThread.h"
#include "App/Paths.h"
#include "Service/AppsLibrary.h"
#include "Service/Converters/Json.h"
#include "Service/Install/ComponentManager.h"
#include "Service/Meta/Providers.h"

TAppManager::TAppManager(const QString& APublicKey)
    : TSyncAbstractManager(APublicKey, *std::make_unique<TAppMetaProvider>()) {
    InstallTaskType = ttApp;
    BaseUrl = AppsRootUrl() + APublicKey + QLatin1Char('/');
}

bool TAppManager::isAvailable() {
    bool available = false;
    RunOnMainThread([&] { available = AppsLibrary().isItemInstalled(PublicKey()); });
    return available;
}

void TAppManager::InstallDependencies() {
    FDeps = TJsonArrayToStringArrayConverter::GetStringArrayFromJson(Meta->Raw["component"]);
    for (const QString& key : FDeps) {
        // The manager is made shared because InstallWhenNotAvailable calls shared_from_this, which
        // needs an owning shared_ptr. A key the component manager refuses throws here and stops
        // the loop.
        auto manager = std::make_shared<TComponentManager>(key);
        RetainManager(manager);
        manager->InstallWhenNotAvailable();
    }
}

QString TAppManager::GetPath() {
    QString path;
    RunOnMainThread([&] {
        if (const TAppLibraryItem* item = AppsLibrary().FindItemByKey(PublicKey()))
            path = item->Path;
    });
    if (path.isEmpty())
        throw Exception(QStringLiteral("Can't get item path: ") + PublicKey());
    // Callers append relative file names straight to this path, so "D:/Games/X" must become
    // "D:/Games/X/".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

TGenericLibraryItem* TAppManager::GetItem() {
    TGenericLibraryItem* item = nullptr;
    RunOnMainThread([&] { item = AppsLibrary().FindItemByKey(PublicKey()); });
    return item;
}
