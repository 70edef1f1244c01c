// Starting and stopping the song on the player's own song, store and state,
// timed as its output device times the ticks.
#pragma once

#include "player_state/player.h"

namespace player {

void StartMusic(Player& player);
void StopMusic(Player& player);

}  // namespace player
