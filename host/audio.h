// Sound out of the host: the sound cards hand over what they have played, at
// their own rate; SDL's audio stream resamples it to the device's rate and it
// is queued for the device.
//
// How much is queued is what keeps the sound whole and its latency low: the
// window paces virtual time by it (see HostListener), so that the cards make
// sound as fast as the device plays it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/sound_output.h"

struct _SDL_AudioStream;

namespace host {

struct SdlApi;

class SdlAudio final : public machine::SoundOutput {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kDeviceFrames = 512;  // 11.6 ms a device buffer
    // The sound queued that the pacing aims at, and the most ever kept: past
    // that the program has run ahead and the excess is dropped.
    static constexpr std::chrono::milliseconds kTargetQueued{50};
    static constexpr std::chrono::milliseconds kMaxQueued{150};
    // Silence put in front of sound that starts from an empty queue, so that
    // the pacing has room to settle before the device runs dry.
    static constexpr std::chrono::milliseconds kPrimeSilence{20};

    // Null, with the reason in `error`, when there is no audio device.
    static std::unique_ptr<SdlAudio> Open(std::string& error);
    ~SdlAudio() override;
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override;

    // Sound queued for the device and not played yet.
    std::chrono::nanoseconds queued() const;
    // Frames of sound handed over so far: while none come there is nothing to pace by.
    std::uint64_t received() const { return received_; }
    // Whether the device still takes sound: false once SDL has found it gone
    // (unplugged, its sound server ended, its output no longer writable).
    bool playing() const;
    // Drops what is queued and plays nothing more (the window has gone).
    void stop();

private:
    SdlAudio(std::shared_ptr<const SdlApi> sdl, std::uint32_t device) : sdl_(std::move(sdl)), device_(device) {}
    bool prepareStream(int channels, std::uint32_t rate);
    void moveToDevice();
    void queueSilence(std::chrono::milliseconds length);

    std::shared_ptr<const SdlApi> sdl_;
    std::uint32_t device_;  // an SDL_AudioDeviceID
    _SDL_AudioStream* stream_ = nullptr;
    int streamChannels_ = 0;
    std::uint32_t streamRate_ = 0;
    std::uint64_t received_ = 0;
    bool stopped_ = false;
    std::array<std::int16_t, 4096> chunk_{};
};

}  // namespace host
