// What happens at each frame the VGA sends: the scripted key, the frame
// hashes and PNG frames asked for, and in a window the paced picture and the
// user's keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/config/options.h"
#include "host/files/output_file.h"
#include "host/files/png.h"
#include "host/files/video.h"
#include "host/pace/pacer.h"
#include "host/pace/stats.h"
#include "host/screen/frame.h"
#include "host/sdl/audio.h"
#include "host/sdl/window.h"
#include "machine/machine.h"
#include "platform/dos.h"

namespace host {

class Capture {
public:
    explicit Capture(const HostOptions& options);

    // Opens the outputs before the run, so that a bad path fails at once;
    // returns an error message, or empty.
    std::string open();
    // Where a folder recording's sound goes until the folder takes its name.
    std::optional<std::filesystem::path> recordSoundPath() const;
    // Whether any output takes the frames.
    bool wantsFrames() const { return hashes_ || !pngFrames_.empty() || recordDir_ || video_; }
    // Where the sound goes besides the WAV file: the video file, or null.
    machine::SoundOutput* soundOutput() { return video_.get(); }
    void frame(const Screen& screen, std::uint64_t number);
    // After the last frame: the recording (and only it: the frame hashes and
    // --png count the program's own frames) goes on showing `screen`, its
    // cursor blinking, until it has stood for the --hold-end time.
    void holdEnd(const Screen& screen);
    // The frames the recording holds.
    std::uint64_t recordedFrames() const { return recorded_; }
    // Closes the outputs after the run and notes frames asked for that never
    // came; returns the first error, or empty.
    std::string finish(std::uint64_t framesShown, platform::Terminal& terminal);
    // After the sound file too: a whole recording folder takes its name; on
    // `failed` (or an error of finish) it goes, with the PNG frames written.
    std::string commit(bool failed);

private:
    void savePng(const IndexedImage& image, std::uint64_t number, const std::filesystem::path& dir);
    void record(const Screen& screen, std::uint64_t number, IndexedImage& image);
    void flushHashes();

    std::string hashesPath_;
    std::unique_ptr<WholeFile> hashes_;
    std::string hashLines_;  // waiting to be written
    int hashesError_ = 0;
    std::vector<std::uint64_t> pngFrames_;
    std::size_t nextPng_ = 0;
    std::filesystem::path pngDir_;
    std::optional<std::filesystem::path> recordDir_;  // every frame goes there
    std::unique_ptr<WholeFolder> recordFolder_;       // which takes its name at the end
    std::unique_ptr<PngQueue> pngs_;                  // while frames go to PNG files
    std::unique_ptr<VideoWriter> video_;              // --record into a video file
    std::uint32_t holdEndMs_ = kHoldEndMs;
    std::uint64_t recorded_ = 0;  // the number of the last frame recorded
    std::string error_;
};

class HostListener final : public machine::FrameListener {
public:
    // `window` null for a headless run; `audio` null without an audio device.
    HostListener(machine::Machine& machine, Capture& capture, std::optional<std::uint64_t> pressEscAt, Window* window,
                 SdlAudio* audio = nullptr);

    void onFrame(const machine::Vga& vga, std::uint64_t number) override;
    // After the program has ended: the screen it left, as one more frame
    // when it changed since the last (FrameAfterTheEnd).
    void finish(const machine::Vga& vga);
    // Then the recording holds the screen the program left (see Capture::holdEnd).
    void holdEnd(const machine::Vga& vga) { capture_.holdEnd(ScreenOf(vga)); }

    std::uint64_t frames() const { return frames_; }
    // In a window, the frames shown and how many came late; headless, every
    // frame sent, none with a time to keep.
    FrameFigures frameFigures() const;
    bool sawGraphics() const { return sawGraphics_; }
    bool closed() const { return closed_; }

private:
    void present(const Screen& screen, std::uint64_t number);
    void steerBySound();
    void deliver(const WindowInput& input);

    machine::Machine& machine_;
    Capture& capture_;
    std::optional<std::uint64_t> pressEscAt_;
    Window* window_;
    SdlAudio* audio_;
    std::chrono::steady_clock::time_point start_;
    FramePace pace_;
    RgbImage image_;
    ShownScreen lastFrame_;  // kept only while the capture takes frames
    std::uint64_t frames_ = 0;
    bool sawGraphics_ = false;
    bool closed_ = false;
};

}  // namespace host
