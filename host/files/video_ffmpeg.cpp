#include "host/files/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/files/wav.h"
#include "machine/vga.h"

namespace host {
namespace {

// 640 x 400 shown as 640 x 480.
constexpr AVRational kPixelAspect{5, 6};
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// The pictures are encoded in runs of this many frames, each by an encoder
// of its own that starts on a key frame, on as many threads as there are
// cores to spare (up to kMaxEncoders): the run's length is the key-frame
// interval H.264 encoders use by default (3.6 s here).
constexpr int kSegmentFrames = 250;
constexpr unsigned kMaxEncoders = 8;

// Allocations from this size on get pages of their own (see FfmpegVideo::open).
constexpr int kOwnMappingBytes = 128 * 1024;

// The sound of a show without a card: silence at the WAV file's rate.
constexpr int kSilentRate = static_cast<int>(WavWriter::kSilentRate);

AVRational FramePeriod() {
    AVRational period{};
    av_reduce(&period.num, &period.den, machine::Vga::kFrame, kNanosecondsPerSecond, INT32_MAX);
    return period;
}

std::string AvError(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

struct PacketList {
    std::vector<AVPacket*> packets;
    PacketList() = default;
    PacketList(const PacketList&) = delete;
    PacketList& operator=(const PacketList&) = delete;
    ~PacketList() {
        for (AVPacket*& p : packets) {
            av_packet_free(&p);
        }
    }
};

// Encoder settings: H.264 as fast as it goes (lossless in RGB, or near it
// in 4:2:0), VP9 at its real-time speed. No encoder reorders frames, so that
// the runs join: each packet's decoding time is its showing time.
void VideoOptions(std::string_view encoder, AVDictionary** options) {
    if (encoder == "libx264rgb") {
        av_dict_set(options, "preset", "ultrafast", 0);
        av_dict_set(options, "qp", "0", 0);
    } else if (encoder == "libx264") {
        av_dict_set(options, "preset", "veryfast", 0);
        av_dict_set(options, "crf", "16", 0);
        av_dict_set(options, "bf", "0", 0);
    } else if (encoder == "libvpx-vp9") {
        av_dict_set(options, "deadline", "realtime", 0);
        av_dict_set(options, "cpu-used", "8", 0);
        av_dict_set(options, "lag-in-frames", "0", 0);
        av_dict_set(options, "auto-alt-ref", "0", 0);
        av_dict_set(options, "crf", "20", 0);
        av_dict_set(options, "b", "0", 0);
    }
}

// One encoder of the pictures, on one thread; null and `error` set when it
// cannot be had.
AVCodecContext* OpenVideoEncoder(const VideoFormat& format, bool globalHeader, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(std::string(format.video).c_str());
    AVCodecContext* video = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (video == nullptr) {
        error = "no " + std::string(format.video) + " encoder";
        return nullptr;
    }
    video->width = kVideoWidth;
    video->height = kVideoHeight;
    video->time_base = FramePeriod();
    video->framerate = av_inv_q(video->time_base);
    video->sample_aspect_ratio = kPixelAspect;
    video->gop_size = kSegmentFrames;
    video->thread_count = 1;  // the runs are what goes in parallel
    if (format.lossless) {
        video->pix_fmt = AV_PIX_FMT_BGR0;
    } else {
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->color_range = AVCOL_RANGE_MPEG;
        video->colorspace = AVCOL_SPC_SMPTE170M;
        video->color_primaries = AVCOL_PRI_SMPTE170M;
        video->color_trc = AVCOL_TRC_SMPTE170M;
    }
    if (globalHeader) {
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    video->flags |= AV_CODEC_FLAG_BITEXACT;  // no version strings: the same show gives the same bytes
    AVDictionary* options = nullptr;
    VideoOptions(format.video, &options);
    const int opened = avcodec_open2(video, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        error = "cannot start the " + std::string(format.video) + " encoder: " + AvError(opened);
        avcodec_free_context(&video);
    }
    return video;
}

// Nearest neighbour from a picture's size to the stream's.
struct ScaleMap {
    int width = 0;
    int height = 0;
    std::array<int, kVideoWidth> column{};
    std::array<int, kVideoHeight> row{};

    void set(int w, int h) {
        if (w == width && h == height) {
            return;
        }
        width = w;
        height = h;
        for (int x = 0; x < kVideoWidth; ++x) {
            column[static_cast<std::size_t>(x)] = x * w / kVideoWidth;
        }
        for (int y = 0; y < kVideoHeight; ++y) {
            row[static_cast<std::size_t>(y)] = y * h / kVideoHeight;
        }
    }
};

// Blue, green, red and an unused byte: 0x00RRGGBB as a word.
void FillBgr0(const IndexedImage& image, const ScaleMap& map, AVFrame& picture) {
    std::array<std::uint32_t, 256> colour{};
    for (std::size_t i = 0; i < image.palette.size() / 3; ++i) {
        const std::uint8_t* c = &image.palette[i * 3];
        colour[i] = (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
    }
    for (int y = 0; y < kVideoHeight; ++y) {
        std::uint8_t* line = picture.data[0] + static_cast<std::ptrdiff_t>(y) * picture.linesize[0];
        const auto at = static_cast<std::size_t>(y);
        if (y > 0 && map.row[at] == map.row[at - 1]) {
            std::copy_n(line - picture.linesize[0], kVideoWidth * 4, line);
            continue;
        }
        auto* out = reinterpret_cast<std::uint32_t*>(line);
        const std::uint8_t* in =
            &image.pixels[static_cast<std::size_t>(map.row[at]) * static_cast<std::size_t>(image.width)];
        for (std::size_t x = 0; x < kVideoWidth; ++x) {
            out[x] = colour[in[map.column[x]]];
        }
    }
}

struct Yuv {
    int y, u, v;
};

// BT.601 in the studio range, as the stream's colour tags say.
Yuv ToYuv(const std::uint8_t* rgb) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const auto round = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); };
    return {round(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
            round(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
            round(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

// Each chroma sample is the mean of its 2 x 2 pixels: a doubled graphics
// pixel keeps its colour exactly. The palette is converted once a frame,
// into one table a plane, and each stream row looks its picture row up once.
void FillYuv(const IndexedImage& image, const ScaleMap& map, AVFrame& picture) {
    std::array<std::uint8_t, 256> lumaOf{};
    std::array<int, 256> uOf{};
    std::array<int, 256> vOf{};
    for (std::size_t i = 0; i < image.palette.size() / 3; ++i) {
        const Yuv c = ToYuv(&image.palette[i * 3]);
        lumaOf[i] = static_cast<std::uint8_t>(c.y);
        uOf[i] = c.u;
        vOf[i] = c.v;
    }
    const bool doubled = 2 * image.width == kVideoWidth && 2 * image.height == kVideoHeight;
    const auto source = [&](int y) {
        return &image.pixels[static_cast<std::size_t>(map.row[static_cast<std::size_t>(y)]) *
                             static_cast<std::size_t>(image.width)];
    };
    for (int y = 0; y < kVideoHeight; ++y) {
        std::uint8_t* luma = picture.data[0] + static_cast<std::ptrdiff_t>(y) * picture.linesize[0];
        const auto at = static_cast<std::size_t>(y);
        if (y > 0 && map.row[at] == map.row[at - 1]) {
            std::copy_n(luma - picture.linesize[0], kVideoWidth, luma);
            continue;
        }
        const std::uint8_t* in = source(y);
        if (doubled) {
            for (std::size_t x = 0; x < kVideoWidth / 2; ++x) {
                luma[2 * x] = luma[2 * x + 1] = lumaOf[in[x]];
            }
            continue;
        }
        for (std::size_t x = 0; x < kVideoWidth; ++x) {
            luma[x] = lumaOf[in[map.column[x]]];
        }
    }
    for (int y = 0; y < kVideoHeight / 2; ++y) {
        std::uint8_t* u = picture.data[1] + static_cast<std::ptrdiff_t>(y) * picture.linesize[1];
        std::uint8_t* v = picture.data[2] + static_cast<std::ptrdiff_t>(y) * picture.linesize[2];
        const std::uint8_t* top = source(2 * y);
        const std::uint8_t* bottom = source(2 * y + 1);
        if (doubled) {  // the four pixels of a chroma sample are one picture pixel
            for (std::size_t x = 0; x < kVideoWidth / 2; ++x) {
                u[x] = static_cast<std::uint8_t>(uOf[top[x]]);
                v[x] = static_cast<std::uint8_t>(vOf[top[x]]);
            }
            continue;
        }
        for (std::size_t x = 0; x < kVideoWidth / 2; ++x) {
            const std::size_t left = static_cast<std::size_t>(map.column[2 * x]);
            const std::size_t right = static_cast<std::size_t>(map.column[2 * x + 1]);
            const std::uint8_t a = top[left], b = top[right], c = bottom[left], d = bottom[right];
            u[x] = static_cast<std::uint8_t>((uOf[a] + uOf[b] + uOf[c] + uOf[d] + 2) / 4);
            v[x] = static_cast<std::uint8_t>((vOf[a] + vOf[b] + vOf[c] + vOf[d] + 2) / 4);
        }
    }
}

// Sends `frame` (null: the end) and collects what comes out; an error
// message, or empty.
std::string Encode(AVCodecContext* codec, const AVFrame* frame, std::vector<AVPacket*>& out) {
    if (const int sent = avcodec_send_frame(codec, frame); sent < 0) {
        return "encoding failed: " + AvError(sent);
    }
    while (true) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) {
            return "out of memory";
        }
        const int got = avcodec_receive_packet(codec, packet);
        if (got < 0) {
            av_packet_free(&packet);
            return got == AVERROR(EAGAIN) || got == AVERROR_EOF ? "" : "encoding failed: " + AvError(got);
        }
        out.push_back(packet);
    }
}

// A run's pictures, each kept as what changed from the one before it (the
// first whole): from one frame to the next the show changes a few rows, or
// a part of them, so a run waiting for its encoder takes a small part of
// the memory of its pictures.
class PictureRun {
    struct Picture {
        int width;
        int height;
        std::size_t paletteBytes;  // 0: the palette of the picture before
        std::size_t changes;
    };
    struct Change {  // a row's bytes from `first` on
        std::uint16_t row;
        std::uint16_t first;
        std::uint16_t count;
    };
    static constexpr std::size_t kSpanGap = 8;

public:
    std::size_t size() const { return pictures_.size(); }
    bool empty() const { return pictures_.empty(); }

    void add(const IndexedImage& image) {
        const bool sameSize = !pictures_.empty() && last_.width == image.width && last_.height == image.height;
        Picture picture{image.width, image.height, 0, 0};
        if (!sameSize || last_.palette != image.palette) {
            picture.paletteBytes = image.palette.size();
            bytes_.insert(bytes_.end(), image.palette.begin(), image.palette.end());
        }
        const auto width = static_cast<std::size_t>(image.width);
        for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
            const std::uint8_t* now = &image.pixels[y * width];
            if (!sameSize) {
                addSpan(picture, y, now, 0, width);
                continue;
            }
            const std::uint8_t* before = &last_.pixels[y * width];
            if (std::memcmp(now, before, width) == 0) {
                continue;
            }
            // Spans of changed bytes, split where kSpanGap bytes or more between them are as before.
            for (std::size_t x = 0; x < width;) {
                while (x < width && now[x] == before[x]) {
                    ++x;
                }
                if (x == width) {
                    break;
                }
                const std::size_t first = x;
                std::size_t last = x;
                for (++x; x < width && x - last <= kSpanGap; ++x) {
                    last = now[x] != before[x] ? x : last;
                }
                addSpan(picture, y, now, first, last + 1);
                x = last + 1;
            }
        }
        pictures_.push_back(picture);
        last_ = image;
    }

    void addSpan(Picture& picture, std::size_t row, const std::uint8_t* pixels, std::size_t first, std::size_t end) {
        changes_.push_back({static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(first),
                            static_cast<std::uint16_t>(end - first)});
        bytes_.insert(bytes_.end(), pixels + first, pixels + end);
        ++picture.changes;
    }

    // Done gathering: the last picture is no longer needed to compare with.
    void close() {
        last_ = {};
        bytes_.shrink_to_fit();
        changes_.shrink_to_fit();
    }

    // Calls `show(image)` with each picture in turn, while it returns true.
    template <typename Show>
    void replay(Show show) const {
        IndexedImage image;
        std::size_t at = 0;
        std::size_t change = 0;
        for (const Picture& picture : pictures_) {
            image.width = picture.width;
            image.height = picture.height;
            image.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
            if (picture.paletteBytes != 0) {
                image.palette.assign(&bytes_[at], &bytes_[at] + picture.paletteBytes);
                at += picture.paletteBytes;
            }
            for (std::size_t i = 0; i < picture.changes; ++i, ++change) {
                const Change& c = changes_[change];
                std::copy_n(&bytes_[at], c.count,
                            &image.pixels[std::size_t{c.row} * static_cast<std::size_t>(image.width) + c.first]);
                at += c.count;
            }
            if (!show(image)) {
                return;
            }
        }
    }

private:
    std::vector<Picture> pictures_;
    std::vector<Change> changes_;
    std::vector<std::uint8_t> bytes_;  // the palettes and changed bytes, in order
    IndexedImage last_;
};

// A run of pictures and, once encoded, its packets.
struct Segment {
    std::int64_t firstFrame = 0;
    PictureRun pictures;
    PacketList packets;
    std::string error;
    bool started = false;
    bool done = false;
};

// Encodes each run on one of its threads, a fresh encoder for each. The
// packets do not depend on which thread took a run or when.
class SegmentEncoder {
public:
    SegmentEncoder(const VideoFormat& format, bool globalHeader) : format_(format), globalHeader_(globalHeader) {
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, kMaxEncoders + 1) - 1;
        capacity_ = threads;
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }

    ~SegmentEncoder() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    // Waits while as many runs as there are threads wait to be encoded.
    void submit(std::int64_t firstFrame, PictureRun pictures) {
        auto segment = std::make_unique<Segment>();
        segment->firstFrame = firstFrame;
        segment->pictures = std::move(pictures);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return unfinished_ < capacity_; });
        ++unfinished_;
        segments_.push_back(std::move(segment));
        lock.unlock();
        changed_.notify_all();
    }

