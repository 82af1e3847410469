/*
 * Checks how TAppsLibrary loads, keeps and saves the game library file, and how the catalog
 * converter builds unsaved item lists from server JSON. A library reads its file when constructed,
 * keeps items in Add order under case-sensitive public keys, and writes the whole list only when
 * SaveToFile is called. In the bad-file cases shown, loading does not throw: the library keeps
 * what the lenient reader accepted, sets LoadError and DamagedFileName, and leaves the bytes alone
 * until the first save moves them beside the file. Each case gets its own folder from MakeTempDir.
 */
#include "App/Paths.h"
#include "App/Settings.h"
#include "Service/AppsLibrary.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <thread>

namespace {

// Every file SaveToFile writes begins with this byte-order mark; the lenient cases show the reader
// also takes files without it.
const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// Golden files for exact byte comparison, so any change to member order, escaping or line endings
// in the writer must update the fixture as well.
QByteArray Fixture(const char* Name) {
    return ReadFile(QStringLiteral(TARVENOX_FIXTURES_DIR "/library/") + QString::fromUtf8(Name));
}

// Names in Dir beginning with Prefix, other than Prefix itself.
QStringList Siblings(const QString& Dir, const QString& Prefix) {
    // Hidden, system and folder entries are listed too, so a kept-aside folder or an oddly named
    // copy is still counted; the pattern also matches Prefix itself, which the next line drops.
    QStringList names = QDir(Dir).entryList({Prefix + "*"}, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System);
    names.removeAll(Prefix);
    return names;
}

// Builds an unsaved item, e.g. Game("a") gives key "a" and name "Name a". Only a state other than
// lisNone gets a temporary Path, and SetState comes after it because an installed state without a
// path is refused (see the damaged-file cases).
std::unique_ptr<TAppLibraryItem> Game(const char* Key, TLibraryItemState State = lisNone) {
    auto item = std::make_unique<TAppLibraryItem>();
    item->PublicKey = QString::fromUtf8(Key);
    item->Name = QStringLiteral("Name ") + item->PublicKey;
    if (State != lisNone) {
        item->Path = MakeTempDir(QStringLiteral("game"));
        item->SetState(State);
    }
    return item;
}

TEST(LibraryTest, EmptyLibraryFile) {
    // The file does not exist yet, so the library starts empty.
    const QString file = MakeTempDir(QStringLiteral("lib")) + "apps.json";
    TAppsLibrary library(file);
    EXPECT_EQ(library.Count(), 0);
    EXPECT_FALSE(QFile::exists(file)); // nothing is written until the first save
    library.SaveToFile();
    // Even an empty library writes a full file: the byte-order mark, an empty array and a CRLF
    // line ending.
    EXPECT_EQ(ReadFile(file), Bom + "[]\r\n");
    EXPECT_TRUE(library.LoadError().isEmpty());
}

TEST(LibraryTest, RoundTripKeepsOrderValuesAndExactBytes) {
    const QString dir = MakeTempDir(QStringLiteral("lib"));
    TAppsLibrary library(dir + "apps.json");
    auto arcade = std::make_unique<TAppLibraryItem>();
    arcade->PublicKey = QStringLiteral("arcade");
    // Non-ASCII letters and an embedded quote check escaping and text that must come back
    // unchanged.
    arcade->Name = QStringLiteral("Аркада \"Ретро\"");
    arcade->Path = QStringLiteral("C:\\Games\\arcade\\");
    // Path is set before the state, the same order the loader requires (see "state before path").
    arcade->SetState(lisQueued);
    arcade->Description = QStringLiteral("tab\there");
    arcade->Version = QStringLiteral("1.2.0");
    auto dos = std::make_unique<TAppLibraryItem>();
    dos->PublicKey = QStringLiteral("dosgame");
    dos->Name = QStringLiteral("Dos");
    dos->Path = QStringLiteral("/home/u/Games/dosgame/");
    dos->SetState(lisInstalled);
    // Add returns the new item's index: 0, then 1, in insertion order.
    EXPECT_EQ(library.Add(std::move(arcade)), 0);
    EXPECT_EQ(library.Add(std::move(dos)), 1);
    library.SaveToFile();

    const QByteArray bytes = ReadFile(dir + "apps.json");
    EXPECT_EQ(bytes, Fixture("two-items.json"));
    // One separator between the two objects and no comma before the closing bracket; a trailing
    // comma is treated as damage when read.
    EXPECT_EQ(bytes.count("},{"), 1);
    EXPECT_FALSE(bytes.contains(",]"));

    TAppsLibrary loaded(dir + "apps.json");
    ASSERT_EQ(loaded.Count(), 2);
    // Comparing the full JSON of each item checks every field survives the round trip, not only
    // the ones below.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ObjectToJsonText(loaded.Items(i)), ObjectToJsonText(library.Items(i)));
    EXPECT_EQ(loaded.Items(0)->Name, "Аркада \"Ретро\"");
    EXPECT_EQ(loaded.Items(0)->State(), lisQueued);
    EXPECT_EQ(loaded.Items(1)->State(), lisInstalled);
    ASSERT_NE(loaded.Items(1)->AppConfig(), nullptr); // installed games have their configuration
    EXPECT_EQ(loaded.Items(1)->AppConfig()->Path, "/home/u/Games/dosgame/");
    EXPECT_TRUE(loaded.LoadError().isEmpty());
    EXPECT_TRUE(loaded.DamagedFileName().isEmpty());
}

// Texts that load whole: the lenient rules of the reader.
TEST(LibraryTest, LenientReading) {
    // Each case gives raw file bytes and each loaded item as ObjectToJsonText writes it back,
    // every member present with defaults filled in. Worked examples: null becomes "", true becomes
    // "True", 3.25 and 7 become their text; in the file-order case "_path" "/x/" then "/y/" leaves
    // "/y/", and "_key" "d" then "e" leaves "e".
    const struct {
        const char* Name;
        QByteArray Text;
        QStringList Json; // each item as it is written back
    } cases[] = {
        {"names in any letter case, unknown members ignored",
         Bom + R"([{"_KEY":"a","_Name":"A","colour":"red","_state":"queued"}])",
         {R"({"_key":"a","_name":"A","_path":"","_state":"queued","_description":"","_version":"0.0.0.0"})"}},
        {"null is empty text, numbers and booleans their text",
         Bom + R"([{"_key":"b","_name":null,"_description":true,"_version":3.25,"_path":7}])",
         {R"({"_key":"b","_name":"","_path":"7","_state":"","_description":"True","_version":"3.25"})"}},
        {"no byte-order mark, blanks and line breaks",
         "[\r\n  { \"_key\" : \"c\" ,\n \"_name\":\"Ц\" }\r\n]\r\n",
         {R"({"_key":"c","_name":"Ц","_path":"","_state":"","_description":"","_version":"0.0.0.0"})"}},
        {"members applied in file order", Bom + R"([{"_key":"d","_path":"/x/","_path":"/y/","_key":"e"}])",
         {R"({"_key":"e","_name":"","_path":"/y/","_state":"","_description":"","_version":"0.0.0.0"})"}},
        {"an empty file", "", {}},
        {"an empty array", "[]", {}},
    };
    for (const auto& c : cases) {
        const QString file = MakeTempDir(QStringLiteral("lenient")) + "apps.json";
        WriteFile(file, c.Text);
        TAppsLibrary library(file);
        QStringList json;
        // Iteration goes in file order and yields smart pointers, hence item.get().
        for (const auto& item : library)
            json.append(ObjectToJsonText(item.get()));
        EXPECT_EQ(json, c.Json) << c.Name;
        EXPECT_TRUE(library.LoadError().isEmpty()) << c.Name;
        library.SaveToFile();
        // A file read whole is not damaged, so saving replaces it with no kept-aside sibling.
        EXPECT_TRUE(Siblings(ExtractDirPart(file), "apps.json").isEmpty()) << c.Name;
    }
}

// Files the launcher cannot take whole: it starts with what the lenient rules allow, the file stays as
// it is, and the first save keeps its bytes beside it before writing the library anew.
TEST(LibraryTest, DamagedFilesAreKeptAside) {
    // Keys is what the reader kept before it stopped; Error is a part LoadError must contain.
    // Structural faults load nothing at all, even the items before them: the duplicate case has
    // "a" and "b" ahead of the second "a", yet Keys is empty.
    const struct {
        const char* Name;
        QByteArray Text;
        QStringList Keys; // what loads
        const char* Error;
    } cases[] = {
        {"truncated after an item", Bom + R"([{"_key":"a"},{"_key":"b"},{"_key":"c","_na)", {"a", "b"},
         "not one complete JSON array"},
        {"comma after the last item", Bom + R"([{"_key":"a"},{"_key":"b"},])", {"a", "b"},
         "not one complete JSON array"},
        {"not JSON", "this is not a library", {}, "not one complete JSON array"},
        {"an object", R"({"_key":"a"})", {}, "not one complete JSON array"},
        {"unquoted names", R"([{_key:"u"}])", {"u"}, "not one complete JSON array"},
        {"an array inside", R"([{"_key":"a"},[1]])", {}, "Not a list of items"},
        {"a scalar item", R"([{"_key":"a"},"b"])", {}, "JSONVariantData.Data(258<>JSONVariant)"},
        {"a duplicate key", R"([{"_key":"a"},{"_key":"b"},{"_key":"a"}])", {}, "Duplicate Item: a"},
        {"installed without a path", R"([{"_key":"a"},{"_key":"b","_state":"installed"}])", {},
         "Set Path before setting state to installed"},
        {"state before path", R"([{"_key":"b","_state":"installed","_path":"/g/b/"}])", {},
         "Set Path before setting state to installed"},
    };
    for (const auto& c : cases) {
        const QString dir = MakeTempDir(QStringLiteral("damaged"));
        const QString file = dir + "apps.json";
        WriteFile(file, c.Text);
        TAppsLibrary library(file);
        QStringList keys;
        for (const auto& item : library)
            keys.append(item->PublicKey);
        EXPECT_EQ(keys, c.Keys) << c.Name;
        // On failure the full LoadError is printed after the case name.
        EXPECT_TRUE(library.LoadError().contains(QString::fromUtf8(c.Error))) << c.Name << ": "
                                                                              << library.LoadError().toStdString();
        // DamagedFileName is the library file itself while its bytes are still in place.
        EXPECT_EQ(library.DamagedFileName(), file) << c.Name;
        EXPECT_EQ(ReadFile(file), c.Text) << c.Name; // loading changes nothing

        // The save needs something to write, and the reload count below is what loaded plus this
        // item.
        library.Add(Game("new"));
        library.SaveToFile();
        // The one sibling is the kept copy, holding the original bytes unchanged.
        const QStringList kept = Siblings(dir, "apps.json");
        ASSERT_EQ(kept.size(), 1) << c.Name;
        EXPECT_TRUE(kept[0].startsWith("apps.json.bad-")) << c.Name;
        EXPECT_EQ(ReadFile(dir + kept[0]), c.Text) << c.Name;
        TAppsLibrary reloaded(file);
        // For "truncated after an item", Keys holds "a" and "b", so the new file holds three
        // items.
        EXPECT_EQ(reloaded.Count(), c.Keys.size() + 1) << c.Name;
        // The rewritten file is whole again, so a fresh load reports no error.
        EXPECT_TRUE(reloaded.LoadError().isEmpty()) << c.Name;

        // Kept once: later saves replace the new file as usual.
        library.SaveToFile();
        EXPECT_EQ(Siblings(dir, "apps.json").size(), 1) << c.Name;
    }
}

