/*
 * Implements the library items and the file handling behind the two process-wide libraries. Items
 * are persisted through a property list whose setters filter what a library file may write. Games
 * add a configuration created lazily after their first install and state-change notices, while
 * components derive their folder from their key. TLibraryFile reads a file leniently but marks an
 * unreadable or incomplete one as damaged, and the next save to that same name keeps its bytes
 * under a ".bad-<time>" name before replacing it. InitLibraries must run before AppsLibrary or
 * ComponentsLibrary, which assert otherwise.
 */
#include "Service/AppsLibrary.h"

#include "App/Paths.h"
#include "App/Settings.h"
#include "Platform/SafeFile.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "Service/AppsLibrary/ComponentConfig.h"
#include "Service/Meta/Providers.h"
#include "Service/Meta/Translator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringDecoder>

#include <filesystem>
#include <system_error>

namespace {

const QString UnitName = QStringLiteral("Service\\Service.AppsLibrary");
// The default Version, and what SetVersionText stores for a text without a dot.
const QString NoVersion = QStringLiteral("0.0.0.0");
const QString InstalledText = QStringLiteral("installed");
const QString QueuedText = QStringLiteral("queued");

// For key "abc" this gives the components folder followed by "abc/", so Path keeps its trailing
// slash.
QString ComponentItemPath(const QString& PublicKey) { return ComponentsPath() + PublicKey + QStringLiteral("/"); }

std::filesystem::path FsPath(const QString& FileName) {
    // Goes through QFile's file-name encoding so std::filesystem sees the same bytes Qt would use
    // for that name.
    return std::filesystem::path(QFile::encodeName(FileName).toStdString());
}

// symlink_status does not follow links, so a dangling link still counts as present; a status error
// reads as absent.
bool PathExists(const QString& FileName) {
    std::error_code error;
    return std::filesystem::symlink_status(FsPath(FileName), error).type() != std::filesystem::file_type::not_found &&
           !error;
}

// Compares cleaned absolute names only: two names that reach one file through a link count as
// different.
bool SameFile(const QString& A, const QString& B) {
    return QDir::cleanPath(QFileInfo(A).absoluteFilePath()) == QDir::cleanPath(QFileInfo(B).absoluteFilePath());
}

// Honours a UTF-8 or UTF-16 byte-order mark; without one the text is UTF-8 (the 8-bit code page here).
// Utf8 receives the UTF-8 form of the text for the completeness check.
QString DecodeLibraryText(const QByteArray& Bytes, QByteArray& Utf8) {
    // "\xFF\xFE" marks little-endian UTF-16 and "\xFE\xFF" big-endian; the two mark bytes are
    // dropped before decoding.
    if (Bytes.startsWith("\xFF\xFE") || Bytes.startsWith("\xFE\xFF")) {
        const auto encoding = Bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE;
        const QString text = QStringDecoder(encoding, QStringDecoder::Flag::Stateless).decode(Bytes.mid(2));
        // Re-encoded so the strict JSON check always works on UTF-8, whatever the file held.
        Utf8 = text.toUtf8();
        return text;
    }
    // A UTF-8 mark is stripped; text without any mark is taken byte for byte.
    Utf8 = Bytes.startsWith("\xEF\xBB\xBF") ? Bytes.mid(3) : Bytes;
    return QString::fromUtf8(Utf8);
}

// The lenient reader keeps what precedes a fault, so only a strict reading tells whether the whole
// file was there.
bool IsCompleteJsonArray(const QByteArray& Utf8) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(Utf8, &error);
    // A top-level object, or an array followed by stray text, fails here even when the lenient
    // loader got items from it.
    return error.error == QJsonParseError::NoError && doc.isArray();
}

