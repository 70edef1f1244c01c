// The player's life on the virtual PC, held by one object: each front end
// (the demo, the player tool, the web page, the fuzz target) takes the steps
// it needs in order (the device selected and started, the player reset, the
// XMS store put in, the module loaded), and the session ends them in the
// player's order: the module released, the XMS store released, the player
// shut down when it was reset. It ends at `end()` or when it goes out of
// scope, whichever comes first; a program that has ended through the DOS
// exit chain had its end there, and the session then touches nothing more.
#pragma once

#include <string_view>

#include "player_state/player.h"

namespace player {

class Session {
public:
    explicit Session(platform::Pc& pc);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Player& player() { return player_; }

    // SelectDevice for any device, then InitDevice with what it found.
    void startDevice();
    // InitPlayer: the song reset, the exit handler and the device's
    // interrupt line hooked, the device started.
    void initPlayer();
    void installXmsStore();
    // LoadModule; true when the module loaded.
    bool load(std::string_view dosName);

    void end();

private:
    Player player_;
    bool initialised_ = false;
    bool ended_ = false;
};

}  // namespace player
