// zindelor-artgen OUTDIR [--preview DIR]
// zindelor-artgen --icon SIZE FILE
//
// Writes the demo's pictures, end screen and fonts into OUTDIR. With
// --preview it also writes PNG previews of them into DIR. With --icon it
// writes only the menu icon, SIZE pixels square, as the PNG file FILE.
#include <cstdio>
#include <cstdlib>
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
    std::fputs("usage: zindelor-artgen OUTDIR [--preview DIR]\n       zindelor-artgen --icon SIZE FILE\n", stderr);
    return 2;
}

int WriteIcon(std::string_view sizeText, const std::filesystem::path& path) {
    const int size = std::atoi(std::string(sizeText).c_str());
    if (size < 16 || size > 512) {
        return Usage();
    }
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    if (!artgen::WriteIconPng(artgen::Icon(size), path)) {
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--icon") {
        return WriteIcon(argv[2], argv[3]);
    }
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
