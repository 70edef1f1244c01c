#include "host/sdl/audio.h"

#include <algorithm>

#include "host/sdl/sdl_api.h"

namespace host {
namespace {

using std::chrono::nanoseconds;

constexpr std::size_t kFrameBytes = SdlAudio::kChannels * sizeof(std::int16_t);

nanoseconds FramesToTime(std::uint64_t frames) { return nanoseconds(frames * 1000000000ull / SdlAudio::kRate); }

std::size_t TimeToFrames(std::chrono::milliseconds length) {
    return static_cast<std::size_t>(length.count()) * SdlAudio::kRate / 1000;
}

std::int64_t SteadyNow() {
    return std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
    // The ring the device's thread reads must stand before the device opens.
    std::unique_ptr<SdlAudio> audio(new SdlAudio(sdl));
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = kChannels;
    want.samples = kDeviceFrames;
    want.callback = &SdlAudio::Pull;
    want.userdata = audio.get();
    audio->device_ = sdl->SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (audio->device_ == 0) {
        error = sdl->SDL_GetError();
        return nullptr;
    }
    sdl->SDL_PauseAudioDevice(audio->device_, 0);
    return audio;
}

// Closing the device ends its thread, so the ring outlives every pull.
SdlAudio::~SdlAudio() {
    if (device_ != 0) {
        sdl_->SDL_CloseAudioDevice(device_);
    }
    if (stream_ != nullptr) {
        sdl_->SDL_FreeAudioStream(stream_);
    }
    sdl_->SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::Pull(void* self, std::uint8_t* stream, int bytes) {
    SdlAudio& audio = *static_cast<SdlAudio*>(self);
    const std::size_t frames = static_cast<std::size_t>(bytes) / kFrameBytes;
    const std::size_t sound = audio.ring_.read(reinterpret_cast<std::int16_t*>(stream), frames);
    audio.pulledSound_.store(static_cast<std::uint32_t>(sound), std::memory_order_relaxed);
    audio.pulledAt_.store(SteadyNow(), std::memory_order_relaxed);
}

// The device's buffer plays its sound first and any silence after, so its
// sound is gone once the time since the fill covers it.
nanoseconds SdlAudio::queued() const {
    const nanoseconds sinceFill(SteadyNow() - pulledAt_.load(std::memory_order_relaxed));
    const nanoseconds inDevice = FramesToTime(pulledSound_.load(std::memory_order_relaxed)) - sinceFill;
    return FramesToTime(ring_.waiting()) + std::max(inDevice, nanoseconds::zero());
}

SoundFigures SdlAudio::figures() const {
    return SoundFigures{ring_.underruns(), FramesToTime(ring_.underrunFrames()), queue_};
}

bool SdlAudio::playing() const { return sdl_->SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING; }

// A card that changes its rate or channels gets a stream of its own; what the
// old one still holds goes out first.
bool SdlAudio::prepareStream(int channels, std::uint32_t rate) {
    if (stream_ != nullptr && channels == streamChannels_ && rate == streamRate_) {
        return true;
    }
    if (stream_ != nullptr) {
        sdl_->SDL_AudioStreamFlush(stream_);
        moveToRing();
        sdl_->SDL_FreeAudioStream(stream_);
    }
    stream_ = sdl_->SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(channels), static_cast<int>(rate), AUDIO_S16SYS,
                                       kChannels, kRate);
    streamChannels_ = channels;
    streamRate_ = rate;
    return stream_ != nullptr;
}

void SdlAudio::moveToRing() {
    while (sdl_->SDL_AudioStreamAvailable(stream_) > 0) {
        const int got = sdl_->SDL_AudioStreamGet(stream_, chunk_.data(), static_cast<int>(sizeof(chunk_)));
        if (got <= 0) {
            break;
        }
        ring_.write(chunk_.data(), static_cast<std::size_t>(got) / kFrameBytes);
    }
}

void SdlAudio::stop() {
    stopped_ = true;
    ring_.dropAll();
}

// Sound after a pause, or after the program ran so far ahead that what waits
// is dropped, starts a flow of its own.
void SdlAudio::startFlow(bool overfull) {
    if (overfull) {
        ring_.dropAll();
    }
    ring_.beginFlow();
    newFlow_ = false;
    audible_ = false;
}

// The queue is noted before and after each piece goes in: its low just
// before the sound arrives, its high just after; from the flow's first sound
// that is not silence on, as the ring counts underruns.
void SdlAudio::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    if (stopped_ || channels < 1 || channels > 2 || rate == 0 || frames == 0 || !prepareStream(channels, rate)) {
        return;
    }
    const nanoseconds waiting = queued();
    const bool overfull = waiting > kMaxQueued;
    const bool noteLow = audible_ && !newFlow_ && !overfull;
    if (newFlow_ || overfull) {
        startFlow(overfull);
    }
    if (noteLow) {
        queue_.note(waiting);
    }
    const std::size_t count = frames * static_cast<std::size_t>(channels);
    audible_ = audible_ || std::any_of(samples, samples + count, [](std::int16_t s) { return s != 0; });
    if (ring_.waiting() == 0) {
        ring_.writeSilence(TimeToFrames(kPrimeSilence));
    }
    received_ += frames;
    sdl_->SDL_AudioStreamPut(stream_, samples, static_cast<int>(count * sizeof(std::int16_t)));
    moveToRing();
    if (audible_) {
        queue_.note(queued());
    }
}

}  // namespace host
