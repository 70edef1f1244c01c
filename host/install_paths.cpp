#include "host/install_paths.h"

#include <system_error>

#include "demo/demo.h"
#include "host/video_encoder.h"

// The install rules set these; the defaults are those of the usual layout
// (programs in bin/ or games/, one level below the prefix).
#ifndef ZINDELOR_DATA_FROM_PROGRAM
#define ZINDELOR_DATA_FROM_PROGRAM "../share/games/zindelor"
#endif
#ifndef ZINDELOR_MODULES_FROM_PROGRAM
#define ZINDELOR_MODULES_FROM_PROGRAM "../lib/zindelor"
#endif

namespace host {

std::filesystem::path ProgramFolder() {
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : self.parent_path();
}

std::filesystem::path DataFolder(const std::filesystem::path& programFolder) {
    return (programFolder / ZINDELOR_DATA_FROM_PROGRAM).lexically_normal();
}

std::string DemoDirectory(const std::filesystem::path& programFolder) {
    std::error_code ec;
    if (std::filesystem::exists(demo::kModuleFileName, ec) || programFolder.empty()) {
        return ".";
    }
    const std::filesystem::path data = DataFolder(programFolder);
    return std::filesystem::exists(data / demo::kModuleFileName, ec) ? data.string() : ".";
}

std::vector<std::filesystem::path> VideoModulePaths(const std::filesystem::path& programFolder) {
    return {programFolder / kVideoModule,
            (programFolder / ZINDELOR_MODULES_FROM_PROGRAM).lexically_normal() / kVideoModule};
}

}  // namespace host
