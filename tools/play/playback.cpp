#include "playback.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "assets/embedded.h"
#include "gus/gus_timing.h"
#include "host/config/sound_cards.h"
#include "host/files/wav.h"
#include "host/pace/stats.h"
#include "host/play/live_control.h"
#include "host/play/module_file.h"
#include "host/play/output_stage.h"
#include "host/play/pattern_view.h"
#include "host/play/song_clock.h"
#include "host/play/song_plan.h"
#include "host/sdl/audio.h"
#include "host/sdl/held_stderr.h"
#include "platform/pc.h"
#include "player/music.h"
#include "player/session.h"
#include "player_state/device_codes.h"
#include "player_state/player.h"
#include "progress.h"
#include "replay/sequencer.h"
#include "replay/song_length.h"
#include "side_by_side.h"
#include "stop_signals.h"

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
// --repeat -1: as good as for ever.
constexpr double kForeverSeconds = 1e9;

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

const char* DeviceName(std::int16_t kind) {
    namespace kinds = player::device_kind;
    switch (kind) {
        case kinds::kUltraSound:
            return "UltraSound";
        case kinds::kBlaster:
            return "Sound Blaster, 8-bit";
        case kinds::kBlasterHighSpeed:
            return "Sound Blaster, 8-bit high-speed";
        case kinds::kBlasterKind4:
            return "Sound Blaster, 8-bit (kind 4)";
        case kinds::kBlaster16:
            return "Sound Blaster 16, 16-bit";
        default:
            return "none (silent)";
    }
}

void PrintDevice(const player::Player& p, std::ostream& out) {
    const player::SoundConfig& c = p.config;
    char line[160];
    if (c.deviceKind < player::device_kind::kUltraSound) {
        std::snprintf(line, sizeof line, "device:    none: no card, the song plays silently\n");
    } else if (c.deviceKind == player::device_kind::kUltraSound) {
        std::snprintf(line, sizeof line, "device:    %s at port %X, IRQ %u\n", DeviceName(c.deviceKind),
                      unsigned{c.port}, unsigned{c.irq});
    } else {
        std::snprintf(line, sizeof line, "device:    %s at port %X, IRQ %u, DMA %u, %u Hz\n", DeviceName(c.deviceKind),
                      unsigned{c.port}, unsigned{c.irq}, unsigned{c.dma}, unsigned{c.mixRate});
    }
    out << line;
}

// One line, rewritten in place: where the song is and how far it has played.
// `at` is the position to show; without it, the player's own.
void ShowPosition(const player::Player& p, double elapsed, double total, const std::string& status = {},
                  std::optional<SongPosition> at = std::nullopt) {
    const SongPosition position = at.value_or(SongPosition{p.play.song.orderPos, p.play.song.row});
    // A status clears what a longer one left at the end of the line.
    std::fprintf(stderr, "\rorder %3u/%-3u row %2u  %s / %s %s%s", unsigned{position.order},
                 unsigned{p.song.header.songLength}, unsigned{position.row}, Clock(elapsed).c_str(),
                 total > 0 ? Clock(total).c_str() : "-", status.c_str(), status.empty() ? "" : " \x1b[K");
    std::fflush(stderr);
}

// What the keys have set, for the live line: the volume, the muted channels, a pause.
// Without a terminal to read keys from, the line is as it always was.
std::string KeyStatus(const LiveControl& control) {
    std::string status;
    if (!control.active()) {
        return status;
    }
    char volume[32];
    std::snprintf(volume, sizeof volume, " vol %+.0f dB", control.volumeDb());
    status += volume;
    if (control.muted() != 0) {
        status += " mute";
        for (unsigned n = 0; n < 32; ++n) {
            if (((control.muted() >> n) & 1U) != 0) {
                status.push_back(' ');
                status.append(std::to_string(n + 1));
            }
        }
    }
    if (control.paused()) {
        status += " [paused]";
    }
    return status;
}

