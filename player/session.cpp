#include "player/session.h"

#include "player/control.h"
#include "player/loader.h"
#include "player/selection.h"
#include "storage/xms_store.h"

namespace player {

Session::Session(platform::Pc& pc) : player_(pc) {}

Session::~Session() {
    if (!player_.pc.dos.exiting()) {
        end();
    }
}

void Session::startDevice() { InitDevice(player_, SelectDevice(player_, 0)); }

void Session::initPlayer() {
    InitPlayer(player_);
    initialised_ = true;
}

void Session::installXmsStore() { storage::InstallXmsStore(player_.xmsStore, player_.patternStore); }

bool Session::load(std::string_view dosName) {
    LoadModule(player_, dosName);
    return player_.moduleLoaded;
}

void Session::end() {
    if (ended_) {
        return;
    }
    ended_ = true;
    ReleaseModule(player_);
    storage::ReleaseXmsStore(player_.xmsStore);
    if (initialised_) {
        ShutdownPlayer(player_);
    }
}

}  // namespace player
