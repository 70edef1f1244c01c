// Sound out of the host: the sound card back ends hand over what they have
// rendered, at the card's own rate; the device plays it at its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace host {

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // 16-bit samples, mono or interleaved left/right, at `rate` frames a second.
    virtual void play(std::span<const std::int16_t> samples, int channels, std::uint32_t rate) = 0;
};

// The SDL audio device, 44100 Hz stereo; silent while nothing is queued.
class SdlAudio final : public AudioSink {
public:
    static constexpr int kRate = 44100;

    // Null, with the reason in `error`, when there is no audio device.
    static std::unique_ptr<SdlAudio> Open(std::string& error);
    ~SdlAudio() override;
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    void play(std::span<const std::int16_t> samples, int channels, std::uint32_t rate) override;

private:
    explicit SdlAudio(std::uint32_t device) : device_(device) {}

    std::uint32_t device_;  // an SDL_AudioDeviceID
    double position_ = 0;   // into the next block, in its frames, carried from the last
    std::vector<std::int16_t> out_;
};

}  // namespace host
