// The window's scaler alone: one picture of either mode scaled into a
// 32-bit buffer at the sizes a window or a screen gives, as a frame costs
// it in the windowed show (without the upload to the display).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/sdl/window.h"

namespace {

host::RgbImage Picture(int width, int height) {
    host::RgbImage image{
        width, height,
        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)};
    std::uint32_t seed = 1996;
    for (std::uint8_t& byte : image.rgb) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return image;
}

// Arguments: source width, source height, output width, output height.
void BM_ScalePicture(benchmark::State& state) {
    const host::RgbImage image = Picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int outWidth = static_cast<int>(state.range(2));
    const int outHeight = static_cast<int>(state.range(3));
    host::Scaler scaler;
    scaler.prepare(image.width, image.height, outWidth, outHeight);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight));
    for (auto _ : state) {
        host::ScalePicture(image, host::PixelLayout{}, scaler, out.data(), static_cast<std::size_t>(outWidth));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScalePicture)
    ->Args({320, 200, 960, 720})     // the default window: whole multiples only
    ->Args({320, 200, 1280, 960})    // full screen at 1280 x 1024: rows blended at edges
    ->Args({320, 200, 1440, 1080})   // full screen at 1920 x 1080: rows and columns blended
    ->Args({640, 400, 960, 720})     // the text screen in the default window
    ->Args({320, 200, 2880, 2160});  // full screen at 3840 x 2160

}  // namespace