// Keeps the bytes of a damaged file under "<name>.bad-<time>" before it is replaced. Gives the name it
// was kept under, and whether it was linked (the original stays in place) or moved.
QString KeepDamagedFile(const QString& FileName, bool& Linked) {
    // The time has second resolution; names taken within that second are skipped by the loop
    // below.
    const QString base = FileName + QStringLiteral(".bad-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString keep = base;
    // A second keep in the same second gets "-1", a third "-2", and so on.
    for (int n = 1; PathExists(keep); ++n)
        keep = base + QStringLiteral("-%1").arg(n);
    std::error_code error;
    // A second name for the same bytes leaves the library file in place until the new one replaces it
    // (for a link, the bytes are those of the file it points to, which the save replaces).
    std::filesystem::create_hard_link(FsPath(ResolveFileLinks(FileName)), FsPath(keep), error);
    // Linked is true only when the hard link worked; otherwise the rename below moves the file
    // itself aside, and the library name stays empty until the save writes it.
    Linked = !error;
    if (error) {
        error.clear();
        std::filesystem::rename(FsPath(FileName), FsPath(keep), error);
    }
    // When both ways fail nothing has been written, so the damaged file stays in place and is
    // still marked damaged.
    if (error)
        throw EInOutError(QStringLiteral("Unable to keep the damaged file %1. %2")
                              .arg(FileName, QString::fromStdString(error.message())));
    return keep;
}

// The catalog sends texts; null or a missing attribute gives an empty text.
QString AttributeText(const TJSONVariantData& Attributes, const QString& Name) {
    const TJsonValue v = Attributes.MemberCopy(Name);
    // A null member gives an empty text instead of whatever AsString would make of null.
    return v.IsNull() ? QString() : v.AsString();
}

// Created by InitLibraries and destroyed by DoneLibraries; AppsLibrary and ComponentsLibrary
// assert they are set.
std::unique_ptr<TAppsLibrary> gAppsLibrary;
std::unique_ptr<TComponentsLibrary> gComponentsLibrary;

} // namespace

QString LibraryItemStateToText(TLibraryItemState State) {
    switch (State) {
    case lisInstalled: return InstalledText;
    case lisQueued: return QueuedText;
    case lisNone: break;
    }
    // lisNone gives an empty text, which SetStateText reads back as no change.
    return QString();
}

// ---- TGenericLibraryItem ------------------------------------------------------------------------------

TGenericLibraryItem::TGenericLibraryItem() : Version(NoVersion), FSubscribersOnDownloadProgress(this) {}

// Delegates first so Version and the subscriber list are set before the metadata lookup, whose
// errors reach the caller.
TGenericLibraryItem::TGenericLibraryItem(const QString& APublicKey, TMetaProvider& MetaProvider)
    : TGenericLibraryItem() {
    const TMetaTranslator meta(MetaProvider.GetMeta(APublicKey));
    PublicKey = APublicKey;
    Name = meta.GetName();
}

TGenericLibraryItem::~TGenericLibraryItem() = default;

const TJsonPropertyList<TGenericLibraryItem>& TGenericLibraryItem::JsonProperties() {
    using T = TGenericLibraryItem;
    // Built once on the first call and shared by every item; "_state" is written as text and read
    // back through SetStateText.
    static const TJsonPropertyList<T> list{
        JsonStringProperty<T>(QStringLiteral("_key"), &T::PublicKey, &T::SetKey),
        JsonStringProperty<T>(QStringLiteral("_name"), &T::Name, [](T& i, const QString& v) { i.Name = v; }),
        JsonStringProperty<T>(QStringLiteral("_path"), &T::Path, &T::SetPathText),
        JsonStringProperty<T>(QStringLiteral("_state"), [](const T& i) { return LibraryItemStateToText(i.State()); },
                              &T::SetStateText),
        JsonStringProperty<T>(QStringLiteral("_description"), &T::Description,
                              [](T& i, const QString& v) { i.Description = v; }),
        JsonStringProperty<T>(QStringLiteral("_version"), &T::Version, &T::SetVersionText),
    };
    return list;
}

// The base class only stores the state; games override this to add configuration and notices.
void TGenericLibraryItem::SetState(TLibraryItemState Value) { FState = Value; }

void TGenericLibraryItem::SetKey(const QString& Value) { PublicKey = Value; }

// Only the display texts: key, path, state and version stay as they were.
void TGenericLibraryItem::UpdateFrom(const TGenericLibraryItem& Item) {
    Name = Item.Name;
    Description = Item.Description;
}

// An empty "_path" keeps the current Path, such as a component's folder derived from its key.
void TGenericLibraryItem::SetPathText(const QString& Value) {
    if (!Value.isEmpty())
        Path = Value;
}

// Any other text, empty included, keeps the state; a match goes through the virtual SetState, so a
// game gets its configuration path and notices.
void TGenericLibraryItem::SetStateText(const QString& Value) {
    if (Value == InstalledText)
        SetState(lisInstalled);
    else if (Value == QueuedText)
        SetState(lisQueued);
}

void TGenericLibraryItem::SetVersionText(const QString& Value) {
    Version = Value.contains(u'.') ? Value : NoVersion;
}

