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

Capture::Capture(const HostOptions& options)
    : hashesPath_(options.frameHashes.value_or("")), pngFrames_(options.pngFrames), pngDir_(options.pngDir) {
    if (options.record && VideoFormatFor(*options.record) != nullptr) {
        video_ = std::make_unique<VideoWriter>(*options.record);
    } else if (options.record) {
        recordDir_ = *options.record;
    }
}

std::string Capture::open() {
    if (!hashesPath_.empty()) {
        hashes_.reset(std::fopen(hashesPath_.c_str(), "w"));
        if (!hashes_) {
            return "--frame-hashes: cannot write '" + hashesPath_ + "'";
        }
    }
    std::error_code ec;
    if (!pngFrames_.empty() && !std::filesystem::create_directories(pngDir_, ec) && ec) {
        return "--png: cannot create the directory '" + pngDir_.string() + "'";
    }
    if (recordDir_ && !std::filesystem::create_directories(*recordDir_, ec) && ec) {
        return "--record: cannot create the directory '" + recordDir_->string() + "'";
    }
    if (!pngFrames_.empty() || recordDir_) {
        pngs_ = std::make_unique<PngQueue>();
    }
    return video_ ? video_->open() : std::string();
}

void Capture::frame(const Screen& screen, std::uint64_t number) {
    if (hashes_) {
        std::fprintf(hashes_.get(), "%" PRIu64 " %016" PRIx64 "\n", number, FrameHash(screen));
    }
    const bool asked = nextPng_ < pngFrames_.size() && pngFrames_[nextPng_] == number;
    if (!asked && !recordDir_ && !video_) {
        return;
    }
    IndexedImage image;
    RenderIndexed(screen, TextFont(), CursorBlinkOn(number), image);
    if (video_) {
        video_->frame(image);
    }
    if (asked) {
        ++nextPng_;
        savePng(image, number, pngDir_);
    }
    if (recordDir_) {
        savePng(image, number, *recordDir_);
    }
}

std::string Capture::finish(std::uint64_t framesShown, platform::Terminal& terminal) {
    if (pngs_) {
        error_ = pngs_->finish();
        pngs_.reset();
    }
    if (video_) {
        const std::string videoError = video_->finish();
        error_ = error_.empty() ? videoError : error_;
    }
    if (hashes_) {
        const bool failed = std::ferror(hashes_.get()) != 0;
        if (std::fclose(hashes_.release()) != 0 || failed) {
            error_ = error_.empty() ? "--frame-hashes: writing '" + hashesPath_ + "' failed" : error_;
        }
    }
    if (nextPng_ < pngFrames_.size()) {
        terminal.err("zindelor: --png: frame " + std::to_string(pngFrames_[nextPng_]) +
                     " and later were never shown (the run had " + std::to_string(framesShown) + " frames)\n");
    }
    return error_;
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
    const Screen screen = ScreenOf(vga);
    if (!capture_.wantsFrames() || !lastFrame_.differsFrom(screen)) {
        return;
    }
    frames_ += 1;
    capture_.frame(screen, frames_);
    lastFrame_.keep(screen);
    sawGraphics_ |= screen.graphicsMode();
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
