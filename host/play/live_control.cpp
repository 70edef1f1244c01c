/*
 * Decoded keys are turned into changes of the song, the card and the output stage. poll reads the
 * waiting bytes and passes each decoded key to press, which acts at once or records a flag or
 * request for the playing loop to collect. MuteChannels and SetGain take complete values, so press
 * keeps the current mask and volume itself.
 */
#include "host/play/live_control.h"

#include <algorithm>

#include "host/play/output_stage.h"
#include "machine/machine.h"
#include "player_state/device_codes.h"
#include "player_state/player.h"

namespace play_tool {

// The mask replaces the earlier one. It goes to both back ends, whichever device is playing, and
// the card's part is skipped when there is no UltraSound.
void MuteChannels(machine::Machine& machine, player::Player& player, std::uint32_t mask) {
    if (machine.gus) {
        machine.gus->setMutedVoices(mask);
    }
    player.sb.mutedVoices = mask;
}

void SetGain(machine::Machine& machine, const player::Player& player, OutputStage& output, double db) {
    if (machine.gus && player.config.deviceKind == player::device_kind::kUltraSound) {
        machine.gus->setMixGain(GainOfDb(db));
        // The gain acts in one place only: the output stage goes back to 0 dB so that it is not
        // applied twice.
        output.setGainDb(0);
    } else {
        output.setGainDb(db);
    }
}

void LiveControl::poll(machine::Machine& machine, player::Player& player) {
    if (!terminal_.active()) {
        return;
    }
    const std::string bytes = terminal_.readAvailable();
    if (bytes.empty()) {
        return;
    }
    for (const Key key : decoder_.feed(bytes)) {
        press(key, machine, player);
    }
}

void LiveControl::press(Key key, machine::Machine& machine, player::Player& player) {
    switch (key) {
        case Key::Pause:
            paused_ = !paused_;
            return;
        case Key::PreviousOrder:
        case Key::NextOrder: {
            // Keys pressed faster than the song takes the jump over count from the order it is going to.
            const replay::SongState& song = player.play.song;
            // With orderPos still 5, two quick presses of the right arrow go to 6 and then 7.
            // Comparing pendingOrder as well keeps a jump to some other order from being mistaken
            // for the keyed one.
            const bool pending = song.jumpPending == 1 && song.pendingOrder == keyedOrder_;
            keyedOrder_ =
                NeighbourOrder(player.song, pending ? keyedOrder_ : song.orderPos, key == Key::NextOrder ? 1 : -1);
            JumpToOrder(player.play, keyedOrder_);
            return;
        }
        case Key::VolumeUp:
        case Key::VolumeDown:
            volumeDb_ = std::clamp(volumeDb_ + (key == Key::VolumeUp ? kVolumeStepDb : -kVolumeStepDb), kMinVolumeDb,
                                   kMaxVolumeDb);
            SetGain(machine, player, output_, volumeDb_);
            return;
        case Key::NextFile:
            request_ = KeyRequest::NextFile;
            return;
        case Key::PreviousFile:
            request_ = KeyRequest::PreviousFile;
            return;
        case Key::Quit:
            request_ = KeyRequest::Quit;
            return;
        case Key::Help:
            help_ = true;
            return;
        default:
            break;
    }
    // A key of a channel the module does not have does nothing.
    const int channel = static_cast<int>(key) - static_cast<int>(Key::Channel1);
    // The signed difference is negative for keys before Channel1. Channel3 gives 2 and flips bit
    // 2; mask bits above the tenth channel stay as the constructor set them.
    if (channel >= 0 && channel < 10 && channel < player.song.header.channelCount) {
        muted_ ^= 1U << static_cast<unsigned>(channel);
        MuteChannels(machine, player, muted_);
    }
}

}  // namespace play_tool