TEST(LibraryTest, UnreadableFileIsMovedAsideAtTheFirstSave) {
    const QString dir = MakeTempDir(QStringLiteral("unreadable"));
    const QString file = dir + "apps.json";
    QDir().mkpath(file); // a folder where the file should be
    WriteFile(file + "/inside", "mine");
    // A folder cannot be read as the library, so it starts empty with a LoadError.
    TAppsLibrary library(file);
    EXPECT_EQ(library.Count(), 0);
    EXPECT_FALSE(library.LoadError().isEmpty());
    library.Add(Game("a"));
    // The save moves the folder aside whole, with its contents, before writing the new file;
    // "inside" is then found under the kept name.
    library.SaveToFile();
    const QStringList kept = Siblings(dir, "apps.json");
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(ReadFile(dir + kept[0] + "/inside"), "mine");
    EXPECT_EQ(TAppsLibrary(file).Count(), 1);
}

TEST(LibraryTest, SaveReplacesTheFileWhole) {
    const QString dir = MakeTempDir(QStringLiteral("replace"));
    const QString file = dir + "apps.json";
    TAppsLibrary library(file);
    library.Add(Game("a"));
    library.SaveToFile();
    const QByteArray before = ReadFile(file);

    // A reader that opened the old file keeps seeing it whole: the new file arrives under a new name and
    // is renamed over the old one, never written into it.
    QFile reader(file);
    // Opened before the second save, so it reads the old file's bytes.
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    library.Add(Game("b"));
    library.SaveToFile();
    EXPECT_EQ(reader.readAll(), before);
    EXPECT_EQ(TAppsLibrary(file).Count(), 2);
    // Hidden entries are listed too, so a leftover temporary file from the save would show here.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"apps.json"});
}