    // The oldest run not taken yet once it is encoded, waiting for it when
    // `wait`; null when there is none (or, without `wait`, it is not done).
    std::unique_ptr<Segment> take(bool wait) {
        std::unique_lock lock(mutex_);
        if (wait) {
            changed_.wait(lock, [&] { return segments_.empty() || segments_.front()->done; });
        }
        if (segments_.empty() || !segments_.front()->done) {
            return nullptr;
        }
        std::unique_ptr<Segment> segment = std::move(segments_.front());
        segments_.pop_front();
        return segment;
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            Segment* segment = nullptr;
            changed_.wait(lock, [&] {
                const auto it =
                    std::find_if(segments_.begin(), segments_.end(), [](const auto& s) { return !s->started; });
                segment = it != segments_.end() ? it->get() : nullptr;
                return stopping_ || segment != nullptr;
            });
            if (segment == nullptr) {
                return;
            }
            segment->started = true;
            lock.unlock();
            encode(*segment);
            lock.lock();
            segment->done = true;
            --unfinished_;
            changed_.notify_all();
        }
    }

    void encode(Segment& segment) {
        AVCodecContext* codec = OpenVideoEncoder(format_, globalHeader_, segment.error);
        AVFrame* picture = av_frame_alloc();
        if (picture == nullptr) {
            segment.error = "out of memory";
        } else if (codec != nullptr) {
            picture->format = codec->pix_fmt;
            picture->width = codec->width;
            picture->height = codec->height;
            if (av_frame_get_buffer(picture, 0) < 0) {
                segment.error = "out of memory";
            }
        }
        ScaleMap map;
        std::int64_t pts = segment.firstFrame;
        segment.pictures.replay([&](const IndexedImage& image) {
            if (!segment.error.empty()) {
                return false;
            }
            if (av_frame_make_writable(picture) < 0) {
                segment.error = "out of memory";
                return false;
            }
            map.set(image.width, image.height);
            if (format_.lossless) {
                FillBgr0(image, map, *picture);
            } else {
                FillYuv(image, map, *picture);
            }
            picture->pts = pts++;
            segment.error = Encode(codec, picture, segment.packets.packets);
            return true;
        });
        if (segment.error.empty()) {
            segment.error = Encode(codec, nullptr, segment.packets.packets);
        }
        for (AVPacket* p : segment.packets.packets) {
            p->duration = p->duration > 0 ? p->duration : 1;
        }
        segment.pictures = {};
        av_frame_free(&picture);
        avcodec_free_context(&codec);
    }