void TGenericLibraryItem::UpdateDownloadProgress(int Total, int Delta) {
    // Total replaces, Delta adds: Total 500 with deltas 100 then 50 gives 150 of 500.
    FTotalDownloadSize.store(Total, std::memory_order_relaxed);
    FCurrentDownloadSize.fetch_add(Delta, std::memory_order_relaxed);
    // Handlers run outside the lock so that one may (un)subscribe or hand work to the main thread.
    TSubscriberList subscribers;
    {
        std::lock_guard lock(FProgressLock);
        // The list is copied under the lock and notified from the copy.
        subscribers = FSubscribersOnDownloadProgress;
    }
    subscribers.NotifySubscribers();
}

void TGenericLibraryItem::ResetDownloadProgress(int Total) {
    // Zeroed first, then a zero delta only to notify the subscribers of the new total.
    FCurrentDownloadSize.store(0, std::memory_order_relaxed);
    UpdateDownloadProgress(Total, 0);
}

void TGenericLibraryItem::SubscribeOnDownloadProgress(const TNotifyEvent& Subscriber) {
    std::lock_guard lock(FProgressLock);
    FSubscribersOnDownloadProgress.Subscribe(Subscriber);
}

void TGenericLibraryItem::UnsubscribeOnDownloadProgress(const TNotifyEvent& Subscriber) {
    std::lock_guard lock(FProgressLock);
    FSubscribersOnDownloadProgress.Unsubscribe(Subscriber);
}

// ---- TAppLibraryItem ----------------------------------------------------------------------------------

TAppLibraryItem::TAppLibraryItem() : FSubscribersOnStateChange(this) {}

TAppLibraryItem::TAppLibraryItem(const QString& APublicKey, TMetaProvider& MetaProvider)
    : TGenericLibraryItem(APublicKey, MetaProvider), FSubscribersOnStateChange(this) {}

TAppLibraryItem::~TAppLibraryItem() = default;

std::unique_ptr<TAppLibraryItem> TAppLibraryItem::CreateByPublicKey(const QString& APublicKey) {
    TAppMetaProvider provider;
    return std::make_unique<TAppLibraryItem>(APublicKey, provider);
}

void TAppLibraryItem::SetState(TLibraryItemState Value) {
    // Setting the state it already has sends no notice.
    if (Value == FState)
        return;
    // The configuration folder is fixed at the first install; later changes of Path do not move
    // it.
    if (Value == lisInstalled && FConfigPath.isEmpty()) {
        if (Path.isEmpty())
            throw Exception(QStringLiteral("Set Path before setting state to installed"));
        // Locked because AppConfig reads FConfigPath under the same lock on other threads.
        const std::lock_guard lock(FConfigLock);
        FConfigPath = Path;
    }
    // True only for installed to queued; any other change clears it, so LeaveQueue restores the
    // install only from that case.
    FInstalledWhenQueued = Value == lisQueued && FState == lisInstalled;
    TGenericLibraryItem::SetState(Value);
    // Subscribers run after the new state is stored and see it.
    FSubscribersOnStateChange.NotifySubscribers();
}

void TAppLibraryItem::LeaveQueue() {
    if (!isQueued())
        return;
    // The folder is checked when the game leaves the queue, not when it was queued.
    SetState(FInstalledWhenQueued && QFileInfo(Path).isDir() ? lisInstalled : lisNone);
}

void TAppLibraryItem::UpdateFrom(const TGenericLibraryItem& Item) {
    TGenericLibraryItem::UpdateFrom(Item);
    // For a component only the base texts are copied.
    if (const auto* app = dynamic_cast<const TAppLibraryItem*>(&Item)) {
        CoverUrl = app->CoverUrl;
        Locked = app->Locked;
    }
}

TAppConfig* TAppLibraryItem::AppConfig() const {
    const std::lock_guard lock(FConfigLock);
    // Created on the first call after an install and then kept; mutable lets the const getter
    // cache it.
    if (!FAppConfig && !FConfigPath.isEmpty())
        FAppConfig = std::make_unique<TAppConfig>(PublicKey, FConfigPath);
    return FAppConfig.get();
}

QString TAppLibraryItem::GetCoverResource() const {
    const TAppConfig* config = AppConfig();
    // An empty cover file name falls back to the catalog's address.
    if (config && !config->CoverFileName.isEmpty())
        return config->CoverFileName;
    return CoverUrl;
}

bool TAppLibraryItem::isRecommedInfoNeeded() const {
    const TAppConfig* config = AppConfig();
    return config && config->RecommendInfoOnFirstRun() && config->isFirstRun();
}

