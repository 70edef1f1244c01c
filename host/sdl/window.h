// The SDL window: the screen at 4:3 and the keys that reach the program.
//
// The picture is scaled here, on the CPU, straight into the window's own
// surface: with no GPU (a virtual display, a server) that costs a small part
// of what SDL's renderers cost through a software GL, and with one it is
// still only a few copies of each row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/screen/frame.h"

struct SDL_Window;
struct SDL_Surface;
union SDL_Event;

namespace host {

struct SdlApi;

// Where the picture goes in an output: the largest 4:3 rectangle, centred.
struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
Placement FourByThree(int outWidth, int outHeight);

// One output pixel along one axis: source pixel `first`, blended with
// `first + 1` by `weight` / kBlendOne (0: `first` alone).
struct Sample {
    int first = 0;
    int weight = 0;
};
inline constexpr int kBlendOne = 256;

// Nearest-pixel scaling to a whole multiple at least the output size, then
// linear scaling down from there: every output pixel is a copy of one source
// pixel except where an output pixel straddles the edge between two, which
// takes a blend of those two. Sharp pixels, and rows that differ in height by
// at most that one blended row.
std::vector<Sample> SharpScale(int sourceSize, int outputSize);

// Where red, green and blue sit in a 32-bit output pixel, and the bits set in
// every pixel (an opaque alpha).
struct PixelLayout {
    int redShift = 16;
    int greenShift = 8;
    int blueShift = 0;
    std::uint32_t fixedBits = 0;
};

// The maps and the scratch rows for one source size and one output size.
struct Scaler {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int outWidth = 0;
    int outHeight = 0;
    std::vector<Sample> columns;
    std::vector<Sample> rows;
    std::vector<std::uint32_t> packedRow;   // one source row as output pixels
    std::vector<std::uint32_t> scaledRows;  // every source row scaled across

    // Rebuilds the maps when either size has changed.
    void prepare(int sourceW, int sourceH, int outW, int outH);
};

// Scales `image` (sized as `scaler` was prepared) into `out`, outHeight rows
// of outWidth pixels, `pitch` pixels apart.
void ScalePicture(const RgbImage& image, const PixelLayout& layout, Scaler& scaler, std::uint32_t* out,
                  std::size_t pitch);

// What the user did since the last look.
struct WindowInput {
    bool escDown = false;
    bool escUp = false;
    bool keyDown = false;  // any key but the modifiers and Alt+Enter, first press only
    bool closed = false;   // close button or an interrupt from the terminal
    bool exposed = false;  // the window needs drawing again
};

// Everything a batch of events asks for: the input for the program and what
// the window does by itself.
struct WindowEvents {
    WindowInput input;
    int fullScreenToggles = 0;  // Alt+Enter presses
};
void Collect(const SDL_Event& event, WindowEvents& events);

class Window {
public:
    static constexpr const char* kTitle = "Zindelor";
    // While the last screen is held after the program has ended.
    static constexpr const char* kHoldTitle = "Zindelor - press any key to close";

    // Null, with the reason in `error`, when no display can be opened.
    // The window is scale x (320 x 240).
    static std::unique_ptr<Window> Open(int scale, std::string& error);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Shows `image` scaled to the largest 4:3 area of the window, black bars
    // around it. A picture equal to the one on show is not drawn again,
    // unless the window has been exposed or resized since.
    void show(const RgbImage& image);
    void hide();
    void setTitle(const char* title);
    WindowInput poll();
    // As poll, but first waits up to `timeoutMs` for something to happen.
    WindowInput wait(int timeoutMs);

private:
    Window(std::shared_ptr<const SdlApi> sdl, SDL_Window* window) : sdl_(std::move(sdl)), window_(window) {}
    WindowInput act(const WindowEvents& events);
    void toggleFullScreen();
    bool unchanged(const RgbImage& image, int surfaceWidth, int surfaceHeight) const;
    void draw(const RgbImage& image, SDL_Surface& surface, const Placement& area);

    std::shared_ptr<const SdlApi> sdl_;
    SDL_Window* window_;
    Scaler scaler_;
    std::vector<std::uint32_t> converted_;  // for a surface not of 32-bit pixels
    RgbImage shown_;                        // the picture on show
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    bool redraw_ = true;  // the surface may have lost what was drawn on it
};

}  // namespace host
