#include "host/video.h"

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

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <vector>

#include "machine/vga.h"

namespace host {
namespace {

constexpr std::array kFormats = {
    VideoFormat{".mkv", "matroska", "libx264rgb", "flac", true},
    VideoFormat{".mp4", "mp4", "libx264", "aac", false},
    VideoFormat{".webm", "webm", "libvpx-vp9", "libopus", false},
};

// 640 x 400 shown as 640 x 480.
constexpr AVRational kPixelAspect{5, 6};
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// The sound of a show without a card: silence at the WAV file's rate.
constexpr int kSilentRate = 22050;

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

// Encoder settings: H.264 as fast as it goes (lossless in RGB, or near it
// in 4:2:0), VP9 at its real-time speed.
void VideoOptions(std::string_view encoder, AVDictionary** options) {
    if (encoder == "libx264rgb") {
        av_dict_set(options, "preset", "ultrafast", 0);
        av_dict_set(options, "qp", "0", 0);
    } else if (encoder == "libx264") {
        av_dict_set(options, "preset", "veryfast", 0);
        av_dict_set(options, "crf", "16", 0);
    } else if (encoder == "libvpx-vp9") {
        av_dict_set(options, "deadline", "realtime", 0);
        av_dict_set(options, "cpu-used", "8", 0);
        av_dict_set(options, "row-mt", "1", 0);
        av_dict_set(options, "crf", "20", 0);
        av_dict_set(options, "b", "0", 0);
    }
}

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

// A palette entry in the encoder's terms.
struct Yuv {
    std::uint8_t y, u, v;
};

// BT.601 with the studio range, as the stream's colour tags say.
Yuv ToYuv(const std::uint8_t* rgb) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
            clamp(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
            clamp(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

}  // namespace

const VideoFormat* VideoFormatFor(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = std::find_if(kFormats.begin(), kFormats.end(),
                                 [&](const VideoFormat& f) { return f.extension == extension; });
    return it == kFormats.end() ? nullptr : &*it;
}

std::string MissingEncoder(const VideoFormat& format, const std::function<bool(std::string_view)>& hasEncoder) {
    const auto has = [&](std::string_view name) {
        return hasEncoder ? hasEncoder(name) : avcodec_find_encoder_by_name(std::string(name).c_str()) != nullptr;
    };
    for (const auto& [name, what] : {std::pair{format.video, "pictures"}, std::pair{format.audio, "sound"}}) {
        if (!has(name)) {
            return "a " + std::string(format.extension) + " file needs the " + std::string(name) + " encoder for its " +
                   what + ", which the FFmpeg libraries here do not have";
        }
    }
    return {};
}

struct VideoWriter::State {
    std::filesystem::path path;
    const VideoFormat* format = nullptr;
    AVFormatContext* muxer = nullptr;
    bool fileCreated = false;
    bool headerWritten = false;
    std::string error;

    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    AVFrame* picture = nullptr;
    std::int64_t frames = 0;
    std::vector<AVPacket*> waiting;  // pictures encoded before the header
    // Nearest neighbour from the last source size to the stream's.
    int sourceWidth = 0;
    int sourceHeight = 0;
    std::array<int, kWidth> column{};
    std::array<int, kHeight> row{};

    AVCodecContext* audio = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* sound = nullptr;
    AVAudioFifo* fifo = nullptr;
    SwrContext* resampler = nullptr;
    int resamplerRate = 0;
    int resamplerChannels = 0;
    std::vector<std::uint8_t*> converted;  // one pointer a plane
    int convertedCapacity = 0;
    std::int64_t soundSamples = 0;  // given to the encoder
    // Until the first sound that is not silence: how much silence came.
    bool soundFixed = false;
    int silentChannels = 0;
    std::uint32_t silentRate = 0;
    std::uint64_t silentFrames = 0;

    AVPacket* packet = nullptr;

    ~State();
    bool fail(const std::string& what, int code = 0);
    bool openVideo();
    bool openSound(int rate, int channels);
    bool writeHeader();
    void fillBgr0(const IndexedImage& image);
    void fillYuv(const IndexedImage& image);
    void mapSize(int width, int height);
    bool encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame);
    bool write(AVPacket* packet, const AVCodecContext* codec, AVStream* stream);
    bool putSound(const std::int16_t* samples, int frames, int channels, int rate);
    bool putSilence(std::int64_t samples);
    bool drainResampler();
    bool sendSound(bool last);
};

VideoWriter::State::~State() {
    for (AVPacket* p : waiting) {
        av_packet_free(&p);
    }
    av_packet_free(&packet);
    av_frame_free(&picture);
    av_frame_free(&sound);
    avcodec_free_context(&video);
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
bool VideoWriter::State::fail(const std::string& what, int code) {
    if (error.empty()) {
        error = "--record: " + what + (code < 0 ? ": " + AvError(code) : "");
    }
    return false;
}

bool VideoWriter::State::openVideo() {
    const AVCodec* codec = avcodec_find_encoder_by_name(std::string(format->video).c_str());
    video = avcodec_alloc_context3(codec);
    picture = av_frame_alloc();
    packet = av_packet_alloc();
    if (video == nullptr || picture == nullptr || packet == nullptr) {
        return fail("out of memory");
    }
    video->width = kWidth;
    video->height = kHeight;
    video->time_base = FramePeriod();
    video->framerate = av_inv_q(video->time_base);
    video->sample_aspect_ratio = kPixelAspect;
    video->thread_count = 0;  // as many as the encoder finds useful
    if (format->lossless) {
        video->pix_fmt = AV_PIX_FMT_BGR0;
    } else {
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->color_range = AVCOL_RANGE_MPEG;
        video->colorspace = AVCOL_SPC_SMPTE170M;
        video->color_primaries = AVCOL_PRI_SMPTE170M;
        video->color_trc = AVCOL_TRC_SMPTE170M;
    }
    if ((muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = nullptr;
    VideoOptions(format->video, &options);
    const int opened = avcodec_open2(video, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        return fail("cannot start the " + std::string(format->video) + " encoder", opened);
    }
    videoStream = avformat_new_stream(muxer, nullptr);
    if (videoStream == nullptr || avcodec_parameters_from_context(videoStream->codecpar, video) < 0) {
        return fail("out of memory");
    }
    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = video->framerate;
    videoStream->r_frame_rate = video->framerate;
    videoStream->sample_aspect_ratio = kPixelAspect;
    picture->format = video->pix_fmt;
    picture->width = kWidth;
    picture->height = kHeight;
    const int buffer = av_frame_get_buffer(picture, 0);
    return buffer < 0 ? fail("out of memory", buffer) : true;
}

bool VideoWriter::State::openSound(int rate, int channels) {
    soundFixed = true;
    const AVCodec* codec = avcodec_find_encoder_by_name(std::string(format->audio).c_str());
    audio = avcodec_alloc_context3(codec);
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
    const int opened = avcodec_open2(audio, codec, nullptr);
    if (opened < 0) {
        return fail("cannot start the " + std::string(format->audio) + " encoder", opened);
    }
    audioStream = avformat_new_stream(muxer, nullptr);
    if (audioStream == nullptr || avcodec_parameters_from_context(audioStream->codecpar, audio) < 0) {
        return fail("out of memory");
    }
    audioStream->time_base = audio->time_base;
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
    if (!putSilence(silence)) {
        return false;
    }
    for (AVPacket*& p : waiting) {
        if (!write(p, video, videoStream)) {
            return false;
        }
        av_packet_free(&p);
    }
    waiting.clear();
    return true;
}

bool VideoWriter::State::writeHeader() {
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

void VideoWriter::State::mapSize(int width, int height) {
    if (width == sourceWidth && height == sourceHeight) {
        return;
    }
    sourceWidth = width;
    sourceHeight = height;
    for (int x = 0; x < kWidth; ++x) {
        column[x] = x * width / kWidth;
    }
    for (int y = 0; y < kHeight; ++y) {
        row[y] = y * height / kHeight;
    }
}

// Packed as blue, green, red and an unused byte: 0x00RRGGBB in a word.
void VideoWriter::State::fillBgr0(const IndexedImage& image) {
    std::array<std::uint32_t, 256> colour{};
    for (std::size_t i = 0; i < image.palette.size() / 3; ++i) {
        const std::uint8_t* c = &image.palette[i * 3];
        colour[i] = (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
    }
    for (int y = 0; y < kHeight; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0]);
        if (y > 0 && row[y] == row[y - 1]) {
            std::copy_n(out - picture->linesize[0] / 4, kWidth, out);
            continue;
        }
        const std::uint8_t* in = &image.pixels[static_cast<std::size_t>(row[y]) * static_cast<std::size_t>(image.width)];
        for (int x = 0; x < kWidth; ++x) {
            out[x] = colour[in[column[x]]];
        }
    }
}

// Each chroma sample is the mean of its 2 x 2 pixels: a doubled graphics
// pixel keeps its colour exactly.
void VideoWriter::State::fillYuv(const IndexedImage& image) {
    std::array<Yuv, 256> colour{};
    for (std::size_t i = 0; i < image.palette.size() / 3; ++i) {
        colour[i] = ToYuv(&image.palette[i * 3]);
    }
    const auto source = [&](int x, int y) {
        return colour[image.pixels[static_cast<std::size_t>(row[y]) * static_cast<std::size_t>(image.width) +
                                   static_cast<std::size_t>(column[x])]];
    };
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* luma = picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0];
        for (int x = 0; x < kWidth; ++x) {
            luma[x] = source(x, y).y;
        }
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        std::uint8_t* u = picture->data[1] + static_cast<std::ptrdiff_t>(y) * picture->linesize[1];
        std::uint8_t* v = picture->data[2] + static_cast<std::ptrdiff_t>(y) * picture->linesize[2];
        for (int x = 0; x < kWidth / 2; ++x) {
            const Yuv a = source(2 * x, 2 * y), b = source(2 * x + 1, 2 * y);
            const Yuv c = source(2 * x, 2 * y + 1), d = source(2 * x + 1, 2 * y + 1);
            u[x] = static_cast<std::uint8_t>((a.u + b.u + c.u + d.u + 2) / 4);
            v[x] = static_cast<std::uint8_t>((a.v + b.v + c.v + d.v + 2) / 4);
        }
    }
}

// Before the header, pictures wait in the encoder's time base.
bool VideoWriter::State::encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
    int sent = avcodec_send_frame(codec, frame);
    if (sent < 0) {
        return fail("encoding failed", sent);
    }
    while (true) {
        const int got = avcodec_receive_packet(codec, packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            return true;
        }
        if (got < 0) {
            return fail("encoding failed", got);
        }
        if (!headerWritten) {
            waiting.push_back(av_packet_clone(packet));
            av_packet_unref(packet);
            if (waiting.back() == nullptr) {
                return fail("out of memory");
            }
        } else if (!write(packet, codec, stream)) {
            return false;
        }
    }
}

bool VideoWriter::State::write(AVPacket* p, const AVCodecContext* codec, AVStream* stream) {
    av_packet_rescale_ts(p, codec->time_base, stream->time_base);
    p->stream_index = stream->index;
    const int written = av_interleaved_write_frame(muxer, p);
    return written < 0 ? fail("writing '" + path.string() + "' failed", written) : true;
}

bool VideoWriter::State::putSound(const std::int16_t* samples, int frames, int channels, int rate) {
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
    const int room = swr_get_out_samples(resampler, frames);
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
    const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
    const int got = swr_convert(resampler, converted.data(), room, frames > 0 ? &in : nullptr, frames);
    if (got < 0) {
        return fail("cannot convert the sound", got);
    }
    if (av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted.data()), got) < got) {
        return fail("out of memory");
    }
    return sendSound(false);
}

