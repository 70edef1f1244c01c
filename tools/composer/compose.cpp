// zindelor-compose: builds the demo's module from the text score.
//
//     zindelor-compose SCORE_DIR OUT.mod     the tune, from every *.txt in SCORE_DIR (by name)
//     zindelor-compose --bench32 SCORE_DIR OUT.mod   a 32-channel benchmark module
//
// SCORE_DIR may be left out after --bench32; it then defaults to the assets/score folder next to
// this tool's sources.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "arrange.h"
#include "score.h"

namespace {

namespace fs = std::filesystem;

composer::Score readScore(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt") {
            files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        throw composer::ScoreError("no .txt score files in " + dir.string());
    }
    std::sort(files.begin(), files.end());
    composer::Score score;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        composer::parseScore(score, text.str(), file.filename().string());
    }
    return score;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

int usage() {
    std::cerr << "usage: zindelor-compose SCORE_DIR OUT.mod\n"
                 "       zindelor-compose --bench32 [SCORE_DIR] OUT.mod\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool bench = !args.empty() && args[0] == "--bench32";
    const std::size_t first = bench ? 1 : 0;
    const std::size_t given = args.size() - first;
    if (given < (bench ? 1u : 2u) || given > 2) {
        return usage();
    }
    const fs::path scoreDir = given == 2 ? fs::path(args[first]) : fs::path(ZINDELOR_SCORE_DIR);
    try {
        const composer::Score score = readScore(scoreDir);
        const modwriter::Module module = bench ? composer::benchmark32(score) : composer::arrange(score);
        const std::vector<std::uint8_t> bytes = module.write();
        writeFile(args.back(), bytes);
        std::cout << args.back() << ": " << bytes.size() << " bytes, " << module.order.size() << " positions\n";
    } catch (const std::exception& e) {
        std::cerr << "zindelor-compose: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
