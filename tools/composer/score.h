// The composer's text score: instruments, single-channel tracks, patterns built from tracks,
// and the order list. The format is described in assets/score/README.md.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "modwriter.h"

namespace composer {

struct ScoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Instrument {
    int number = 0;  // sample number, 1..31
    std::string name;
    std::map<std::string, std::vector<std::string>> params;
    std::string where;  // "file:line" of the definition, for messages
};

struct Track {
    std::string name;
    std::vector<modwriter::Cell> rows;
};

// One item of a pattern's channel line: a track (transposed by semitones) or a rest.
struct TrackRef {
    std::string name;  // empty for a rest
    int transpose = 0;
    int rest = 0;
};

// A channel that repeats another channel of the same pattern some rows later, quieter.
struct EchoDef {
    int source = 0;
    int delay = 0;   // rows
    int volume = 0;  // 0..64, set on every echoed note without an effect of its own
};

struct PatternDef {
    std::string name;
    int rows = 64;  // fewer: the song goes on at row 0 of the next order position after the last
    std::map<int, std::vector<TrackRef>> channels;
    std::map<int, EchoDef> echoes;
    std::string where;
};

// An order position that starts on an event of the show.
struct SyncMark {
    std::string event;
    int orderPos = 0;
    std::string where;
    // From "landings ROW EVERY": the stretch from here to the next sync plays its rows ROW,
    // ROW + EVERY, ... on the bouncing ring's landings (-1: none).
    int landingRow = -1;
    int landingEvery = 0;
};

struct Score {
    std::string title;
    int channels = 4;
    std::vector<Instrument> instruments;
    std::vector<Track> tracks;
    std::vector<PatternDef> patterns;
    std::vector<std::string> order;
    std::vector<SyncMark> syncs;
};

// The score of every *.txt file in `dir`, read in name order as one text.
Score readScoreDir(const std::string& dir);

// Adds the definitions in `text` to `score`; `source` names the file in messages.
void parseScore(Score& score, const std::string& text, const std::string& source);

// One tracker cell written as "C-3 01 C40" ("---", ".." and "..." leave a field empty).
modwriter::Cell parseCell(const std::vector<std::string>& fields);

}  // namespace composer
