#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

// Reports every file opened inside a folder and its subfolders (by anyone), with its path relative to the
// folder ("/" between the parts), on the thread that made the watch. A stock DOSBox writes no log of the
// files a game opens; this is how the launcher learns of them instead. Folders themselves are not reported.
class TFileOpenWatch : public QObject {
public:
    using TOpenEvent = std::function<void(const QString& RelativeName)>;

    // Raises EOSError when the folder cannot be watched.
    TFileOpenWatch(const QString& Folder, TOpenEvent OnOpen);
    ~TFileOpenWatch() override;
    TFileOpenWatch(const TFileOpenWatch&) = delete;
    TFileOpenWatch& operator=(const TFileOpenWatch&) = delete;

private:
    void Run();
    void AddTree(const QString& Relative);

    QString FFolder; // without trailing "/"
    TOpenEvent FOnOpen;
    int FNotify = -1;
    int FAbort = -1;
    QHash<int, QString> FWatches;
    std::unique_ptr<QThread> FThread;
};
