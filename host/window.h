// The SDL window: the screen at 4:3 and the keys that reach the program.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "host/frame.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace host {

struct SdlApi;

// What the user did since the last look.
struct WindowInput {
    bool escDown = false;
    bool escUp = false;
    bool keyDown = false;  // any key, first press only
    bool closed = false;   // close button or an interrupt from the terminal
    bool exposed = false;  // the window needs drawing again
};

class Window {
public:
    static constexpr const char* kTitle = "Zindelor";

    // Null, with the reason in `error`, when no display can be opened.
    // The window is scale x (320 x 240).
    static std::unique_ptr<Window> Open(int scale, std::string& error);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Shows `image` stretched to the largest 4:3 area of the window.
    void show(const RgbImage& image);
    void hide();
    WindowInput poll();
    // As poll, but first waits up to `timeoutMs` for something to happen.
    WindowInput wait(int timeoutMs);

private:
    Window(std::shared_ptr<const SdlApi> sdl, SDL_Window* window, SDL_Renderer* renderer)
        : sdl_(std::move(sdl)), window_(window), renderer_(renderer) {}
    void prepareTextures(int width, int height, int outWidth, int outHeight);

    std::shared_ptr<const SdlApi> sdl_;
    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* picture_ = nullptr;  // the image as it is
    SDL_Texture* sharp_ = nullptr;    // the image at whole multiples, smoothed from there
    int pictureWidth_ = 0, pictureHeight_ = 0;
    int sharpWidth_ = 0, sharpHeight_ = 0;
};

}  // namespace host
