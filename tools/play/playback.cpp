#include "playback.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assets/embedded.h"
#include "host/audio.h"
#include "host/held_stderr.h"
#include "host/sound_cards.h"
#include "host/stats.h"
#include "host/wav.h"
#include "module_file.h"
#include "platform/pc.h"
#include "player/control.h"
#include "player/loader.h"
#include "player/player.h"
#include "player/selection.h"
#include "replay/sequencer.h"
#include "replay/song_length.h"
#include "song_clock.h"
#include "stop_signals.h"
#include "storage/xms_store.h"

namespace play_tool {

namespace {

using machine::Nanoseconds;

constexpr Nanoseconds kSecond = 1000000000;
constexpr Nanoseconds kRenderStep = kSecond / 10;  // virtual time per step of a headless render
constexpr Nanoseconds kLiveStep = kSecond / 100;   // and per step while the device plays
constexpr std::chrono::milliseconds kDisplayEvery{100};
constexpr std::chrono::milliseconds kIdle{2};
// A song that never comes round again plays this long unless told otherwise.
constexpr double kEndlessSongSeconds = 600.0;

constexpr std::array<const char*, 2> kCardVariables = {"ULTRASND", "BLASTER"};

class StderrTerminal : public platform::Terminal {
public:
    void out(std::string_view text) override { std::cerr << text; }
    void err(std::string_view text) override { std::cerr << text; }
};

std::vector<std::string> CardEnvironment() {
    std::vector<std::string> environment;
    for (const char* name : kCardVariables) {
        if (const char* value = std::getenv(name); value != nullptr) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    return environment;
}

std::string Clock(double seconds) {
    char text[32];
    const auto minutes = static_cast<unsigned>(seconds / 60);
    std::snprintf(text, sizeof text, "%u:%04.1f", minutes, seconds - 60.0 * minutes);
    return text;
}

const char* DeviceName(std::int16_t kind) {
    switch (kind) {
        case 1:
            return "UltraSound";
        case 2:
            return "Sound Blaster, 8-bit";
        case 3:
            return "Sound Blaster, 8-bit high-speed";
        case 4:
            return "Sound Blaster, 8-bit (kind 4)";
        case 5:
            return "Sound Blaster 16, 16-bit";
        default:
            return "none (silent)";
    }
}

void PrintDevice(const player::Player& p, std::ostream& out) {
    const player::SoundConfig& c = p.config;
    char line[160];
    if (c.deviceKind < 1) {
        std::snprintf(line, sizeof line, "device:    none: no card, the song plays silently\n");
    } else if (c.deviceKind == 1) {
        std::snprintf(line, sizeof line, "device:    %s at port %X, IRQ %u\n", DeviceName(c.deviceKind),
                      unsigned{c.port}, unsigned{c.irq});
    } else {
        std::snprintf(line, sizeof line, "device:    %s at port %X, IRQ %u, DMA %u, %u Hz\n", DeviceName(c.deviceKind),
                      unsigned{c.port}, unsigned{c.irq}, unsigned{c.dma}, unsigned{c.mixRate});
    }
    out << line;
}

// One line, rewritten in place: where the song is and how far it has
// played. `at` is the position to show; without it, the player's own.
void ShowPosition(const player::Player& p, std::optional<SongPosition> at, const SongSound& sound) {
    const SongPosition position = at.value_or(SongPosition{p.play.song.orderPos, p.play.song.row});
    std::fprintf(stderr, "\rorder %3u/%-3u row %2u  %s / %s ", unsigned{position.order},
                 unsigned{p.song.header.songLength}, unsigned{position.row}, Clock(sound.passedSeconds()).c_str(),
                 Clock(sound.seconds()).c_str());
    std::fflush(stderr);
}

// The virtual time a play may take at most: the length asked for, with room
// for a card whose output falls behind virtual time. A card that has not
// played the whole length by then has fallen silent.
Nanoseconds VirtualTimeLimit(double seconds) {
    return static_cast<Nanoseconds>(seconds * 1.01 * static_cast<double>(kSecond)) + kSecond;
}

struct Output {
    std::optional<host::WavWriter> wav;
    std::unique_ptr<host::SdlAudio> audio;
    machine::SoundOutput* sink() {
        return wav ? static_cast<machine::SoundOutput*>(&*wav) : static_cast<machine::SoundOutput*>(audio.get());
    }
};

// How playing came to its end.
enum class Ending { Played, Signalled, DeviceStopped };

using SteadyClock = std::chrono::steady_clock;

// A device can stop taking sound without saying so (a sound server that
// hangs): what is queued for it then stays as it is. A device that plays
// takes a buffer every 12 ms or so.
constexpr std::chrono::milliseconds kStallTime{500};

struct QueueWatch {
    std::chrono::nanoseconds queued{-1};
    SteadyClock::time_point since;
};

bool Stalled(QueueWatch& watch, std::chrono::nanoseconds queued, SteadyClock::time_point now) {
    if (queued != watch.queued || queued.count() == 0) {
        watch = {queued, now};
        return false;
    }
    return now - watch.since >= kStallTime;
}

// Why playing must end now, if it must.
std::optional<Ending> Interruption(const host::SdlAudio& audio, QueueWatch& watch) {
    if (StopSignal() != 0) {
        return Ending::Signalled;
    }
    if (!audio.playing() || Stalled(watch, audio.queued(), SteadyClock::now())) {
        return Ending::DeviceStopped;
    }
    return std::nullopt;
}

// Runs until the song's sound has its whole length; what a silent card did
// not play is silence. A file that can no longer be written ends the render;
// finish() says why.
Ending Render(platform::Pc& pc, SongSound& sound, const host::WavWriter& wav) {
    const Nanoseconds limit = VirtualTimeLimit(sound.seconds());
    for (Nanoseconds done = 0; !sound.complete() && done < limit && !wav.failed(); done += kRenderStep) {
        if (StopSignal() != 0) {
            return Ending::Signalled;
        }
        pc.machine.wait(kRenderStep);
        host::FlushSound(pc.machine);
    }
    sound.padToLength(host::WavWriter::kSilentRate);
    return Ending::Played;
}

// Virtual time runs as fast as the device takes the sound it makes. A signal
// or a device that stops taking sound ends it between two steps; either way
// the live line is ended, so that the shell's prompt starts on a line of its
// own. A play that ran its whole length ends on the song's last position
// (`end`), not on where the player has gone on to since.
Ending PlayAloud(platform::Pc& pc, host::SdlAudio& audio, const player::Player& p, SongSound& sound,
                 std::optional<SongPosition> end) {
    const Nanoseconds limit = VirtualTimeLimit(sound.seconds());
    auto shown = SteadyClock::now() - kDisplayEvery;
    QueueWatch watch;
    std::optional<Ending> ending;
    Nanoseconds done = 0;
    while (!sound.complete() && done < limit && !(ending = Interruption(audio, watch))) {
        if (audio.queued() < host::SdlAudio::kTargetQueued) {
            pc.machine.wait(kLiveStep);
            host::FlushSound(pc.machine);
            done += kLiveStep;
        } else {
            std::this_thread::sleep_for(kIdle);
        }
        if (SteadyClock::now() - shown >= kDisplayEvery) {
            ShowPosition(p, std::nullopt, sound);
            shown = SteadyClock::now();
        }
    }
    // The queued sound plays out.
    while (!ending && audio.queued().count() > 0 && !(ending = Interruption(audio, watch))) {
        std::this_thread::sleep_for(kIdle);
    }
    ShowPosition(p, ending ? std::nullopt : end, sound);
    std::fprintf(stderr, "\n");
    if (ending == Ending::DeviceStopped) {
        std::fprintf(stderr, "zindelor-play: the audio device stopped taking sound\n");
    }
    return ending.value_or(Ending::Played);
}

// A signal's exit code is the one shells give a program the signal ended.
int ExitCode(Ending ending, int programCode) {
    switch (ending) {
        case Ending::Signalled:
            return 128 + StopSignal();
        case Ending::DeviceStopped:
            return 2;
        case Ending::Played:
            break;
    }
    return programCode;
}

}  // namespace

int PlayModule(const Options& options, void (*describe)(player::Player&, const replay::SongLength&, std::ostream&)) {
    // What can be told without the virtual PC is told before any device or file is opened.
    if (const std::string reason = CheckModuleFile(options.file); !reason.empty()) {
        std::cerr << "zindelor-play: cannot load " << options.file << ": " << reason << '\n';
        return 1;
    }
    if (!options.wavPath.empty() && host::SameFile(options.wavPath, options.file)) {
        std::cerr << "zindelor-play: --wav: '" << options.wavPath << "' is the module file itself\n";
        return 2;
    }
    std::optional<host::CardKind> card;
    if (!options.card.empty()) {
        card = host::ParseCardKind(options.card);
    }
    const host::SoundCards cards = host::ChooseSoundCards(card, CardEnvironment());

    CatchStopSignals();
    Output output;
    if (!options.wavPath.empty()) {
        output.wav.emplace(options.wavPath);  // opened once the module has loaded
    } else {
        std::string error;
        host::HeldStderr held;  // the sound libraries' own lines while SDL looks for a device
        output.audio = host::SdlAudio::Open(error);
        held.release();
        if (!output.audio) {
            std::cerr << "zindelor-play: no audio device (" << error << "); --wav OUT renders to a file instead\n";
            return 2;
        }
    }

    StderrTerminal terminal;
    platform::PcConfig config;
    HandOver(config, options.file);
    config.dos.environment = cards.environment;
    config.dos.fixedTime = 0;
    config.font8x8 = assets::Embedded("font8x8.bin");
    platform::Pc pc(terminal, config);
    host::InstallSoundCards(pc.machine, cards);
    // Only the song is heard: nothing the PC plays before it starts.
    SongSound sound(*output.sink());
    pc.machine.soundOutput = &sound;

    Ending ending = Ending::Played;
    const int code = platform::RunProgram(pc, [&] {
        player::Player p(pc);
        player::InitDevice(p, player::SelectDevice(p, 0));
        player::InitPlayer(p);
        // A refusal ends the player in order: its exit handler, for the
        // program's unplanned ends, would sound the alarm.
        auto refuse = [&](int exitCode) {
            player::ReleaseModule(p);
            storage::ReleaseXmsStore(p.xmsStore);
            player::ShutdownPlayer(p);
            pc.dos.terminate(exitCode);
        };
        if (!LoadUserModule(p, options.file)) {
            refuse(1);
        }
        if (const std::string shortfall = SoundMemoryShortfall(p, config.ems.kilobytes); !shortfall.empty()) {
            std::cerr << "zindelor-play: cannot load " << options.file << ": " << shortfall << '\n';
            refuse(1);
        }
        if (output.wav) {
            if (const std::string error = output.wav->open(); !error.empty()) {
                std::cerr << "zindelor-play: " << error << '\n';
                refuse(2);
            }
        }
        // Standard output that carries the sound carries nothing else.
        std::ostream& text = output.wav && output.wav->toStandardOutput() ? std::cerr : std::cout;
        const replay::SongLength songLength = replay::MeasureSongLength(p.song, p.patternStore);
        describe(p, songLength, text);
        PrintDevice(p, text);
        text.flush();

        double seconds = options.seconds;
        if (seconds == 0) {
            seconds = songLength.end == replay::SongEnd::NoEnd ? kEndlessSongSeconds : songLength.seconds;
        }
        sound.setLength(seconds);
        // Where the song ends, for the live line's last word (a render shows none).
        const std::optional<SongPosition> end =
            output.audio ? PositionAtEnd(p.song, p.patternStore, seconds) : std::nullopt;
        replay::StartMusic(p);
        FindSongStart(pc, p, sound);
        ending = output.audio ? PlayAloud(pc, *output.audio, p, sound, end) : Render(pc, sound, *output.wav);
        replay::StopMusic(p);
        player::ReleaseModule(p);
        storage::ReleaseXmsStore(p.xmsStore);
        player::ShutdownPlayer(p);
    });
    host::FlushSound(pc.machine);  // what the card made after the last step
    pc.machine.soundOutput = nullptr;
    if (options.stats) {
        std::cerr << host::StatsText(std::nullopt,
                                     output.audio ? std::optional(output.audio->figures()) : std::nullopt);
    }
    if (output.wav) {
        if (const std::string error = output.wav->finish(); !error.empty()) {
            std::cerr << "zindelor-play: " << error << '\n';
            return 2;
        }
    }
    return ExitCode(ending, code);
}

}  // namespace play_tool
