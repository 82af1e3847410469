// INI files: a game's <key>.ini, a component's meta.ini and the launcher's own settings file.
#include "FuzzSupport.h"
#include "Base/Exceptions.h"
#include "Platform/IniFile.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "Service/AppsLibrary/ComponentConfig.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzInit();
    // FuzzFile creates no folders, so game has to exist before the first input is written into it.
    QDir().mkpath(FuzzDir() + QStringLiteral("game"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray bytes = FuzzBytes(Data, Size);
    // Each input truncates and replaces the same file, so none of the previous input's bytes
    // remain.
    const QString path = FuzzFile(QStringLiteral("game/fuzz.ini"), bytes);
    TIniFile ini(path);
    for (const QString& section : ini.ReadSections()) {
        for (const QString& key : ini.ReadSection(section)) {
            const QString value = ini.ReadString(section, key, QString());
            if (value.size() > TIniFile::MaxValueLength)
                FuzzFail(QStringLiteral("a value longer than a read may give"));
            // The integer read's result is ignored; only a crash inside it counts.
            ini.ReadInteger(section, key, 0);
        }
    }
    int n = 0;
    TryStrToInt(QString::fromUtf8(bytes), n);
    try {
        // Only Exception is caught, so anything else the config classes throw ends the run as a
        // crash.
        TAppConfig config(QStringLiteral("fuzz"), FuzzDir() + QStringLiteral("game/"));
        config.GetInfoUrl();
    } catch (const Exception&) {
    }
    // meta.ini gets the same bytes, so the component config parses this input as well.
    FuzzFile(QStringLiteral("game/meta.ini"), bytes);
    try {
        TComponentConfig component(QStringLiteral("fuzz"), FuzzDir() + QStringLiteral("game/"));
    } catch (const Exception&) {
    }
    // A write keeps the file readable and the written value is what a read gives back.
    try {
        // The write comes after every read of fuzz.ini, so the reads above saw the input
        // unchanged.
        ini.WriteString(QStringLiteral("Fuzz"), QStringLiteral("Key"), QStringLiteral("value"));
        if (ini.ReadString(QStringLiteral("Fuzz"), QStringLiteral("Key"), QString()) != QStringLiteral("value"))
            FuzzFail(QStringLiteral("a written value does not read back"));
    } catch (const Exception&) {
    }
    return 0;
}
