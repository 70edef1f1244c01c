// Fits the tune to the show: sets the tempo of every stretch between two synced order positions
// so that each synced position is heard on its event's frame (demo/music_sync.h).
#pragma once

#include <string>
#include <vector>

#include "modwriter.h"
#include "score.h"

namespace composer {

// Where one synced order position starts, as fitted.
struct FittedSync {
    std::string event;
    int orderPos = 0;
    int frame = 0;             // the event's frame after StartMusic
    double targetSeconds = 0;  // and its time
    double idealSeconds = 0;   // the order position's start at 2.5 / tempo seconds a tick
    double worstError = 0;     // the largest difference between the row heard and the event, over the
                               // cards' tick lengths and the delays before they hear a row
    int tempo = 0;             // the tempo the stretch before it starts with
    int secondTempo = 0;       // and the one it changes to (0: none)
    int rowsBefore = 0;        // rows played from the song's start
};

// `tune` has one pattern per order position (pattern n plays at position n). Every stretch from
// order 0 to the first sync, and from each sync to the next, gets a tempo effect on its first row
// and possibly a second one on a later row; the stretches may change the speed (F01..F1F), break
// (Dxx) and delay rows (EEx), but not jump (Bxx), loop (E6x) or set a tempo of their own.
std::vector<FittedSync> fitToShow(const Score& score, modwriter::Module& tune);

}  // namespace composer