TEST(LibraryTest, LinkedLibraryFileStaysALink) {
    const QString dir = MakeTempDir(QStringLiteral("linked"));
    const QString target = MakeTempDir(QStringLiteral("target")) + "games.json";
    const QString file = dir + "apps.json";
    // Text that is not a library, so loading through the link marks it damaged.
    WriteFile(target, "damaged");
    ASSERT_TRUE(QFile::link(target, file));
    TAppsLibrary library(file);
    library.Add(Game("a"));
    library.SaveToFile();
    // The save writes through the link to its target instead of replacing the link with a plain
    // file.
    EXPECT_TRUE(QFileInfo(file).isSymLink());
    // The target now holds the new library of one item.
    EXPECT_EQ(TAppsLibrary(target).Count(), 1);
    // The damaged bytes are kept aside as they were.
    const QStringList kept = Siblings(dir, "apps.json");
    ASSERT_EQ(kept.size(), 1);
    // The kept copy sits in the link's folder, not the target's, and holds the damaged bytes.
    EXPECT_EQ(ReadFile(dir + kept[0]), "damaged");
}

TEST(LibraryTest, SaveToNewFileNameMovesLaterSaves) {
    const QString dir = MakeTempDir(QStringLiteral("move"));
    TAppsLibrary library(dir + "old/apps.json");
    library.Add(Game("a"));
    library.SaveToFile();
    library.SaveToFile(dir + "new/deeper/apps.json"); // missing folders are made
    // FileName follows the new path, so later saves without an argument go there.
    EXPECT_EQ(library.FileName(), dir + "new/deeper/apps.json");
    library.Add(Game("b"));
    library.SaveToFile();
    // The old file keeps the single item saved before the move.
    EXPECT_EQ(TAppsLibrary(dir + "old/apps.json").Count(), 1);
    EXPECT_EQ(TAppsLibrary(dir + "new/deeper/apps.json").Count(), 2);
}