// What the resampler still holds, at the end or before the input changes.
bool VideoWriter::State::drainResampler() {
    if (resampler == nullptr) {
        return true;
    }
    return putSound(nullptr, 0, resamplerChannels, resamplerRate);
}

bool VideoWriter::State::putSilence(std::int64_t samples) {
    while (samples > 0) {
        const int n = static_cast<int>(std::min<std::int64_t>(samples, sound->nb_samples));
        if (av_frame_make_writable(sound) < 0) {
            return fail("out of memory");
        }
        av_samples_set_silence(sound->data, 0, n, audio->ch_layout.nb_channels, audio->sample_fmt);
        if (av_audio_fifo_write(fifo, reinterpret_cast<void**>(sound->data), n) < n || !sendSound(false)) {
            return fail("out of memory");
        }
        samples -= n;
    }
    return true;
}

// Whole frames to the encoder; the last may be short, or is filled with
// silence for a codec that takes no short frame.
bool VideoWriter::State::sendSound(bool last) {
    const int frameSize = audio->frame_size > 0 ? audio->frame_size : sound->nb_samples;
    const bool shortLast =
        (audio->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
    while (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0)) {
        const int n = std::min(av_audio_fifo_size(fifo), frameSize);
        if (av_frame_make_writable(sound) < 0) {
            return fail("out of memory");
        }
        av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n);
        sound->nb_samples = n;
        if (n < frameSize && !shortLast) {
            av_samples_set_silence(sound->data, n, frameSize - n, audio->ch_layout.nb_channels, audio->sample_fmt);
            sound->nb_samples = frameSize;
        }
        sound->pts = soundSamples;
        soundSamples += sound->nb_samples;
        const bool ok = encode(audio, audioStream, sound);
        sound->nb_samples = frameSize;
        if (!ok) {
            return false;
        }
    }
    return true;
}

