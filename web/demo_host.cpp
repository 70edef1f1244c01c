// The demo in a page: the program on the virtual PC, its frames drawn on the
// page's canvas at the retraces, its sound handed to the page's audio, Esc
// from the page's keyboard. The command line is the native one (the page
// turns its address's parameters into it), so the same options mean the
// same run.
//
// The program's foreground loop runs on the page's thread and gives the page
// its turn at each retrace (PageSleep): paced, until the frame is due;
// headless, unpaced, about every 100 ms so that the page stays responsive.
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "assets/embedded.h"
#include "demo/demo.h"
#include "host/config/options.h"
#include "host/config/pc_config.h"
#include "host/config/sound_cards.h"
#include "host/pace/pacer.h"
#include "host/pace/stats.h"
#include "host/screen/ansi.h"
#include "host/screen/frame.h"
#include "platform/pc.h"
#include "web/page.h"

namespace web {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Where the page keeps the program's folder, with the module in it.
constexpr const char* kProgramDir = "/zindelor";
// Headless, the page gets its turn after this much work.
constexpr double kHeadlessSlice = 100.0;

nanoseconds WallNow() { return nanoseconds(static_cast<std::int64_t>(PageNow() * 1e6)); }

std::span<const std::uint8_t> TextFont() { return assets::Embedded("font8x16.bin"); }

// The module the program reads from its folder.
bool WriteModule() {
    const std::span<const std::uint8_t> module = assets::Embedded(demo::kModuleFileName);
    std::error_code ec;
    std::filesystem::create_directories(kProgramDir, ec);
    std::ofstream out(std::string(kProgramDir) + "/" + demo::kModuleFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    return !module.empty() && static_cast<bool>(out);
}

// The virtual PC as the native host builds it from the same options, in the
// page's own folder, so that the pages' runs stay the native runs frame for frame.
platform::PcConfig MakeConfig(const host::HostOptions& options, const host::SoundCards& cards) {
    platform::PcConfig config = host::PcConfigOf(options, cards);
    config.dos.directory = kProgramDir;
    return config;
}

// The end screen as lines of text, trimmed, for the page to show as text.
std::string PlainTextScreen(const host::Screen& screen) {
    std::string text;
    for (int row = 0; row < machine::Vga::kTextRows; ++row) {
        std::string line;
        for (int column = 0; column < machine::Vga::kTextColumns; ++column) {
            const std::size_t cell = static_cast<std::size_t>(row * machine::Vga::kTextColumns + column) * 2;
            host::AppendUtf8(line, host::Cp437ToUnicode(screen.text[cell]));
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    text.erase(text.find_last_not_of('\n') + 1);
    return text + "\n";
}

// The sound queued ahead of the page's audio that the show's pace aims at.
// The page's queue is the worklet's ring alone (the window's counts the
// device's buffer too), and the page's turns come less evenly than the
// window's (timers, frames, messages): at the window's 50 ms the ring ran
// dry several times a second.
constexpr std::chrono::milliseconds kPageTargetQueued{100};

class DemoListener final : public machine::FrameListener {
public:
    DemoListener(machine::Machine& machine, const host::HostOptions& options, PageSound* sound)
        : machine_(machine), options_(options), sound_(sound), sliceStart_(PageNow()), pace_(kPageTargetQueued) {}

    void onFrame(const machine::Vga& vga, std::uint64_t number) override {
        if (options_.pressEscAt == number) {
            machine_.keyboard.pressKey(machine::Keyboard::kEscMake);
        }
        const host::Screen screen = host::ScreenOf(vga);
        noteHash(screen, number);
        frames_ = number;
        sawGraphics_ |= screen.graphicsMode();
        if (options_.headless) {
            // Unpaced: the page sees a frame now and then, and gets its turn.
            if (PageNow() - sliceStart_ >= kHeadlessSlice) {
                draw(screen, number);
                PageSleep(0);
                sliceStart_ = PageNow();
            }
        } else {
            present(screen, number);
        }
        deliverInput();
    }

    // After the program has ended: the end screen goes out as one more frame,
    // as the native host sends it (host::FrameAfterTheEnd).
    void finish(const machine::Vga& vga) {
        const host::Screen screen = host::ScreenOf(vga);
        if (const std::optional<std::uint64_t> number = host::FrameAfterTheEnd(lastHashed_, screen, frames_)) {
            frames_ = *number;
            noteHash(screen, frames_);
        }
        draw(screen, frames_);
        sawGraphics_ |= screen.graphicsMode();
    }

    const std::string& hashes() const { return hashes_; }
    std::uint64_t frames() const { return frames_; }
    bool sawGraphics() const { return sawGraphics_; }
    host::FrameFigures figures() const {
        return options_.headless ? host::FrameFigures{.shown = frames_} : pace_.figures();
    }
    std::optional<host::SoundFigures> soundFigures() const {
        if (sound_ == nullptr) {
            return std::nullopt;
        }
        const nanoseconds silence(static_cast<std::int64_t>(PageSoundUnderrunSeconds() * 1e9));
        return host::SoundFigures{.underruns = PageSoundUnderruns(), .underrunSilence = silence, .queue = queue_};
    }

private:
    void noteHash(const host::Screen& screen, std::uint64_t number) {
        if (!options_.frameHashes) {
            return;
        }
        char line[48];
        std::snprintf(line, sizeof line, "%" PRIu64 " %016" PRIx64 "\n", number, host::FrameHash(screen));
        hashes_ += line;
        lastHashed_.keep(screen);
    }

    // A frame equal to the one on show is not drawn again.
    void draw(const host::Screen& screen, std::uint64_t number) {
        const bool blink = host::CursorBlinkOn(number);
        if (drawnOnce_ && blink == drawnBlink_ && !drawn_.differsFrom(screen)) {
            return;
        }
        host::RenderScreen(screen, TextFont(), blink, image_);
        const std::size_t pixels = static_cast<std::size_t>(image_.width) * static_cast<std::size_t>(image_.height);
        rgba_.resize(pixels * 4);
        for (std::size_t p = 0; p < pixels; ++p) {
            rgba_[p * 4] = image_.rgb[p * 3];
            rgba_[p * 4 + 1] = image_.rgb[p * 3 + 1];
            rgba_[p * 4 + 2] = image_.rgb[p * 3 + 2];
            rgba_[p * 4 + 3] = 0xFF;
        }
        PageFrame(rgba_.data(), image_.width, image_.height, number);
        drawn_.keep(screen);
        drawnBlink_ = blink;
        drawnOnce_ = true;
    }

    // The window's pace: the page's turn lasts until the frame is due.
    void present(const host::Screen& screen, std::uint64_t number) {
        steerBySound();
        const host::FramePace::Turn turn = pace_.turn(machine_.clock.now(), WallNow());
        if (!turn.draw) {
            PageSleep(0);
            return;
        }
        PageSleep(static_cast<double>(turn.wait.count()) / 1e6);
        draw(screen, number);
        pace_.shown(turn, WallNow());
    }

    // The pace steers by the page's sound queue as the window's does by the device's.
    void steerBySound() {
        if (sound_ == nullptr) {
            return;
        }
        host::FlushSound(machine_);
        const host::FramePace::Steering steering = pace_.steer(
            sound_->received(), [] { return nanoseconds(static_cast<std::int64_t>(PageSoundQueued() * 1e6)); });
        if (steering.paused) {
            PageSoundPaused();
        }
        if (steering.queued) {
            queue_.note(*steering.queued);
        }
    }

    // Esc as the keyboard sends it; a page that stops the show holds Esc
    // down and lets the rest run unpaced, so that the program ends quickly.
    void deliverInput() {
        for (PageInput input = PageTakeInput(); input != PageInput::None; input = PageTakeInput()) {
            switch (input) {
                case PageInput::EscDown:
                    machine_.keyboard.pressKey(machine::Keyboard::kEscMake);
                    break;
                case PageInput::EscUp:
                    machine_.keyboard.releaseKey(machine::Keyboard::kEscMake);
                    break;
                case PageInput::Stop:
                    options_.headless = true;
                    machine_.keyboard.pressKey(machine::Keyboard::kEscMake);
                    break;
                default:  // the player's keys
                    break;
            }
        }
    }

    machine::Machine& machine_;
    host::HostOptions options_;
    PageSound* sound_;
    double sliceStart_;
    host::QueueRange queue_;
    host::FramePace pace_;
    host::RgbImage image_;
    std::vector<std::uint8_t> rgba_;
    host::ShownScreen drawn_;
    bool drawnBlink_ = false;
    bool drawnOnce_ = false;
    host::ShownScreen lastHashed_;
    std::string hashes_;
    std::uint64_t frames_ = 0;
    bool sawGraphics_ = false;
};

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (end > 0) {
            lines.emplace_back(text.substr(0, end));
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

int Fail(const std::string& message) {
    PageText(TextStream::Err, "zindelor: " + message + "\n");
    return 2;
}

}  // namespace

// `commandLine`: the native options, one argument a line. The frame hashes
// asked for with --frame-hashes are written to that path in the page's files.
int RunDemo(std::string_view commandLine) {
    const std::vector<std::string> words = SplitLines(commandLine);
    const std::vector<std::string_view> args(words.begin(), words.end());
    const host::ParsedOptions parsed = host::ParseOptions(args);
    if (!parsed.ok()) {
        return Fail(parsed.error);
    }
    const host::HostOptions& options = parsed.options;
    if (options.wav || options.record || !options.pngFrames.empty()) {
        return Fail("--wav, --png and --record write files: the native program does that");
    }
    if (!WriteModule()) {
        return Fail("the page has no room for the module");
    }
    PageTerminal terminal;
    const host::SoundCards cards = host::ChooseSoundCards(options.card, {});
    platform::Pc pc(terminal, MakeConfig(options, cards));
    host::InstallSoundCards(pc.machine, cards);
    PageSound sound;
    if (!options.headless) {
        pc.machine.soundOutput = &sound;
    }
    DemoListener listener(pc.machine, options, options.headless ? nullptr : &sound);
    pc.machine.vga.setFrameListener(&listener);
    demo::Demo demo(pc);
    const int code = demo.Run();
    pc.machine.vga.setFrameListener(nullptr);
    listener.finish(pc.machine.vga);
    host::FlushSound(pc.machine);
    pc.machine.soundOutput = nullptr;

    if (options.frameHashes) {
        std::ofstream out(*options.frameHashes, std::ios::trunc);
        out << listener.hashes();
        if (!out) {
            return Fail("--frame-hashes: writing '" + *options.frameHashes + "' failed");
        }
    }
    if (listener.sawGraphics() && pc.machine.vga.mode() == machine::Vga::kTextMode) {
        PageText(TextStream::EndScreen, PlainTextScreen(host::ScreenOf(pc.machine.vga)));
    }
    PageText(TextStream::Info, host::StatsText(listener.figures(), listener.soundFigures()));
    return code;
}

}  // namespace web

extern "C" EMSCRIPTEN_KEEPALIVE int zindelor_demo(const char* commandLine) { return web::RunDemo(commandLine); }
