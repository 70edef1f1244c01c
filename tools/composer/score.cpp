#include "score.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace composer {
namespace {

// A comment starts at a '#' that begins a word, so "C#2" stays a note.
std::size_t commentStart(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
            return i;
        }
    }
    return line.size();
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line.substr(0, commentStart(line)));
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

int hexValue(const std::string& text, std::size_t digits) {
    if (text.size() != digits) {
        throw ScoreError("expected " + std::to_string(digits) + " hex digits, got '" + text + "'");
    }
    std::size_t used = 0;
    const int value = std::stoi(text, &used, 16);
    if (used != digits) {
        throw ScoreError("bad hex number '" + text + "'");
    }
    return value;
}

int number(const std::string& text) {
    std::size_t used = 0;
    const int value = std::stoi(text, &used, 10);
    if (used != text.size()) {
        throw ScoreError("bad number '" + text + "'");
    }
    return value;
}

TrackRef parseTrackRef(const std::string& token) {
    if (token[0] == '.') {
        return TrackRef{"", 0, number(token.substr(1))};
    }
    const std::size_t sign = token.find_first_of("+-");
    if (sign == std::string::npos) {
        return TrackRef{token, 0, 0};
    }
    return TrackRef{token.substr(0, sign), number(token.substr(sign)), 0};
}

// Reads the lines of one block up to "end"; each handler gets the words of one line.
class Parser {
public:
    Parser(Score& score, const std::string& text, const std::string& source)
        : score_(score), in_(text), source_(source) {}

    void run() {
        try {
            while (next()) {
                topLevel();
            }
        } catch (const std::exception& e) {
            throw ScoreError(where() + ": " + e.what());
        }
        if (block_ != Block::None) {
            throw ScoreError(source_ + ": missing 'end' at the end of the file");
        }
    }

private:
    enum class Block { None, Instrument, Track, Pattern };

    bool next() {
        for (std::string line; std::getline(in_, line);) {
            ++lineNo_;
            w_ = words(line);
            if (!w_.empty()) {
                return true;
            }
        }
        return false;
    }

    std::string where() const { return source_ + ":" + std::to_string(lineNo_); }

    std::string rest(std::size_t from) const {
        std::string out;
        for (std::size_t i = from; i < w_.size(); ++i) {
            out += (i > from ? " " : "") + w_[i];
        }
        return out;
    }

    void topLevel() {
        if (block_ != Block::None && w_[0] == "end") {
            block_ = Block::None;
        } else if (block_ == Block::Instrument) {
            score_.instruments.back().params[w_[0]] = {w_.begin() + 1, w_.end()};
        } else if (block_ == Block::Track) {
            trackLine();
        } else if (block_ == Block::Pattern) {
            patternLine();
        } else {
            directive();
        }
    }

    void directive() {
        const std::string& key = w_[0];
        if (key == "title") {
            score_.title = rest(1);
        } else if (key == "channels" && w_.size() == 2) {
            score_.channels = number(w_[1]);
        } else if (key == "order") {
            score_.order.insert(score_.order.end(), w_.begin() + 1, w_.end());
        } else if (key == "instrument" && w_.size() >= 2) {
            score_.instruments.push_back(Instrument{hexValue(w_[1], 2), rest(2), {}, where()});
            block_ = Block::Instrument;
        } else if (key == "track" && w_.size() == 2) {
            score_.tracks.push_back(Track{w_[1], {}});
            block_ = Block::Track;
        } else if (key == "pattern" && (w_.size() == 2 || w_.size() == 3)) {
            PatternDef def;
            def.name = w_[1];
            def.rows = w_.size() == 3 ? number(w_[2]) : modwriter::kRows;
            def.where = where();
            if (def.rows < 1 || def.rows > modwriter::kRows) {
                throw ScoreError("a pattern has 1..64 rows");
            }
            score_.patterns.push_back(def);
            block_ = Block::Pattern;
        } else if (key == "sync" && w_.size() == 2) {
            score_.syncs.push_back(SyncMark{w_[1], static_cast<int>(score_.order.size()), where()});
        } else if (key == "landings" && w_.size() == 3) {
            if (score_.syncs.empty() || score_.syncs.back().orderPos != static_cast<int>(score_.order.size())) {
                throw ScoreError("'landings' goes right after a sync line");
            }
            score_.syncs.back().landingRow = number(w_[1]);
            score_.syncs.back().landingEvery = number(w_[2]);
            if (score_.syncs.back().landingEvery < 1) {
                throw ScoreError("landings come every 1 row or more");
            }
        } else {
            throw ScoreError("unknown line '" + rest(0) + "'");
        }
    }

    void trackLine() {
        auto& rows = score_.tracks.back().rows;
        if (w_[0] == ".") {
            const int count = w_.size() > 1 ? number(w_[1]) : 1;
            rows.resize(rows.size() + static_cast<std::size_t>(count));
        } else if (w_.back()[0] == '*') {
            const int count = number(w_.back().substr(1));
            rows.insert(rows.end(), static_cast<std::size_t>(count), parseCell({w_.begin(), w_.end() - 1}));
        } else {
            rows.push_back(parseCell(w_));
        }
        if (rows.size() > modwriter::kRows) {
            throw ScoreError("track '" + score_.tracks.back().name + "' longer than 64 rows");
        }
    }

    void patternLine() {
        PatternDef& def = score_.patterns.back();
        if (w_.size() >= 2 && w_[1] == "echo") {
            if (w_.size() != 5) {
                throw ScoreError("echo takes a channel, a delay in rows and a hex volume");
            }
            def.echoes[number(w_[0])] = EchoDef{number(w_[2]), number(w_[3]), hexValue(w_[4], 2)};
            return;
        }
        auto& refs = def.channels[number(w_[0])];
        for (std::size_t i = 1; i < w_.size(); ++i) {
            refs.push_back(parseTrackRef(w_[i]));
        }
    }

    Score& score_;
    std::istringstream in_;
    std::string source_;
    int lineNo_ = 0;
    std::vector<std::string> w_;
    Block block_ = Block::None;
};

}  // namespace

modwriter::Cell parseCell(const std::vector<std::string>& fields) {
    if (fields.empty() || fields.size() > 3) {
        throw ScoreError("a cell has a note, a sample and an effect");
    }
    modwriter::Cell cell;
    if (fields[0] != "---") {
        cell.period = modwriter::note(fields[0]);
    }
    if (fields.size() > 1 && fields[1] != "..") {
        cell.sample = static_cast<std::uint8_t>(hexValue(fields[1], 2));
    }
    if (fields.size() > 2 && fields[2] != "...") {
        const int effect = hexValue(fields[2], 3);
        cell.effect = static_cast<std::uint8_t>(effect >> 8);
        cell.param = static_cast<std::uint8_t>(effect & 0xFF);
    }
    return cell;
}

void parseScore(Score& score, const std::string& text, const std::string& source) { Parser(score, text, source).run(); }

Score readScoreDir(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt") {
            files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        throw ScoreError("no .txt score files in " + dir);
    }
    std::sort(files.begin(), files.end());
    Score score;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        parseScore(score, text.str(), file.filename().string());
    }
    return score;
}

}  // namespace composer