struct Output {
    std::optional<host::WavWriter> wav;
    std::unique_ptr<host::SdlAudio> audio;
    machine::SoundOutput* sink() {
        return wav ? static_cast<machine::SoundOutput*>(&*wav) : static_cast<machine::SoundOutput*>(audio.get());
    }
};

// How playing came to its end.
enum class Ending { Played, Signalled, DeviceStopped, Quit, NextFile, PreviousFile };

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

// The virtual time a play may take at most: the length asked for, with room
// for a card whose output falls behind virtual time. A card that has not
// played the whole length by then has fallen silent.
Nanoseconds VirtualTimeLimit(double seconds) {
    return static_cast<Nanoseconds>(seconds * 1.01 * static_cast<double>(kSecond)) + kSecond;
}

// Runs until the song's sound has its whole length; what a silent card did
// not play is silence. A file that can no longer be written ends the render;
// finish() says why.
Ending Render(platform::Pc& pc, SongSound& sound, const host::WavWriter& wav, RenderProgress& progress) {
    const Nanoseconds limit = VirtualTimeLimit(sound.seconds());
    for (Nanoseconds done = 0; !sound.complete() && done < limit && !wav.failed(); done += kRenderStep) {
        if (StopSignal() != 0) {
            return Ending::Signalled;
        }
        pc.machine.wait(kRenderStep);
        host::FlushSound(pc.machine);
        progress.update(sound.passedSeconds(), sound.seconds());
    }
    sound.padToLength(host::WavWriter::kSilentRate);
    return Ending::Played;
}

std::optional<Ending> KeyEnding(KeyRequest request) {
    switch (request) {
        case KeyRequest::Quit:
            return Ending::Quit;
        case KeyRequest::NextFile:
            return Ending::NextFile;
        case KeyRequest::PreviousFile:
            return Ending::PreviousFile;
        case KeyRequest::None:
            break;
    }
    return std::nullopt;
}

// The live view's redraws, and how long it shows the keys after `h`.
constexpr std::chrono::milliseconds kViewEvery{33};
constexpr std::chrono::seconds kViewHelpTime{4};

ViewInput ViewOf(player::Player& p, double elapsed, double total, const std::string& status, std::uint32_t muted,
                 bool keys) {
    ViewInput input;
    input.song = &p.song;
    input.play = &p.play;
    const std::uint8_t pattern = p.song.orderList[p.play.song.orderPos];
    if (pattern < p.song.patternCount && p.patternStore.GetPattern != nullptr) {
        input.pattern = p.patternStore.GetPattern(p.patternStore.self, pattern);
    }
    input.card = DeviceName(p.config.deviceKind);
    input.elapsed = elapsed;
    input.total = total;
    input.status = status;
    if (keys) {
        input.keys = ViewKeysText(p.song.header.channelCount);
    }
    input.muted = muted;
    return input;
}

