// The module player in a page: a file the page has put in its files loads
// on a virtual PC through the player's loader and plays through the chosen
// card, as the player tool plays it, with its facts and the live position
// shown on the page. Virtual time runs as fast as the page's audio takes
// the sound; between steps the page gets its turn.
#include <emscripten.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "assets/embedded.h"
#include "host/sound_cards.h"
#include "platform/pc.h"
#include "player/music.h"
#include "player/session.h"
#include "player_state/device_codes.h"
#include "player_state/player.h"
#include "replay/sequencer.h"
#include "replay/song_length.h"
#include "tools/play/module_file.h"
#include "tools/play/song_clock.h"
#include "web/page.h"

namespace web {
namespace {

using machine::Nanoseconds;

constexpr Nanoseconds kSecond = 1000000000;
constexpr Nanoseconds kStep = kSecond / 100;  // virtual time per step
constexpr double kTargetQueued = 50.0;        // ms of sound kept queued, as the tool keeps
constexpr double kIdle = 4.0;                 // ms the page gets while the queue is full
constexpr double kShowEvery = 100.0;          // ms between position updates
constexpr double kEndlessSongSeconds = 600.0;

std::string Printable(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && bytes[i] != 0; ++i) {
        text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
    }
    return text;
}

std::string Clock(double seconds) {
    char text[32];
    const auto minutes = static_cast<unsigned>(seconds / 60);
    std::snprintf(text, sizeof text, "%u:%06.3f", minutes, seconds - 60.0 * minutes);
    return text;
}

// The facts the tool's --info gives: title, samples, playing time.
std::string Facts(const player::Player& p, const replay::SongLength& length) {
    const player::Song& song = p.song;
    const player::SongHeader& header = song.header;
    std::string text = "title:     " + Printable(header.title.data(), header.title.size()) + "\n";
    text += "signature: " + Printable(header.signature.data(), header.signature.size()) + "\n";
    text += "channels:  " + std::to_string(header.channelCount) + "\n";
    text += "orders:    " + std::to_string(header.songLength) + "\n";
    text += "patterns:  " + std::to_string(song.patternCount) + "\n";
    std::string samples;
    int withData = 0;
    for (int n = 1; n <= header.sampleCount && n < player::kMaxChannels; ++n) {
        const player::SampleInfo& s = song.samples[static_cast<std::size_t>(n)];
        if (!s.used || s.length == 0) {
            continue;
        }
        ++withData;
        char line[128];
        std::snprintf(line, sizeof line, "  %2d %-22s length %6u volume %2u%s\n", n,
                      Printable(s.name.data(), s.name.size()).c_str(), s.length, unsigned{s.volume},
                      s.looped ? " loop" : "");
        samples += line;
    }
    text += "samples:   " + std::to_string(header.sampleCount) + " (" + std::to_string(withData) + " with data)\n";
    text += samples;
    text += "length:    " + Clock(length.seconds) +
            (length.end == replay::SongEnd::NoEnd ? " or more (the song does not come round again)\n" : "\n");
    return text;
}

std::string DeviceLine(const player::SoundConfig& c) {
    char line[160];
    if (c.deviceKind < player::device_kind::kUltraSound) {
        return "device:    none: no card, the song plays silently\n";
    }
    if (c.deviceKind == player::device_kind::kUltraSound) {
        std::snprintf(line, sizeof line, "device:    UltraSound at port %X, IRQ %u\n", unsigned{c.port},
                      unsigned{c.irq});
    } else {
        std::snprintf(
            line, sizeof line, "device:    %s at port %X, IRQ %u, DMA %u, %u Hz\n",
            c.deviceKind == player::device_kind::kBlaster16 ? "Sound Blaster 16, 16-bit" : "Sound Blaster, 8-bit",
            unsigned{c.port}, unsigned{c.irq}, unsigned{c.dma}, unsigned{c.mixRate});
    }
    return line;
}

void ShowPosition(const player::Player& p, const play_tool::SongSound& sound) {
    const replay::SongState& s = p.play.song;
    PagePosition(s.orderPos, p.song.header.songLength, s.row, sound.passedSeconds(), sound.seconds());
}

bool StopAsked() {
    bool stop = false;
    for (PageInput input = PageTakeInput(); input != PageInput::None; input = PageTakeInput()) {
        stop |= input == PageInput::Stop;
    }
    return stop;
}

// Paced by the page's audio queue; `unpaced` renders as fast as it can
// (the page still gets its turn now and then). As in the tool, the song's
// sound is counted in the card's frames until it has its whole length.
void Play(platform::Pc& pc, const player::Player& p, play_tool::SongSound& sound, bool unpaced) {
    const auto limit = static_cast<Nanoseconds>(sound.seconds() * 1.01 * static_cast<double>(kSecond)) + kSecond;
    double shown = PageNow() - kShowEvery;
    Nanoseconds done = 0;
    while (!sound.complete() && done < limit && !StopAsked()) {
        if (unpaced || PageSoundQueued() < kTargetQueued) {
            pc.machine.wait(kStep);
            host::FlushSound(pc.machine);
            done += kStep;
        } else {
            PageSleep(kIdle);
        }
        if (PageNow() - shown >= kShowEvery) {
            ShowPosition(p, sound);
            shown = PageNow();
            if (unpaced) {
                PageSleep(0);
            }
        }
    }
    ShowPosition(p, sound);
}

}  // namespace

