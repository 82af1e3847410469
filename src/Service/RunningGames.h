#pragma once

#include <QList>
#include <QString>
#include <functional>

// The games the launcher started that still run, for the tray menu. The launcher's process tracking
// provides them; until it is set, no game counts as running.

struct TRunningGame {
    QString PublicKey;
    QString Title;
};

using TRunningGamesSource = std::function<QList<TRunningGame>()>;

// Main thread only; an empty source means none is known.
void SetRunningGamesSource(TRunningGamesSource Source);
QList<TRunningGame> RunningGames();