VideoWriter::VideoWriter(std::filesystem::path path) : state_(std::make_unique<State>()) {
    state_->path = std::move(path);
}

VideoWriter::~VideoWriter() = default;

std::string VideoWriter::open() {
    State& s = *state_;
    s.format = VideoFormatFor(s.path);
    if (s.format == nullptr) {
        return "--record: '" + s.path.string() + "' is not a .mkv, .mp4 or .webm file";
    }
    if (const std::string missing = MissingEncoder(*s.format); !missing.empty()) {
        return "--record: " + missing;
    }
    av_log_set_level(AV_LOG_ERROR);  // the encoders' reports are not for the user
    const int made = avformat_alloc_output_context2(&s.muxer, nullptr, std::string(s.format->muxer).c_str(),
                                                    s.path.c_str());
    if (made < 0) {
        s.fail("no " + std::string(s.format->muxer) + " writer in the FFmpeg libraries here", made);
        return s.error;
    }
    if (!s.openVideo()) {
        return s.error;
    }
    const int opened = avio_open(&s.muxer->pb, s.path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        s.fail("cannot write '" + s.path.string() + "'", opened);
        return s.error;
    }
    s.fileCreated = true;
    return {};
}

void VideoWriter::frame(const IndexedImage& image) {
    State& s = *state_;
    if (!s.error.empty() || s.video == nullptr || image.width <= 0 || image.height <= 0) {
        return;
    }
    if (const int writable = av_frame_make_writable(s.picture); writable < 0) {
        s.fail("out of memory", writable);
        return;
    }
    s.mapSize(image.width, image.height);
    if (s.format->lossless) {
        s.fillBgr0(image);
    } else {
        s.fillYuv(image);
    }
    s.picture->pts = s.frames++;
    s.encode(s.video, s.videoStream, s.picture);
}

// The format is fixed as the WAV file's is: see the header.
void VideoWriter::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    State& s = *state_;
    if (!s.error.empty() || s.video == nullptr || channels < 1 || channels > 2 || rate == 0 || frames == 0) {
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

std::string VideoWriter::finish() {
    State& s = *state_;
    if (s.muxer == nullptr) {
        return s.error;
    }
    if (s.error.empty() && !s.soundFixed) {
        if (s.silentChannels == 0) {  // no card: silence as long as the pictures
            s.silentChannels = 1;
            s.silentRate = kSilentRate;
            s.silentFrames = static_cast<std::uint64_t>(
                av_rescale(s.frames * machine::Vga::kFrame, kSilentRate, kNanosecondsPerSecond));
        }
        s.openSound(static_cast<int>(s.silentRate), s.silentChannels);
    }
    if (s.error.empty() && s.drainResampler() && s.sendSound(true) && s.encode(s.audio, s.audioStream, nullptr) &&
        s.encode(s.video, s.videoStream, nullptr)) {
        if (const int ended = av_write_trailer(s.muxer); ended < 0) {
            s.fail("writing '" + s.path.string() + "' failed", ended);
        }
    }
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
