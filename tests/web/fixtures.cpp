// The browser test's modules, written with the composer's module writer:
//     zindelor-web-fixtures OUT_DIR
// writes song4.mod and song8.mod (4 and 8 channels, four orders of four
// patterns, a short song) and beside each its cells as written, one line a
// cell: "PATTERN ROW CHANNEL NOTE SAMPLE EFFECT", in the notation the player
// shows ("C-2 01 C20", "--- .. ..." for an empty cell).
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "modwriter.h"

namespace {

// CellOf takes the remainder by the length of this table, so notes can be added without touching
// it.
constexpr std::array<const char*, 8> kNotes = {"C-2", "D-2", "E-2", "F-2", "G-2", "A-2", "B-2", "C-3"};
// Effects that leave the song's course alone: volume, volume slide, vibrato, panning.
constexpr std::array<int, 4> kEffects = {0xC, 0xA, 0x4, 0x8};
constexpr int kPatterns = 4;
constexpr int kSpeed = 3;  // ticks a row: 60 ms, a pattern in 3.84 s

// The defaults describe an empty cell. An effect of -1 means none, since 0 is a valid effect
// number.
struct Written {
    std::string note = "---";
    int sample = 0;
    int effect = -1;
    int parameter = 0;
};

// Depends on nothing but its arguments, so the module and the text get the same cell. The
// remainders by 3 and by 2 mix cells with a note, an effect, both or neither: pattern 0, row 0
// gives "E-2 01 403" in channel 2 and an empty cell in channel 3.
Written CellOf(int pattern, int row, int channel) {
    Written c;
    // The first cell played sets the speed, so the whole song runs at kSpeed.
    if (pattern == 0 && row == 0 && channel == 0) {
        return {"C-2", 1, 0xF, kSpeed};
    }
    if ((row + channel + pattern) % 3 != 0) {
        c.note = kNotes[static_cast<std::size_t>(row + channel + 2 * pattern) % kNotes.size()];
        c.sample = 1 + (channel + pattern) % 2;
    }
    if ((row + channel) % 2 == 0) {
        c.effect = kEffects[static_cast<std::size_t>(row + channel + pattern) % kEffects.size()];
        // From 1 to 64, never 0; as a volume, 64 is the loudest a module knows.
        c.parameter = (row * 3 + channel + pattern * 7) % 64 + 1;
    }
    return c;
}

std::string TextOf(const Written& c) {
    char text[48];
    char sample[16] = "..";
    if (c.sample > 0) {
        std::snprintf(sample, sizeof sample, "%02d", c.sample);
    }
    char effect[16] = "...";
    if (c.effect >= 0) {
        // Effect 0xF with parameter 3 becomes "F03".
        std::snprintf(effect, sizeof effect, "%X%02X", c.effect, c.parameter);
    }
    std::snprintf(text, sizeof text, "%s %s %s", c.note.c_str(), sample, effect);
    return text;
}

std::vector<std::int8_t> Wave(int level) {
    std::vector<std::int8_t> data(64);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // One period of a square wave, half above and half below zero. The level must stay within
        // 127 to fit a signed byte.
        data[i] = static_cast<std::int8_t>(i < 32 ? level : -level);
    }
    return data;
}

void Write(const std::filesystem::path& folder, int channels) {
    modwriter::Module m(channels);
    m.title = "web fixture " + std::to_string(channels) + " ch";
    m.sample(1, modwriter::Sample{"square", Wave(40), 0, 48, 0, 64});
    m.sample(2, modwriter::Sample{"quiet square", Wave(24), 0, 64, 0, 64});
    std::ofstream cells(folder / ("song" + std::to_string(channels) + ".cells"));
    for (int pattern = 0; pattern < kPatterns; ++pattern) {
        for (int row = 0; row < modwriter::kRows; ++row) {
            for (int channel = 0; channel < channels; ++channel) {
                const Written c = CellOf(pattern, row, channel);
                // The module has no mark for a missing effect, so -1 is stored as effect 0 with
                // parameter 0, which plays as none. The text line keeps the difference and shows
                // "...".
                m.cell(pattern, row, channel) = {c.note == "---" ? std::uint16_t{0} : modwriter::note(c.note),
                                                 static_cast<std::uint8_t>(c.sample),
                                                 static_cast<std::uint8_t>(c.effect < 0 ? 0 : c.effect),
                                                 static_cast<std::uint8_t>(c.effect < 0 ? 0 : c.parameter)};
                cells << pattern << ' ' << row << ' ' << channel << ' ' << TextOf(c) << '\n';
            }
        }
        // Each pattern is played once, in the order of its number.
        m.order.push_back(static_cast<std::uint8_t>(pattern));
    }
    const std::vector<std::uint8_t> bytes = m.write();
    std::ofstream out(folder / ("song" + std::to_string(channels) + ".mod"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing.
    if (!out || !cells) {
        throw std::runtime_error("cannot write into " + folder.string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zindelor-web-fixtures OUT_DIR\n";
        return 2;
    }
    // Errors from the file system and from Write both end here with status 1; a wrong command line
    // gives 2.
    try {
        std::filesystem::create_directories(argv[1]);
        for (const int channels : {4, 8}) {
            Write(argv[1], channels);
        }
    } catch (const std::exception& e) {
        std::cerr << "zindelor-web-fixtures: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