void TAppLibraryItem::SetCatalogPage(std::unique_ptr<TAppCatalogPage> AppCatalogPage) {
    // Asserts when a page is already held, naming the game's key.
    Assert(!FCatalogPage, QStringLiteral("The catalog page of \"%1\" is already set").arg(PublicKey), UnitName);
    FCatalogPage = std::move(AppCatalogPage);
}

// ---- TComponentLibraryItem ----------------------------------------------------------------------------

TComponentLibraryItem::TComponentLibraryItem() { Path = ComponentItemPath(PublicKey); }

TComponentLibraryItem::TComponentLibraryItem(const QString& APublicKey, TMetaProvider& MetaProvider)
    : TGenericLibraryItem(APublicKey, MetaProvider) {
    // With the key from metadata the folder is the components folder plus the key and "/".
    Path = ComponentItemPath(PublicKey);
}

TComponentLibraryItem::~TComponentLibraryItem() = default;

std::unique_ptr<TComponentLibraryItem> TComponentLibraryItem::CreateByPublicKey(const QString& APublicKey) {
    TComponentMetaProvider provider;
    return std::make_unique<TComponentLibraryItem>(APublicKey, provider);
}

TComponentConfig& TComponentLibraryItem::ComponentConfig() {
    // Created with the Path of the first call; a later SetKey changes Path but not this cached
    // configuration.
    if (!FComponentConfig)
        FComponentConfig = std::make_unique<TComponentConfig>(PublicKey, Path);
    return *FComponentConfig;
}

void TComponentLibraryItem::SetKey(const QString& Value) {
    TGenericLibraryItem::SetKey(Value);
    // Keeps Path in step with a key read from the library file.
    Path = ComponentItemPath(PublicKey);
}

// ---- TLibraryFile -------------------------------------------------------------------------------------

QString TLibraryFile::ReadForLoad() {
    // An empty name, a path with nothing there, or a blank file all load as an empty list and are
    // not marked damaged.
    const QString empty = QStringLiteral("[]");
    if (FFileName.isEmpty() || !PathExists(FFileName))
        return empty;
    QFile file(FFileName);
    // A directory or a file that will not open is marked damaged and loads as empty.
    if (!QFileInfo(FFileName).isFile() || !file.open(QIODevice::ReadOnly)) {
        LoadFailed(QStringLiteral("Cannot read %1. %2").arg(FFileName, file.errorString()));
        return empty;
    }
    const QByteArray bytes = file.readAll();
    // A read that fails partway is treated the same as one that cannot start.
    if (file.error() != QFileDevice::NoError) {
        LoadFailed(QStringLiteral("Cannot read %1. %2").arg(FFileName, file.errorString()));
        return empty;
    }
    QByteArray utf8;
    const QString text = DecodeLibraryText(bytes, utf8);
    // A file with nothing in it has nothing to keep.
    if (text.trimmed().isEmpty())
        return empty;
    // The text is still returned so the lenient loader keeps what precedes the fault; the mark
    // only makes the next save keep the old bytes.
    if (!IsCompleteJsonArray(utf8))
        LoadFailed(QStringLiteral("%1 is not one complete JSON array").arg(FFileName));
    return text;
}

void TLibraryFile::LoadFailed(const QString& Reason) {
    // The first reason wins; later failures of the same load only refresh the damaged name.
    if (FLoadError.isEmpty())
        FLoadError = Reason;
    if (!FFileName.isEmpty() && PathExists(FFileName))
        FDamagedFileName = FFileName;
}

void TLibraryFile::WriteLibraryText(const QString& NewFileName, const QString& JsonText) {
    if (!NewFileName.isEmpty())
        FFileName = NewFileName;
    if (FFileName.isEmpty())
        throw EInOutError(QStringLiteral("The library has no file to be saved to"));
    const QString dir = ExtractDirPart(FFileName);
    if (!dir.isEmpty() && !QDir().mkpath(dir))
        throw EInOutError(QStringLiteral("Unable to create directory %1").arg(dir));

    // The bytes written are the UTF-8 mark, the text as UTF-8, then CR LF.
    const QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF") + JsonText.toUtf8() + QByteArrayLiteral("\r\n");
    // Only a save to the damaged file's own name keeps it; saving under another name leaves it and
    // its mark alone.
    const bool keepDamaged =
        !FDamagedFileName.isEmpty() && SameFile(FDamagedFileName, FFileName) && PathExists(FFileName);
    QString kept;
    bool linked = false;
    if (keepDamaged)
        kept = KeepDamagedFile(FFileName, linked);
    try {
        WriteFileReplacing(FFileName, bytes);
    } catch (...) {
        // The old file stays the library file; the next save keeps it again.
        std::error_code error;
        // A link is removed since the old file never moved; a moved file goes back only if nothing
        // took its place. Errors here are ignored and the write error is rethrown with the damage
        // mark kept.
        if (linked)
            std::filesystem::remove(FsPath(kept), error);
        else if (!kept.isEmpty() && !PathExists(FFileName))
            std::filesystem::rename(FsPath(kept), FsPath(FFileName), error);
        throw;
    }
    // Cleared only after a successful replace.
    if (!FDamagedFileName.isEmpty() && SameFile(FDamagedFileName, FFileName))
        FDamagedFileName.clear();
}

