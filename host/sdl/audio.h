// Sound out of the host: the sound cards hand over what they have played, at
// their own rate; SDL's audio stream resamples it to the device's rate and it
// waits in a ring for the device, whose thread takes it a buffer at a time.
//
// How much is queued is what keeps the sound whole and its latency low: the
// window paces virtual time by it (see HostListener), so that the cards make
// sound as fast as the device plays it. The ring also tells when the device
// ran dry (see SoundRing): --stats reports those underruns and the queue's range.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/pace/pacer.h"
#include "host/pace/stats.h"
#include "host/sdl/sound_ring.h"
#include "machine/sound_output.h"

struct _SDL_AudioStream;

namespace host {

struct SdlApi;

class SdlAudio final : public machine::SoundOutput {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = SoundRing::kChannels;
    static constexpr int kDeviceFrames = 512;  // 11.6 ms a device buffer
    // The sound queued (in the ring and the device's buffer) that the pacing
    // aims at, and the most ever kept: past that the program has run ahead
    // and the excess is dropped.
    static constexpr auto kTargetQueued =
        std::chrono::duration_cast<std::chrono::milliseconds>(FramePace::kTargetQueued);
    static constexpr std::chrono::milliseconds kMaxQueued{150};
    // Silence put in front of sound that starts from an empty ring, so that
    // the pacing has room to settle before the device runs dry.
    static constexpr std::chrono::milliseconds kPrimeSilence{20};
    // Room for the most queued, the silence in front and a card's largest piece.
    static constexpr std::size_t kRingFrames = 16384;

    // Null, with the reason in `error`, when there is no audio device.
    static std::unique_ptr<SdlAudio> Open(std::string& error);
    ~SdlAudio() override;
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override;

    // Sound queued for the device and not played yet: in the ring, and what
    // the device's buffer still holds of its last fill (reckoned from the time).
    std::chrono::nanoseconds queued() const;
    // Frames of sound handed over so far: while none come there is nothing to pace by.
    std::uint64_t received() const { return received_; }
    // Whether the device still takes sound: false once SDL has found it gone
    // (unplugged, its sound server ended, its output no longer writable).
    bool playing() const;
    // Drops what is queued and plays nothing more (the window has gone).
    void stop();
    // The cards have fallen silent: the sound that comes next starts a new
    // flow, and the device's wait for it is no underrun.
    void soundPaused() { newFlow_ = true; }
    // The underruns so far and the queue's range, noted at each piece of sound.
    SoundFigures figures() const;

private:
    explicit SdlAudio(std::shared_ptr<const SdlApi> sdl) : sdl_(std::move(sdl)) {}
    // SDL's audio thread asks for `bytes` of sound here.
    static void Pull(void* self, std::uint8_t* stream, int bytes);
    bool prepareStream(int channels, std::uint32_t rate);
    void moveToRing();
    void startFlow(bool overfull);

    std::shared_ptr<const SdlApi> sdl_;
    std::uint32_t device_ = 0;  // an SDL_AudioDeviceID
    _SDL_AudioStream* stream_ = nullptr;
    int streamChannels_ = 0;
    std::uint32_t streamRate_ = 0;
    std::uint64_t received_ = 0;
    bool stopped_ = false;
    bool newFlow_ = true;
    bool audible_ = false;  // this flow has had sound that is not silence
    QueueRange queue_;
    std::array<std::int16_t, 4096> chunk_{};
    SoundRing ring_{kRingFrames};
    // The device's last fill: when (steady clock, ns) and how many frames of sound it took.
    std::atomic<std::int64_t> pulledAt_{0};
    std::atomic<std::uint32_t> pulledSound_{0};
};

}  // namespace host