TEST(LibraryTest, SaveErrorsReachTheCaller) {
    const QString dir = MakeTempDir(QStringLiteral("saveerror"));
    WriteFile(dir + "file", "x");
    TAppsLibrary library(dir + "file/apps.json"); // its folder is a file
    library.Add(Game("a"));
    // A failed save raises EInOutError but keeps the items in memory and leaves the blocking file
    // as it was.
    EXPECT_THROW(library.SaveToFile(), EInOutError);
    EXPECT_EQ(library.Count(), 1);
    EXPECT_EQ(ReadFile(dir + "file"), "x");

    // Braces, not parentheses: with parentheses this line would declare a function. An empty file
    // name cannot be saved.
    TAppsLibrary catalog{QString()};
    EXPECT_THROW(catalog.SaveToFile(), EInOutError);
}

TEST(LibraryTest, AddRefusesDuplicateKeys) {
    TAppsLibrary library{QString()};
    library.Add(Game("a"));
    auto again = Game("a");
    try {
        library.Add(std::move(again));
        FAIL() << "duplicate added";
    } catch (const Exception& e) {
        // The message is "Duplicate Item: " followed by the key.
        EXPECT_EQ(e.Message(), "Duplicate Item: a");
    }
    ASSERT_NE(again, nullptr); // still the caller's
    EXPECT_EQ(library.Count(), 1);
    library.Add(Game("A")); // keys are case-sensitive
    EXPECT_EQ(library.Count(), 2);
    EXPECT_TRUE(library.HasItem("a"));
    EXPECT_FALSE(library.HasItem("b"));
    // FindItemByKey returns the stored pointer, so it equals Items(1); an unknown key gives
    // nullptr.
    EXPECT_EQ(library.FindItemByKey("A"), library.Items(1));
    EXPECT_EQ(library.FindItemByKey("b"), nullptr);
}

TEST(LibraryTest, FindByState) {
    TAppsLibrary library{QString()};
    library.Add(Game("installed", lisInstalled));
    library.Add(Game("queued", lisQueued));
    library.Add(Game("plain"));
    library.Add(Game("queued2", lisQueued));

    // Matches come back in library order, so "queued" precedes "queued2".
    QList<TAppLibraryItem*> queued = library.FindItemsByState({lisQueued});
    ASSERT_EQ(queued.size(), 2);
    EXPECT_EQ(queued[0]->PublicKey, "queued");
    EXPECT_EQ(queued[1]->PublicKey, "queued2");
    // An item matches if its state is any one in the set: "plain" with lisNone and "installed"
    // give 2.
    EXPECT_EQ(library.FindItemsByState({lisNone, lisInstalled}).size(), 2);
    EXPECT_TRUE(library.FindItemsByState({}).isEmpty());
    // The result is a separate list of pointers; clearing it leaves all four items in the library.
    queued.clear();
    EXPECT_EQ(library.Count(), 4);
    EXPECT_TRUE(library.isItemInstalled("installed"));
    EXPECT_FALSE(library.isItemInstalled("queued"));
    // An unknown key gives false rather than an error.
    EXPECT_FALSE(library.isItemInstalled("nothing"));
    const QList<TAppLibraryItem*> all = library.FindAll();
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[2]->PublicKey, "plain");
}

