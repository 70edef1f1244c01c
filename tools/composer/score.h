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

struct PatternDef {
    std::string name;
    std::map<int, std::vector<TrackRef>> channels;
    std::string where;
};

struct Score {
    std::string title;
    int channels = 4;
    std::vector<Instrument> instruments;
    std::vector<Track> tracks;
    std::vector<PatternDef> patterns;
    std::vector<std::string> order;
};

// Adds the definitions in `text` to `score`; `source` names the file in messages.
void parseScore(Score& score, const std::string& text, const std::string& source);

// One tracker cell written as "C-3 01 C40" ("---", ".." and "..." leave a field empty).
modwriter::Cell parseCell(const std::vector<std::string>& fields);

}  // namespace composer