// Plays the module at `path` of the page's files through `card` (a --card
// name, or empty for the default card). Returns the tool's exit code.
int RunPlayer(const std::string& path, const std::string& card, double seconds, bool unpaced) {
    std::optional<host::CardKind> kind;
    if (!card.empty()) {
        kind = host::ParseCardKind(card);
        if (!kind) {
            PageText(TextStream::Err, "zindelor-play: unknown card " + card + " (sb, sbpro, sb16, gus or none)\n");
            return 2;
        }
    }
    const host::SoundCards cards = host::ChooseSoundCards(kind, {});
    const std::filesystem::path file(path);
    // The tool's own checks and words, before the virtual PC and after its load.
    const auto refuse = [&](const std::string& reason) {
        PageText(TextStream::Err, "zindelor-play: cannot load " + file.filename().string() + ": " + reason + "\n");
    };
    if (const std::string reason = play_tool::CheckModuleFile(path); !reason.empty()) {
        refuse(reason);
        return 1;
    }
    PageTerminal terminal;
    platform::PcConfig config;
    config.dos.directory = file.has_parent_path() ? file.parent_path().string() : ".";
    config.dos.environment = cards.environment;
    config.dos.fixedTime = 0;
    config.font8x8 = assets::Embedded("font8x8.bin");
    platform::Pc pc(terminal, config);
    host::InstallSoundCards(pc.machine, cards);
    // Only the song is heard, as from the tool: nothing the PC plays before it starts.
    PageSound page;
    play_tool::SongSound sound(page);
    pc.machine.soundOutput = &sound;

    const int code = platform::RunProgram(pc, [&] {
        player::Session session(pc);
        player::Player& p = session.player();
        session.startDevice();
        session.initPlayer();
        session.installXmsStore();
        if (!session.load(file.filename().string())) {
            refuse(play_tool::LoadFailureReason(path, p));
            pc.dos.terminate(1);
        }
        if (const std::string shortfall = play_tool::SoundMemoryShortfall(p, config.ems.kilobytes);
            !shortfall.empty()) {
            refuse(shortfall);
            pc.dos.terminate(1);
        }
        const replay::SongLength length = replay::MeasureSongLength(p.song, p.patternStore);
        PageText(TextStream::Info, Facts(p, length) + DeviceLine(p.config));
        double play = seconds;
        if (play <= 0) {
            play = length.end == replay::SongEnd::NoEnd ? kEndlessSongSeconds : length.seconds;
        }
        sound.setLength(play);
        player::StartMusic(p);
        play_tool::FindSongStart(pc, p, sound);
        Play(pc, p, sound, unpaced);
        player::StopMusic(p);
        session.end();
    });
    host::FlushSound(pc.machine);
    pc.machine.soundOutput = nullptr;
    return code;
}

}  // namespace web

extern "C" EMSCRIPTEN_KEEPALIVE int zindelor_play(const char* path, const char* card, double seconds, int unpaced) {
    return web::RunPlayer(path, card, seconds, unpaced != 0);
}
