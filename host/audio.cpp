#include "host/audio.h"

#include "host/sdl_api.h"

#include <algorithm>

namespace host {
namespace {

constexpr std::size_t kFrameBytes = SdlAudio::kChannels * sizeof(std::int16_t);

std::chrono::nanoseconds BytesToTime(std::uint64_t bytes) {
    return std::chrono::nanoseconds(bytes / kFrameBytes * 1000000000ull / SdlAudio::kRate);
}

}  // namespace

std::unique_ptr<SdlAudio> SdlAudio::Open(std::string& error) {
    std::shared_ptr<const SdlApi> sdl = SdlApi::Load(error);
    if (!sdl) {
        return nullptr;
    }
    if (sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = sdl->SDL_GetError();
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = kChannels;
    want.samples = kDeviceFrames;
    const SDL_AudioDeviceID device = sdl->SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device == 0) {
        error = sdl->SDL_GetError();
        sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    sdl->SDL_PauseAudioDevice(device, 0);
    return std::unique_ptr<SdlAudio>(new SdlAudio(std::move(sdl), device));
}

SdlAudio::~SdlAudio() {
    if (stream_ != nullptr) {
        sdl_->SDL_FreeAudioStream(stream_);
    }
    sdl_->SDL_CloseAudioDevice(device_);
    sdl_->SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::chrono::nanoseconds SdlAudio::queued() const { return BytesToTime(sdl_->SDL_GetQueuedAudioSize(device_)); }

bool SdlAudio::playing() const { return sdl_->SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING; }

// A card that changes its rate or channels gets a stream of its own; what the
// old one still holds goes out first.
bool SdlAudio::prepareStream(int channels, std::uint32_t rate) {
    if (stream_ != nullptr && channels == streamChannels_ && rate == streamRate_) {
        return true;
    }
    if (stream_ != nullptr) {
        sdl_->SDL_AudioStreamFlush(stream_);
        moveToDevice();
        sdl_->SDL_FreeAudioStream(stream_);
    }
    stream_ = sdl_->SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(channels), static_cast<int>(rate),
                                       AUDIO_S16SYS, kChannels, kRate);
    streamChannels_ = channels;
    streamRate_ = rate;
    return stream_ != nullptr;
}

void SdlAudio::moveToDevice() {
    while (sdl_->SDL_AudioStreamAvailable(stream_) > 0) {
        const int got = sdl_->SDL_AudioStreamGet(stream_, chunk_.data(), static_cast<int>(sizeof(chunk_)));
        if (got <= 0) {
            break;
        }
        sdl_->SDL_QueueAudio(device_, chunk_.data(), static_cast<Uint32>(got));
    }
}

void SdlAudio::queueSilence(std::chrono::milliseconds length) {
    chunk_.fill(0);
    std::size_t bytes = static_cast<std::size_t>(length.count()) * kRate / 1000 * kFrameBytes;
    while (bytes > 0) {
        const std::size_t piece = std::min(bytes, sizeof(chunk_));
        sdl_->SDL_QueueAudio(device_, chunk_.data(), static_cast<Uint32>(piece));
        bytes -= piece;
    }
}

void SdlAudio::stop() {
    stopped_ = true;
    sdl_->SDL_ClearQueuedAudio(device_);
}

void SdlAudio::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    if (stopped_ || channels < 1 || channels > 2 || rate == 0 || frames == 0 || !prepareStream(channels, rate)) {
        return;
    }
    const std::chrono::nanoseconds waiting = queued();
    if (waiting > kMaxQueued) {
        sdl_->SDL_ClearQueuedAudio(device_);
    }
    if (waiting == std::chrono::nanoseconds::zero() || waiting > kMaxQueued) {
        queueSilence(kPrimeSilence);
    }
    received_ += frames;
    sdl_->SDL_AudioStreamPut(stream_, samples,
                       static_cast<int>(frames * static_cast<std::size_t>(channels) * sizeof(std::int16_t)));
    moveToDevice();
}

}  // namespace host