TEST(LibraryTest, WorkersReachTheLibraryThroughTheMainThread) {
    TAppsLibrary library{QString()};
    std::atomic<bool> done{false};
    int index = -1;
    int queued = -1;
    QString error;
    // The worker calls the library directly; results and the duplicate exception come back to it
    // as from a plain call.
    std::thread worker([&] {
        index = library.Add(Game("a"));
        library.Add(Game("b", lisQueued));
        queued = int(library.FindItemsByState({lisQueued}).size());
        try {
            library.Add(Game("a"));
        } catch (const Exception& e) {
            error = e.Message();
        }
        done = true;
    });
    // done is atomic because both threads touch it while the worker runs.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    // join makes the worker's plain writes to index, queued and error visible here.
    worker.join();
    EXPECT_EQ(index, 0);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(error, "Duplicate Item: a");
    EXPECT_EQ(library.FindAll().size(), 2);
}

TEST(LibraryTest, ComponentsLibraryFile) {
    const QString dir = MakeTempDir(QStringLiteral("components"));
    WriteFile(dir + "components.json",
              Bom + R"([{"_key":"dosbox","_state":"installed","_version":"0.74"},{"_key":"own","_path":"/opt/own/"}])");
    TComponentsLibrary library(dir + "components.json");
    ASSERT_EQ(library.Count(), 2);
    // An item with no "_path" gets ComponentsPath() plus its key and a slash; "own" keeps its
    // explicit "/opt/own/".
    EXPECT_EQ(library.Items(0)->Path, ComponentsPath() + "dosbox/");
    EXPECT_TRUE(library.isItemInstalled("dosbox"));
    EXPECT_EQ(library.Items(0)->Version, "0.74");
    EXPECT_EQ(library.Items(1)->Path, "/opt/own/");
}

TEST(LibraryTest, ProcessWideLibrariesStartWhateverTheFiles) {
    const QString games = MakeTempDir(QStringLiteral("games"));
    // The process-wide apps path is changed for this test and restored at its end.
    const QString oldPath = Lib::GetPath();
    Lib::SetPath(games);
    WriteFile(games + "apps.json", Bom + R"([{"_key":"a","_path":")" + games.toUtf8() +
                                       R"(a/","_state":"installed"},{"_key":"q","_state":"queued"}])");
    // A duplicate key that makes the components load fail.
    WriteFile(ComponentsPath() + "components.json", R"([{"_key":"dosbox"},{"_key":"dosbox"}])");
    // InitLibraries builds both process-wide libraries from their files.
    InitLibraries();
    EXPECT_EQ(AppsLibrary().Count(), 2);
    EXPECT_TRUE(AppsLibrary().isItemInstalled("a"));
    EXPECT_EQ(AppsLibrary().FileName(), games + "apps.json");
    EXPECT_EQ(ComponentsLibrary().Count(), 0); // the duplicate stops the load, not the start
    EXPECT_EQ(ComponentsLibrary().LoadError(), "Duplicate Item: dosbox");
    EXPECT_EQ(ComponentsLibrary().FileName(), ComponentsPath() + "components.json");
    DoneLibraries();
    // After DoneLibraries the accessor fails an assertion.
    EXPECT_THROW(AppsLibrary(), EAssertionFailed);
    // The components file and the library path are put back so later tests start as before.
    QFile::remove(ComponentsPath() + "components.json");
    Lib::SetPath(oldPath);
}

// ---- catalog ----------------------------------------------------------------------------------------

