// Player control: resetting the player and hooking the device's interrupt
// line, shutting down, and the exit handler that restores the machine when
// the program ends without a shutdown.
#pragma once

#include "player_state/player.h"

namespace player {

void InitPlayer(Player& player);
void ShutdownPlayer(Player& player);
// Installed as the program's exit handler by InitPlayer; `context` is the Player.
void PlayerExitHandler(void* context);

constexpr int kAlarmBells = 30;

}  // namespace player