// Virtual time runs as fast as the device takes the sound it makes. A signal
// or a device that stops taking sound ends it between two steps; either way
// the live line is ended, so that the shell's prompt starts on a line of its own.
// A key's request ends it too: what is queued is dropped at once.
// A play that ran its whole length ends on the song's last position (`end`),
// not on where the player has gone on to since. `forever`: no total to show.
Ending PlayAloud(platform::Pc& pc, host::SdlAudio& audio, player::Player& p, SongSound& sound, bool forever,
                 LiveControl& control, PatternView* view, std::optional<SongPosition> end) {
    const double total = forever ? 0.0 : sound.seconds();
    const Nanoseconds limit = VirtualTimeLimit(sound.seconds());
    // The live line is for a terminal: a log or a pipe gets none.
    const bool liveLine = isatty(STDERR_FILENO) != 0;
    const auto every = view != nullptr ? kViewEvery : kDisplayEvery;
    auto shown = SteadyClock::now() - every;
    auto helpUntil = SteadyClock::now();
    QueueWatch watch;
    std::optional<Ending> ending;
    Nanoseconds done = 0;
    while (!sound.complete() && done < limit && !(ending = Interruption(audio, watch))) {
        control.poll(pc.machine, p);
        if (const std::optional<Ending> asked = KeyEnding(control.takeRequest())) {
            ending = asked;
            break;
        }
        if (control.takeHelp()) {
            if (view != nullptr) {
                helpUntil = SteadyClock::now() + kViewHelpTime;
            } else {
                std::fprintf(stderr, "\n%s", KeyHelpText().c_str());
            }
        }
        if (control.paused()) {
            audio.soundPaused();
            std::this_thread::sleep_for(kIdle);
        } else if (audio.queued() < host::SdlAudio::kTargetQueued) {
            pc.machine.wait(kLiveStep);
            host::FlushSound(pc.machine);
            done += kLiveStep;
        } else {
            std::this_thread::sleep_for(kIdle);
        }
        if (SteadyClock::now() - shown >= every) {
            const double elapsed = sound.passedSeconds();
            if (view != nullptr) {
                const bool help = SteadyClock::now() < helpUntil;
                view->draw(ViewOf(p, elapsed, total, KeyStatus(control), control.muted(), help));
            } else if (liveLine) {
                ShowPosition(p, elapsed, total, KeyStatus(control));
            }
            shown = SteadyClock::now();
        }
    }
    // The queued sound plays out.
    while (!ending && audio.queued().count() > 0 && !(ending = Interruption(audio, watch))) {
        std::this_thread::sleep_for(kIdle);
    }
    if (view != nullptr) {
        view->leave();
    }
    if (liveLine || view != nullptr) {
        ShowPosition(p, sound.passedSeconds(), total, KeyStatus(control), ending ? std::nullopt : end);
        std::fprintf(stderr, "\n");
    }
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
        case Ending::Quit:
        case Ending::NextFile:
        case Ending::PreviousFile:
            break;
    }
    return programCode;
}

// What stays from file to file: the audio device, the output stage and the keys.
struct Session {
    std::unique_ptr<host::SdlAudio> audio;
    std::optional<OutputStage> stage;
    std::optional<LiveControl> control;
};

// The WAV file of `file` when --wav names a folder: the module's name with .wav.
std::string WavPathFor(const Options& options, const std::string& file) {
    std::error_code error;
    if (options.wavPath == "-" || !std::filesystem::is_directory(options.wavPath, error)) {
        return options.wavPath;
    }
    return (std::filesystem::path(options.wavPath) / std::filesystem::path(file).stem()).string() + ".wav";
}

// The fade that ends a play: --fade, or by default none for --wav and a short
// one aloud when --seconds or --repeat cuts the song.
double FadeSeconds(const Options& options, double length) {
    constexpr double kCutFade = 2.0;
    double fade = options.fade;
    if (fade < 0) {
        const bool cut = options.seconds > 0 || options.repeat != 0;
        fade = options.wavPath.empty() && cut ? kCutFade : 0.0;
    }
    return std::min(fade, length);
}

std::uint32_t MutedChannels(const Options& options) {
    return options.soloChannels != 0 ? ~options.soloChannels : options.mutedChannels;
}

// The highest gain in whole decibels at which a sum of voices up to `peak`
// stays short of full scale.
int RoomGainDb(std::int32_t peak) {
    constexpr double kBelowFullScale = 32766.0;
    if (peak <= 0) {
        return 0;
    }
    auto db = static_cast<int>(std::floor(20.0 * std::log10(kBelowFullScale / peak)));
    while (std::lround(peak * GainOfDb(db)) > static_cast<long>(kBelowFullScale)) {
        --db;
    }
    return db;
}