    const VideoFormat& format_;
    bool globalHeader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Segment>> segments_;  // in order; the front is taken first
    std::size_t unfinished_ = 0;
    std::size_t capacity_ = 1;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The card's own rate where the codec takes any rate or this one; else the
// lowest it takes above it, or its highest.
int StreamRate(const AVCodec& codec, int rate) {
    if (codec.supported_samplerates == nullptr) {
        return rate;
    }
    int above = 0;
    int highest = 0;
    for (const int* r = codec.supported_samplerates; *r != 0; ++r) {
        if (*r == rate) {
            return rate;
        }
        if (*r > rate && (above == 0 || *r < above)) {
            above = *r;
        }
        highest = std::max(highest, *r);
    }
    return above != 0 ? above : highest;
}

AVSampleFormat StreamSampleFormat(const AVCodec& codec) {
    if (codec.sample_fmts == nullptr) {
        return AV_SAMPLE_FMT_S16;
    }
    for (const AVSampleFormat* f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == AV_SAMPLE_FMT_S16) {
            return *f;
        }
    }
    return codec.sample_fmts[0];
}

}  // namespace

// The encoder behind VideoWriter, in a module of its own with FFmpeg's libraries.
class FfmpegVideo final : public VideoEncoder {
public:
    FfmpegVideo(std::filesystem::path path, const VideoFormat& format);
    ~FfmpegVideo() override;
    std::string open() override;
    void frame(const IndexedImage& image) override;
    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override;
    std::string finish() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct FfmpegVideo::State {
    std::filesystem::path path;
    const VideoFormat* format = nullptr;
    AVFormatContext* muxer = nullptr;
    bool fileCreated = false;
    bool headerWritten = false;
    std::string error;

    AVStream* videoStream = nullptr;
    std::unique_ptr<SegmentEncoder> encoder;
    PictureRun pictures;               // the run being gathered
    std::int64_t frames = 0;           // pictures given
    std::int64_t videoWrittenEnd = 0;  // in frames: the pictures written so far end there
    PacketList waiting;                // pictures encoded before the header

    AVCodecContext* audio = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* sound = nullptr;
    AVAudioFifo* fifo = nullptr;
    SwrContext* resampler = nullptr;
    int resamplerRate = 0;
    int resamplerChannels = 0;
    std::vector<std::uint8_t*> converted;  // one pointer a plane
    int convertedCapacity = 0;
    std::int64_t soundSamples = 0;       // given to the encoder
    std::int64_t soundPtsOffset = 0;     // see openSound
    std::deque<AVPacket*> soundPackets;  // waiting for the pictures of their time
    // Until the first sound that is not silence: how much silence came.
    bool soundFixed = false;
    int silentChannels = 0;
    std::uint32_t silentRate = 0;
    std::uint64_t silentFrames = 0;

    ~State();
    bool fail(const std::string& what, int code = 0);
    bool openSound(int rate, int channels);
    bool writeHeader();
    bool write(AVPacket* packet, AVRational timeBase, AVStream* stream);
    bool writePictures(std::vector<AVPacket*>& packets);
    bool writeSoundUpTo(std::int64_t frame, bool all = false);
    bool collect(bool wait);
    bool submitPictures();
    bool putSound(const std::int16_t* samples, int frames, int channels, int rate);
    bool putSilence(std::int64_t samples);
    bool drainResampler();
    bool sendSound(bool last);
};

FfmpegVideo::State::~State() {
    encoder.reset();  // its threads end before the rest goes
    for (AVPacket*& p : soundPackets) {
        av_packet_free(&p);
    }
    av_frame_free(&sound);
    avcodec_free_context(&audio);
    swr_free(&resampler);
    if (fifo != nullptr) {
        av_audio_fifo_free(fifo);
    }
    if (!converted.empty()) {
        av_freep(&converted[0]);
    }
    if (muxer != nullptr) {
        avio_closep(&muxer->pb);
        avformat_free_context(muxer);
    }
}

// Keeps the first error; false, for returning at once.
bool FfmpegVideo::State::fail(const std::string& what, int code) {
    if (error.empty()) {
        error = "--record: " + what + (code < 0 ? ": " + AvError(code) : "");
    }
    return false;
}

bool FfmpegVideo::State::openSound(int rate, int channels) {
    soundFixed = true;
    const AVCodec* codec = avcodec_find_encoder_by_name(std::string(format->audio).c_str());
    audio = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    sound = av_frame_alloc();
    if (audio == nullptr || sound == nullptr) {
        return fail("out of memory");
    }
    audio->sample_rate = StreamRate(*codec, rate);
    audio->sample_fmt = StreamSampleFormat(*codec);
    av_channel_layout_default(&audio->ch_layout, channels);
    audio->time_base = {1, audio->sample_rate};
    if (format->audio != "flac") {
        audio->bit_rate = 96'000 * channels;
    }
    if ((muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    audio->flags |= AV_CODEC_FLAG_BITEXACT;
    if (const int opened = avcodec_open2(audio, codec, nullptr); opened < 0) {
        return fail("cannot start the " + std::string(format->audio) + " encoder", opened);
    }
    audioStream = avformat_new_stream(muxer, nullptr);
    if (audioStream == nullptr || avcodec_parameters_from_context(audioStream->codecpar, audio) < 0) {
        return fail("out of memory");
    }
    audioStream->time_base = audio->time_base;
    // Opus's lead-in: the encoder dates its packets that much early, and
    // the Matroska writer keeps the lead-in as the track's delay besides:
    // dated as given, the sound would be heard 6.5 ms before its pictures.
    if (audio->codec_id == AV_CODEC_ID_OPUS) {
        soundPtsOffset = audio->initial_padding;
    }
    const int frameSize = audio->frame_size > 0 ? audio->frame_size : 4096;
    fifo = av_audio_fifo_alloc(audio->sample_fmt, channels, frameSize * 4);
    sound->format = audio->sample_fmt;
    sound->sample_rate = audio->sample_rate;
    sound->nb_samples = frameSize;
    if (fifo == nullptr || av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout) < 0 ||
        av_frame_get_buffer(sound, 0) < 0) {
        return fail("out of memory");
    }
    if (!writeHeader()) {
        return false;
    }
    // The silence so far, then the pictures that waited for the header.
    const std::int64_t silence =
        silentRate == 0 ? 0 : av_rescale(static_cast<std::int64_t>(silentFrames), audio->sample_rate, silentRate);
    return putSilence(silence) && writePictures(waiting.packets);
}

bool FfmpegVideo::State::writeHeader() {
    AVDictionary* options = nullptr;
    if (std::string_view(muxer->oformat->name) == "mp4") {
        av_dict_set(&options, "movflags", "+faststart", 0);  // players can start before the end has come
    }
    const int written = avformat_write_header(muxer, &options);
    av_dict_free(&options);
    if (written < 0) {
        return fail("cannot write '" + path.string() + "'", written);
    }
    headerWritten = true;
    return true;
}

// Hands the packet to the muxer, which takes it over.
bool FfmpegVideo::State::write(AVPacket* packet, AVRational timeBase, AVStream* stream) {
    av_packet_rescale_ts(packet, timeBase, stream->time_base);
    packet->stream_index = stream->index;
    const int written = av_interleaved_write_frame(muxer, packet);
    return written < 0 ? fail("writing '" + path.string() + "' failed", written) : true;
}

// Pictures in their order, each followed by the sound of its time: the file
// holds the two streams side by side, as players read them.
bool FfmpegVideo::State::writePictures(std::vector<AVPacket*>& packets) {
    if (!headerWritten) {
        waiting.packets.insert(waiting.packets.end(), packets.begin(), packets.end());
        packets.clear();
        return true;
    }
    for (AVPacket*& p : packets) {
        videoWrittenEnd = std::max(videoWrittenEnd, p->pts + p->duration);
        const bool ok = write(p, FramePeriod(), videoStream);
        av_packet_free(&p);
        if (!ok) {
            return false;
        }
    }
    packets.clear();
    return writeSoundUpTo(videoWrittenEnd);
}

bool FfmpegVideo::State::writeSoundUpTo(std::int64_t frame, bool all) {
    while (!soundPackets.empty() &&
           (all || av_compare_ts(soundPackets.front()->pts, audio->time_base, frame, FramePeriod()) < 0)) {
        AVPacket* p = soundPackets.front();
        soundPackets.pop_front();
        const bool ok = write(p, audio->time_base, audioStream);
        av_packet_free(&p);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The runs encoded so far, in order (all of them when `wait`).
bool FfmpegVideo::State::collect(bool wait) {
    while (std::unique_ptr<Segment> segment = encoder->take(wait)) {
        if (!segment->error.empty()) {
            return fail(segment->error);
        }
        if (!writePictures(segment->packets.packets)) {
            return false;
        }
    }
    return true;
}

bool FfmpegVideo::State::submitPictures() {
    if (pictures.empty()) {
        return true;
    }
    const std::int64_t first = frames - static_cast<std::int64_t>(pictures.size());
    pictures.close();
    encoder->submit(first, std::move(pictures));
    pictures = {};
    return collect(false);
}

bool FfmpegVideo::State::putSound(const std::int16_t* samples, int count, int channels, int rate) {
    if (rate != resamplerRate || channels != resamplerChannels) {
        if (!drainResampler()) {
            return false;
        }
        swr_free(&resampler);
        AVChannelLayout in{};
        av_channel_layout_default(&in, channels);
        const int made = swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, audio->sample_rate, &in,
                                             AV_SAMPLE_FMT_S16, rate, 0, nullptr);
        if (made < 0 || swr_init(resampler) < 0) {
            return fail("cannot convert the sound");
        }
        resamplerRate = rate;
        resamplerChannels = channels;
    }
    const int room = swr_get_out_samples(resampler, count);
    if (room > convertedCapacity) {
        if (!converted.empty()) {
            av_freep(&converted[0]);
        }
        converted.assign(static_cast<std::size_t>(audio->ch_layout.nb_channels), nullptr);
        if (av_samples_alloc(converted.data(), nullptr, audio->ch_layout.nb_channels, room, audio->sample_fmt, 0) < 0) {
            converted.clear();
            convertedCapacity = 0;
            return fail("out of memory");
        }
        convertedCapacity = room;
    }
    if (room <= 0) {
        return true;
    }
    const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
    const int got = swr_convert(resampler, converted.data(), room, count > 0 ? &in : nullptr, count);
    if (got < 0) {
        return fail("cannot convert the sound", got);
    }
    if (av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted.data()), got) < got) {
        return fail("out of memory");
    }
    return sendSound(false);
}

// What the resampler still holds, at the end or before the input changes.
bool FfmpegVideo::State::drainResampler() {
    return resampler == nullptr || putSound(nullptr, 0, resamplerChannels, resamplerRate);
}

bool FfmpegVideo::State::putSilence(std::int64_t samples) {
    while (samples > 0) {
        const int n = static_cast<int>(std::min<std::int64_t>(samples, sound->nb_samples));
        if (av_frame_make_writable(sound) < 0) {
            return fail("out of memory");
        }
        av_samples_set_silence(sound->data, 0, n, audio->ch_layout.nb_channels, audio->sample_fmt);
        if (av_audio_fifo_write(fifo, reinterpret_cast<void**>(sound->data), n) < n) {
            return fail("out of memory");
        }
        if (!sendSound(false)) {
            return false;
        }
        samples -= n;
    }
    return true;
}

// Whole frames to the encoder; the last may be short, or is filled with
// silence for a codec that takes no short frame.
bool FfmpegVideo::State::sendSound(bool last) {
    const int frameSize = audio->frame_size > 0 ? audio->frame_size : sound->nb_samples;
    const bool shortLast =
        (audio->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
    std::vector<AVPacket*> out;
    while (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0)) {
        const int n = std::min(av_audio_fifo_size(fifo), frameSize);
        if (av_frame_make_writable(sound) < 0) {
            return fail("out of memory");
        }
        sound->nb_samples = frameSize;
        av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n);
        if (n < frameSize && shortLast) {
            sound->nb_samples = n;
        } else if (n < frameSize) {
            av_samples_set_silence(sound->data, n, frameSize - n, audio->ch_layout.nb_channels, audio->sample_fmt);
        }
        sound->pts = soundSamples + soundPtsOffset;
        soundSamples += sound->nb_samples;
        const std::string encoded = Encode(audio, sound, out);
        sound->nb_samples = frameSize;
        soundPackets.insert(soundPackets.end(), out.begin(), out.end());
        out.clear();
        if (!encoded.empty()) {
            return fail(encoded);
        }
    }
    return true;
}

