// The show as one video file with its sound, through FFmpeg's libraries.
//
// Every frame the VGA sends is one video frame, at the VGA's own rate (the
// time base is the frame period, 14 268 322 ns, exactly). The stream is
// 640 x 400 with pixels 5:6 wide, so that it is shown at 4:3: a graphics
// frame is doubled each way (each pixel a 2 x 2 block), a text frame is
// taken as it is drawn. Frame N starts at (N - 1) frame periods, the sound
// at 0 (the host lays the cards' sound on the run's time line first, see
// host/sound_timeline.h); silence after the program's end lasts until the
// last frame's does.
//
// The sound is the cards' own, at their rate where the codec takes it. As in
// the WAV file, the first sound fixes the format, and a card that changes its
// rate while it has played only silence starts again at the new rate with as
// long a silence; later sound in another format is resampled to the stream's.
// The file's header goes out once that format is known; the frames encoded
// before then wait in memory.
//
//   .mkv   H.264 lossless in RGB (High 4:4:4 Predictive) and FLAC
//   .mp4   H.264 in 4:2:0 and AAC, for players that take nothing else
//   .webm  VP9 in 4:2:0 and Opus (48 kHz)
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/frame.h"
#include "host/output_file.h"
#include "host/video_encoder.h"
#include "machine/sound_output.h"

namespace host {

// The format a --record path names by its extension (any case), or null
// when it is not a video file.
const VideoFormat* VideoFormatFor(const std::filesystem::path& path);

// Why `format` cannot be written with these encoders, or empty. `hasEncoder`
// looks a name up; by default in the FFmpeg the encoder module runs with.
std::string MissingEncoder(const VideoFormat& format,
                           const std::function<bool(std::string_view)>& hasEncoder = nullptr);

class VideoWriter final : public machine::SoundOutput {
public:
    static constexpr int kWidth = kVideoWidth;
    static constexpr int kHeight = kVideoHeight;

    explicit VideoWriter(std::filesystem::path path);
    ~VideoWriter() override;
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Checks the encoders and creates the file; an error message, or empty.
    std::string open();
    // The next frame: 320 x 200 or 640 x 400 (another size is scaled to the
    // stream's by nearest neighbour).
    void frame(const IndexedImage& image);
    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override;
    // Ends the streams and closes the file; an error message, or empty. A
    // file that could not be finished is removed.
    std::string finish();

private:
    std::string inUserWords(std::string message) const;

    std::filesystem::path path_;
    std::unique_ptr<WholeFile> file_;  // until the recording is whole
    std::shared_ptr<void> module_;     // the encoder module, open while the encoder lives
    std::unique_ptr<VideoEncoder> encoder_;
};

}  // namespace host
