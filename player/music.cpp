#include "player/music.h"

#include "replay/sequencer.h"

namespace player {

void StartMusic(Player& player) {
    replay::ReplayContext context = ReplayContextOf(player);
    replay::StartMusic(context, player.moduleLoaded);
}

void StopMusic(Player& player) {
    replay::ReplayContext context = ReplayContextOf(player);
    replay::StopMusic(context);
}

}  // namespace player