FfmpegVideo::FfmpegVideo(std::filesystem::path path, const VideoFormat& format) : state_(std::make_unique<State>()) {
    state_->path = std::move(path);
    state_->format = &format;
}

FfmpegVideo::~FfmpegVideo() = default;

std::string FfmpegVideo::open() {
    State& s = *state_;
    av_log_set_level(AV_LOG_ERROR);  // the encoders' reports are not for the user
#ifdef __GLIBC__
    // Each encoder takes a few dozen buffers of a megabyte and more, and the
    // runs' encoders come and go on several threads. With the allocator's
    // threshold fixed, those buffers are mapped on their own and go back to
    // the system when their encoder closes; left to move up (as it does once
    // the first such buffer is freed), it puts them in the threads' heaps,
    // which keep their pages.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
    const int made =
        avformat_alloc_output_context2(&s.muxer, nullptr, std::string(s.format->muxer).c_str(), s.path.c_str());
    if (made < 0) {
        s.fail("no " + std::string(s.format->muxer) + " writer in the FFmpeg libraries here", made);
        return s.error;
    }
    // The Matroska writer itself carries an encoder's lead-in (Opus's 6.5 ms)
    // as a delay of that track; moving every stream to make up for it would
    // put the pictures that much behind the sound.
    s.muxer->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    // No random identifiers and no version strings in the container: the
    // same show gives the same file.
    s.muxer->flags |= AVFMT_FLAG_BITEXACT;
    // An encoder opened here gives the stream's parameters, which every
    // run's encoder shares.
    const bool globalHeader = (s.muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    std::string why;
    AVCodecContext* first = OpenVideoEncoder(*s.format, globalHeader, why);
    if (first == nullptr) {
        s.fail(why);
        return s.error;
    }
    s.videoStream = avformat_new_stream(s.muxer, nullptr);
    const int copied = s.videoStream != nullptr ? avcodec_parameters_from_context(s.videoStream->codecpar, first) : -1;
    avcodec_free_context(&first);
    if (copied < 0) {
        s.fail("out of memory");
        return s.error;
    }
    s.videoStream->time_base = FramePeriod();
    s.videoStream->avg_frame_rate = av_inv_q(FramePeriod());
    s.videoStream->r_frame_rate = s.videoStream->avg_frame_rate;
    s.videoStream->sample_aspect_ratio = kPixelAspect;
    if (const int opened = avio_open(&s.muxer->pb, s.path.c_str(), AVIO_FLAG_WRITE); opened < 0) {
        s.fail("cannot write '" + s.path.string() + "'", opened);
        return s.error;
    }
    s.fileCreated = true;
    s.encoder = std::make_unique<SegmentEncoder>(*s.format, globalHeader);
    return {};
}

void FfmpegVideo::frame(const IndexedImage& image) {
    State& s = *state_;
    if (!s.error.empty() || !s.encoder || image.width <= 0 || image.height <= 0 || image.width > UINT16_MAX ||
        image.height > UINT16_MAX ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        return;
    }
    s.pictures.add(image);
    ++s.frames;
    if (s.pictures.size() == kSegmentFrames) {
        s.submitPictures();
    }
}

// The format is fixed as the WAV file's is: see the header.
void FfmpegVideo::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    State& s = *state_;
    if (!s.error.empty() || !s.encoder || channels < 1 || channels > 2 || rate == 0 || frames == 0) {
        return;
    }
    if (!s.soundFixed) {
        if (s.silentChannels == 0) {
            s.silentChannels = channels;
            s.silentRate = rate;
        } else if (rate != s.silentRate) {
            s.silentFrames = s.silentFrames * rate / s.silentRate;
            s.silentRate = rate;
            s.silentChannels = channels;
        }
        const std::size_t count = frames * static_cast<std::size_t>(channels);
        if (std::all_of(samples, samples + count, [](std::int16_t v) { return v == 0; })) {
            s.silentFrames += frames;
            return;
        }
        if (!s.openSound(static_cast<int>(rate), s.silentChannels)) {
            return;
        }
    }
    for (std::size_t done = 0; done < frames;) {  // in pieces the resampler's counts hold
        const std::size_t n = std::min<std::size_t>(frames - done, 1u << 20);
        if (!s.putSound(samples + done * static_cast<std::size_t>(channels), static_cast<int>(n), channels,
                        static_cast<int>(rate))) {
            return;
        }
        done += n;
    }
}