TEST(CatalogConverterTest, AppResourcesBecomeUnsavedGames) {
    // Items of type "app" with their fields under "attributes"; the unknown "extra" member and the
    // missing id in the third item are accepted.
    const TJsonValue doc = ParseJson(QStringLiteral(R"({"data":[
        {"type":"app","id":"1","attributes":{"key":"arcade","title":"Аркада","cover_url":"http://127.0.0.1/a.png",
         "description":"Fun","locked":true,"extra":1}},
        {"type":"app","id":"2","attributes":{"key":"quest"}},
        {"type":"app","attributes":{"key":"arcade","title":"again","description":null}}]})"));
    // The converter is given the "data" array, not the whole document.
    const auto list = TJsonLibraryItemsListConverter::CreateListFromJson(doc["data"]);
    ASSERT_EQ(list->Count(), 3);
    const TAppLibraryItem* a = list->Items(0);
    EXPECT_EQ(a->PublicKey, "arcade");
    EXPECT_EQ(a->Name, "Аркада");
    EXPECT_EQ(a->CoverUrl, "http://127.0.0.1/a.png");
    EXPECT_EQ(a->Description, "Fun");
    EXPECT_TRUE(a->Locked);
    // Catalog items have no state, no path and the default version.
    EXPECT_EQ(a->State(), lisNone);
    EXPECT_EQ(a->Version, "0.0.0.0");
    EXPECT_EQ(a->Path, "");
    const TAppLibraryItem* q = list->Items(1);
    EXPECT_EQ(q->Name, "");
    EXPECT_EQ(q->CoverUrl, "");
    EXPECT_FALSE(q->Locked);
    EXPECT_EQ(list->Items(2)->Name, "again"); // no duplicate check in a catalog
    EXPECT_EQ(list->FindItemByKey("arcade"), a);
    EXPECT_TRUE(list->FileName().isEmpty());
    // A catalog list has no file name, so saving it throws.
    EXPECT_THROW(list->SaveToFile(), EInOutError);
}

TEST(CatalogConverterTest, LockedFlag) {
    // The table shows the rule: JSON booleans as they are; the strings "true" and "1" in any case
    // are true, and "0", "False" and "yes" false; numbers are true when nonzero, so 2 is true;
    // null and an array are false.
    const struct {
        const char* Locked;
        bool Expected;
    } cases[] = {
        {"true", true},    {"false", false},   {"\"TRUE\"", true}, {"\"False\"", false}, {"\"0\"", false},
        {"\"1\"", true},   {"0", false},       {"2", true},        {"null", false},      {"\"yes\"", false},
        {"[1]", false},
    };
    for (const auto& c : cases) {
        const TJsonValue doc = ParseJson(
            QStringLiteral(R"([{"type":"app","attributes":{"key":"k","locked":%1}}])").arg(QString::fromUtf8(c.Locked)));
        const auto list = TJsonLibraryItemsListConverter::CreateListFromJson(doc);
        ASSERT_EQ(list->Count(), 1) << c.Locked;
        EXPECT_EQ(list->Items(0)->Locked, c.Expected) << c.Locked;
    }
    const auto missing = TJsonLibraryItemsListConverter::CreateListFromJson(
        ParseJson(R"([{"type":"app","attributes":{"key":"k"}}])"));
    // A missing "locked" is false.
    EXPECT_FALSE(missing->Items(0)->Locked);
}

TEST(CatalogConverterTest, OtherTypesFailTheWholeList) {
    // Types compare case-sensitively, so "App" fails; a missing or null type leaves the message
    // ending in an empty name. One bad item fails the list even after a good one.
    const struct {
        const char* Json;
        const char* Message;
    } cases[] = {
        {R"([{"type":"app","attributes":{"key":"a"}},{"type":"app-page","attributes":{}}])", "Invalid data type:app-page"},
        {R"([{"type":"App","attributes":{}}])", "Invalid data type:App"},
        {R"([{"attributes":{"key":"a"}}])", "Invalid data type:"},
        {R"([{"type":null}])", "Invalid data type:"},
    };
    for (const auto& c : cases) {
        try {
            TJsonLibraryItemsListConverter::CreateListFromJson(ParseJson(QString::fromUtf8(c.Json)));
            ADD_FAILURE() << c.Json;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message) << c.Json;
        }
    }
}

TEST(CatalogConverterTest, NoArrayGivesAnEmptyList) {
    // Anything other than an array, even empty text, gives an empty list instead of an error.
    for (const char* json : {"", "{}", "5", "\"app\"", "[]"})
        EXPECT_EQ(TJsonLibraryItemsListConverter::CreateListFromJson(ParseJson(json))->Count(), 0) << json;
    // A missing member gives an empty list too.
    EXPECT_EQ(TJsonLibraryItemsListConverter::CreateListFromJson(ParseJson("{}")["data"])->Count(), 0);
}

} // namespace
