/*
 * Keeps the source in a global; while it is empty, RunningGames gives an empty list.
 */
#include "Service/RunningGames.h"

namespace {
TRunningGamesSource gSource;
}

void SetRunningGamesSource(TRunningGamesSource Source) {
    gSource = std::move(Source);
}

QList<TRunningGame> RunningGames() {
    return gSource ? gSource() : QList<TRunningGame>();
}
