#include "host/capture.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <thread>

#include "assets/embedded.h"
#include "host/config/sound_cards.h"
#include "host/files/png.h"

namespace host {
namespace {

std::span<const std::uint8_t> TextFont() { return assets::Embedded("font8x16.bin"); }

}  // namespace

constexpr std::size_t kHashBlock = 1u << 16;

Capture::Capture(const HostOptions& options)
    : hashesPath_(options.frameHashes.value_or("")),
      pngFrames_(options.pngFrames),
      pngDir_(options.pngDir),
      holdEndMs_(options.holdEndMs.value_or(kHoldEndMs)) {
    if (options.record && VideoFormatFor(*options.record) != nullptr) {
        video_ = std::make_unique<VideoWriter>(*options.record);
    } else if (options.record) {
        recordFolder_ = std::make_unique<WholeFolder>(*options.record, "--record", options.replace);
    }
}

std::string Capture::open() {
    if (!hashesPath_.empty()) {
        hashes_ = std::make_unique<WholeFile>(hashesPath_, "--frame-hashes");
        if (std::string error = hashes_->open(); !error.empty()) {
            hashes_.reset();
            return error;
        }
    }
    std::error_code ec;
    if (!pngFrames_.empty() && !std::filesystem::create_directories(pngDir_, ec) && ec) {
        return "--png: cannot create the directory '" + pngDir_.string() + "'";
    }
    if (recordFolder_) {
        if (std::string error = recordFolder_->open(); !error.empty()) {
            return error;
        }
        recordDir_ = recordFolder_->staging();
    }
    if (!pngFrames_.empty() || recordDir_) {
        pngs_ = std::make_unique<PngQueue>();
    }
    return video_ ? video_->open() : std::string();
}

std::optional<std::filesystem::path> Capture::recordSoundPath() const {
    return recordDir_ ? std::optional(*recordDir_ / "sound.wav") : std::nullopt;
}

void Capture::flushHashes() {
    if (hashesError_ == 0 && !hashLines_.empty()) {
        hashesError_ = WriteAll(hashes_->fd(), hashLines_.data(), hashLines_.size());
    }
    hashLines_.clear();
}

void Capture::frame(const Screen& screen, std::uint64_t number) {
    if (hashes_) {
        std::array<char, 48> line{};
        const int n =
            std::snprintf(line.data(), line.size(), "%" PRIu64 " %016" PRIx64 "\n", number, FrameHash(screen));
        hashLines_.append(line.data(), static_cast<std::size_t>(n));
        if (hashLines_.size() >= kHashBlock) {
            flushHashes();
        }
    }
    const bool asked = nextPng_ < pngFrames_.size() && pngFrames_[nextPng_] == number;
    if (!asked && !recordDir_ && !video_) {
        return;
    }
    IndexedImage image;
    RenderIndexed(screen, TextFont(), CursorBlinkOn(number), image);
    if (asked) {
        ++nextPng_;
        savePng(image, number, pngDir_);
    }
    record(screen, number, image);
}

void Capture::record(const Screen& screen, std::uint64_t number, IndexedImage& image) {
    if (!recordDir_ && !video_) {
        return;
    }
    if (image.pixels.empty()) {
        RenderIndexed(screen, TextFont(), CursorBlinkOn(number), image);
    }
    if (video_) {
        video_->frame(image);
    }
    if (recordDir_) {
        savePng(image, number, *recordDir_);
    }
    recorded_ = number;
}

// The last frame counts as the first of the hold.
void Capture::holdEnd(const Screen& screen) {
    if (recorded_ == 0) {
        return;
    }
    const std::uint64_t hold = std::uint64_t{holdEndMs_} * 1'000'000;
    const std::uint64_t frames = std::max<std::uint64_t>(1, (hold + machine::Vga::kFrame - 1) / machine::Vga::kFrame);
    const std::uint64_t last = recorded_ + frames - 1;
    IndexedImage image;
    for (std::uint64_t number = recorded_ + 1; number <= last; ++number) {
        // The picture changes only when the cursor blinks.
        if (CursorBlinkOn(number) != CursorBlinkOn(number - 1)) {
            image.pixels.clear();
        }
        record(screen, number, image);
    }
}

std::string Capture::finish(std::uint64_t framesShown, platform::Terminal& terminal) {
    if (pngs_) {
        error_ = pngs_->finish();
    }
    if (video_) {
        const std::string videoError = video_->finish();
        error_ = error_.empty() ? videoError : error_;
    }
    if (hashes_) {
        flushHashes();
        std::string hashesError = hashesError_ != 0 ? hashes_->writeError(hashesError_) : hashes_->commit();
        hashes_.reset();
        error_ = error_.empty() ? hashesError : error_;
    }
    if (nextPng_ < pngFrames_.size()) {
        terminal.err("zindelor: --png: frame " + std::to_string(pngFrames_[nextPng_]) +
                     " and later were never shown (the run had " + std::to_string(framesShown) + " frames)\n");
    }
    return error_;
}

std::string Capture::commit(bool failed) {
    std::string error;
    if (recordFolder_) {
        if (failed || !error_.empty()) {
            recordFolder_->discard();
        } else {
            error = recordFolder_->commit();
        }
    }
    if (pngs_ && (failed || !error_.empty() || !error.empty())) {
        // --png frames are a whole set or none.
        for (const std::filesystem::path& path : pngs_->written()) {
            std::error_code ignored;
            if (path.parent_path() == pngDir_) {
                std::filesystem::remove(path, ignored);
            }
        }
    }
    pngs_.reset();
    return error;
}

void Capture::savePng(const IndexedImage& image, std::uint64_t number, const std::filesystem::path& dir) {
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "frame-%06" PRIu64 ".png", number);
    pngs_->write(dir / name.data(), image);
}

