// Files a running game writes into its folder: the DOSBox debugger log with its accept list
// ("data.zeb") and the thunder-q score table.
#include "FuzzSupport.h"
#include "Service/AppsLibrary.h"
#include "Service/DirWatcher.h"
#include "Service/DirWatcher/ThunderQ.h"

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzInit();
    QDir().mkpath(FuzzDir() + QStringLiteral("zeb/.meta"));
    FuzzFile(QStringLiteral("zeb/zebgame.ini"), "[Launcher]\nKey=dosbox\nZEB=1\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray bytes = FuzzBytes(Data, Size);

    const QString table = FuzzFile(QStringLiteral("TQ.CFG"), bytes);
    try {
        TqStartScoreWatch(table);
        FuzzFile(QStringLiteral("TQ.CFG"), bytes);
        TqReadNewScore();
    } catch (const Exception&) {
    }
    TqDone();

    // The accept list before the first NUL, the log after it.
    const qsizetype cut = bytes.indexOf('\0');
    FuzzFile(QStringLiteral("zeb/data.zeb"), cut < 0 ? bytes : bytes.left(cut));
    const QString log = FuzzFile(QStringLiteral("zeb/.meta/zeb.log"), cut < 0 ? bytes : bytes.mid(cut + 1));
    TAppLibraryItem item;
    item.PublicKey = QStringLiteral("zebgame");
    item.Path = FuzzDir() + QStringLiteral("zeb/");
    item.SetState(lisInstalled);
    try {
        TDirWatcher watcher(&item);
        watcher.FZebStream = std::make_unique<QFile>(log);
        if (watcher.FZebStream->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            watcher.ReadLogTail();
            // The game goes on writing: the rest of a partial line and more lines.
            QFile more(log);
            if (more.open(QIODevice::Append))
                more.write(bytes.left(64) + "\n");
            more.close();
            watcher.ReadLogTail();
        }
        watcher.FTerminated = true;
    } catch (const Exception&) {
    }
    return 0;
}
