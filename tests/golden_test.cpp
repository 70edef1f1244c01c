// What the show and the tune must be, held in files under tests/golden/: the
// tune's tick trace, the frame hashes of the whole show with seed 1 on each
// card, and the XXH3 hash of each card's WAV (`xxhsum -H3` gives the same).
// A difference or a missing reference fails the test and leaves the new
// output beside the reference as NAME-ACTUAL. After a change that is meant
// to change them, `tools/update-golden.sh` writes every reference anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "host/app.h"
#include "tests/test_pc.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGolden = ZINDELOR_GOLDEN_DIR;
const fs::path kBinary = ZINDELOR_BINARY_DIR;

bool Updating() {
    const char* value = std::getenv("ZINDELOR_UPDATE_GOLDEN");
    return value != nullptr && std::string(value) == "1";
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Compares `actual` with the reference `name`; on a difference, says where
// the first differing line is and writes NAME-ACTUAL, as it does when the
// reference is missing. Updating, writes the reference.
void ExpectGolden(const std::string& name, const std::string& actual) {
    const fs::path reference = kGolden / name;
    const fs::path written = kGolden / (name + "-ACTUAL");
    if (Updating()) {
        WriteFile(reference, actual);
        fs::remove(written);
        return;
    }
    if (!fs::exists(reference)) {
        WriteFile(written, actual);
        FAIL() << reference << " is missing; the new output is in " << written
               << " (tools/update-golden.sh writes the reference)";
    }
    const std::string expected = testing_pc::ReadFile(reference);
    if (expected == actual) {
        fs::remove(written);
        return;
    }
    WriteFile(written, actual);
    std::istringstream a(expected), b(actual);
    std::string lineA, lineB;
    int line = 1;
    while (std::getline(a, lineA) && std::getline(b, lineB) && lineA == lineB) {
        ++line;
    }
    ADD_FAILURE() << name << " differs from its reference from line " << line << " on; the new output is in " << written
                  << " (tools/update-golden.sh takes it when the change is meant)";
}

std::string Hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

TEST(Golden, TheTunesTickTrace) {
    const fs::path play = kBinary / "tools/play/zindelor-play";
    ASSERT_TRUE(fs::exists(play)) << play << " is not built";
    testing_pc::TempDir dir;
    const fs::path out = dir.path() / "trace.txt";
    std::ostringstream command;
    command << "'" << play.string() << "' '" << (fs::path(ZINDELOR_ASSETS_DIR) / "zorpa.dat").string()
            << "' --trace > '" << out.string() << "'";
    ASSERT_EQ(std::system(command.str().c_str()), 0) << command.str();
    ExpectGolden("zorpa.trace", testing_pc::ReadFile(out));
}

TEST(Golden, TheWholeShowOnEachCard) {
    testing_pc::TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat"));
    std::ostringstream wavHashes;
    for (const std::string card : {"gus", "sb16", "sbpro", "sb", "none"}) {
        SCOPED_TRACE(card);
        const fs::path hashes = dir.path() / "hashes.txt";
        const fs::path wav = dir.path() / "sound.wav";
        std::vector<std::string> args = {
            "--headless",     "--seed",       "1", "--card", card, "--dir", dir.path().string(),
            "--frame-hashes", hashes.string()};
        if (card != "none") {
            args.insert(args.end(), {"--wav", wav.string()});
        }
        const std::vector<std::string_view> views(args.begin(), args.end());
        testing_pc::CapturingTerminal terminal;
        ASSERT_EQ(host::RunHost(views, terminal, {}), 0) << terminal.errText();
        std::ostringstream name;
        name << "show-seed1-" << card << ".hashes";
        ExpectGolden(name.str(), testing_pc::ReadFile(hashes));
        if (card != "none") {
            const std::string sound = testing_pc::ReadFile(wav);
            wavHashes << Hex(XXH3_64bits(sound.data(), sound.size())) << "  " << card << ".wav\n";
        }
    }
    ExpectGolden("show-seed1.wav.xxh3", wavHashes.str());
}

}  // namespace
