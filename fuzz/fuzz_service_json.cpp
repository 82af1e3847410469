// What the service sends: metadata documents with their file lists, and the resources the converters
// turn into records (catalog, scoreboards, achievements, profile, catalog pages).
#include "FuzzSupport.h"
#include "Service/AppsLibrary.h"
#include "Service/Converters/Json.h"
#include "Service/Install/SyncAbstractManager.h"
#include "Service/Meta/Translator.h"

#include <QDir>

namespace {

// Runs one step and swallows only an Exception, so a converter that throws on bad input does not
// stop the steps after it.
template <typename F>
void Quietly(F Step) {
    try {
        Step();
    } catch (const Exception&) {
    }
}

// A local name from the file list never leaves the item's folder.
void CheckLocalName(const QString& Local) {
    // Empty, absolute, backslash and NUL names are refused outright, before the path check.
    if (Local.isEmpty() || Local.startsWith(QLatin1Char('/')) || Local.contains(QLatin1Char('\\')) ||
        Local.contains(QChar(0)))
        FuzzFail(QStringLiteral("unsafe local name: ") + Local);
    // Resolves ".." against a fixed root: "a/../../x" cleans to "/x", which no longer starts with
    // "/item/" and fails.
    const QString clean = QDir::cleanPath(QStringLiteral("/item/") + Local);
    if (!clean.startsWith(QStringLiteral("/item/")))
        FuzzFail(QStringLiteral("local name leaves the folder: ") + Local);
}

}  // namespace

// FuzzInit runs once, before any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const TMetaTranslator meta(text);
    meta.GetName();
    meta.GetDescription();
    meta.GetVersion();
    Quietly([&] {
        // A throw from the list converter ends the whole list, but the inner Quietly means a bad
        // entry skips only that entry's check.
        for (const auto& file : TJsonFilesListConverter::CreateListFromJson(meta.Raw[QStringLiteral("files")]))
            Quietly([&] { CheckLocalName(SafeRelativeFileName(file->FileName)); });
    });
    const TJsonValue doc = ParseJson(text);
    // The "data" member is what most of the converters below are given; the file list and profile
    // converters get the whole document or text.
    const TJsonValue data = SafeJsonData(doc, jvObject).MemberRef(QStringLiteral("data"));
    Quietly([&] { TJsonFilesListConverter::CreateListFromJson(doc); });
    Quietly([&] { TJsonScoreboardEntryListConverter::CreateListFromJson(data); });
    Quietly([&] { TJsonApiAchievementListConverter::CreateListFromJson(data); });
    Quietly([&] { TJsonApiToOwnProfile().ConvertStringToObject(text); });
    Quietly([&] { TJsonApiToCatalogPage().ConvertToObject(data); });
    Quietly([&] { TJsonArrayToStringArrayConverter::GetStringArrayFromJson(data); });
    Quietly([&] { TJsonLibraryItemsListConverter::CreateListFromJson(data); });
    // The whole input is also checked as one file name.
    Quietly([&] { CheckLocalName(SafeRelativeFileName(text)); });
    return 0;
}