// What reached full scale, by cause. `clipped` samples of `samples` did, as
// the output counted them; on the UltraSound the card tells which its own
// mix clipped and which the gain did (`card`, counted over all it made,
// the output only over the song), and how much lower would give them room.
std::string ClipReport(std::uint64_t clipped, std::uint64_t samples, std::optional<machine::Gus::MixLevel> card,
                       double outputGainDb) {
    const std::string of = std::to_string(clipped) + " of " + std::to_string(samples) + " samples";
    if (!card) {
        return outputGainDb > 0 ? "zindelor-play: the gain clipped " + of + "; a lower --gain gives them room\n"
                                : "zindelor-play: the card's mix clipped " + of + ", before the gain\n";
    }
    const std::uint64_t byMix = std::min(clipped, card->mixClipped);
    const std::string room = "; --gain " + std::to_string(RoomGainDb(card->peak)) + " would give them room\n";
    std::string text;
    if (byMix > 0) {
        text += "zindelor-play: the card's mix clipped " + std::to_string(byMix) + " of " + std::to_string(samples) +
                " samples" + room;
    }
    if (clipped > byMix) {
        text += "zindelor-play: the gain clipped " + std::to_string(clipped - byMix) + " of " +
                std::to_string(samples) + " samples" + room;
    }
    return text;
}

// A --mute or --solo channel the module does not have, in words; empty when
// every one is there.
std::string ChannelsBeyond(const Options& options, int channels, const std::string& file) {
    const bool solo = options.soloChannels != 0;
    const std::uint32_t listed = solo ? options.soloChannels : options.mutedChannels;
    const std::uint32_t present = channels >= 32 ? ~0U : (1U << static_cast<unsigned>(std::max(channels, 0))) - 1;
    if ((listed & ~present) == 0) {
        return {};
    }
    unsigned highest = 31;
    while (((listed >> highest) & 1U) == 0) {
        --highest;
    }
    std::string text = std::string(solo ? "--solo" : "--mute") + ": channel " + std::to_string(highest + 1) +
                       " is beyond the " + std::to_string(channels) + " channels of " + file;
    if (solo && (listed & present) == 0) {
        text += ": nothing would be heard";
    }
    return text;
}

struct FileResult {
    Ending ending = Ending::Played;
    int code = 0;
};

// The cards --card or the environment name.
host::SoundCards ChosenCards(const Options& options) {
    std::optional<host::CardKind> card;
    if (!options.card.empty()) {
        card = host::ParseCardKind(options.card);
    }
    return host::ChooseSoundCards(card, CardEnvironment());
}

// What can be told without the virtual PC is told before any file is opened:
// a file that is no module to open, a WAV file that would be one of the
// modules. The exit code, or none.
std::optional<int> RefuseBeforeOpening(const Options& options, const std::string& file, const std::string& wavPath) {
    if (const std::string reason = CheckModuleFile(file); !reason.empty()) {
        std::cerr << "zindelor-play: cannot load " << file << ": " << reason << '\n';
        return 1;
    }
    for (const std::string& input : options.files) {
        if (!wavPath.empty() && host::SameFile(wavPath, input)) {
            std::cerr << "zindelor-play: --wav: '" << wavPath << "' is the module file "
                      << (input == file ? "itself" : "'" + input + "'") << '\n';
            return 2;
        }
    }
    return std::nullopt;
}

// The virtual PC the file plays on: the file handed over, the cards' settings.
platform::PcConfig PcConfigFor(const std::string& file, const host::SoundCards& cards) {
    platform::PcConfig config;
    HandOver(config, file);
    config.dos.environment = cards.environment;
    config.dos.fixedTime = 0;
    config.font8x8 = assets::Embedded("font8x8.bin");
    return config;
}

