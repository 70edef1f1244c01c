// SDL reached at run time: the library is loaded only when a window or an
// audio device is opened, so that the headless paths start without it (and
// without the many libraries it brings). The headers still give the types and
// constants; the calls go through this table.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

namespace host {

// The SDL calls the host makes, one pointer each, named as in SDL.
#define ZINDELOR_SDL_FUNCTIONS(X) \
    X(SDL_GetError)               \
    X(SDL_InitSubSystem)          \
    X(SDL_QuitSubSystem)          \
    X(SDL_CreateWindow)           \
    X(SDL_DestroyWindow)          \
    X(SDL_HideWindow)             \
    X(SDL_SetWindowTitle)         \
    X(SDL_GetWindowFlags)         \
    X(SDL_SetWindowFullscreen)    \
    X(SDL_SetHint)                \
    X(SDL_GetCurrentVideoDriver)  \
    X(SDL_GetWindowSurface)       \
    X(SDL_UpdateWindowSurface)    \
    X(SDL_LockSurface)            \
    X(SDL_UnlockSurface)          \
    X(SDL_FillRect)               \
    X(SDL_MapRGB)                 \
    X(SDL_ConvertPixels)          \
    X(SDL_PollEvent)              \
    X(SDL_WaitEventTimeout)       \
    X(SDL_OpenAudioDevice)        \
    X(SDL_CloseAudioDevice)       \
    X(SDL_PauseAudioDevice)       \
    X(SDL_GetAudioDeviceStatus)   \
    X(SDL_NewAudioStream)         \
    X(SDL_FreeAudioStream)        \
    X(SDL_AudioStreamPut)         \
    X(SDL_AudioStreamGet)         \
    X(SDL_AudioStreamAvailable)   \
    X(SDL_AudioStreamFlush)

struct SdlApi {
    static constexpr const char* kLibrary = "libSDL2-2.0.so.0";

    // Loads `library` and looks up every call; null, with the reason in
    // `error`, when the library or any call in it is missing. Once loaded the
    // library stays mapped for the rest of the process, so that every table
    // handed out stays good however long its holder keeps it.
    static std::shared_ptr<const SdlApi> Load(std::string& error, const char* library = kLibrary);

#define ZINDELOR_SDL_POINTER(name) decltype(&::name) name = nullptr;
    ZINDELOR_SDL_FUNCTIONS(ZINDELOR_SDL_POINTER)
#undef ZINDELOR_SDL_POINTER
};

}  // namespace host
