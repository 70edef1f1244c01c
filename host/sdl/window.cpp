/*
 * Opens an SDL window, draws pictures into its surface in software and turns SDL events into input
 * flags. Window::show fetches the surface, stops if nothing has changed, and otherwise lets the
 * Scaler bring its sample maps up to date and ScalePicture write the pixels before the surface is
 * presented. Events pass through Collect into a WindowEvents batch, which act applies to the
 * window before handing back the input part. The two paths meet in redraw_: an exposure or a
 * full-screen switch sets it, and the next show clears and draws the whole surface.
 */
#include "host/sdl/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/sdl/sdl_api.h"
#include "host/sdl/video_driver.h"

namespace host {
namespace {

constexpr int kRatioWidth = 4;
constexpr int kRatioHeight = 3;
constexpr int kBaseWidth = 320;
constexpr int kBaseHeight = 240;

int CeilDiv(int a, int b) { return (a + b - 1) / b; }

// One output pixel of `sharp` nearest-pixel copies scaled linearly to
// `outputSize`: the sample point in sharp pixels is
// ((2 * index + 1) * sharp - outputSize) / (2 * outputSize), edges clamped.
Sample SampleAt(int index, int sharp, int multiple, int outputSize) {
    // For 320 source pixels over 800 output pixels, multiple is 3 and sharp 960. Index 2 gives
    // position 5 * 960 - 800 = 4000 and twice 1600, so lower is 2 with 800 left over, and weight
    // (800 * 256 + 800) / 1600 = 128. Sharp pixel 2 belongs to source pixel 0 and sharp pixel 3 to
    // source pixel 1, so the result is {0, 128}, an even mix.
    const std::int64_t twice = 2 * static_cast<std::int64_t>(outputSize);
    const std::int64_t position = (2 * static_cast<std::int64_t>(index) + 1) * sharp - outputSize;
    if (position <= 0) {
        return {0, 0};
    }
    std::int64_t lower = position / twice;
    // Adding outputSize, half the divisor, rounds the weight to the nearest step.
    std::int64_t weight = ((position % twice) * kBlendOne + outputSize) / twice;
    // Rounding can reach a full kBlendOne; carrying it into lower keeps the weight within 0 to
    // 255.
    if (weight == kBlendOne) {
        ++lower;
        weight = 0;
    }
    // The clamp keeps upper inside the last source pixel, so a weight other than 0 guarantees that
    // source pixel first + 1 exists. ScaleRow and ScalePicture read that neighbour without a check
    // of their own.
    const std::int64_t upper = std::min<std::int64_t>(lower + 1, sharp - 1);
    const int first = static_cast<int>(lower / multiple);
    // Two sharp pixels cut from the same source pixel have the same colour, so the weight is
    // dropped and the caller can copy.
    const bool straddles = upper / multiple != first;
    return {first, straddles ? static_cast<int>(weight) : 0};
}

std::uint32_t Blend(std::uint32_t a, std::uint32_t b, int weight) {
    // Two 8-bit lanes at a time, each with 8 bits of room for the product.
    const auto keep = static_cast<std::uint32_t>(kBlendOne - weight);
    const auto take = static_cast<std::uint32_t>(weight);
    // The two weights add up to 256, so a lane's sum is at most 255 * 256 = 65280 and cannot carry
    // into its neighbour. Equal lanes come back unchanged, which keeps the layout's fixed bits
    // intact through a blend.
    const std::uint32_t even = (((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * take) >> 8) & 0x00FF00FFu;
    // These lanes were shifted down before the product, so their results already stand in the
    // upper byte of each half and need only the mask.
    const std::uint32_t odd = (((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * take) & 0xFF00FF00u;
    return even | odd;
}

void PackRow(const std::uint8_t* rgb, int width, const PixelLayout& layout, std::uint32_t* out) {
    for (int x = 0; x < width; ++x, rgb += 3) {
        out[x] = static_cast<std::uint32_t>(rgb[0]) << layout.redShift |
                 static_cast<std::uint32_t>(rgb[1]) << layout.greenShift |
                 static_cast<std::uint32_t>(rgb[2]) << layout.blueShift | layout.fixedBits;
    }
}

void ScaleRow(const std::uint32_t* source, const std::vector<Sample>& columns, std::uint32_t* out) {
    for (const Sample& column : columns) {
        const std::uint32_t pixel = source[column.first];
        *out++ = column.weight == 0 ? pixel : Blend(pixel, source[column.first + 1], column.weight);
    }
}

void BlendRows(const std::uint32_t* a, const std::uint32_t* b, int weight, int width, std::uint32_t* out) {
    for (int x = 0; x < width; ++x) {
        out[x] = Blend(a[x], b[x], weight);
    }
}

PixelLayout LayoutOf(const SDL_PixelFormat& format) {
    // The alpha mask serves as the fixed bits, so every pixel is opaque where the surface has
    // alpha, and nothing is added where it has none.
    return {format.Rshift, format.Gshift, format.Bshift, format.Amask};
}

// Alt+Enter belongs to the window; the modifiers alone are no key press,
// as they put nothing in a DOS program's keyboard buffer either.
enum class KeyRole { kEsc, kFullScreen, kModifier, kOther };

KeyRole RoleOf(const SDL_Keysym& key) {
    const SDL_Scancode code = key.scancode;
    if (code == SDL_SCANCODE_ESCAPE) {
        return KeyRole::kEsc;
    }
    if ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && (key.mod & KMOD_ALT) != 0) {
        return KeyRole::kFullScreen;
    }
    // SDL numbers the left and right Ctrl, Shift, Alt and GUI keys in one unbroken run, so a range
    // test covers them.
    if (code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI) {
        return KeyRole::kModifier;
    }
    return KeyRole::kOther;
}

void CollectKeyDown(const SDL_KeyboardEvent& key, WindowEvents& events) {
    // SDL marks auto-repeated presses with a nonzero repeat. A held Esc still sets escDown, but
    // repeats count neither as keyDown nor as another full-screen toggle.
    const bool first = key.repeat == 0;
    switch (RoleOf(key.keysym)) {
        case KeyRole::kEsc:
            events.input.escDown = true;
            events.input.keyDown |= first;
            break;
        case KeyRole::kFullScreen:
            events.fullScreenToggles += first ? 1 : 0;
            break;
        case KeyRole::kModifier:
            break;
        case KeyRole::kOther:
            events.input.keyDown |= first;
            break;
    }
}

// Empties the queue without waiting, adding to the batch passed in, so an event that wait has
// already taken is kept.
WindowEvents Drain(const SdlApi& sdl, WindowEvents events = {}) {
    SDL_Event event;
    while (sdl.SDL_PollEvent(&event) != 0) {
        Collect(event, events);
    }
    return events;
}

}  // namespace

Placement FourByThree(int outWidth, int outHeight) {
    // The limiting side decides: 1920 x 1080 gives width min(1920, 1440) = 1440, height 1080 and x
    // 240, while 1280 x 1024 gives 1280 x 960 and y 32.
    const int width = std::max(0, std::min(outWidth, outHeight * kRatioWidth / kRatioHeight));
    const int height = width * kRatioHeight / kRatioWidth;
    return {(outWidth - width) / 2, (outHeight - height) / 2, width, height};
}

std::vector<Sample> SharpScale(int sourceSize, int outputSize) {
    std::vector<Sample> samples;
    if (sourceSize <= 0 || outputSize <= 0) {
        return samples;
    }
    // Rounding up makes sharp at least outputSize, so the second step never enlarges. When the
    // output is no larger than the source, the multiple is 1 and the source itself is sampled
    // linearly.
    const int multiple = std::max(1, CeilDiv(outputSize, sourceSize));
    const int sharp = sourceSize * multiple;
    samples.reserve(static_cast<std::size_t>(outputSize));
    for (int i = 0; i < outputSize; ++i) {
        samples.push_back(SampleAt(i, sharp, multiple, outputSize));
    }
    return samples;
}

void Scaler::prepare(int sourceW, int sourceH, int outW, int outH) {
    if (sourceW == sourceWidth && sourceH == sourceHeight && outW == outWidth && outH == outHeight) {
        return;
    }
    sourceWidth = sourceW;
    sourceHeight = sourceH;
    outWidth = outW;
    outHeight = outH;
    columns = SharpScale(sourceW, outW);
    rows = SharpScale(sourceH, outH);
    packedRow.resize(static_cast<std::size_t>(std::max(0, sourceW)));
    // Needs the new column map, as each scaled row holds one pixel per column sample.
    scaledRows.resize(static_cast<std::size_t>(std::max(0, sourceH)) * columns.size());
}

// Each source row is scaled across once; the output rows are copies of those
// or, at a row edge, a blend of two.
void ScalePicture(const RgbImage& image, const PixelLayout& layout, Scaler& scaler, std::uint32_t* out,
                  std::size_t pitch) {
    const std::size_t width = scaler.columns.size();
    if (width == 0 || scaler.rows.empty()) {
        return;
    }
    // The loop runs to the prepared height but reads rows by the image's own width, so the image
    // must match the prepared size. All rows are scaled first because a blended output row also
    // needs the source row below it.
    for (int y = 0; y < scaler.sourceHeight; ++y) {
        PackRow(&image.rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) * 3], image.width,
                layout, scaler.packedRow.data());
        ScaleRow(scaler.packedRow.data(), scaler.columns, &scaler.scaledRows[static_cast<std::size_t>(y) * width]);
    }
    for (const Sample& row : scaler.rows) {
        const std::uint32_t* source = &scaler.scaledRows[static_cast<std::size_t>(row.first) * width];
        if (row.weight == 0) {
            std::memcpy(out, source, width * sizeof(std::uint32_t));
        } else {
            BlendRows(source, source + width, row.weight, static_cast<int>(width), out);
        }
        // The pitch is counted in pixels, and whatever lies between the end of a row and the next
        // is left untouched.
        out += pitch;
    }
}

// Flags are only ever set here, never cleared, so one batch can report Esc both down and up; the
// order of the events within it is lost.
void Collect(const SDL_Event& event, WindowEvents& events) {
    WindowInput& input = events.input;
    switch (event.type) {
        case SDL_KEYDOWN:
            CollectKeyDown(event.key, events);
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

std::unique_ptr<Window> Window::Open(int scale, std::string& error) {
    std::shared_ptr<const SdlApi> sdl = SdlApi::Load(error);
    if (!sdl) {
        return nullptr;
    }
    // Each failure after this point must undo the initialisation with SDL_QuitSubSystem; on
    // success the Window's destructor does so.
    if (sdl->SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = sdl->SDL_GetError();
        return nullptr;
    }
    const char* driver = sdl->SDL_GetCurrentVideoDriver();
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    if (ShowsNothingUnasked(driver != nullptr ? driver : "", requested != nullptr ? requested : "")) {
        error =
            std::string("no display (SDL's video driver '") + (driver != nullptr ? driver : "") + "' shows nothing)";
        sdl->SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    // On X the window's surface is X's own shared-memory image, not a GL
    // texture standing in for it: where GL runs in software, that texture
    // costs more than all the rest. Other drivers may have no surface but the
    // texture, so they keep SDL's choice; and the environment's
    // SDL_FRAMEBUFFER_ACCELERATION still has the last word.
    if (driver != nullptr && std::strcmp(driver, "x11") == 0) {
        sdl->SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    SDL_Window* window =
        sdl->SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kBaseWidth * scale,
                              kBaseHeight * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    // Asking for the surface now turns a window that cannot be drawn on into an error here, where
    // show would just return. The hint above has to be set before this call.
    if (window == nullptr || sdl->SDL_GetWindowSurface(window) == nullptr) {
        // The message is copied before the clean-up calls, which could replace it.
        error = sdl->SDL_GetError();
        if (window != nullptr) {
            sdl->SDL_DestroyWindow(window);
        }
        sdl->SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::unique_ptr<Window>(new Window(std::move(sdl), window));
}

Window::~Window() {
    // The member sdl_ is released only after this body ends, so the function pointers still work
    // for both calls.
    sdl_->SDL_DestroyWindow(window_);
    sdl_->SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::unchanged(const RgbImage& image, int surfaceWidth, int surfaceHeight) const {
    // The sizes are compared before the bytes, so memcmp never reads past the shorter buffer.
    return !redraw_ && surfaceWidth == surfaceWidth_ && surfaceHeight == surfaceHeight_ &&
           image.width == shown_.width && image.height == shown_.height && image.rgb.size() == shown_.rgb.size() &&
           std::memcmp(image.rgb.data(), shown_.rgb.data(), image.rgb.size()) == 0;
}

void Window::draw(const RgbImage& image, SDL_Surface& surface, const Placement& area) {
    scaler_.prepare(image.width, image.height, area.width, area.height);
    // A surface one pixel wide gives an area of width 1 and height 1 * 3 / 4 = 0, so both sides
    // are tested.
    if (area.width == 0 || area.height == 0) {
        return;
    }
    if (SDL_MUSTLOCK(&surface) && sdl_->SDL_LockSurface(&surface) != 0) {
        return;
    }
    const SDL_PixelFormat& format = *surface.format;
    std::uint8_t* corner =
        static_cast<std::uint8_t*>(surface.pixels) + area.y * surface.pitch + area.x * format.BytesPerPixel;
    // A 32-bit surface is written directly, its pitch turned from bytes into pixels. For another
    // depth the picture is first scaled into converted_ with the default layout, which matches
    // RGB888, and SDL then converts it into the surface.
    if (format.BytesPerPixel == 4) {
        ScalePicture(image, LayoutOf(format), scaler_, reinterpret_cast<std::uint32_t*>(corner),
                     static_cast<std::size_t>(surface.pitch) / 4);
    } else {
        converted_.resize(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
        ScalePicture(image, PixelLayout{}, scaler_, converted_.data(), static_cast<std::size_t>(area.width));
        sdl_->SDL_ConvertPixels(area.width, area.height, SDL_PIXELFORMAT_RGB888, converted_.data(), area.width * 4,
                                format.format, corner, surface.pitch);
    }
    if (SDL_MUSTLOCK(&surface)) {
        sdl_->SDL_UnlockSurface(&surface);
    }
}

void Window::show(const RgbImage& image) {
    // Fetched anew each time, because SDL invalidates the old surface when the window is resized.
    SDL_Surface* surface = sdl_->SDL_GetWindowSurface(window_);
    if (surface == nullptr || unchanged(image, surface->w, surface->h)) {
        return;
    }
    // Read before redraw_ is overwritten below. When it is false the black bars are still in
    // place, and only the picture's area is written.
    const bool whole = redraw_ || surface->w != surfaceWidth_ || surface->h != surfaceHeight_;
    const Placement area = FourByThree(surface->w, surface->h);
    if (whole) {
        sdl_->SDL_FillRect(surface, nullptr, sdl_->SDL_MapRGB(surface->format, 0, 0, 0));
    }
    draw(image, *surface, area);
    // A surface that could not be shown (resized under us) is drawn whole
    // again next time.
    redraw_ = sdl_->SDL_UpdateWindowSurface(window_) != 0;
    surfaceWidth_ = surface->w;
    surfaceHeight_ = surface->h;
    shown_.width = image.width;
    shown_.height = image.height;
    shown_.rgb.assign(image.rgb.begin(), image.rgb.end());
}

void Window::hide() { sdl_->SDL_HideWindow(window_); }

void Window::setTitle(const char* title) { sdl_->SDL_SetWindowTitle(window_, title); }

void Window::toggleFullScreen() {
    // Asking SDL for the present state avoids a copy of it that could fall out of step.
    const bool full = (sdl_->SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    sdl_->SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    redraw_ = true;
}

WindowInput Window::act(const WindowEvents& events) {
    // Two presses in one batch cancel out, so only an odd count switches the mode.
    if (events.fullScreenToggles % 2 == 1) {
        toggleFullScreen();
    }
    redraw_ |= events.input.exposed;
    return events.input;
}

WindowInput Window::poll() { return act(Drain(*sdl_)); }

WindowInput Window::wait(int timeoutMs) {
    WindowEvents events;
    SDL_Event event;
    // This call removes the event from the queue, so it must be collected here or Drain would
    // never see it. After a timeout, Drain still looks once more without waiting.
    if (sdl_->SDL_WaitEventTimeout(&event, timeoutMs) != 0) {
        Collect(event, events);
    }
    return act(Drain(*sdl_, events));
}

}  // namespace host
