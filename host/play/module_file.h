// The user's module file as the tool hands it to the player: under a DOS
// name of the tool's own, whatever the file's own name holds, and with the
// reason in words when it cannot be played.
#pragma once

#include <string>

#include "platform/pc.h"

namespace player {
struct Player;
class Session;
}  // namespace player

namespace play_tool {

// The name the player opens; the virtual DOS maps it to the user's file.
inline constexpr const char* kModuleDosName = "MODULE.MOD";

// Hands `path` to the virtual PC under kModuleDosName.
void HandOver(platform::PcConfig& config, const std::string& path);

// Before the load: why `path` cannot be a module the player reads (no such
// file, not a regular file, another module format, too short), or empty.
std::string CheckModuleFile(const std::string& path);

// A name field of the module (title, signature, sample name) as text: up
// to its first zero byte, each byte outside printable ASCII shown as '.'.
std::string PrintableName(const std::uint8_t* bytes, std::size_t count);

// After a load that failed: the cause, from the file's head and what the
// loader left behind.
std::string LoadFailureReason(const std::string& path, const player::Player& player);

// After a load into a sound card's memory: samples that did not fit it, or empty.
std::string SoundMemoryShortfall(const player::Player& player, std::uint32_t emsKilobytes);

// Loads the module (patterns in extended memory, so that even a large one
// fits); on failure prints "cannot load FILE: reason" and returns false.
bool LoadUserModule(player::Session& session, const std::string& path);

}  // namespace play_tool
