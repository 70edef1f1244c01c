#include "host/app.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "assets/embedded.h"
#include "demo/demo.h"
#include "host/ansi.h"
#include "host/audio.h"
#include "host/capture.h"
#include "host/frame.h"
#include "host/held_stderr.h"
#include "host/options.h"
#include "host/pc_config.h"
#include "host/sound_cards.h"
#include "host/sound_timeline.h"
#include "host/stats.h"
#include "host/terminal.h"
#include "host/video.h"
#include "host/wav.h"
#include "host/window.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// The host settings the program looks for.
constexpr std::array<std::string_view, 2> kPassedVariables = {"ULTRASND", "BLASTER"};

struct Devices {
    std::unique_ptr<Window> window;
    std::unique_ptr<SdlAudio> audio;  // silent until a sound back end plays into it
};

Devices OpenDevices(const HostOptions& options, platform::Terminal& terminal) {
    Devices devices;
    if (options.headless) {
        return devices;
    }
    std::string error;
    HeldStderr held;  // the libraries' own lines while SDL looks for a display and a sound system
    devices.window = Window::Open(options.scale, error);
    if (devices.window) {
        devices.audio = SdlAudio::Open(error);
    }
    held.release();
    if (!devices.window) {
        terminal.err("No display: running headless\n");
        return devices;
    }
    if (!devices.audio) {
        terminal.err("No audio device: running without sound\n");
    }
    return devices;
}

// The sound goes to any of the audio device, the WAV file and the video file.
class SoundFanOut final : public machine::SoundOutput {
public:
    void add(machine::SoundOutput* output) {
        if (output != nullptr && count_ < outputs_.size()) {
            outputs_[count_++] = output;
        }
    }
    machine::SoundOutput* get() { return count_ == 0 ? nullptr : this; }
    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override {
        for (std::size_t i = 0; i < count_; ++i) {
            outputs_[i]->play(samples, frames, channels, rate);
        }
    }
    void playAt(machine::Nanoseconds start, const std::int16_t* samples, std::size_t frames, int channels,
                std::uint32_t rate) override {
        for (std::size_t i = 0; i < count_; ++i) {
            outputs_[i]->playAt(start, samples, frames, channels, rate);
        }
    }

private:
    std::array<machine::SoundOutput*, 3> outputs_{};
    std::size_t count_ = 0;
};

// The last screen stays up, its cursor blinking on, until a key or the close
// button, and the title bar says so. It is drawn again only when the blink
// turns or the window asks.
void HoldLastScreen(Window& window, const machine::Vga& vga, std::uint64_t lastFrame) {
    window.setTitle(Window::kHoldTitle);
    const Clock::time_point start = Clock::now();
    const auto frame = std::chrono::nanoseconds(machine::Vga::kFrame);
    RgbImage image;
    WindowInput input{.exposed = true};
    bool shownBlink = false;
    while (!input.keyDown && !input.closed) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
        const bool blink = CursorBlinkOn(lastFrame + 1 + static_cast<std::uint64_t>(elapsed / frame));
        if (input.exposed || blink != shownBlink) {
            RenderScreen(ScreenOf(vga), assets::Embedded("font8x16.bin"), blink, image);
            window.show(image);
            shownBlink = blink;
        }
        input = window.wait(static_cast<int>(machine::Vga::kFrame / 1000000));
    }
}

// The program ends without a word when its module is missing or is not the
// one it was built with; the host says where it looked. False then.
bool CheckModule(const std::string& dir, platform::Terminal& terminal) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(dir, ec).lexically_normal();
    if (folder.filename().empty() && folder.has_relative_path()) {
        folder = folder.parent_path();  // "/tmp/." normalises to "/tmp/"
    }
    const std::filesystem::path module = folder / demo::kModuleFileName;
    const std::string name(demo::kModuleFileName);
    std::string message;
    if (!std::filesystem::is_regular_file(module, ec)) {
        message = "no " + name + " in '" + folder.string() + "': the demo needs " + name +
                  " there (run it from the build folder, or give --dir)";
    } else if (const std::uintmax_t size = std::filesystem::file_size(module, ec);
               !ec && size != demo::kExpectedModuleSize) {
        message = name + " in '" + folder.string() + "' has " + std::to_string(size) + " bytes, not the " +
                  std::to_string(demo::kExpectedModuleSize) + " of the demo's own module";
    }
    if (!message.empty()) {
        terminal.err("zindelor: " + message + "\n");
    }
    return message.empty();
}

// Standard output that carries the sound carries nothing else: the
// program's console text goes to standard error.
class ErrorOnlyTerminal final : public platform::Terminal {
public:
    explicit ErrorOnlyTerminal(platform::Terminal& inner) : inner_(inner) {}
    void out(std::string_view text) override { inner_.err(text); }
    void err(std::string_view text) override { inner_.err(text); }

private:
    platform::Terminal& inner_;
};

