/*
 * Installs a dependency by running a downloaded installer. The constructor fetches and checks its
 * meta, and isPresent looks for the file named in the meta's "install" object.
 * InstallWhenNotAvailable queues an install task only when that file is missing. The task keeps
 * the manager alive and calls Install, which tries each source in turn and then runs the installer
 * elevated with the meta's "params".
 */
#include "Service/Install/DepManager.h"

#include "Service/Net/HttpExceptions.h"
#include "Service/Errors.h"
#include "App/Paths.h"
#include "Platform/FileAttributes.h"
#include "Platform/Shell.h"
#include "Service/Net/FileDownloader.h"
#include "Service/Install/Tasks.h"
#include "Service/Meta/Providers.h"

#include <QFileInfo>

TDepManager::TDepManager(const QString& APublicKey) : FPublicKey(APublicKey) {
    TDependencyMetaProvider provider;
    const QString text = provider.GetMeta(APublicKey);
    CheckMetaDocument(text, APublicKey);
    Meta = std::make_unique<TMetaTranslator>(text);
}

TDepManager::~TDepManager() = default;

bool TDepManager::isPresent() const {
    try {
        const TJSONVariantData install = SafeJsonData(Meta->Raw["install"], jvObject);
        if (install.NameIndex(QStringLiteral("file")) < 0)
            return false;
        QString file = install.MemberCopy(QStringLiteral("file")).AsString();
        // For example, "{sys}\lib.dll" becomes the system folder followed by "\lib.dll", and the
        // next step turns every backslash into a slash.
        if (file.contains(QLatin1String("{sys}")))
            file.replace(QLatin1String("{sys}"), GetSpecialFolder(TSpecialFolder::System));
        file.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return !file.isEmpty() && QFileInfo::exists(file);
    } catch (const Exception&) {
        // Any malformed meta counts as not present, so the dependency gets installed rather than
        // skipped.
        return false;
    }
}

void TDepManager::InstallWhenNotAvailable() {
    if (isPresent())
        return;
    // The task holds this shared pointer, so the manager lives until the task has run.
    // shared_from_this requires the manager to be owned by a shared_ptr.
    std::shared_ptr<TDepManager> self = shared_from_this();
    AddToInstallTasks(TInstallTask::Create(FPublicKey, Meta->GetName(), Meta->GetDescription(), ttDep,
                                           [self] { self->Install(); }));
}

void TDepManager::Install() {
    // The key names a file in the download folder; it must stay a plain name there.
    if (FPublicKey.isEmpty() || FPublicKey.contains(QLatin1Char('/')) || FPublicKey.contains(QLatin1Char('\\')) ||
        FPublicKey == QLatin1String("..") || FPublicKey == QLatin1String("."))
        throw EInOutError(QStringLiteral("Invalid dependency key \"%1\"").arg(FPublicKey));
    // The installers of this platform are programs or scripts without an extension.
    PackageFileName = DependenciesPath() + FPublicKey;

    const TJSONVariantData sources = SafeJsonData(Meta->Raw["sources"], jvArray);
    if (sources.VKind() != jvArray || sources.VCount() == 0)
        throw EInvalidJsonFormatException(QStringLiteral("No download sources available"));

    bool downloaded = false;
    // Sources are tried in list order, and the first complete download wins. Only download
    // failures move on to the next source; any other error ends the install.
    for (const TJsonValue& source : sources.Values()) {
        TFileDownloader downloader;
        downloader.SpeedLimited = true;
        try {
            downloader.DownloadFile(source.AsString(), PackageFileName);
            downloaded = true;
            break;
        } catch (const EDownloadException&) {
            // This address does not have it; the next one may.
        }
    }
    if (!downloaded)
        throw Exception(QStringLiteral("Unable to download dependency"));
    MakeExecutable(PackageFileName);

    const TJSONVariantData doc = SafeJsonData(Meta->Raw, jvObject);
    const QString params = doc.GetValueCopyDefault(QStringLiteral("params"), QString()).AsString();
    // The installer's exit code says nothing we could act on: it has ended, so the task is done.
    PlatformRunElevatedAndWait(PackageFileName, params);
}
