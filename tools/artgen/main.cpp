// zindelor-artgen OUTDIR [--preview DIR]
//
// Writes the demo's pictures, end screen and fonts into OUTDIR. With
// --preview it also writes PNG previews of them into DIR.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "artgen.h"
#include "preview.h"

namespace {

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int Usage() {
    std::fputs("usage: zindelor-artgen OUTDIR [--preview DIR]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path outDir;
    std::filesystem::path previewDir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--preview" && i + 1 < argc) {
            previewDir = argv[++i];
        } else if (outDir.empty() && !arg.starts_with("--")) {
            outDir = arg;
        } else {
            return Usage();
        }
    }
    if (outDir.empty()) {
        return Usage();
    }
    std::filesystem::create_directories(outDir);
    const std::vector<artgen::Asset> assets = artgen::GenerateAssets();
    for (const artgen::Asset& asset : assets) {
        if (!WriteFile(outDir / asset.name, asset.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", (outDir / asset.name).string().c_str());
            return 1;
        }
    }
    if (!previewDir.empty()) {
        std::filesystem::create_directories(previewDir);
        if (!artgen::WritePreviews(assets, previewDir)) {
            std::fputs("previews could not be written\n", stderr);
            return 1;
        }
    }
    return 0;
}
