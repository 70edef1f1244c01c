// Recordings: the palette PNGs of every frame and the pool that writes them.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/embedded.h"
#include "demo/demo.h"
#include "host/frame.h"
#include "host/png.h"
#include "tests/show_fixture.h"
#include "tests/test_pc.h"

namespace {

using testing_pc::TempDir;

using Picture = testing_pc::RgbPicture;

// The bit depth and colour type of the PNG header (IHDR starts at byte 16).
std::pair<int, int> DepthAndType(const std::filesystem::path& path) {
    const std::string bytes = testing_pc::ReadFile(path);
    // The signature takes 8 bytes, the chunk length and name 8, width and height 4 each; the depth
    // is then at 24 and the colour type at 25, so 26 bytes are needed.
    if (bytes.size() < 26) {
        return {-1, -1};
    }
    return {static_cast<unsigned char>(bytes[24]), static_cast<unsigned char>(bytes[25])};
}

// "<prefix><n>.png"
std::string PngName(const std::string& prefix, std::size_t n) {
    std::string name = prefix;
    name.append(std::to_string(n)).append(".png");
    return name;
}

// Turns palette indexes into plain RGB for comparison: pixel 2 takes palette bytes 6 to 8. Each
// index must lie within the palette, as nothing is checked here.
std::vector<std::uint8_t> Expand(const host::IndexedImage& image) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(image.pixels.size() * 3);
    for (const std::uint8_t p : image.pixels) {
        rgb.insert(rgb.end(), &image.palette[p * 3u], &image.palette[p * 3u] + 3);
    }
    return rgb;
}

// A picture of `entries` colours: pixel i has colour i % entries.
host::IndexedImage Stripes(int width, int height, std::size_t entries) {
    host::IndexedImage image{width, height, {}, {}};
    for (int i = 0; i < width * height; ++i) {
        image.pixels.push_back(static_cast<std::uint8_t>(static_cast<std::size_t>(i) % entries));
    }
    // Green falls by one per entry, so up to 256 entries all differ and a mixed-up index shows as
    // a wrong colour. Red and blue wrap at 256: entry 9 is 63, 246, 23.
    for (std::size_t e = 0; e < entries; ++e) {
        image.palette.insert(image.palette.end(), {static_cast<std::uint8_t>(e * 7), static_cast<std::uint8_t>(255 - e),
                                                   static_cast<std::uint8_t>(e * 31)});
    }
    return image;
}

TEST(WritePalettePng, UsesTheFewestBitsThePaletteFitsAndReadsBackAsItsColours) {
    TempDir dir;
    struct Case {
        std::size_t entries;
        int depth;
    };
    // The sizes stand on both sides of each step: 2 colours fit one bit and 3 need two, 4 and 5
    // part two bits from four, 16 and 17 four from eight.
    for (const Case c :
         {Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{4, 2}, Case{5, 4}, Case{16, 4}, Case{17, 8}, Case{256, 8}}) {
        SCOPED_TRACE(c.entries);
        // Odd widths leave the last byte of a packed row part-filled.
        const host::IndexedImage image = Stripes(13, 5, c.entries);
        const std::filesystem::path path = dir.path() / PngName("p", c.entries);
        ASSERT_EQ(host::WritePalettePng(path, image), "");
        EXPECT_EQ(DepthAndType(path), std::pair(c.depth, 3));  // 3: palette
        EXPECT_EQ(testing_pc::ReadPngRgb(path), (Picture{13, 5, Expand(image)}));
    }
}