int CommandLineError(platform::Terminal& terminal, const std::string& message) {
    terminal.err("zindelor: " + message + "\nRun 'zindelor --help' for the options.\n");
    return kHostError;
}

int OutputError(platform::Terminal& terminal, const std::string& message) {
    terminal.err("zindelor: " + message + "\n");
    return kHostError;
}

}  // namespace

int RunHost(std::span<const std::string_view> args, platform::Terminal& shell,
            const std::vector<std::string>& environment) {
    const ParsedOptions parsed = ParseOptions(args);
    if (!parsed.ok()) {
        return CommandLineError(shell, parsed.error);
    }
    const HostOptions& options = parsed.options;
    if (options.help) {
        shell.out(HelpText());
        return 0;
    }
    if (options.version) {
        shell.out(VersionText("zindelor"));
        return 0;
    }
    if (!std::filesystem::is_directory(options.dir)) {
        return CommandLineError(shell, "--dir: '" + options.dir + "' is not a directory");
    }
    const std::string wavOption = options.wav ? "--wav" : "--record";
    const std::optional<std::string> wavPath = options.wav ? options.wav
                                               : options.record && !VideoFormatFor(*options.record)
                                                   ? std::optional(*options.record + "/sound.wav")
                                                   : std::nullopt;
    const std::filesystem::path module = std::filesystem::path(options.dir) / demo::kModuleFileName;
    if (wavPath && SameFile(*wavPath, module.string())) {
        return OutputError(shell, wavOption + ": '" + *wavPath + "' is the program's module itself");
    }
    // Without its module the program plays nothing: no sound file for that.
    if (!CheckModule(options.dir, shell) && wavPath) {
        return OutputError(shell, wavOption + ": no sound to write without the module");
    }
    Capture capture(options);
    if (const std::string error = capture.open(); !error.empty()) {
        return OutputError(shell, error);
    }
    std::optional<WavWriter> wav;
    if (wavPath) {
        if (const std::string error = wav.emplace(*wavPath, wavOption).open(); !error.empty()) {
            return OutputError(shell, error);
        }
    }
    ErrorOnlyTerminal errorOnly(shell);
    platform::Terminal& terminal = wav && wav->toStandardOutput() ? errorOnly : shell;
    const Devices devices = OpenDevices(options, terminal);

    const SoundCards cards = ChooseSoundCards(options.card, environment);
    platform::Pc pc(terminal, PcConfigOf(options, cards));
    InstallSoundCards(pc.machine, cards);
    // The files hold the sound at its time, as the pictures are shown; the
    // audio device plays it as it comes.
    SoundTimeline wavTimeline(wav ? &*wav : nullptr);
    SoundTimeline videoTimeline(capture.soundOutput());
    SoundFanOut sound;
    sound.add(devices.audio.get());
    sound.add(wav ? &wavTimeline : nullptr);
    sound.add(capture.soundOutput() != nullptr ? &videoTimeline : nullptr);
    pc.machine.soundOutput = sound.get();
    HostListener listener(pc.machine, capture, options.pressEscAt, devices.window.get(), devices.audio.get());
    pc.machine.vga.setFrameListener(&listener);
    demo::Demo demo(pc);
    const int code = demo.Run();
    pc.machine.vga.setFrameListener(nullptr);
    listener.finish(pc.machine.vga);
    FlushSound(pc.machine);
    pc.machine.soundOutput = nullptr;
    listener.holdEnd(pc.machine.vga);
    // A recording's sound lasts as long as its pictures, the held end screen's silence included.
    if (wav && !options.wav) {
        wavTimeline.silenceUntil(capture.recordedFrames() * machine::Vga::kFrame, WavWriter::kSilentRate);
    }

    if (options.stats) {
        const std::optional<SoundFigures> soundFigures =
            devices.audio ? std::optional(devices.audio->figures()) : std::nullopt;
        terminal.err(StatsText(listener.frameFigures(), soundFigures));
    }
    std::string error = capture.finish(listener.frames(), terminal);
    if (wav) {
        const std::string wavError = wav->finish();
        error = error.empty() ? wavError : error;
    }
    // A screen that never left text mode holds only console text, which the
    // terminal has seen already.
    if (listener.sawGraphics() && pc.machine.vga.mode() == machine::Vga::kTextMode) {
        terminal.out(AnsiTextScreen(ScreenOf(pc.machine.vga)));
    }
    if (devices.window && !listener.closed()) {
        HoldLastScreen(*devices.window, pc.machine.vga, listener.frames());
    }
    return error.empty() ? code : OutputError(terminal, error);
}

int RunHost(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    std::vector<std::string> environment;
    for (const std::string_view name : kPassedVariables) {
        if (const char* value = std::getenv(std::string(name).c_str()); value != nullptr) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    StdioTerminal terminal;
    return RunHost(args, terminal, environment);
}

}  // namespace host