// ---- process-wide libraries ---------------------------------------------------------------------------

void InitLibraries() {
    // Each constructor loads its file at once; a damaged file gives an empty library instead of an
    // error.
    gAppsLibrary = std::make_unique<TAppsLibrary>(Lib::GetPath() + QStringLiteral("apps.json"));
    gComponentsLibrary = std::make_unique<TComponentsLibrary>(ComponentsPath() + QStringLiteral("components.json"));
}

void DoneLibraries() {
    // Released in the reverse order of creation.
    gComponentsLibrary.reset();
    gAppsLibrary.reset();
}

TAppsLibrary& AppsLibrary() {
    Assert(gAppsLibrary != nullptr, QStringLiteral("The apps library is not loaded"), UnitName);
    return *gAppsLibrary;
}

TComponentsLibrary& ComponentsLibrary() {
    Assert(gComponentsLibrary != nullptr, QStringLiteral("The components library is not loaded"), UnitName);
    return *gComponentsLibrary;
}

// ---- catalog conversion -------------------------------------------------------------------------------

std::unique_ptr<TAppLibraryItem> TJsonToAppLibraryItemConverter::ConvertToObject(const TJsonValue& JsonObject) {
    const TJSONVariantData a = SafeJsonData(JsonObject, jvObject);
    auto item = std::make_unique<TAppLibraryItem>();
    item->PublicKey = AttributeText(a, QStringLiteral("key"));
    item->Name = AttributeText(a, QStringLiteral("title"));
    item->CoverUrl = AttributeText(a, QStringLiteral("cover_url"));
    item->Description = AttributeText(a, QStringLiteral("description"));
    // A flag that cannot be read as a boolean makes the game unlocked instead of failing the
    // resource.
    try {
        item->Locked = a.MemberCopy(QStringLiteral("locked")).AsBoolean();
    } catch (const Exception&) {
        item->Locked = false; // unreadable: not locked
    }
    return item;
}

TJsonApiToAppLibraryItemConverter::TJsonApiToAppLibraryItemConverter()
    : SubConverter(std::make_unique<TJsonToAppLibraryItemConverter>()) {}

TJsonApiToAppLibraryItemConverter::~TJsonApiToAppLibraryItemConverter() = default;

std::unique_ptr<TAppLibraryItem> TJsonApiToAppLibraryItemConverter::ConvertToObject(const TJsonValue& JsonObject) {
    const TJSONVariantData d = SafeJsonData(JsonObject, jvObject);
    const TJsonValue type = d.MemberRef(QStringLiteral("type"));
    // Anything but the text "app", null included, raises; the message shows an empty type for
    // null.
    if (!(type == TJsonValue(QStringLiteral("app"))))
        throw Exception(QStringLiteral("Invalid data type:") + (type.IsNull() ? QString() : type.AsString()));
    // Only the "attributes" object is passed on, so the key comes from its "key" member.
    return SubConverter->ConvertToObject(TJsonValue(SafeJsonData(d.MemberRef(QStringLiteral("attributes")), jvObject)));
}

std::unique_ptr<TAppsLibrary> TJsonLibraryItemsListConverter::CreateListFromJson(const TJsonValue& JsonArray) {
    // An empty file name loads nothing and gives nowhere to save without a name.
    auto library = std::make_unique<TAppsLibrary>(QString());
    TJsonApiToAppLibraryItemConverter converter;
    TJsonObjectList<TAppLibraryItem> items;
    const TJsonArrayToCollectionConverter<TAppLibraryItem> walker(converter);
    // A resource that fails to convert raises here, before any item reaches the library.
    walker.Convert(JsonArray, items);
    // Append keeps duplicate keys; the index keeps the first item of each key.
    for (auto& item : items)
        library->Append(std::move(item));
    return library;
}