TEST(WritePalettePng, RefusesPicturesItCannotWriteTrueAndNamesThePath) {
    TempDir dir;
    // Four ways to be invalid: index 3 in a palette ending at 2, no palette at all, 15 pixels for
    // a 4 by 4 picture, and 257 colours, one more than a byte can index. None may leave a file
    // behind.
    host::IndexedImage pastPalette = Stripes(4, 4, 3);
    pastPalette.pixels[5] = 3;
    host::IndexedImage noPalette = Stripes(4, 4, 1);
    noPalette.palette.clear();
    host::IndexedImage short_ = Stripes(4, 4, 2);
    short_.pixels.pop_back();
    for (const host::IndexedImage& bad : {pastPalette, noPalette, short_, Stripes(4, 4, 257)}) {
        const std::filesystem::path path = dir.path() / "bad.png";
        const std::string error = host::WritePalettePng(path, bad);
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    const std::filesystem::path missing = dir.path() / "missing" / "x.png";
    EXPECT_NE(host::WritePalettePng(missing, Stripes(2, 2, 2)).find(missing.string() + ": No such file"),
              std::string::npos);
    if (std::filesystem::exists("/dev/full")) {  // a device that takes no byte
        EXPECT_NE(host::WritePalettePng("/dev/full", Stripes(64, 64, 200)), "");
        // Clearing up after a failed write must not remove the device node itself, which a run as
        // root would be able to do.
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    }
}

// The files do not depend on how many threads write them or in what order
// they finish; an error is the one of the first picture given that failed.
TEST(PngQueue, WritesTheSameFilesWithAnyNumberOfThreadsAndReportsTheFirstFailure) {
    TempDir dir;
    constexpr int kPictures = 40;
    std::vector<std::string> firstRun;
    for (const unsigned threads : {1u, 7u}) {
        SCOPED_TRACE(threads);
        const std::filesystem::path out = dir.path() / std::to_string(threads);
        std::filesystem::create_directories(out);
        {
            host::PngQueue queue(threads);
            for (int i = 0; i < kPictures; ++i) {
                // Width and colours grow with i, from 64 wide with 1 colour to 103 wide with 235,
                // so the pictures differ in bit depth and in the work they take, and threads may
                // finish them out of order.
                queue.write(out / PngName("", static_cast<std::size_t>(i)),
                            Stripes(64 + i, 40, 1 + static_cast<std::size_t>(i) * 6));
            }
            // The files are read back only after finish(), when the queued pictures have been
            // written.
            EXPECT_EQ(queue.finish(), "");
        }
        std::vector<std::string> files;
        for (int i = 0; i < kPictures; ++i) {
            files.push_back(testing_pc::ReadFile(out / PngName("", static_cast<std::size_t>(i))));
            // Without this, files left empty in both runs would compare as equal.
            ASSERT_FALSE(files.back().empty());
        }
        if (firstRun.empty()) {
            firstRun = files;
        } else {
            EXPECT_EQ(files, firstRun);
        }
    }
    host::PngQueue queue(4);
    queue.write(dir.path() / "good.png", Stripes(8, 8, 2));
    // Both pictures in the absent directory fail, and with four threads the second may fail
    // earlier in time. The error must still name the first one queued, and the good picture must
    // still be written.
    queue.write(dir.path() / "no" / "first.png", Stripes(8, 8, 2));
    queue.write(dir.path() / "no" / "second.png", Stripes(8, 8, 2));
    const std::string error = queue.finish();
    EXPECT_NE(error.find("first.png"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "good.png"));
}

// The palette picture of the show's frames has the colours of the RGB
// picture, pixel for pixel: every text frame (which use only the colours
// they show) and every 16th graphics frame, whose palette is the DAC's.
TEST(RenderIndexed, EveryFrameOfTheShowHasTheColoursOfTheRgbPicture) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset(demo::kModuleFileName)) << "assets/zorpa.dat is missing";
    testing_pc::TestPc t(show_test::ShowConfig(dir, 1));
    const std::span<const std::uint8_t> font = assets::Embedded("font8x16.bin");
    int frames = 0;
    int textFrames = 0;
    // A mismatch is noted here and checked once after the show, so that a fault common to
    // thousands of frames does not print thousands of failures.
    std::string mismatch;
    host::RgbImage rgb;
    host::IndexedImage indexed;
    const auto compare = [&](const machine::Vga& vga, std::uint64_t number) {
        const host::Screen screen = host::ScreenOf(vga);
        // Skipped graphics frames are still counted, so the total at the end covers the whole
        // show.
        if (screen.graphicsMode() && number % 16 != 0) {
            ++frames;
            return;
        }
        // Both renderers get the same blink state; otherwise the cursor alone could make the
        // pictures differ.
        const bool blink = host::CursorBlinkOn(number);
        host::RenderScreen(screen, font, blink, rgb);
        host::RenderIndexed(screen, font, blink, indexed);
        ++frames;
        if (!screen.graphicsMode()) {
            ++textFrames;
            // The palette holds three bytes per colour, so 16 colours are 48 bytes.
            if (indexed.palette.size() > 16 * 3) {
                mismatch = "text frame " + std::to_string(number) + " has more than 16 colours";
            }
        }
        // Width and height are compared on their own because the expanded bytes carry no shape: 2
        // by 3 and 3 by 2 pixels have the same length.
        if (mismatch.empty() && (indexed.width != rgb.width || indexed.height != rgb.height ||
                                 indexed.palette.size() > 256 * 3 || Expand(indexed) != rgb.rgb)) {
            mismatch = "frame " + std::to_string(number);
        }
    };
    // The hook has to be in place before the show runs, or its frames would pass without being
    // compared.
    show_test::EachFrame each(t.pc->machine.vga,
                              [&](const machine::Vga& vga, int n) { compare(vga, static_cast<std::uint64_t>(n)); });
    demo::Demo show(*t.pc);
    ASSERT_EQ(show.Run(), 0);
    compare(t.pc->machine.vga, static_cast<std::uint64_t>(frames) + 1);  // the end screen
    EXPECT_EQ(mismatch, "");
    // An empty mismatch proves nothing if no frame was compared, so these lower bounds make sure
    // that the show ran and that text frames were among those seen.
    EXPECT_GT(frames, 3000);
    EXPECT_GT(textFrames, 2);
}

}  // namespace
