// zindelor-compose: builds the demo's module from the text score.
//
//     zindelor-compose SCORE_DIR OUT.mod     the tune, from every *.txt in SCORE_DIR (by name)
//     zindelor-compose --bench32 SCORE_DIR OUT.mod   a 32-channel benchmark module
//
// SCORE_DIR may be left out after --bench32; it then defaults to the assets/score folder next to
// this tool's sources.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "arrange.h"
#include "score.h"

namespace {

namespace fs = std::filesystem;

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
        const composer::Score score = composer::readScoreDir(scoreDir.string());
        std::vector<composer::FittedSync> fitted;
        const modwriter::Module module = bench ? composer::benchmark32(score) : composer::arrange(score, &fitted);
        const std::vector<std::uint8_t> bytes = module.write();
        writeFile(args.back(), bytes);
        std::cout << args.back() << ": " << bytes.size() << " bytes, " << module.order.size() << " positions, "
                  << module.channels() << " channels\n";
        if (!fitted.empty()) {
            std::cout << "event        frame  seconds  order  row  tempo  off by (ms, worst card)\n";
        }
        for (const composer::FittedSync& f : fitted) {
            char second[8] = "";
            if (f.secondTempo != 0) {
                std::snprintf(second, sizeof second, "/%d", f.secondTempo);
            }
            char line[160];
            std::snprintf(line, sizeof line, "%-12s %5d  %7.3f  %5d  %3d  %3d%-4s %6.1f\n", f.event.c_str(), f.frame,
                          f.targetSeconds, f.orderPos, f.rowsBefore, f.tempo, second, 1000 * f.worstError);
            std::cout << line;
        }
    } catch (const std::exception& e) {
        std::cerr << "zindelor-compose: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