// A loaded module the tool will not play as asked, said in one line; the
// exit code, or none. The WAV file is opened here, once nothing else refuses.
std::optional<int> RefuseLoaded(const Options& options, const player::Player& p, const std::string& file,
                                std::uint32_t emsKilobytes, std::optional<host::WavWriter>& wav) {
    if (const std::string shortfall = SoundMemoryShortfall(p, emsKilobytes); !shortfall.empty()) {
        std::cerr << "zindelor-play: cannot load " << file << ": " << shortfall << '\n';
        return 1;
    }
    if (p.song.header.songLength == 0) {
        std::cerr << "zindelor-play: cannot play " << file << ": its song length is 0 (no order positions)\n";
        return 1;
    }
    if (const std::string beyond = ChannelsBeyond(options, p.song.header.channelCount, file); !beyond.empty()) {
        std::cerr << "zindelor-play: " << beyond << '\n';
        return 2;
    }
    if (options.startOrder >= p.song.header.songLength) {
        std::cerr << "zindelor-play: --start " << unsigned{options.startOrder} << ": the song of " << file
                  << " ends at order position " << p.song.header.songLength - 1 << '\n';
        return 2;
    }
    if (wav) {
        if (const std::string error = wav->open(); !error.empty()) {
            std::cerr << "zindelor-play: " << error << '\n';
            return 2;
        }
    }
    return std::nullopt;
}

// Tells the module's facts and its one pass from the start position, then the
// device; returns that pass.
SongPlan Report(const Options& options, player::Player& p, const CardRates& rates,
                const std::optional<host::WavWriter>& wav, Describe describe) {
    // Standard output that carries the sound carries nothing else.
    std::ostream& text = wav && wav->toStandardOutput() ? std::cerr : std::cout;
    const SongPlan onePass =
        PlanSong(p.song, p.patternStore, options.startOrder, 0, replay::kSongLengthTickLimit, kMaxPlanSeconds, rates);
    describe(p, onePass, text);
    PrintDevice(p, text);
    text.flush();
    return onePass;
}

// How long the file plays: the card's seconds, and the replayer's own for the
// end position.
struct PlayLength {
    double seconds = 0;
    double songSeconds = 0;
};

// --seconds, or the song's length through its passes; none (with the line
// said) when the passes would play longer than the tool plays.
std::optional<PlayLength> PlanLength(const Options& options, player::Player& p, const SongPlan& onePass,
                                     const CardRates& rates, const std::string& file) {
    PlayLength length{options.seconds, options.seconds};
    if (length.seconds != 0 || options.repeat < 0) {
        return length;
    }
    const SongPlan plan = options.repeat > 0 ? PlanSong(p.song, p.patternStore, options.startOrder, options.repeat,
                                                        replay::kSongLengthTickLimit, kMaxPlanSeconds, rates)
                                             : onePass;
    if (plan.tooLong) {
        std::cerr << "zindelor-play: --repeat " << options.repeat << ": " << options.repeat + 1 << " passes of " << file
                  << " would play for more than " << static_cast<int>(kMaxPlanSeconds / 86400)
                  << " days, which is as long as the tool plays\n";
        return std::nullopt;
    }
    const bool endless = plan.end == replay::SongEnd::NoEnd;
    length.seconds = endless ? kEndlessSongSeconds : CardSeconds(plan, p.config);
    length.songSeconds = endless ? kEndlessSongSeconds : plan.seconds;
    return length;
}

// The length, the fade, the muted channels and the gain, on the card and the
// output stage.
void SetUpSound(const Options& options, platform::Pc& pc, player::Player& p, Session& session, SongSound& sound,
                const PlayLength& length) {
    const bool forever = options.repeat < 0;
    sound.setLength(forever ? kForeverSeconds : length.seconds);
    OutputStage& stage = *session.stage;
    stage.setFade(length.seconds, forever ? 0.0 : FadeSeconds(options, length.seconds));
    MuteChannels(pc.machine, p, session.control ? session.control->muted() : MutedChannels(options));
    SetGain(pc.machine, p, stage, session.control ? session.control->volumeDb() : options.gainDb);
}