HostListener::HostListener(machine::Machine& machine, Capture& capture, std::optional<std::uint64_t> pressEscAt,
                           Window* window, SdlAudio* audio)
    : machine_(machine),
      capture_(capture),
      pressEscAt_(pressEscAt),
      window_(window),
      audio_(audio),
      start_(std::chrono::steady_clock::now()) {}

void HostListener::onFrame(const machine::Vga& vga, std::uint64_t number) {
    if (pressEscAt_ == number) {
        machine_.keyboard.pressKey(machine::Keyboard::kEscMake);
    }
    const Screen screen = ScreenOf(vga);
    capture_.frame(screen, number);
    if (capture_.wantsFrames()) {
        lastFrame_.keep(screen);
    }
    if (window_ != nullptr && !closed_) {
        present(screen, number);
    }
    frames_ = number;
    sawGraphics_ |= screen.graphicsMode();
}

void HostListener::finish(const machine::Vga& vga) {
    if (!capture_.wantsFrames()) {
        return;
    }
    const Screen screen = ScreenOf(vga);
    if (const std::optional<std::uint64_t> number = FrameAfterTheEnd(lastFrame_, screen, frames_)) {
        frames_ = *number;
        capture_.frame(screen, frames_);
        sawGraphics_ |= screen.graphicsMode();
    }
}

FrameFigures HostListener::frameFigures() const {
    return window_ != nullptr ? pace_.figures() : FrameFigures{.shown = frames_};
}

void HostListener::present(const Screen& screen, std::uint64_t number) {
    steerBySound();
    const FramePace::Turn turn = pace_.turn(machine_.clock.now(), std::chrono::steady_clock::now() - start_);
    if (!turn.draw) {
        deliver(window_->poll());
        return;
    }
    std::this_thread::sleep_for(turn.wait);
    RenderScreen(screen, TextFont(), CursorBlinkOn(number), image_);
    window_->show(image_);
    pace_.shown(turn, std::chrono::steady_clock::now() - start_);
    deliver(window_->poll());
}

// The sound played up to this instant goes to the device now, not at the end
// of its block; then the pace steers by the device's queue.
void HostListener::steerBySound() {
    if (audio_ == nullptr) {
        return;
    }
    FlushSound(machine_);
    if (pace_.steer(audio_->received(), [&] { return audio_->queued(); }).paused) {
        audio_->soundPaused();
    }
}

// A closed window holds Esc down for good and lets the rest of the run go
// unpaced and unseen, so that the program comes to its end quickly.
void HostListener::deliver(const WindowInput& input) {
    machine::Keyboard& keyboard = machine_.keyboard;
    if (input.closed) {
        closed_ = true;
        window_->hide();
        if (audio_ != nullptr) {
            audio_->stop();
        }
        keyboard.pressKey(machine::Keyboard::kEscMake);
        return;
    }
    if (input.escDown) {
        keyboard.pressKey(machine::Keyboard::kEscMake);
    }
    if (input.escUp) {
        keyboard.releaseKey(machine::Keyboard::kEscMake);
    }
}

}  // namespace host
