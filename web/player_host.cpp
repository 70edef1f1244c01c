// The module player in a page, on the tool's command line (the page turns its
// choices into one, one argument a line): the file the page has put in its
// files loads on a virtual PC through the player's loader and plays through
// the chosen card as the tool plays it. Three ways, as the tool has them:
// - aloud: virtual time runs as fast as the page's audio takes the sound; the
//   page gets its turn between steps, sees the pattern, the position and the
//   channels' levels, and its keys act through the tool's own key actions;
// - --wav OUT: rendered unpaced into OUT of the page's files, the bytes the
//   tool writes, with the page told how far it has come;
// - --info: the module's facts only, for the page's playlist.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded.h"
#include "host/config/sound_cards.h"
#include "host/files/wav.h"
#include "host/play/keys.h"
#include "host/play/live_control.h"
#include "host/play/module_file.h"
#include "host/play/options.h"
#include "host/play/output_stage.h"
#include "host/play/pattern_view.h"
#include "host/play/song_clock.h"
#include "host/play/song_plan.h"
#include "platform/pc.h"
#include "player/music.h"
#include "player/session.h"
#include "player_state/device_codes.h"
#include "player_state/player.h"
#include "replay/sequencer.h"
#include "replay/song_length.h"
#include "web/page.h"