// Plays the song from its start position aloud, or renders it into the WAV file.
Ending PlayOrRender(const Options& options, platform::Pc& pc, player::Player& p, Session& session, SongSound& sound,
                    const std::optional<host::WavWriter>& wav, const PlayLength& length, std::size_t fileNumber,
                    std::size_t fileCount) {
    const bool forever = options.repeat < 0;
    // Where the song ends, for the live line's last word: from the song's
    // start only (a render shows none).
    const std::optional<SongPosition> end = session.audio && !forever && options.startOrder == 0
                                                ? PositionAtEnd(p.song, p.patternStore, length.songSeconds)
                                                : std::nullopt;
    player::StartMusic(p);
    StartAtOrder(p.play, options.startOrder);
    FindSongStart(pc, p, sound);
    RenderProgress progress(fileNumber, fileCount);
    std::optional<PatternView> view;
    int columns = 0;
    int rows = 0;
    if (session.audio && !options.quiet && PatternView::TerminalSize(columns, rows)) {
        view.emplace();
    }
    const Ending ending =
        session.audio ? PlayAloud(pc, *session.audio, p, sound, forever, *session.control, view ? &*view : nullptr, end)
                      : Render(pc, sound, *wav, progress);
    player::StopMusic(p);
    return ending;
}

// The samples that clipped while this file played, and on what.
void ReportClipping(const OutputStage& stage, std::uint64_t clippedBefore, std::uint64_t samplesBefore,
                    const platform::Pc& pc, std::int16_t deviceKind) {
    if (const std::uint64_t clipped = stage.clipped() - clippedBefore; clipped > 0) {
        const bool inCard = deviceKind == player::device_kind::kUltraSound && pc.machine.gus;
        std::cerr << ClipReport(clipped, stage.samples() - samplesBefore,
                                inCard ? std::optional(pc.machine.gus->mixLevel()) : std::nullopt, stage.gainDb());
    }
}

FileResult PlayFile(const Options& options, const std::string& file, std::size_t fileNumber, std::size_t fileCount,
                    Session& session, Describe describe) {
    const std::string wavPath = options.wavPath.empty() ? std::string() : WavPathFor(options, file);
    if (const std::optional<int> refused = RefuseBeforeOpening(options, file, wavPath)) {
        return {Ending::Played, *refused};
    }
    const host::SoundCards cards = ChosenCards(options);
    std::optional<host::WavWriter> wav;
    if (!wavPath.empty()) {
        wav.emplace(wavPath);  // opened once the module has loaded
        session.stage.emplace(*wav);
    }
    OutputStage& stage = *session.stage;
    stage.restart();
    const std::uint64_t clippedBefore = stage.clipped();
    const std::uint64_t samplesBefore = stage.samples();
    stage.setGainDb(session.control ? session.control->volumeDb() : options.gainDb);

    StderrTerminal terminal;
    const platform::PcConfig config = PcConfigFor(file, cards);
    platform::Pc pc(terminal, config);
    host::InstallSoundCards(pc.machine, cards);
    // Only the song is heard: nothing the PC plays before it starts.
    SongSound sound(stage);
    pc.machine.soundOutput = &sound;

    Ending ending = Ending::Played;
    std::int16_t deviceKind = player::device_kind::kNone;
    const int code = platform::RunProgram(pc, [&] {
        player::Session playerSession(pc);
        player::Player& p = playerSession.player();
        playerSession.startDevice();
        playerSession.initPlayer();
        // A refusal ends the player in order: its exit handler, for the
        // program's unplanned ends, would sound the alarm.
        auto refuse = [&](int exitCode) {
            playerSession.end();
            pc.dos.terminate(exitCode);
        };
        if (!LoadUserModule(playerSession, file)) {
            refuse(1);
        }
        if (const std::optional<int> refused = RefuseLoaded(options, p, file, config.ems.kilobytes, wav)) {
            refuse(*refused);
        }
        const CardRates rates = RatesOf(p.config);
        const SongPlan onePass = Report(options, p, rates, wav, describe);
        const std::optional<PlayLength> length = PlanLength(options, p, onePass, rates, file);
        if (!length) {
            refuse(2);
        }
        SetUpSound(options, pc, p, session, sound, *length);
        deviceKind = p.config.deviceKind;
        ending = PlayOrRender(options, pc, p, session, sound, wav, *length, fileNumber, fileCount);
        playerSession.end();
    });
    host::FlushSound(pc.machine);  // what the card made after the last step
    pc.machine.soundOutput = nullptr;
    ReportClipping(stage, clippedBefore, samplesBefore, pc, deviceKind);
    if (wav) {
        session.stage.reset();
        if (const std::string error = wav->finish(); !error.empty()) {
            std::cerr << "zindelor-play: " << error << '\n';
            return {ending, 2};
        }
    }
    return {ending, ExitCode(ending, code)};
}

}  // namespace

