#include "host/window.h"

#include "host/sdl_api.h"
#include "host/video_driver.h"

#include <algorithm>
#include <cstdlib>

namespace host {
namespace {

constexpr int kRatioWidth = 4;
constexpr int kRatioHeight = 3;
constexpr int kBaseWidth = 320;
constexpr int kBaseHeight = 240;

// The largest 4:3 rectangle centred in the output.
SDL_Rect FourByThree(int outWidth, int outHeight) {
    const int width = std::min(outWidth, outHeight * kRatioWidth / kRatioHeight);
    const int height = width * kRatioHeight / kRatioWidth;
    return {(outWidth - width) / 2, (outHeight - height) / 2, width, height};
}

int CeilDiv(int a, int b) { return (a + b - 1) / b; }

void Handle(const SDL_Event& event, WindowInput& input) {
    switch (event.type) {
        case SDL_KEYDOWN:
            input.escDown |= event.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
            input.keyDown |= event.key.repeat == 0;
            break;
        case SDL_KEYUP:
            input.escUp |= event.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
            break;
        case SDL_QUIT:
            input.closed = true;
            break;
        case SDL_WINDOWEVENT:
            input.closed |= event.window.event == SDL_WINDOWEVENT_CLOSE;
            input.exposed |=
                event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED;
            break;
        default:
            break;
    }
}

void Drain(const SdlApi& sdl, WindowInput& input) {
    SDL_Event event;
    while (sdl.SDL_PollEvent(&event) != 0) {
        Handle(event, input);
    }
}

}  // namespace

std::unique_ptr<Window> Window::Open(int scale, std::string& error) {
    std::shared_ptr<const SdlApi> sdl = SdlApi::Load(error);
    if (!sdl) {
        return nullptr;
    }
    if (sdl->SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = sdl->SDL_GetError();
        return nullptr;
    }
    const char* driver = sdl->SDL_GetCurrentVideoDriver();
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    if (ShowsNothingUnasked(driver != nullptr ? driver : "", requested != nullptr ? requested : "")) {
        error = std::string("no display (SDL's video driver '") + (driver != nullptr ? driver : "") + "' shows nothing)";
        sdl->SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    SDL_Window* window = sdl->SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                               kBaseWidth * scale, kBaseHeight * scale,
                                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_Renderer* renderer = window != nullptr ? sdl->SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (renderer == nullptr) {
        error = sdl->SDL_GetError();
        if (window != nullptr) {
            sdl->SDL_DestroyWindow(window);
        }
        sdl->SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::unique_ptr<Window>(new Window(std::move(sdl), window, renderer));
}

Window::~Window() {
    for (SDL_Texture* texture : {picture_, sharp_}) {
        if (texture != nullptr) {
            sdl_->SDL_DestroyTexture(texture);
        }
    }
    sdl_->SDL_DestroyRenderer(renderer_);
    sdl_->SDL_DestroyWindow(window_);
    sdl_->SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Nearest-pixel scaling to a whole multiple at least the size of the output,
// then smooth scaling down from there: sharp pixels, even rows.
void Window::prepareTextures(int width, int height, int outWidth, int outHeight) {
    if (width != pictureWidth_ || height != pictureHeight_) {
        if (picture_ != nullptr) {
            sdl_->SDL_DestroyTexture(picture_);
        }
        picture_ =
            sdl_->SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, width, height);
        sdl_->SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
        pictureWidth_ = width;
        pictureHeight_ = height;
    }
    const int sharpWidth = width * std::max(1, CeilDiv(outWidth, width));
    const int sharpHeight = height * std::max(1, CeilDiv(outHeight, height));
    if (sharpWidth != sharpWidth_ || sharpHeight != sharpHeight_) {
        if (sharp_ != nullptr) {
            sdl_->SDL_DestroyTexture(sharp_);
        }
        sharp_ = sdl_->SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, sharpWidth,
                                         sharpHeight);
        if (sharp_ != nullptr) {
            sdl_->SDL_SetTextureScaleMode(sharp_, SDL_ScaleModeLinear);
        }
        sharpWidth_ = sharpWidth;
        sharpHeight_ = sharpHeight;
    }
}

void Window::show(const RgbImage& image) {
    int outWidth = 0;
    int outHeight = 0;
    sdl_->SDL_GetRendererOutputSize(renderer_, &outWidth, &outHeight);
    const SDL_Rect area = FourByThree(outWidth, outHeight);
    prepareTextures(image.width, image.height, area.w, area.h);
    if (picture_ == nullptr) {
        return;
    }
    sdl_->SDL_UpdateTexture(picture_, nullptr, image.rgb.data(), image.width * 3);
    SDL_Texture* shown = picture_;
    if (sharp_ != nullptr && sdl_->SDL_SetRenderTarget(renderer_, sharp_) == 0) {
        sdl_->SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
        sdl_->SDL_SetRenderTarget(renderer_, nullptr);
        shown = sharp_;
    }
    sdl_->SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl_->SDL_RenderClear(renderer_);
    sdl_->SDL_RenderCopy(renderer_, shown, nullptr, &area);
    sdl_->SDL_RenderPresent(renderer_);
}

void Window::hide() { sdl_->SDL_HideWindow(window_); }

WindowInput Window::poll() {
    WindowInput input;
    Drain(*sdl_, input);
    return input;
}

WindowInput Window::wait(int timeoutMs) {
    WindowInput input;
    SDL_Event event;
    if (sdl_->SDL_WaitEventTimeout(&event, timeoutMs) != 0) {
        Handle(event, input);
    }
    Drain(*sdl_, input);
    return input;
}

}  // namespace host
