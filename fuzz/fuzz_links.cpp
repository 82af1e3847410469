// Links from web pages (tarvenox://...) and the command line, which a browser fills from a page.
#include "FuzzSupport.h"
#include "App/CLIParameters.h"
#include "Service/Meta/Providers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString raw = ParseUriCommand(text);
    if (raw.size() > 255)
        FuzzFail(QStringLiteral("a command text longer than 255 characters"));
    GetUriCommandName(raw);
    const QString key = GetUriCommandKey(raw);
    if (IsUsableItemKey(key) && (key.contains(QLatin1Char('/')) || key == QLatin1String("..")))
        FuzzFail(QStringLiteral("a usable key that leaves its folder: ") + key);
    // The same bytes as an argument list, split at NUL like argv.
    QByteArrayList parts = FuzzBytes(Data, Size).split('\0');
    std::vector<char*> argv{const_cast<char*>("tarvenox")};
    for (QByteArray& p : parts)
        argv.push_back(p.data());
    argv.push_back(nullptr);
    const TCLIParameters args(int(argv.size() - 1), argv.data());
    HasCLIWord(args, QStringLiteral("register-url-protocol"));
    GetCLIUriCommand(args);
    return 0;
}