int PlayModule(const Options& options, Describe describe) {
    // A missing first file is told before any device opens.
    if (const std::string reason = CheckModuleFile(options.files.front());
        !reason.empty() && options.files.size() == 1) {
        std::cerr << "zindelor-play: cannot load " << options.file << ": " << reason << '\n';
        return 1;
    }
    if (!options.wavPath.empty() && options.files.size() > 1) {
        std::error_code error;
        if (!std::filesystem::is_directory(options.wavPath, error)) {
            std::cerr << "zindelor-play: --wav " << options.wavPath
                      << ": several files go into a folder, one WAV file each, and this is none\n";
            return 2;
        }
    }
    // A setting that builds no card is told before anything plays; one the
    // program would play through ends the run, rather than a silence under
    // the card's name.
    const host::SoundCards cards = ChosenCards(options);
    std::cerr << host::NoCardLines("zindelor-play", cards);
    if (cards.programCardMissing) {
        return 2;
    }
    CatchStopSignals();
    if (const unsigned jobs = options.jobs != 0 ? options.jobs : AvailableCores();
        !options.wavPath.empty() && options.files.size() > 1 && jobs > 1) {
        const int code = RunSideBySide(options.files.size(), jobs, [&](std::size_t at) {
            Session own;
            return PlayFile(options, options.files[at], at + 1, options.files.size(), own, describe).code;
        });
        if (options.stats) {
            std::cerr << host::StatsText(std::nullopt, std::nullopt);
        }
        return code;
    }
    Session session;
    if (options.wavPath.empty()) {
        std::string error;
        host::HeldStderr held;  // the sound libraries' own lines while SDL looks for a device
        session.audio = host::SdlAudio::Open(error);
        held.release();
        if (!session.audio) {
            std::cerr << "zindelor-play: no audio device (" << error << "); --wav OUT renders to a file instead\n";
            return 2;
        }
        session.stage.emplace(*session.audio);
        session.control.emplace(*session.stage, options.gainDb, MutedChannels(options));
    }
    std::vector<std::string> files = options.files;
    if (options.shuffle) {
        std::shuffle(files.begin(), files.end(), std::mt19937{std::random_device{}()});
    }
    int code = 0;
    std::size_t at = 0;
    while (at < files.size()) {
        const FileResult result = PlayFile(options, files[at], at + 1, files.size(), session, describe);
        if (code == 0) {
            code = result.code;
        }
        if (result.ending == Ending::Signalled || result.ending == Ending::DeviceStopped ||
            result.ending == Ending::Quit) {
            code = result.code;
            break;
        }
        if (result.ending == Ending::PreviousFile) {
            at = at == 0 ? 0 : at - 1;
        } else {
            ++at;
        }
    }
    if (options.stats) {
        std::cerr << host::StatsText(std::nullopt,
                                     session.audio ? std::optional(session.audio->figures()) : std::nullopt);
    }
    return code;
}

}  // namespace play_tool
