#include "host/audio.h"

#include <SDL.h>

namespace host {

std::unique_ptr<SdlAudio> SdlAudio::Open(std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device == 0) {
        error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    SDL_PauseAudioDevice(device, 0);
    return std::unique_ptr<SdlAudio>(new SdlAudio(device));
}

SdlAudio::~SdlAudio() {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Nearest-frame resampling to the device rate; the fractional position
// carries over so that blocks join without a gap.
void SdlAudio::play(std::span<const std::int16_t> samples, int channels, std::uint32_t rate) {
    if (channels < 1 || channels > 2 || rate == 0) {
        return;
    }
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    const double step = static_cast<double>(rate) / kRate;
    out_.clear();
    for (; position_ < static_cast<double>(frames); position_ += step) {
        const std::size_t at = static_cast<std::size_t>(position_) * static_cast<std::size_t>(channels);
        out_.push_back(samples[at]);
        out_.push_back(samples[at + static_cast<std::size_t>(channels) - 1]);
    }
    position_ -= static_cast<double>(frames);
    SDL_QueueAudio(device_, out_.data(), static_cast<Uint32>(out_.size() * sizeof(std::int16_t)));
}

}  // namespace host
