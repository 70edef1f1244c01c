/*
 * Tests the host around the emulated PC, from single functions up to complete headless runs.
 * Options are parsed and compared; screens built by hand are hashed, rendered to pixels and
 * written as terminal text; the pacing, frame listener and device helpers are driven with chosen
 * times and inputs. The last group calls RunHost with a captured terminal and a temporary
 * directory, then reads back the hashes, pictures and text it left. Runs that need the module copy
 * zorpa.dat into that directory first and stop if it is missing.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/capture.h"
#include "host/config/options.h"
#include "host/pace/pacer.h"
#include "host/screen/ansi.h"
#include "host/screen/frame.h"
#include "host/sdl/held_stderr.h"
#include "host/sdl/video_driver.h"
#include "tests/test_pc.h"

namespace {

using machine::Vga;
using testing_pc::CapturingTerminal;
using testing_pc::TempDir;

// ---------------------------------------------------------------- options

host::ParsedOptions Parse(const std::vector<std::string_view>& args) { return host::ParseOptions(args); }

// Each case changes a default HostOptions the way the arguments should, and the whole structure is
// compared. An option that also disturbs a field it has no business with therefore fails as well.
TEST(HostOptions, GoodCommandLines) {
    struct Case {
        std::vector<std::string_view> args;
        std::function<void(host::HostOptions&)> expect;  // applied to the defaults
    };
    const Case cases[] = {
        {{}, [](host::HostOptions&) {}},
        {{"--headless"}, [](host::HostOptions& o) { o.headless = true; }},
        {{"--help"}, [](host::HostOptions& o) { o.help = true; }},
        {{"--frame-hashes", "h.txt"}, [](host::HostOptions& o) { o.frameHashes = "h.txt"; }},
        {{"--png", "5,1,5,300", "out"},
         [](host::HostOptions& o) {
             // The list 5,1,5,300 comes out with each frame once.
             o.pngFrames = {1, 5, 300};
             o.pngDir = "out";
         }},
        {{"--press-esc-at", "300"}, [](host::HostOptions& o) { o.pressEscAt = 300; }},
        {{"--seed", "0"}, [](host::HostOptions& o) { o.seed = 0; }},
        {{"--seed", "4294967295"}, [](host::HostOptions& o) { o.seed = 4294967295u; }},
        {{"--dir", "some dir"},
         [](host::HostOptions& o) {
             o.dir = "some dir";
             // Records that the directory came from the command line; dir alone could not tell a
             // given directory from the default.
             o.dirGiven = true;
         }},
        {{"--conventional-kb", "0", "--heap-kb", "640"},
         [](host::HostOptions& o) {
             // 0 and 640 are the two ends of the range that is accepted for the memory sizes.
             o.conventionalKb = 0;
             o.heapKb = 640;
         }},
        {{"--scale=2"}, [](host::HostOptions& o) { o.scale = 2; }},
        {{"--stats"}, [](host::HostOptions& o) { o.stats = true; }},
        {{"--record", "r", "--hold-end", "0"},
         [](host::HostOptions& o) {
             o.record = "r";
             // Zero is a valid hold and must not be taken for an option left out.
             o.holdEndMs = 0;
         }},
        {{"--record", "r", "--hold-end=2.5"},
         [](host::HostOptions& o) {
             o.record = "r";
             // Seconds become whole milliseconds: 2.5 gives 2500, and 0.125 below gives 125, the
             // finest step there is.
             o.holdEndMs = 2500;
         }},
        {{"--hold-end", "0.125", "--record", "r"},
         [](host::HostOptions& o) {
             // The hold comes before the --record it depends on, so that dependence can only be
             // judged once all arguments are read.
             o.record = "r";
             o.holdEndMs = 125;
         }},
        {{"--record", "r", "--hold-end", "3600"},
         [](host::HostOptions& o) {
             o.record = "r";
             // 3600 seconds is the longest hold accepted; 3600.001 is among the bad command lines.
             o.holdEndMs = 3600000;
         }},
        {{"--cpu", "386dx33"}, [](host::HostOptions& o) { o.cpu = machine::FindProcessor("386dx33"); }},
        {{"--cpu=pentium100"}, [](host::HostOptions& o) { o.cpu = machine::FindProcessor("pentium100"); }},
        {{"--png=7", "d", "--seed=12"},
         [](host::HostOptions& o) {
             // With the = form only the first value is attached; the second, the directory, still
             // follows as an argument of its own.
             o.pngFrames = {7};
             o.pngDir = "d";
             o.seed = 12;
         }},
        {{"--headless", "--dir", "x", "--frame-hashes", "h", "--press-esc-at", "1", "--scale", "8"},
         [](host::HostOptions& o) {
             o.headless = true;
             o.dir = "x";
             o.dirGiven = true;
             o.frameHashes = "h";
             o.pressEscAt = 1;
             o.scale = 8;
         }},
    };
    for (const Case& c : cases) {
        const host::ParsedOptions parsed = Parse(c.args);
        host::HostOptions expected;
        c.expect(expected);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_TRUE(parsed.ok()) << parsed.error;
        // Compared with == inside EXPECT_TRUE, so a failure prints no fields; the trace above
        // names the arguments instead.
        EXPECT_TRUE(parsed.options == expected);
    }
}

TEST(HostOptions, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string_view> args;
        // Searched for inside the error, so a case may give just the part that matters to it.
        std::string_view message;
    };
    // Numbers are plain digits with nothing around them: signs, trailing letters and empty text
    // are refused, and 4294967296 is one more than a 32-bit seed can hold. A hold takes digits on
    // both sides of the point and at most three after it, so "5.", ".5" and "1.2345" fail.
    // Processor names must match in case.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-h"}, "unknown option '-h'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--headless", "extra"}, "unexpected argument 'extra'"},
        {{"--seed"}, "--seed needs N"},
        {{"--png", "1"}, "--png needs N[,N...] DIR"},
        {{"--seed", "-1"}, "--seed: '-1' is not a number"},
        {{"--seed", "+5"}, "--seed: '+5'"},
        {{"--seed", "4294967296"}, "--seed: '4294967296'"},
        {{"--seed", "12x"}, "--seed: '12x'"},
        {{"--seed", ""}, "--seed: ''"},
        {{"--png", "1,,2", "d"}, "--png: '' is not a frame number"},
        {{"--png", "0", "d"}, "--png: '0'"},
        {{"--png", "1,", "d"}, "--png: ''"},
        {{"--png", "1", ""}, "--png: the directory must not be empty"},
        {{"--press-esc-at", "0"}, "--press-esc-at: '0'"},
        {{"--conventional-kb", "641"}, "from 0 to 640"},
        {{"--heap-kb", "abc"}, "--heap-kb: 'abc'"},
        {{"--scale", "0"}, "from 1 to 8"},
        {{"--scale", "9"}, "from 1 to 8"},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"--stats=1"}, "--stats takes no value"},
        {{"--dir", "a", "--dir", "b"}, "--dir is given more than once"},
        {{"--frame-hashes", ""}, "--frame-hashes: the name must not be empty"},
        {{"--cpu", "486"},
         "--cpu: '486' is not one of 386dx33, 386dx40, 486sx25, 486dx33, 486dx2-66, 486dx4-100, "
         "pentium75, pentium100"},
        {{"--cpu", "486DX2-66"}, "--cpu: '486DX2-66' is not one of"},
        {{"--cpu"}, "--cpu needs NAME"},
        {{"--hold-end", "5"}, "--hold-end: only a --record ends on the held end screen"},
        {{"--record", "r", "--hold-end", "3600.001"},
         "--hold-end: '3600.001' is not a number of seconds from 0 to 3600"},
        {{"--record", "r", "--hold-end", "1.2345"}, "--hold-end: '1.2345'"},
        {{"--record", "r", "--hold-end", "5."}, "--hold-end: '5.'"},
        {{"--record", "r", "--hold-end", ".5"}, "--hold-end: '.5'"},
        {{"--record", "r", "--hold-end", "-1"}, "--hold-end: '-1'"},
        {{"--record", "r", "--hold-end", "1.-5"}, "--hold-end: '1.-5'"},
    };
    for (const Case& c : cases) {
        const host::ParsedOptions parsed = Parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_FALSE(parsed.ok());
        EXPECT_NE(parsed.error.find(c.message), std::string::npos) << parsed.error;
    }
}

TEST(HostOptions, HelpHasALineForEveryOption) {
    const std::string help = host::HelpText();
    for (const char* option : {"--help", "--headless", "--frame-hashes FILE", "--png N[,N...] DIR", "--press-esc-at N",
                               "--seed N", "--dir DIR", "--conventional-kb N", "--heap-kb N", "--scale N", "--stats"}) {
        // The line break and two blanks in front, and the blank behind, make this match an
        // option's own line and not a mention inside another description.
        const std::string line = std::string("\n  ") + option + " ";
        EXPECT_NE(help.find(line), std::string::npos) << option;
        // What the help shows parses, with a 1 for each value.
        std::istringstream words(option);
        std::string name;
        words >> name;
        // The views point at name, which is already filled and stays unchanged, and at string
        // literals, so they hold until the parse. "--png N[,N...] DIR" becomes --png 1 1, since 1
        // passes as a number and as a directory name.
        std::vector<std::string_view> args = {name};
        for (std::string value; words >> value;) {
            args.push_back("1");
        }
        EXPECT_TRUE(Parse(args).ok()) << option;
    }
}

// The processors are listed with what they are, and each name listed is
// taken by --cpu.
TEST(HostOptions, HelpListsTheProcessors) {
    const std::string help = host::HelpText();
    EXPECT_NE(help.find("\n  --cpu NAME "), std::string::npos);
    for (const machine::ProcessorModel& m : machine::Processors()) {
        const std::string line = "\n  " + std::string(m.name) + " ";
        // Must be found before the line is cut out: npos + 1 would wrap round to 0 and take the
        // wrong text.
        const std::size_t at = help.find(line);
        ASSERT_NE(at, std::string::npos) << m.name;
        // Skips the line break that the search began with and ends before the next one, so the
        // description has to stand on the same line as the name.
        const std::string text = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
        EXPECT_NE(text.find(m.description), std::string::npos) << text;
        const host::ParsedOptions parsed = Parse({"--cpu", m.name});
        ASSERT_TRUE(parsed.ok()) << m.name;
        // Compares addresses: the options point at the entry in the processor table itself, not at
        // a copy.
        EXPECT_EQ(parsed.options.cpu, &m);
    }
    EXPECT_EQ(host::HostOptions{}.cpu, &machine::DefaultProcessor());
    EXPECT_EQ(machine::DefaultProcessor().name, "486dx2-66");
}

// ---------------------------------------------------------------- screens

// Screen memory and DAC of our own, all zero, viewed as a Screen.
struct ScreenFixture {
    // 320 x 200 pixels at one byte each, 64000 in all. Text memory is 80 x 25 cells of two bytes,
    // 4000 in all, with the character in the even byte and its attribute in the odd one.
    std::vector<std::uint8_t> graphics = std::vector<std::uint8_t>(Vga::kWidth * Vga::kHeight);
    std::vector<std::uint8_t> text = std::vector<std::uint8_t>(Vga::kTextColumns * Vga::kTextRows * 2);
    std::array<std::uint8_t, 768> dac{};
    host::Screen screen;

    // The screen only looks at the arrays above, so a later write to them shows at once in what is
    // hashed or rendered. For the same reason the arrays must keep their size and the fixture must
    // not be copied: a copy's screen would still look at the original.
    explicit ScreenFixture(std::uint8_t mode) {
        screen.mode = mode;
        screen.graphics = graphics;
        screen.text = text;
        screen.dac = dac;
    }
    // A new fixture holds code 0 with attribute 0 everywhere; this gives blanks in grey on black,
    // or in the attribute passed.
    void clearText(std::uint8_t attr = 0x07) {
        for (std::size_t i = 0; i < text.size(); i += 2) {
            text[i] = ' ';
            text[i + 1] = attr;
        }
    }
    // Writes cell after cell without regard to the row's end, so a long text runs on into the next
    // row, and the caller must keep it within the 25 rows. Column 4 of row 2 lands at (2 * 80 + 4)
    // * 2 = 328.
    void put(int column, int row, std::string_view chars, std::uint8_t attr) {
        for (std::size_t i = 0; i < chars.size(); ++i) {
            const std::size_t at =
                (static_cast<std::size_t>(row) * Vga::kTextColumns + static_cast<std::size_t>(column) + i) * 2;
            text[at] = static_cast<std::uint8_t>(chars[i]);
            text[at + 1] = attr;
        }
    }
    // The components are DAC values from 0 to 63, not eight-bit colours.
    void setDac(std::size_t entry, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        dac[entry * 3] = r;
        dac[entry * 3 + 1] = g;
        dac[entry * 3 + 2] = b;
    }
    void setTextColour(std::size_t colour, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // Text colours reach the DAC through a table, so a colour's number need not be its DAC
        // entry.
        setDac(Vga::kTextColourToDac[colour], r, g, b);
    }
};

using Rgb = std::array<std::uint8_t, 3>;

// Rows follow each other without padding, three bytes to a pixel: (319, 199) in a picture 320 wide
// is at byte 63999 * 3 = 191997. The coordinates are not checked.
Rgb PixelAt(const host::RgbImage& image, int x, int y) {
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 3;
    return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

TEST(FrameHash, IsXxh3OfTheModesMemoryThenTheDac) {
    // Known answers, worked out apart from this code with `xxhsum -H3` over a
    // file of the memory's bytes (i % 251; all 64000, or the first 4000 in
    // text mode) followed by the 768 DAC bytes (i % 64).
    std::vector<std::uint8_t> memory(Vga::kWidth * Vga::kHeight);
    std::vector<std::uint8_t> dac(768);
    for (std::size_t i = 0; i < memory.size(); ++i) {
        // 251 is a prime, so the pattern never falls in step with the 320-byte rows, and a row
        // read from the wrong place changes the hash.
        memory[i] = static_cast<std::uint8_t>(i % 251);
    }
    for (std::size_t i = 0; i < dac.size(); ++i) {
        dac[i] = static_cast<std::uint8_t>(i % 64);
    }
    host::Screen screen;
    // Both views get the same 64000 bytes, so the mode alone decides how many of them count.
    screen.graphics = memory;
    screen.text = memory;
    screen.dac = dac;
    screen.mode = Vga::kGraphicsMode;
    EXPECT_EQ(host::FrameHash(screen), 0xe71d4cae52da7323ULL);
    screen.mode = Vga::kTextMode;
    EXPECT_EQ(host::FrameHash(screen), 0x6d266f15973350c4ULL);
}

TEST(FrameHash, ChangesWithOnePixelOrOneDacEntryAndOnlyWithTheShownMemory) {
    for (const std::uint8_t mode : {Vga::kGraphicsMode, Vga::kTextMode}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ScreenFixture f(mode);
        const std::uint64_t base = host::FrameHash(f.screen);
        // Tells which of the two memories should count; the other is changed as well and must
        // leave the hash as it was.
        const bool graphics = mode == Vga::kGraphicsMode;

        // The last byte of the memory, so a hash that stops short is caught. Each change is taken
        // back before the next one, which keeps the checks apart.
        f.graphics[64000 - 1] = 1;
        EXPECT_EQ(host::FrameHash(f.screen) != base, graphics);
        f.graphics[64000 - 1] = 0;

        f.text[3999] = 1;
        EXPECT_EQ(host::FrameHash(f.screen) != base, !graphics);
        f.text[3999] = 0;

        // The DAC counts in both modes, up to its last byte.
        f.dac[767] = 1;
        EXPECT_NE(host::FrameHash(f.screen), base);
        f.dac[767] = 0;
        // With everything back at zero the hash is the first one again: it depends on the contents
        // alone.
        EXPECT_EQ(host::FrameHash(f.screen), base);
    }
}

TEST(RenderScreen, GraphicsModeMapsPaletteIndicesThroughTheDacScaledToEightBits) {
    ScreenFixture f(Vga::kGraphicsMode);
    // The values are widened so that 63 reaches full 255; multiplying by 4 would stop at 252. The
    // others become 1 to 4, 32 to 130, 16 to 65 and 62 to 251.
    f.setDac(5, 63, 1, 32);
    f.setDac(255, 16, 62, 0);
    // Offset row * 320 + column: pixel (2, 1) here, and the last pixel of the screen below.
    f.graphics[1 * 320 + 2] = 5;
    f.graphics[199 * 320 + 319] = 255;
    host::RgbImage image;
    // No font is needed in graphics mode, so an empty one is passed.
    host::RenderScreen(f.screen, {}, true, image);
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 200);
    EXPECT_EQ(PixelAt(image, 2, 1), (Rgb{255, 4, 130}));
    EXPECT_EQ(PixelAt(image, 319, 199), (Rgb{65, 251, 0}));
    EXPECT_EQ(PixelAt(image, 3, 1), (Rgb{0, 0, 0}));
}

TEST(RenderScreen, TextModeDrawsGlyphsInTheAttributeColoursAndTheCursor) {
    ScreenFixture f(Vga::kTextMode);
    f.clearText();
    f.setTextColour(1, 0, 0, 42);
    f.setTextColour(7, 42, 42, 42);
    f.setTextColour(14, 63, 63, 21);
    // Attribute 0x1E holds the background in the high half and the foreground in the low half:
    // colour 14, yellow, on colour 1, blue.
    f.put(0, 0, "A", 0x1E);
    std::vector<std::uint8_t> font(256 * 16);
    font['A' * 16 + 0] = 0x81;
    font['A' * 16 + 5] = 0xFF;
    f.screen.cursorOffset = 81;  // row 1, column 1
    f.screen.cursorFirstLine = 13;
    f.screen.cursorLastLine = 14;
    // The DAC values set above after widening to eight bits: 63 gives 255, 42 gives 170 and 21
    // gives 85.
    const Rgb yellow{255, 255, 85}, blue{0, 0, 170}, grey{170, 170, 170}, black{0, 0, 0};

    host::RgbImage image;
    f.screen.cursorVisible = true;
    host::RenderScreen(f.screen, font, true, image);
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 400);
    EXPECT_EQ(PixelAt(image, 0, 0), yellow);
    EXPECT_EQ(PixelAt(image, 1, 0), blue);
    EXPECT_EQ(PixelAt(image, 7, 0), yellow);
    EXPECT_EQ(PixelAt(image, 8, 0), black);  // the next cell, grey on black, blank
    EXPECT_EQ(PixelAt(image, 3, 5), yellow);
    EXPECT_EQ(PixelAt(image, 3, 6), blue);

    struct Case {
        bool visible;
        bool blinkOn;
        int line;
        Rgb colour;
    };
    for (const Case c : {Case{true, true, 12, black}, Case{true, true, 13, grey}, Case{true, true, 14, grey},
                         Case{true, true, 15, black}, Case{true, false, 13, black}, Case{false, true, 13, black}}) {
        f.screen.cursorVisible = c.visible;
        host::RenderScreen(f.screen, font, c.blinkOn, image);
        // Cell (1, 1) starts at pixel (8, 16), so this looks at its fourth column. The cell is
        // blank, so grey there can only be the cursor, drawn in the cell's foreground colour.
        EXPECT_EQ(PixelAt(image, 8 + 3, 16 + c.line), c.colour)
            << "visible " << c.visible << " blink " << c.blinkOn << " line " << c.line;
    }
}

TEST(RenderScreen, CursorBlinksSixteenFramesOnSixteenOff) {
    // The state follows frame / 16, lit when that is even: 15 gives 0 and 47 gives 2, while 31
    // gives 1 and 48 gives 3. The frames chosen lie at the edges of those blocks.
    for (const std::uint64_t frame : {0u, 1u, 15u, 32u, 47u}) {
        EXPECT_TRUE(host::CursorBlinkOn(frame)) << frame;
    }
    for (const std::uint64_t frame : {16u, 31u, 48u}) {
        EXPECT_FALSE(host::CursorBlinkOn(frame)) << frame;
    }
}

TEST(ScreenOf, ReadsTheVgaAsItStands) {
    testing_pc::TestPc t;
    machine::Vga& vga = t.pc->machine.vga;
    vga.setMode(Vga::kTextMode);
    const host::Screen screen = host::ScreenOf(vga);
    EXPECT_FALSE(screen.graphicsMode());
    EXPECT_EQ(screen.text.size(), 4000u);
    EXPECT_EQ(screen.graphics.size(), 64000u);
    EXPECT_EQ(screen.dac.size(), 768u);
    EXPECT_EQ(screen.text[0], ' ');
    EXPECT_EQ(screen.text[1], 0x07);
    EXPECT_TRUE(screen.cursorVisible);
    EXPECT_EQ(screen.cursorFirstLine, 13);
    EXPECT_EQ(screen.cursorLastLine, 14);
    vga.setMode(Vga::kGraphicsMode);
    EXPECT_TRUE(host::ScreenOf(vga).graphicsMode());
}

// ---------------------------------------------------------------- terminal

std::string Utf8(char32_t c) {
    // AppendUtf8 adds to a string; starting from an empty one leaves just the bytes of this
    // character.
    std::string out;
    host::AppendUtf8(out, c);
    return out;
}

TEST(Cp437, MapsEveryCodeToItsOwnCharacter) {
    struct Case {
        std::uint8_t code;
        const char* utf8;
    };
    for (const Case c :
         {Case{0x00, " "}, Case{0x01, "\u263A"}, Case{0x1F, "\u25BC"}, Case{0x20, " "}, Case{'A', "A"}, Case{0x7E, "~"},
          Case{0x7F, "\u2302"}, Case{0x80, "\u00C7"}, Case{0x9F, "\u0192"}, Case{0xB0, "\u2591"}, Case{0xC9, "\u2554"},
          Case{0xDB, "\u2588"}, Case{0xE1, "\u00DF"}, Case{0xFE, "\u25A0"}, Case{0xFF, "\u00A0"}}) {
        EXPECT_EQ(Utf8(host::Cp437ToUnicode(c.code)), c.utf8) << static_cast<int>(c.code);
    }
    // Starts at code 1, because code 0 and code 0x20 both map to a space and would count as a
    // repeat.
    std::set<char32_t> seen;
    for (int code = 1; code < 256; ++code) {
        const char32_t u = host::Cp437ToUnicode(static_cast<std::uint8_t>(code));
        // No control characters may come out, since they would act on the terminal instead of
        // showing a glyph.
        EXPECT_TRUE(u >= 0x20 && u != 0x7F) << code;
        EXPECT_TRUE(seen.insert(u).second) << "code " << code << " repeats U+" << std::hex << static_cast<int>(u);
    }
}

TEST(AnsiTextScreen, WritesTheRowsAboveTheCursorTrimmedAndInColour) {
    ScreenFixture f(Vga::kTextMode);
    f.clearText();
    // 0x9E without its top bit is 0x1E, the attribute of the next cell, so the expected text has
    // one colour sequence for "Hi" and not two.
    f.put(0, 0, "H", 0x9E);  // the blink bit plays no part
    f.put(1, 0, "i", 0x1E);
    // Code 1 is the smiling face, expected as the three UTF-8 bytes E2 98 BA; 0x0C is bright red
    // on black.
    f.put(2, 0, "\x01", 0x0C);
    f.put(0, 2, "A", 0x07);
    f.text[(2 * 80 + 1) * 2] = 0;  // code 0 shows as a space
    f.put(4, 2, " ", 0x40);        // a blank on red is not trimmed
    f.put(0, 3, "below", 0x07);    // the cursor's row: not written
    // Row 3 holds the cursor, so rows 0 to 2 are written. Row 1 has nothing but blanks on black
    // and shrinks to a bare line break. In row 2 the red cell in column 4 keeps the three blanks
    // before it from being trimmed.
    f.screen.cursorOffset = 3 * 80 + 5;
    EXPECT_EQ(host::AnsiTextScreen(f.screen),
              "\x1b[93;44mHi\x1b[91;40m\xE2\x98\xBA\x1b[0m\n"
              "\n"
              "\x1b[37;40mA   \x1b[30;41m \x1b[0m\n");
}

TEST(AnsiTextScreen, UsesTheAnsiOrderOfColours) {
    ScreenFixture f(Vga::kTextMode);
    f.clearText();
    // The cursor at the start of row 1 leaves exactly one row to write.
    f.screen.cursorOffset = 80;
    // The PC counts blue as 1 and red as 4, ANSI the other way round, so colour 1 becomes 34 and
    // colour 4 becomes 31. Colours 8 to 15 use the bright range from 90.
    const char* expected[16] = {"30;41", "34;41", "32;41", "36;41", "31;41", "35;41", "33;41", "37;41",
                                "90;41", "94;41", "92;41", "96;41", "91;41", "95;41", "93;41", "97;41"};
    for (int c = 0; c < 16; ++c) {
        f.put(0, 0, "x", static_cast<std::uint8_t>(0x40 | c));
        EXPECT_EQ(host::AnsiTextScreen(f.screen), std::string("\x1b[") + expected[c] + "mx\x1b[0m\n") << c;
    }
    const char* backgrounds[8] = {"40", "44", "42", "46", "41", "45", "43", "47"};
    // Only eight backgrounds exist, since the attribute's top bit is for blinking. The foreground
    // stays at 7, which is 37.
    for (int c = 0; c < 8; ++c) {
        f.put(0, 0, "x", static_cast<std::uint8_t>(c << 4 | 7));
        EXPECT_EQ(host::AnsiTextScreen(f.screen), std::string("\x1b[37;") + backgrounds[c] + "mx\x1b[0m\n") << c;
    }
}

TEST(AnsiTextScreen, WritesNothingInGraphicsModeOrWithTheCursorAtTheTop) {
    ScreenFixture f(Vga::kTextMode);
    f.clearText();
    f.put(0, 0, "text", 0x07);
    // Offset 5 is still in row 0, so no row lies above the cursor, although that row holds text.
    f.screen.cursorOffset = 5;
    EXPECT_EQ(host::AnsiTextScreen(f.screen), "");
    // The screen has 80 * 25 = 2000 cells; the row worked out from 3000 has to be held to 25, or
    // reading would run past the text memory.
    f.screen.cursorOffset = 3000;  // past the screen: all 25 rows
    const std::string all = host::AnsiTextScreen(f.screen);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 25);
    // The cursor still stands past the screen here, so the empty result comes from the mode alone.
    f.screen.mode = Vga::kGraphicsMode;
    EXPECT_EQ(host::AnsiTextScreen(f.screen), "");
}

// ---------------------------------------------------------------- PNG

using ReadPng = testing_pc::RgbPicture;

// ---------------------------------------------------------------- pacing and frames

TEST(Pacer, SleepsUntilWallTimeCatchesUpAndResyncsWhenFarBehind) {
    using std::chrono::milliseconds;
    struct Step {
        std::uint64_t virtualMs;
        int wallMs;
        int sleepMs;
    };
    // The first step puts the offset at 1000, so 20 ms is due at 1020. At 50 ms behind the offset
    // must stay: moved to 1050 it would make the 100 ms step wait 30 ms instead of 0. At 180 ms
    // behind it moves to 1300 - 120 = 1180, which makes 140 ms due at 1320, 15 ms after 1305.
    const Step steps[] = {
        {0, 1000, 0},     // the start fixes the offset
        {20, 1005, 15},   // ahead: wait
        {40, 1040, 0},    // on time
        {60, 1110, 0},    // 50 ms behind: carry on, no resync
        {100, 1120, 0},   // caught up by itself
        {120, 1300, 0},   // 180 ms behind: start afresh from here
        {140, 1305, 15},  // paced from the new start
    };
    host::Pacer pacer;
    for (const Step& s : steps) {
        EXPECT_EQ(pacer.delay(s.virtualMs * 1000000, milliseconds(s.wallMs)), milliseconds(s.sleepMs))
            << "virtual " << s.virtualMs << " wall " << s.wallMs;
    }
}

// The sound's queue steers the pace towards the target it was built with:
// at the target the frames keep their times, short of it they come sooner
// (the program runs on and fills the queue), over it later; a quarter of
// the difference at a frame, at most 2 ms.
TEST(FramePace, LeansTowardsTheQueueItAimsAt) {
    using std::chrono::milliseconds;
    struct Case {
        std::optional<int> targetMs;  // none: the window's own
        int queuedMs;
        int shiftMs;
    };
    // Queue less target, divided by four: 54 - 50 gives 1 ms and 96 - 100 gives -1 ms. 30 - 50
    // would give -5 and 50 - 100 would give -12.5, and both are held at -2.
    const Case cases[] = {
        {std::nullopt, 50, 0}, {std::nullopt, 54, 1}, {std::nullopt, 30, -2},
        {100, 100, 0},         {100, 96, -1},         {100, 50, -2},
    };
    for (const Case& c : cases) {
        host::FramePace pace = c.targetMs ? host::FramePace(milliseconds(*c.targetMs)) : host::FramePace();
        // Both turns are given the same program time and wall time, so the difference between
        // their due times is the steering alone.
        const auto before = pace.turn(0, milliseconds(1000)).due;  // the first frame fixes the offset
        pace.steer(1, [&] { return std::chrono::nanoseconds(milliseconds(c.queuedMs)); });
        EXPECT_EQ(pace.turn(0, milliseconds(1000)).due - before, milliseconds(c.shiftMs))
            << "target " << c.targetMs.value_or(50) << " ms, queued " << c.queuedMs << " ms";
    }
}

TEST(HostListener, PressesEscAtTheStartOfTheChosenFrameAndCountsFrames) {
    testing_pc::TestPc t;
    machine::Machine& m = t.pc->machine;
    host::HostOptions options;
    // Default options ask for no output, so this capture writes nothing and the listener can be
    // watched by itself.
    host::Capture capture(options);
    host::HostListener listener(m, capture, 3, nullptr);
    m.vga.setFrameListener(&listener);
    // Frames end at the start of the retrace: the first after kRetraceFirstLine lines, the others
    // one kFrame apart.
    const machine::Nanoseconds firstRetrace = Vga::kRetraceFirstLine * Vga::kLine;
    m.clock.advanceTo(firstRetrace + Vga::kFrame);  // frames 1 and 2
    EXPECT_EQ(listener.frames(), 2u);
    // Frame 3 is the chosen one, so after two frames the key must not be down yet; one frame later
    // its make code is in the keyboard.
    EXPECT_NE(m.keyboard.state().data, machine::Keyboard::kEscMake);
    m.clock.advanceTo(firstRetrace + 2 * Vga::kFrame);
    EXPECT_EQ(listener.frames(), 3u);
    EXPECT_EQ(m.keyboard.state().data, machine::Keyboard::kEscMake);
    EXPECT_FALSE(listener.sawGraphics());
    // The switch falls between two frames, so the clock has to reach the next one before the
    // listener is asked about it.
    m.vga.setMode(Vga::kGraphicsMode);
    m.clock.advanceTo(firstRetrace + 3 * Vga::kFrame);
    EXPECT_TRUE(listener.sawGraphics());
    // The listener is destroyed before the PC, so it is taken off the VGA first; otherwise the VGA
    // would keep a pointer to a dead object.
    m.vga.setFrameListener(nullptr);
}

TEST(HostListener, SendsTheScreenLeftAfterTheLastRetraceAsOneMoreFrame) {
    testing_pc::TestPc t;
    TempDir dir;
    machine::Machine& m = t.pc->machine;
    host::HostOptions options;
    options.frameHashes = (dir.path() / "h.txt").string();
    host::Capture capture(options);
    ASSERT_EQ(capture.open(), "");
    host::HostListener listener(m, capture, std::nullopt, nullptr);
    m.vga.setFrameListener(&listener);
    m.clock.advanceTo(Vga::kRetraceFirstLine * Vga::kLine + Vga::kFrame);  // frames 1 and 2
    m.vga.setFrameListener(nullptr);
    // finish() sends a frame only if the screen differs from the last one sent. That makes it
    // harmless to call twice, as the calls below do.
    listener.finish(m.vga);  // nothing changed since frame 2
    EXPECT_EQ(listener.frames(), 2u);
    // Writes the first character cell directly, with the clock at rest, so no retrace can pick it
    // up.
    m.memory.at(machine::Memory::kTextBase)[0] = 'Z';
    listener.finish(m.vga);
    EXPECT_EQ(listener.frames(), 3u);
    listener.finish(m.vga);  // sent already
    EXPECT_EQ(listener.frames(), 3u);
    // Closes the outputs; the hash file is read only after this.
    ASSERT_EQ(capture.finish(listener.frames(), t.terminal), "");
    const std::string hashes = testing_pc::ReadFile(dir.path() / "h.txt");
    std::istringstream lines(hashes);
    std::vector<std::string> lastHash;
    // Each line is a frame number and its hash. The number must equal the lines read so far, so
    // frames count from 1 without a gap.
    for (std::uint64_t number; lines >> number;) {
        lastHash.emplace_back();
        lines >> lastHash.back();
        EXPECT_EQ(number, lastHash.size());
    }
    ASSERT_EQ(lastHash.size(), 3u);
    // Frame 3 must be the screen as it stands now, with the 'Z'. The hash is written as 16
    // lower-case hex digits with leading zeros, hence the 17 bytes with the terminator.
    EXPECT_EQ(lastHash[2], [&] {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx",
                      static_cast<unsigned long long>(host::FrameHash(host::ScreenOf(m.vga))));
        return std::string(hex);
    }());
    EXPECT_NE(lastHash[2], lastHash[1]);
}

// ---------------------------------------------------------------- the devices

TEST(VideoDriver, OnlyADriverThatShowsNothingAndWasNotAskedForMeansNoDisplay) {
    struct Case {
        std::string_view driver, requested;
        bool noDisplay;
    };
    // The request may be a list with commas and is matched without regard to case, as
    // "x11,Offscreen" shows. Asking for one silent driver does not excuse another: "dummy" after a
    // request for "offscreen" still means no display. An empty driver name counts as one that
    // shows nothing.
    const Case cases[] = {
        {"x11", "", false},
        {"wayland", "", false},
        {"KMSDRM", "", false},
        {"offscreen", "", true},
        {"dummy", "", true},
        {"evdev", "", true},
        {"", "", true},
        {"offscreen", "offscreen", false},
        {"offscreen", "x11,Offscreen", false},
        {"dummy", "offscreen", true},
        {"offscreen", "x11", true},
        {"x11", "offscreen", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::ShowsNothingUnasked(c.driver, c.requested), c.noDisplay)
            << "'" << c.driver << "' with SDL_VIDEODRIVER='" << c.requested << "'";
    }
}

TEST(HeldStderr, TakesWhatIsWrittenToDescriptorTwoUntilReleased) {
    host::HeldStderr outer;
    // Written to the descriptor itself, past the C library's stderr, so the hold has to work on
    // descriptor 2 and not just on the stream.
    ASSERT_EQ(::write(2, "library chatter\n", 16), 16);
    std::fprintf(stderr, "and more");
    {
        // Holds nest: the inner one takes the output while it stands, and once it is gone writing
        // goes to the outer one again. That is why "inner" is missing from the outer text and "!"
        // is in it.
        host::HeldStderr inner;
        ASSERT_EQ(::write(2, "inner", 5), 5);
        EXPECT_EQ(inner.release(), "inner");
        // A second release has nothing left to give, and it must not bring the first text back.
        EXPECT_EQ(inner.release(), "");
    }
    ASSERT_EQ(::write(2, "!", 1), 1);
    EXPECT_EQ(outer.release(), "library chatter\nand more!");
}

// ---------------------------------------------------------------- whole runs

struct RunResult {
    // The code RunHost returned, then everything the run wrote to the output and the error side of
    // its terminal.
    int code;
    std::string out;
    std::string err;
};

RunResult RunWith(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    CapturingTerminal terminal;
    // The environment is empty, so the sound card comes from the arguments or is the default one,
    // whatever the machine running the tests has set.
    const int code = host::RunHost(views, terminal, {});
    return {code, terminal.outText(), terminal.errText()};
}

TEST(RunHost, CommandLineProblemsEndWithCodeTwoBeforeTheProgramStarts) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // One problem from each stage: parsing, the directory, and opening an output whose folder does
    // not exist.
    const Case cases[] = {
        {{"--headless", "--bogus"}, "zindelor: unknown option '--bogus'\nRun 'zindelor --help' for the options.\n"},
        {{"--headless", "--dir", (dir.path() / "none").string()}, "is not a directory"},
        {{"--headless", "--dir", dir.path().string(), "--frame-hashes", (dir.path() / "no" / "h").string()},
         "--frame-hashes: cannot write"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunWith(c.args);
        EXPECT_EQ(run.code, host::kHostError);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The program prints a greeting as soon as it runs, so empty output shows that it was
        // never started.
        EXPECT_EQ(run.out, "");
    }
    const RunResult help = RunWith({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, host::HelpText());
}

struct HashLine {
    std::uint64_t frame;
    std::string hash;
};

std::vector<HashLine> HashLines(const std::string& text) {
    std::vector<HashLine> lines;
    std::istringstream in(text);
    // Ends at the first pair that cannot be read whole, so a line cut off after its number is left
    // out.
    for (HashLine line; in >> line.frame >> line.hash;) {
        lines.push_back(line);
    }
    return lines;
}

// Two runs in the same directory with the same seed give the same frames.
struct TwoRuns {
    // The hash files are kept as raw text, so comparing two runs also compares their numbering and
    // layout.
    RunResult first, second;
    std::string firstHashes, secondHashes;
};

TwoRuns RunTwice(const TempDir& dir, const std::vector<std::string>& extra) {
    TwoRuns runs;
    // Each tuple names where a run's result and hashes go and the file it writes. The two files
    // differ, so the second run cannot overwrite the first one's hashes before they are compared.
    for (auto [run, hashes, name] :
         {std::tuple{&runs.first, &runs.firstHashes, "a.txt"}, std::tuple{&runs.second, &runs.secondHashes, "b.txt"}}) {
        const std::filesystem::path file = dir.path() / name;
        std::vector<std::string> args = {"--headless", "--dir",          dir.path().string(), "--seed",
                                         "4321",       "--frame-hashes", file.string()};
        // The extra arguments are the same for both runs, so an output directory among them is
        // written twice.
        args.insert(args.end(), extra.begin(), extra.end());
        *run = RunWith(args);
        *hashes = testing_pc::ReadFile(file);
    }
    return runs;
}

TEST(RunHost, HeadlessRunWithoutTheModuleEndsAfterItsReportAndRepeats) {
    TempDir dir;
    const TwoRuns runs = RunTwice(dir, {});
    // A missing module is not an error in the exit code; the text on the error side is the only
    // sign of it.
    EXPECT_EQ(runs.first.code, 0);
    EXPECT_EQ(runs.second.code, 0);
    EXPECT_TRUE(runs.first.out.starts_with("Zindelor - a Quimbo production, 1996\n")) << runs.first.out;
    EXPECT_EQ(runs.first.out, runs.second.out);
    // The program ends without a word; the host says where it looked.
    EXPECT_EQ(runs.first.err, "zindelor: no zorpa.dat in '" + dir.path().string() +
                                  "': the demo needs zorpa.dat there (run it from the build folder, or give --dir)\n");
    EXPECT_EQ(runs.firstHashes, runs.secondHashes);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "a.txt"));
    // The screen never left text mode, so it is not written a second time.
    EXPECT_EQ(runs.first.out.find("\x1b["), std::string::npos);
}

TEST(RunHost, StatsCountTheFramesOfAHeadlessRunAndSayItHadNoAudioDevice) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat")) << "assets/zorpa.dat is missing";
    const std::filesystem::path hashes = dir.path() / "h.txt";
    // Esc at frame 40 cuts the show short, which is all a count needs.
    const RunResult run = RunWith({"--headless", "--dir", dir.path().string(), "--frame-hashes", hashes.string(),
                                   "--press-esc-at", "40", "--stats"});
    EXPECT_EQ(run.code, 0);
    // The hash file has one line for each frame, which gives a count to hold against the
    // statistics that does not come from them.
    const std::size_t frames = HashLines(testing_pc::ReadFile(hashes)).size();
    ASSERT_GT(frames, 0u);
    EXPECT_EQ(run.err, "stats: " + std::to_string(frames) +
                           " frames shown, headless: not paced, so none is late\nstats: sound: no audio device\n");
}

TEST(RunHost, HeadlessRunWithTheModuleGivesTheSameFramesEveryTime) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat")) << "assets/zorpa.dat is missing";
    const TwoRuns runs = RunTwice(dir, {"--png", "1", (dir.path() / "png").string()});
    EXPECT_EQ(runs.first.code, runs.second.code);
    EXPECT_EQ(runs.firstHashes, runs.secondHashes);
    EXPECT_EQ(runs.first.out, runs.second.out);

    const std::vector<HashLine> lines = HashLines(runs.firstHashes);
    // More than one frame, or two runs with the same hashes would prove little.
    ASSERT_GT(lines.size(), 1u);
    // Frame numbers run from 1 without a gap, and each hash is 16 lower-case hex digits.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].frame, i + 1);
        EXPECT_EQ(lines[i].hash.size(), 16u);
        EXPECT_EQ(lines[i].hash.find_first_not_of("0123456789abcdef"), std::string::npos) << lines[i].hash;
    }
    // The run starts in text mode: frame 1 is the 640 x 400 text picture.
    const ReadPng first = testing_pc::ReadPngRgb(dir.path() / "png" / "frame-000001.png");
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 400);
    // It ends on the text end screen, which then reaches the terminal in colour.
    EXPECT_NE(runs.first.out.find("\x1b[0m\n"), std::string::npos);
    EXPECT_TRUE(runs.first.out.ends_with("\n"));
}

TEST(RunHost, RecordWritesEveryFrameAndTheSoundBesideThem) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat")) << "assets/zorpa.dat is missing";
    const std::filesystem::path record = dir.path() / "rec";
    const std::filesystem::path hashes = dir.path() / "h.txt";
    const RunResult run = RunWith({"--headless", "--dir", dir.path().string(), "--seed", "7", "--press-esc-at", "1",
                                   "--frame-hashes", hashes.string(), "--record", record.string()});
    EXPECT_EQ(run.code, 0);
    const std::vector<HashLine> lines = HashLines(testing_pc::ReadFile(hashes));
    ASSERT_GT(lines.size(), 50u);
    std::size_t pngs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(record)) {
        // Adds 1 for a picture and 0 for anything else, since sound.wav lies in the same
        // directory.
        pngs += entry.path().extension() == ".png";
    }
    // The end screen, the last of the program's frames, stands 5 s: 351 frames in all.
    EXPECT_EQ(pngs, lines.size() + 350);
    EXPECT_TRUE(std::filesystem::exists(record / "frame-000001.png"));
    char name[32];
    // The held copies of the end screen carry on the numbering, so with 60 hashed frames the last
    // picture would be number 410.
    std::snprintf(name, sizeof name, "frame-%06zu.png", lines.size() + 350);
    EXPECT_TRUE(std::filesystem::exists(record / name));
    EXPECT_TRUE(testing_pc::ReadFile(record / "sound.wav").starts_with("RIFF"));
}

// The end screen is drawn after the last retrace; it is still the last frame
// of every output, whichever card plays and however early Esc cuts the show.
TEST(RunHost, EveryOutputEndsOnTheEndScreen) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat")) << "assets/zorpa.dat is missing";
    const std::filesystem::path hashes = dir.path() / "h.txt";
    // Each call writes the same hash file, so the lines are read and returned before the next call
    // replaces them.
    auto run = [&](const char* card, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--headless", "--dir", dir.path().string(), "--seed",       "7",
                                         "--card",     card,    "--frame-hashes",    hashes.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(RunWith(args).code, 0);
        return HashLines(testing_pc::ReadFile(hashes));
    };
    const std::vector<HashLine> whole = run("gus", {});
    ASSERT_GT(whole.size(), 2u);
    // The run without Esc gives the reference. The cards below must all arrive at this same
    // picture, so the end screen may not depend on the card or on how much of the show was seen.
    const std::string endScreen = whole.back().hash;
    for (const char* card : {"gus", "sb", "sbpro", "sb16", "none"}) {
        SCOPED_TRACE(std::string(card) + " with Esc from the start");
        const std::filesystem::path record = dir.path() / card;
        const std::vector<HashLine> lines = run(card, {"--press-esc-at", "1", "--record", record.string()});
        ASSERT_GT(lines.size(), 2u);
        EXPECT_EQ(lines.back().hash, endScreen);
        char name[32];
        // The number of the last hashed frame, which is the end screen itself; the pictures
        // numbered after it are the held copies.
        std::snprintf(name, sizeof name, "frame-%06zu.png", lines.size());
        const ReadPng last = testing_pc::ReadPngRgb(record / name);
        EXPECT_EQ(last.width, host::kTextWidth);
        EXPECT_EQ(last.height, host::kTextHeight);
        const auto lit = std::count_if(last.rgb.begin(), last.rgb.end(), [](std::uint8_t v) { return v != 0; });
        // Guards against a black picture that has the right size: of the 640 * 400 * 3 = 768000
        // colour bytes, more than 15360 must be other than zero.
        EXPECT_GT(static_cast<std::size_t>(lit), last.rgb.size() / 50) << "the last frame is all but black";
    }
}

TEST(RunHost, MemoryOptionsReachTheProgramsMissingMemoryPaths) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat")) << "assets/zorpa.dat is missing";
    // The program's alarm is 30 bells in a row. The checks below look at the end of the output, so
    // nothing may be printed after it.
    const std::string alarm(30, '\a');
    // Software mixing needs expanded memory: without a manager the player ends the program.
    const RunResult noEms = RunWith({"--headless", "--dir", dir.path().string(), "--card", "sb", "--ems-kb", "0"});
    EXPECT_EQ(noEms.code, 1);
    // The port, line and channel are those that --card sb stands for, so this also shows that the
    // chosen card reached the program before it gave up.
    EXPECT_TRUE(noEms.out.ends_with("Port 220 IRQ 7 DMA 1\n" + alarm)) << noEms.out;
    // Too little conventional memory for the first frame buffer: one bell, then the alarm.
    const RunResult noMemory =
        RunWith({"--headless", "--dir", dir.path().string(), "--card", "none", "--conventional-kb", "60"});
    // This path ends with code 0, unlike the missing expanded memory above, so the bells are what
    // tells it from a normal end.
    EXPECT_EQ(noMemory.code, 0);
    EXPECT_TRUE(noMemory.out.ends_with("\a" + alarm)) << noMemory.out;
    // Extended memory is optional: with too little of it the patterns stay in the heap.
    const RunResult littleXms = RunWith(
        {"--headless", "--dir", dir.path().string(), "--card", "none", "--xms-kb", "512", "--press-esc-at", "1"});
    // Esc at frame 1 keeps the run short; the code alone shows that the shortage did not stop the
    // program.
    EXPECT_EQ(littleXms.code, 0);
}

}  // namespace
