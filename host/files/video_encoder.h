// What the host asks of the video encoder, which lives in a module of its
// own (libzindelor_video.so, beside the program) with FFmpeg's libraries:
// the program loads it only to write a video file, so that every other run
// starts without the hundred-odd libraries FFmpeg brings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/screen/frame.h"

namespace host {

inline constexpr int kVideoWidth = 640;
inline constexpr int kVideoHeight = 400;

struct VideoFormat {
    std::string_view extension;  // ".mkv"
    std::string_view muxer;      // FFmpeg's name for the container
    std::string_view video;      // the encoders' names
    std::string_view audio;
    bool lossless;  // the pictures come back pixel for pixel
};

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    virtual std::string open() = 0;
    virtual void frame(const IndexedImage& image) = 0;
    virtual void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) = 0;
    virtual std::string finish() = 0;
};

// The module's two entry points, looked up by these names.
inline constexpr const char* kVideoModule = "libzindelor_video.so";
using MakeVideoEncoder = VideoEncoder* (*)(const char* path, const VideoFormat* format);
inline constexpr const char* kMakeVideoEncoder = "zindelor_video_encoder";
using HasVideoEncoder = bool (*)(const char* name);
inline constexpr const char* kHasVideoEncoder = "zindelor_video_has_encoder";

}  // namespace host