namespace web {
namespace {

using machine::Nanoseconds;

constexpr Nanoseconds kSecond = 1000000000;
constexpr Nanoseconds kLiveStep = kSecond / 100;   // virtual time per step aloud, as the tool's
constexpr Nanoseconds kRenderStep = kSecond / 10;  // and per step of a render, as the tool's
// The page's audio queue is topped up to kTopQueued when it falls under
// kLeastQueued, and at any wake-up of the page that finds room: each refill
// is one message and each wake-up costs the page more than the samples.
constexpr double kLeastQueued = 60.0;    // ms
constexpr double kTopQueued = 180.0;     // ms
constexpr double kRoomToTopUp = 20.0;    // ms: less room than that waits for the next wake-up
constexpr double kStretchQueued = 40.0;  // ms past the top, to reach the next view
// A card that plays nothing fills no queue: virtual time then keeps to the
// page's clock, at most this far ahead of it.
constexpr double kMostAhead = 450.0;         // ms (past the queue and the audio's own latency)
constexpr double kIdle = 4.0;                // ms the page gets at least between steps
constexpr double kLongestIdle = 250.0;       // and at most (the page's input ends a sleep)
constexpr double kLevelsEvery = 100.0;       // ms between views for the meters alone, within a row
constexpr double kLeastBetweenViews = 90.0;  // ms at least between views: each is a frame the page composes
// A view may come this much before its moment is heard: less than the eye
// sees, and more than the page's estimate of what is heard wavers.
constexpr double kViewLead = 25.0;          // ms
constexpr double kRenderTurnEvery = 25.0;   // ms of rendering between the page's turns (a song may be playing)
constexpr double kRenderShowEvery = 250.0;  // ms between the render's progress views (each is a frame)
constexpr double kEndlessSongSeconds = 600.0;
constexpr int kMaxVolume = 64;

// The song's length as the facts give it, to the millisecond: "1:05.360"
// (the status line's play_tool::Clock gives tenths).
std::string LengthClock(double seconds) {
    char text[32];
    const auto minutes = static_cast<unsigned>(seconds / 60);
    std::snprintf(text, sizeof text, "%u:%06.3f", minutes, seconds - 60.0 * minutes);
    return text;
}

// The facts the tool's --info gives: title, samples, playing time.
std::string Facts(const player::Player& p, const replay::SongLength& length) {
    const player::Song& song = p.song;
    const player::SongHeader& header = song.header;
    std::string text = "title:     " + play_tool::PrintableName(header.title.data(), header.title.size()) + "\n";
    text += "signature: " + play_tool::PrintableName(header.signature.data(), header.signature.size()) + "\n";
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
                      play_tool::PrintableName(s.name.data(), s.name.size()).c_str(), s.length, unsigned{s.volume},
                      s.looped ? " loop" : "");
        samples += line;
    }
    text += "samples:   " + std::to_string(header.sampleCount) + " (" + std::to_string(withData) + " with data)\n";
    text += samples;
    text += "length:    " + LengthClock(length.seconds) +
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

void TellSong(const player::Player& p, const replay::SongLength& length) {
    const player::SongHeader& header = p.song.header;
    PageSong(play_tool::PrintableName(header.title.data(), header.title.size()), header.channelCount,
             p.song.orderList.data(), header.songLength, length.seconds, length.end == replay::SongEnd::NoEnd);
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// The pattern playing now, or -1 for an order entry that names none.
int PlayingPattern(const player::Player& p) {
    const std::uint8_t pattern = p.song.orderList[p.play.song.orderPos];
    return pattern < p.song.patternCount ? pattern : -1;
}

// Every cell of `pattern` in the tool's notation, row by row.
std::string PatternCells(player::Player& p, int pattern) {
    const auto channels = static_cast<unsigned>(std::max<int>(p.song.header.channelCount, 1));
    std::string cells;
    const std::uint8_t* data = p.patternStore.GetPattern != nullptr
                                   ? p.patternStore.GetPattern(p.patternStore.self, static_cast<std::uint16_t>(pattern))
                                   : nullptr;
    if (data == nullptr) {
        return cells;
    }
    cells.reserve(player::kRowsPerPattern * channels * play_tool::kCellColumns);
    for (unsigned index = 0; index < player::kRowsPerPattern * channels; ++index) {
        const player::PatternCell cell = player::CellAt(data, index);
        cells += play_tool::CellText(cell.note, cell.sample, cell.effect, cell.parameter);
    }
    return cells;
}

// What the song was at a moment of virtual time: where it stood, how far
// its sound had come, each channel's level.
struct Moment {
    double at = 0;        // ms of virtual time since the play began
    double rowBegan = 0;  // and since its row began
    int order = 0;
    int row = 0;
    int pattern = 0;
    double elapsed = 0;
    std::array<std::uint8_t, player::kMaxChannels> levels{};
};

Moment MomentOf(const player::Player& p, const play_tool::SongSound& sound, double at, std::uint32_t muted) {
    Moment m;
    m.at = at;
    m.order = p.play.song.orderPos;
    m.row = p.play.song.row;
    m.pattern = PlayingPattern(p);
    m.elapsed = sound.passedSeconds();
    const int channels = std::clamp<int>(p.song.header.channelCount, 0, player::kMaxChannels);
    for (int n = 0; n < channels; ++n) {
        const replay::VoiceState& voice = p.play.voices[static_cast<std::size_t>(n)];
        const bool silent = voice.sample == 0 || ((muted >> static_cast<unsigned>(n)) & 1U) != 0;
        m.levels[static_cast<std::size_t>(n)] =
            static_cast<std::uint8_t>(silent ? 0 : std::min<int>(voice.volume, kMaxVolume));
    }
    return m;
}

// What the page sees of the playing song: the moment that is being heard,
// not the one the player has reached (that is ahead by the audio queue).
// The page composes a frame for each view, so a view is sent when the row
// changes, and for the meters alone now and then within a long row.
class LiveView {
public:
    explicit LiveView(player::Player& p)
        : player_(p), channels_(std::clamp<int>(p.song.header.channelCount, 0, player::kMaxChannels)) {}

    void record(Moment m) {
        const bool sameRow = !moments_.empty() && moments_.back().row == m.row && moments_.back().order == m.order;
        m.rowBegan = sameRow ? moments_.back().rowBegan : m.at;
        moments_.push_back(m);
    }

    // The moments up to `heard` (ms of virtual time) are past: the last of
    // them is shown if it differs from what the page shows.
    void showHeard(double heard, bool paused, double volumeDb, double total) {
        const double shownBy = heard + kViewLead;
        std::size_t last = 0;
        while (last + 1 < moments_.size() && moments_[last + 1].at <= shownBy) {
            ++last;
        }
        if (moments_.empty()) {
            return;
        }
        moments_.erase(moments_.begin(), moments_.begin() + static_cast<std::ptrdiff_t>(last));
        const Moment& m = moments_.front();
        const bool due = !shown_ || paused != shownPaused_ || dueAt(m);
        const bool moved = !shown_ || m.order != shownOrder_ || m.row != shownRow_ || m.pattern != shownPattern_ ||
                           paused != shownPaused_ || volumeDb != shownVolumeDb_;
        const bool metersOnly = !moved && m.levels != shownLevels_ && PageNow() - shownAt_ >= kLevelsEvery;
        if (moved ? due : metersOnly) {
            show(m, paused, volumeDb, total);
        }
    }

    // Ms of virtual time from `heard` to the next view: the first row to
    // begin once the least time between views has passed, or a large value.
    double untilNextView(double heard) const {
        for (std::size_t n = 1; n < moments_.size(); ++n) {
            const Moment& m = moments_[n];
            if (m.rowBegan == m.at && dueAt(m) && (m.row != shownRow_ || m.order != shownOrder_)) {
                return m.at - (heard + kViewLead);
            }
        }
        return 1e9;
    }

    void show(const Moment& m, bool paused, double volumeDb, double total) {
        if (m.pattern != shownPattern_ || !shown_) {
            PagePattern(m.pattern, m.pattern < 0 ? std::string() : PatternCells(player_, m.pattern));
        }
        PageView view;
        view.order = m.order;
        view.row = m.row;
        view.pattern = m.pattern;
        view.elapsed = m.elapsed;
        view.total = total;
        view.levels = m.levels.data();
        view.channels = channels_;
        view.paused = paused;
        view.volumeDb = volumeDb;
        PageShow(view);
        shown_ = true;
        shownOrder_ = m.order;
        shownRow_ = m.row;
        shownPattern_ = m.pattern;
        shownPaused_ = paused;
        shownVolumeDb_ = volumeDb;
        shownLevels_ = m.levels;
        shownAt_ = PageNow();
        shownRowBegan_ = m.rowBegan;
    }

private:
    // A row shows when it began at least the least time between views after the row shown.
    bool dueAt(const Moment& m) const { return m.rowBegan >= shownRowBegan_ + kLeastBetweenViews; }

    player::Player& player_;
    int channels_;
    std::deque<Moment> moments_;
    bool shown_ = false;
    int shownOrder_ = -1;
    int shownRow_ = -1;
    int shownPattern_ = -2;
    bool shownPaused_ = false;
    double shownVolumeDb_ = 0;
    std::array<std::uint8_t, player::kMaxChannels> shownLevels_{};
    double shownAt_ = 0;
    double shownRowBegan_ = -1e9;
};

// The page's keys as the tool's.
std::optional<play_tool::Key> ToolKey(PageInput input) {
    switch (input) {
        case PageInput::Pause:
            return play_tool::Key::Pause;
        case PageInput::PreviousOrder:
            return play_tool::Key::PreviousOrder;
        case PageInput::NextOrder:
            return play_tool::Key::NextOrder;
        case PageInput::VolumeUp:
            return play_tool::Key::VolumeUp;
        case PageInput::VolumeDown:
            return play_tool::Key::VolumeDown;
        default:
            return std::nullopt;
    }
}

// Acts on what the page's user did; true when the page asks the play to stop.
bool TakeInputs(platform::Pc& pc, player::Player& p, play_tool::LiveControl& control, std::uint32_t& muted) {
    bool stop = false;
    for (PageInput input = PageTakeInput(); input != PageInput::None; input = PageTakeInput()) {
        // A move in the song is heard at once: the sound queued before it is dropped.
        const bool moves =
            input == PageInput::PreviousOrder || input == PageInput::NextOrder || input == PageInput::JumpToOrder;
        if (moves) {
            PageSoundDrop();
        }
        if (const std::optional<play_tool::Key> key = ToolKey(input)) {
            control.press(*key, pc.machine, p);
        } else if (input == PageInput::JumpToOrder) {
            const int order = PageInputArgument();
            if (order >= 0 && order < p.song.header.songLength) {
                play_tool::JumpToOrder(p.play, static_cast<std::uint8_t>(order));
            }
        } else if (input == PageInput::Stop) {
            stop = true;
        }
    }
    // Muting is the page's: a click on a channel's head, solo, 1..9 and 0.
    if (const std::uint32_t asked = PageMutedChannels(); asked != muted) {
        muted = asked;
        play_tool::MuteChannels(pc.machine, p, muted);
    }
    return stop;
}

// The cards' sound gathered over a step and handed to the page's audio in
// one message: the cards play in many small pieces, and each message costs
// the page more than the samples in it.
class GatheredSound final : public machine::SoundOutput {
public:
    explicit GatheredSound(machine::SoundOutput& page) : page_(page) {}
    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override {
        if (channels != channels_ || rate != rate_) {
            flush();
            channels_ = channels;
            rate_ = rate;
        }
        samples_.insert(samples_.end(), samples, samples + frames * static_cast<std::size_t>(channels));
    }
    double milliseconds() const {
        return rate_ == 0 ? 0.0
                          : 1000.0 * static_cast<double>(samples_.size() / static_cast<std::size_t>(channels_)) / rate_;
    }
    void flush() {
        if (!samples_.empty()) {
            page_.play(samples_.data(), samples_.size() / static_cast<std::size_t>(channels_), channels_, rate_);
            samples_.clear();
        }
    }

private:
    machine::SoundOutput& page_;
    std::vector<std::int16_t> samples_;
    int channels_ = 0;
    std::uint32_t rate_ = 0;
};

// The virtual time a play may take at most: the length asked for, with room
// for a card whose output falls behind virtual time (as the tool allows).
Nanoseconds VirtualTimeLimit(double seconds) {
    return static_cast<Nanoseconds>(seconds * 1.01 * static_cast<double>(kSecond)) + kSecond;
}

// Paced by the page's audio queue, until the song's sound has its whole
// length or the page stops it. The page's turns come when the view moves
// or the queue runs low, whichever is first.
void PlayAloud(platform::Pc& pc, player::Player& p, play_tool::SongSound& sound, GatheredSound& gathered,
               play_tool::LiveControl& control, std::uint32_t muted) {
    const Nanoseconds limit = VirtualTimeLimit(sound.seconds());
    const double total = sound.seconds();
    LiveView view(p);
    Nanoseconds done = 0;
    const auto doneMs = [&] { return static_cast<double>(done) / 1e6; };
    // The moment being heard: what is queued and what the audio holds are
    // still to come; once the queue has played out, the player's own.
    const auto heardAt = [&](double queued) { return doneMs() - (queued > 0 ? queued + PageSoundDelay() : 0.0); };
    const auto heard = [&] { return heardAt(PageSoundQueued()); };
    view.record(MomentOf(p, sound, 0, muted));
    // The page's clock that virtual time keeps to, less the pauses.
    double clockStart = PageNow();
    const auto ahead = [&] { return doneMs() - (PageNow() - clockStart); };
    bool stopped = false;
    while (!sound.complete() && done < limit && !(stopped = TakeInputs(pc, p, control, muted))) {
        if (control.paused()) {
            // What was queued plays out; the view follows it to where the player stopped.
            PageSoundPaused();
            view.record(MomentOf(p, sound, doneMs(), muted));
            const double before = PageNow();
            while (control.paused() && !stopped) {
                view.showHeard(heard(), true, control.volumeDb(), total);
                PageSleep(PageSoundQueued() > 0 ? kIdle * 4 : kLongestIdle);  // a key wakes it
                stopped = TakeInputs(pc, p, control, muted);
            }
            clockStart += PageNow() - before;
            if (stopped) {
                break;
            }
            continue;
        }
        // The view first, then room in the queue filled up to the top, a
        // step of virtual time at a time; a little further where that lets
        // the next view come before the queue is low (one wake-up, not two).
        double queued = PageSoundQueued();
        const double now = heardAt(queued);
        view.showHeard(now, false, control.volumeDb(), total);
        const bool lowBeforeView = queued > 0 && view.untilNextView(now) > queued - kLeastQueued;
        if ((queued < kTopQueued - kRoomToTopUp || lowBeforeView) && ahead() < kMostAhead) {
            const auto fillTo = [&](double target) {
                while (queued + gathered.milliseconds() < target && ahead() < kMostAhead && !sound.complete() &&
                       done < limit) {
                    pc.machine.wait(kLiveStep);
                    host::FlushSound(pc.machine);
                    done += kLiveStep;
                    view.record(MomentOf(p, sound, doneMs(), muted));
                }
            };
            fillTo(kTopQueued);
            if (const double nextView = view.untilNextView(now);
                nextView > queued + gathered.milliseconds() - kLeastQueued) {
                fillTo(std::min(kTopQueued + kStretchQueued, nextView + kLeastQueued));
            }
            gathered.flush();
            queued = PageSoundQueued();
        }
        // Until the view moves, or the queue is down to its least: each wake-up costs the page.
        const double untilLow = queued > 0 ? queued - kLeastQueued : ahead() - (kMostAhead - kTopQueued);
        PageSleep(std::clamp(std::min(untilLow, view.untilNextView(now)), kIdle, kLongestIdle));
    }
    // The rest of the sound plays out, the view with it, unless the page stopped the play.
    view.record(MomentOf(p, sound, doneMs(), muted));
    const double playedOutBy = PageNow() + kTopQueued + kLongestIdle;  // an audio that does not run plays nothing out
    while (!stopped && PageSoundQueued() > 0 && PageNow() < playedOutBy &&
           !(stopped = TakeInputs(pc, p, control, muted))) {
        view.showHeard(heard(), control.paused(), control.volumeDb(), total);
        PageSleep(std::clamp(view.untilNextView(heard()), kIdle, kLongestIdle));
    }
    view.showHeard(doneMs(), control.paused(), control.volumeDb(), total);
}

// As the tool's render: the whole length, what a silent card did not play
// padded with silence; the page gets its turn now and then and sees how far
// it has come. False when the page stopped it.
bool Render(platform::Pc& pc, player::Player& p, play_tool::SongSound& sound, const host::WavWriter& wav) {
    const Nanoseconds limit = VirtualTimeLimit(sound.seconds());
    double turn = PageNow();
    double shown = turn - kRenderShowEvery;
    for (Nanoseconds done = 0; !sound.complete() && done < limit && !wav.failed(); done += kRenderStep) {
        pc.machine.wait(kRenderStep);
        host::FlushSound(pc.machine);
        if (PageNow() - turn >= kRenderTurnEvery) {
            if (PageNow() - shown >= kRenderShowEvery) {
                PageView view;
                view.order = p.play.song.orderPos;
                view.row = p.play.song.row;
                view.elapsed = sound.passedSeconds();
                view.total = sound.seconds();
                PageShow(view);
                shown = PageNow();
            }
            PageSleep(0);
            for (PageInput input = PageTakeInput(); input != PageInput::None; input = PageTakeInput()) {
                if (input == PageInput::Stop) {
                    return false;
                }
            }
            turn = PageNow();
        }
    }
    sound.padToLength(host::WavWriter::kSilentRate);
    return true;
}

int Fail(const std::string& message, int code) {
    PageText(TextStream::Err, "zindelor-play: " + message + "\n");
    return code;
}

// What the page's player runs; the rest of the tool's command line is the native program's.
std::string PageCannot(const play_tool::Options& options) {
    if (options.command == play_tool::Command::Trace) {
        return "--trace prints a trace: the native program does that";
    }
    if (options.files.size() > 1) {
        return "the page plays one file at a time: " + options.files[1] + " is a second";
    }
    if (options.repeat < 0) {
        return "--repeat -1 plays for ever: the page plays the song once or round and round itself";
    }
    return {};
}

}  // namespace

// `commandLine`: the tool's arguments, one a line; the module and any WAV
// file are paths of the page's files. Returns the tool's exit code.
int RunPlayer(std::string_view commandLine) {
    play_tool::Options options;
    std::string error;
    if (!play_tool::ParseOptions(SplitLines(commandLine), options, error)) {
        return Fail(error, 2);
    }
    // --version: the page asks whether the settings before it are sound.
    if (options.command == play_tool::Command::Help || options.command == play_tool::Command::Version) {
        if (options.command == play_tool::Command::Help) {
            PageText(TextStream::Info, play_tool::UsageText());
        }
        return 0;
    }
    if (const std::string cannot = PageCannot(options); !cannot.empty()) {
        return Fail(cannot, 2);
    }
    const std::string& path = options.file;
    const std::string name = std::filesystem::path(path).filename().string();
    // The tool's own checks and words, before the virtual PC and after its load.
    const auto refuse = [&](const std::string& reason) { Fail("cannot load " + name + ": " + reason, 1); };
    if (const std::string reason = play_tool::CheckModuleFile(path); !reason.empty()) {
        refuse(reason);
        return 1;
    }
    const bool info = options.command == play_tool::Command::Info;
    const bool render = !options.wavPath.empty();
    std::optional<host::CardKind> kind;
    if (!options.card.empty()) {
        kind = host::ParseCardKind(options.card);
    }
    const host::SoundCards cards = host::ChooseSoundCards(kind, {});

    PageTerminal terminal;
    platform::PcConfig config;
    play_tool::HandOver(config, path);
    if (!info) {
        config.dos.environment = cards.environment;
        config.dos.fixedTime = 0;
        config.font8x8 = assets::Embedded("font8x8.bin");
    }
    platform::Pc pc(terminal, config);
    if (!info) {
        host::InstallSoundCards(pc.machine, cards);
    }
    // The sound goes to the page's audio, or to the WAV file; the output
    // stage gives it the volume, as in the tool. Only the song is heard.
    PageSound page;
    GatheredSound gathered(page);
    std::optional<host::WavWriter> wav;
    if (render) {
        wav.emplace(options.wavPath);
    }
    machine::SoundOutput& sink = render ? static_cast<machine::SoundOutput&>(*wav) : gathered;
    play_tool::OutputStage stage(sink);
    play_tool::SongSound sound(stage);
    pc.machine.soundOutput = &sound;
    bool rendered = false;

    const int code = platform::RunProgram(pc, [&] {
        player::Session session(pc);
        player::Player& p = session.player();
        if (!info) {
            session.startDevice();
            session.initPlayer();
        }
        // A refusal ends the player in order, as the tool's does.
        const auto stop = [&](int exitCode) {
            session.end();
            pc.dos.terminate(exitCode);
        };
        session.installXmsStore();
        if (!session.load(play_tool::kModuleDosName)) {
            refuse(play_tool::LoadFailureReason(path, p));
            stop(1);
        }
        const replay::SongLength length = replay::MeasureSongLength(p.song, p.patternStore);
        if (info) {
            PageText(TextStream::Info, Facts(p, length));
            TellSong(p, length);
            stop(0);
        }
        if (const std::string shortfall = play_tool::SoundMemoryShortfall(p, config.ems.kilobytes);
            !shortfall.empty()) {
            refuse(shortfall);
            stop(1);
        }
        if (p.song.header.songLength == 0) {
            Fail("cannot play " + name + ": its song length is 0 (no order positions)", 1);
            stop(1);
        }
        if (options.startOrder >= p.song.header.songLength) {
            Fail("--start " + std::to_string(options.startOrder) + ": the song of " + name +
                     " ends at order position " + std::to_string(p.song.header.songLength - 1),
                 2);
            stop(2);
        }
        if (wav) {
            if (const std::string opened = wav->open(); !opened.empty()) {
                Fail(opened, 2);
                stop(2);
            }
        }
        PageText(TextStream::Info, Facts(p, length) + DeviceLine(p.config));
        TellSong(p, length);
        // As long as the tool plays it: the passes on the card's own clock.
        double seconds = options.seconds;
        if (seconds == 0) {
            const play_tool::SongPlan plan = play_tool::PlanSong(
                p.song, p.patternStore, options.startOrder, options.repeat, replay::kSongLengthTickLimit,
                play_tool::kMaxPlanSeconds, play_tool::RatesOf(p.config));
            if (plan.tooLong) {
                Fail("--repeat " + std::to_string(options.repeat) + ": the passes of " + name +
                         " would play for more than the tool plays",
                     2);
                stop(2);
            }
            seconds = plan.end == replay::SongEnd::NoEnd ? kEndlessSongSeconds : play_tool::CardSeconds(plan, p.config);
        }
        sound.setLength(seconds);
        const std::uint32_t muted = !render                     ? PageMutedChannels()
                                    : options.soloChannels != 0 ? ~options.soloChannels
                                                                : options.mutedChannels;
        play_tool::MuteChannels(pc.machine, p, muted);
        play_tool::SetGain(pc.machine, p, stage, render ? options.gainDb : PageVolumeDb());
        player::StartMusic(p);
        play_tool::StartAtOrder(p.play, options.startOrder);
        play_tool::FindSongStart(pc, p, sound);
        if (render) {
            rendered = Render(pc, p, sound, *wav);
        } else {
            play_tool::LiveControl control(stage, PageVolumeDb(), muted);
            PlayAloud(pc, p, sound, gathered, control, muted);
        }
        player::StopMusic(p);
        session.end();
    });
    host::FlushSound(pc.machine);
    gathered.flush();
    pc.machine.soundOutput = nullptr;
    if (wav && code == 0) {
        if (!rendered) {
            return Fail("--wav " + options.wavPath + ": the render was stopped", 2);
        }
        if (const std::string finished = wav->finish(); !finished.empty()) {
            return Fail(finished, 2);
        }
    }
    return code;
}

}  // namespace web

extern "C" EMSCRIPTEN_KEEPALIVE int zindelor_play(const char* commandLine) { return web::RunPlayer(commandLine); }
