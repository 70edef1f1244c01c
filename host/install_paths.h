// Where an installed program finds what it carries beside it: the data folder
// with the demo's module and the folder of the video encoder module, both
// relative to the program's own folder so that any install prefix works.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace host {

// The folder of the running program, empty when the system does not say.
std::filesystem::path ProgramFolder();

// The installed data folder: beside the program's folder, in share/games/zindelor.
std::filesystem::path DataFolder(const std::filesystem::path& programFolder);

// The folder the demo runs in when no --dir is given: the current one when it
// holds the module (as on DOS), else the data folder when that holds it, else
// the current one (which then reports the module missing).
std::string DemoDirectory(const std::filesystem::path& programFolder);

// Where the video encoder module is looked for, in order: beside the program
// (the build folder), then in the installed module folder.
std::vector<std::filesystem::path> VideoModulePaths(const std::filesystem::path& programFolder);

}  // namespace host
