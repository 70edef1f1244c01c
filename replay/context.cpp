/*
 * Finds what the current row holds: the order position selects a pattern, and one channel's cell
 * is cut out of it. RowCell accepts the null CurrentPattern may return, so callers can pass it
 * straight on.
 */
#include "replay/context.h"

namespace replay {

const std::uint8_t* CurrentPattern(const ReplayContext& context) {
    const std::uint8_t pattern = context.song.orderList[context.play.song.orderPos];
    if (pattern >= context.song.patternCount || context.store.GetPattern == nullptr) {
        return nullptr;
    }
    return context.store.GetPattern(context.store.self, pattern);
}

player::PatternCell RowCell(const ReplayContext& context, const std::uint8_t* pattern, unsigned channel) {
    const unsigned row = context.play.song.row;
    const auto channels = static_cast<unsigned>(context.song.header.channelCount);
    if (pattern == nullptr || row >= player::kRowsPerPattern || channel >= channels) {
        return player::PatternCell{player::kNoNote, 0, 0xFF, player::kNoEffect, 0};
    }
    // With 4 channels, row 2, channel 3 is cell 11, at byte 55.
    return player::CellAt(pattern, row * channels + channel);
}

}  // namespace replay