std::string FfmpegVideo::finish() {
    State& s = *state_;
    if (s.muxer == nullptr) {
        return s.error;
    }
    if (s.error.empty() && s.encoder) {
        s.submitPictures();
    }
    if (s.error.empty() && !s.soundFixed) {
        if (s.silentChannels == 0) {  // no card: silence as long as the pictures
            s.silentChannels = 1;
            s.silentRate = kSilentRate;
            s.silentFrames = static_cast<std::uint64_t>(av_rescale(
                s.frames * static_cast<std::int64_t>(machine::Vga::kFrame), kSilentRate, kNanosecondsPerSecond));
        }
        s.openSound(static_cast<int>(s.silentRate), s.silentChannels);
    }
    // The sound ends with the program, before the last picture (the screen
    // it left) has had its frame: silence fills up to the pictures' end.
    if (s.error.empty() && s.drainResampler()) {
        const std::int64_t end = av_rescale(s.frames * static_cast<std::int64_t>(machine::Vga::kFrame),
                                            s.audio->sample_rate, kNanosecondsPerSecond);
        s.putSilence(end - s.soundSamples - av_audio_fifo_size(s.fifo));
    }
    if (s.error.empty() && s.sendSound(true)) {
        std::vector<AVPacket*> out;
        const std::string encoded = Encode(s.audio, nullptr, out);
        s.soundPackets.insert(s.soundPackets.end(), out.begin(), out.end());
        if (!encoded.empty()) {
            s.fail(encoded);
        }
    }
    if (s.error.empty() && s.collect(true) && s.writeSoundUpTo(0, true)) {
        if (const int ended = av_write_trailer(s.muxer); ended < 0) {
            s.fail("writing '" + s.path.string() + "' failed", ended);
        }
    }
    s.encoder.reset();
    const int ioError = s.muxer->pb != nullptr ? s.muxer->pb->error : 0;
    const int closed = avio_closep(&s.muxer->pb);
    if (s.error.empty() && (ioError < 0 || closed < 0)) {
        s.fail("writing '" + s.path.string() + "' failed", ioError < 0 ? ioError : closed);
    }
    if (!s.error.empty() && s.fileCreated) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(s.path, ignored)) {
            std::filesystem::remove(s.path, ignored);
        }
    }
    avformat_free_context(s.muxer);
    s.muxer = nullptr;
    return s.error;
}

}  // namespace host

extern "C" host::VideoEncoder* zindelor_video_encoder(const char* path, const host::VideoFormat* format) {
    return new host::FfmpegVideo(path, *format);
}

extern "C" bool zindelor_video_has_encoder(const char* name) { return avcodec_find_encoder_by_name(name) != nullptr; }
