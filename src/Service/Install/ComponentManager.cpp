/*
 * Handles one component for the sync installer. Its folder under the components path is built from
 * the key, whose form is checked in the constructor, and library look-ups run on the main thread.
 * A dependency manager is queued for each key in the meta's "dependencies" list before the
 * component's own task is added.
 */
#include "Service/Install/ComponentManager.h"

#include "Base/MainThread.h"
#include "App/Paths.h"
#include "Service/AppsLibrary.h"
#include "Service/Converters/Json.h"
#include "Service/Install/DepManager.h"
#include "Service/Meta/Providers.h"

namespace {

// The key becomes a folder name; one that could leave the components folder is refused.
QString ComponentFolder(const QString& Key) {
    // Refusing ".", "..", separators and NUL keeps a key such as ".." or "a/../b" from naming a
    // folder outside ComponentsPath. A plain key such as "abc" gives ComponentsPath() + "abc/".
    if (Key.isEmpty() || Key == QLatin1String(".") || Key == QLatin1String("..") ||
        Key.contains(QLatin1Char('/')) || Key.contains(QLatin1Char('\\')) || Key.contains(QChar(0)))
        throw EInOutError(QStringLiteral("Invalid component key \"%1\"").arg(Key));
    return ComponentsPath() + Key + QLatin1Char('/');
}

} // namespace

TComponentManager::TComponentManager(const QString& APublicKey)
    : TSyncAbstractManager(APublicKey, *std::make_unique<TComponentMetaProvider>()),
      FPath(ComponentFolder(APublicKey)) {
    InstallTaskType = ttComponent;
    BaseUrl = ComponentsRootUrl() + APublicKey + QLatin1Char('/');
}

bool TComponentManager::isAvailable() {
    bool available = false;
    RunOnMainThread([&] { available = ComponentsLibrary().isItemInstalled(PublicKey()); });
    return available;
}

void TComponentManager::InstallDependencies() {
    const QStringList deps = TJsonArrayToStringArrayConverter::GetStringArrayFromJson(Meta->Raw["dependencies"]);
    for (const QString& key : deps) {
        // Made shared for the same reason as the components: the dependency's
        // InstallWhenNotAvailable calls shared_from_this.
        auto manager = std::make_shared<TDepManager>(key);
        RetainManager(manager);
        manager->InstallWhenNotAvailable();
    }
}

TGenericLibraryItem* TComponentManager::GetItem() {
    TGenericLibraryItem* item = nullptr;
    RunOnMainThread([&] { item = ComponentsLibrary().FindItemByKey(PublicKey()); });
    return item;
}
