#include "host/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "host/install_paths.h"
#include "host/options.h"
#include "host/output_file.h"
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

// A module the program could not read (a folder, a FIFO, a device, a file
// it may not read) ends the run before it starts, where the program would
// hang on opening it or end without a word. Empty when it is a readable
// file or not there at all.
std::string UnreadableModule(const std::filesystem::path& module) {
    struct stat at {};
    if (stat(module.c_str(), &at) != 0) {
        return errno == ENOENT ? std::string() : "cannot read '" + module.string() + "': " + std::strerror(errno);
    }
    if (!S_ISREG(at.st_mode)) {
        const char* kind = S_ISDIR(at.st_mode)                          ? "a directory"
                           : S_ISFIFO(at.st_mode)                       ? "a FIFO"
                           : S_ISCHR(at.st_mode) || S_ISBLK(at.st_mode) ? "a device"
                                                                        : "not a regular file";
        std::string message = "cannot read '";
        return message.append(module.string()).append("': it is ").append(kind).append(", not a module file");
    }
    if (access(module.c_str(), R_OK) != 0) {
        return "cannot read '" + module.string() + "': " + std::strerror(errno);
    }
    return {};
}

// Every output name against the filesystem and against the module, before
// anything is written.
std::string CheckOutputs(const HostOptions& options, const std::vector<RunInput>& inputs) {
    std::string error = CheckStandardOutput(inputs);
    if (error.empty() && options.wav) {
        error = CheckOutputName("--wav", *options.wav, inputs);
    }
    if (error.empty() && options.frameHashes) {
        error = CheckOutputName("--frame-hashes", *options.frameHashes, inputs);
    }
    if (error.empty() && options.record) {
        const bool folder = VideoFormatFor(*options.record) == nullptr;
        error = CheckOutputName("--record", *options.record, inputs, folder);
        std::error_code ec;
        const std::filesystem::path into = std::filesystem::weakly_canonical(*options.record, ec);
        for (const RunInput& input : inputs) {
            const std::filesystem::path file = std::filesystem::weakly_canonical(input.path, ec);
            const auto [end, rest] = std::mismatch(into.begin(), into.end(), file.begin(), file.end());
            if (error.empty() && folder && end == into.end()) {
                error = "--record: '" + *options.record + "' holds " + input.what;
            }
        }
    }
    if (error.empty() && !options.pngFrames.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(options.pngDir, ec) || ec) {
            error = CheckOutputName("--png", options.pngDir, inputs, true);
        }
    }
    return error;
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
    HostOptions options = parsed.options;
    if (!options.dirGiven) {
        options.dir = DemoDirectory(ProgramFolder());
    }
    if (options.help) {
        shell.out(HelpText());
        return 0;
    }
    if (options.version) {
        shell.out(VersionText("zindelor"));
        return 0;
    }
    std::error_code dirError;
    if (!std::filesystem::is_directory(options.dir, dirError)) {
        return CommandLineError(shell, "--dir: '" + options.dir + "' is not a directory" +
                                           (dirError ? " (" + dirError.message() + ")" : ""));
    }
    const std::filesystem::path module = std::filesystem::path(options.dir) / demo::kModuleFileName;
    const std::vector<RunInput> inputs = {{module.string(), "the program's module"}};
    if (const std::string unreadable = UnreadableModule(module); !unreadable.empty()) {
        return OutputError(shell, unreadable);
    }
    if (const std::string error = CheckOutputs(options, inputs); !error.empty()) {
        return OutputError(shell, error);
    }
    const std::string wavOption = options.wav ? "--wav" : "--record";
    // Without its module the program plays nothing: no sound file for that.
    if (!CheckModule(options.dir, shell) && (options.wav || (options.record && !VideoFormatFor(*options.record)))) {
        return OutputError(shell, wavOption + ": no sound to write without the module");
    }
    Capture capture(options);
    if (const std::string error = capture.open(); !error.empty()) {
        return OutputError(shell, error);
    }
    const std::optional<std::filesystem::path> recordSound = capture.recordSoundPath();
    const std::optional<std::string> wavPath = options.wav   ? options.wav
                                               : recordSound ? std::optional(recordSound->string())
                                                             : std::nullopt;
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
    terminal.err(NoCardLines("zindelor", cards));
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
    if (const std::string commitError = capture.commit(!error.empty()); error.empty()) {
        error = commitError;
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
    const int code = RunHost(args, terminal, environment);
    if (terminal.outError() != 0) {
        std::fprintf(stderr, "zindelor: writing standard output failed: %s\n", std::strerror(terminal.outError()));
        return kHostError;
    }
    return code;
}

}  // namespace host
