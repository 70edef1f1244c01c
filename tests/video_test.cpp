// --record FILE.mkv/.mp4/.webm: the show as one video file with its sound,
// read back with FFmpeg's decoders.
#include <gtest/gtest.h>
#include <png.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "host/app.h"
#include "host/config/options.h"
#include "host/config/pc_config.h"
#include "host/config/sound_cards.h"
#include "host/files/video.h"
#include "machine/vga.h"
#include "tests/test_pc.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

using testing_pc::CapturingTerminal;
using testing_pc::TempDir;

// Vga::kFrame is divided by 1e9, as nanoseconds, so the expected times below are built from the
// emulated frame itself and not from a rounded rate. With 2 s coming to 140.2 frames, one frame is
// about 14.27 ms.
constexpr double kFrameSeconds = static_cast<double>(machine::Vga::kFrame) / 1e9;

// What one run leaves for the tests to judge: its exit code and its error text. Standard output is
// not kept.
struct RunResult {
    int code;
    std::string err;
};

// Runs the host inside the test process. The views point into `args`, which therefore has to
// outlive the call, and the terminal is local, so one run's errors never mix with another's.
RunResult RunWith(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    CapturingTerminal terminal;
    const int code = host::RunHost(views, terminal, {});
    return {code, terminal.errText()};
}

// Counts newline characters, so a last line without one would not be counted and a file that
// cannot be read gives 0. On the --frame-hashes file the result serves as the number of the
// program's frames, held ones excluded.
std::size_t Lines(const std::filesystem::path& path) {
    const std::string text = testing_pc::ReadFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

using Rgb = testing_pc::RgbPicture;

// Numbers start at 1 and are padded to six digits: 7 gives frame-000007.png.
std::string PngName(std::size_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06zu.png", number);
    return name;
}

// A PNG frame as the stream holds it: 640 x 400, graphics pixels doubled.
Rgb AtStreamSize(const Rgb& frame) {
    Rgb out{host::VideoWriter::kWidth, host::VideoWriter::kHeight, {}};
    out.rgb.resize(static_cast<std::size_t>(out.width * out.height * 3));
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Integer division picks the nearest source pixel up and to the left. From a frame 320
            // wide, x = 0 and 1 both read column 0 and x = 639 reads column 319; a frame already
            // 640 wide maps onto itself.
            const int sx = x * frame.width / out.width;
            const int sy = y * frame.height / out.height;
            std::memcpy(&out.rgb[static_cast<std::size_t>((y * out.width + x) * 3)],
                        &frame.rgb[static_cast<std::size_t>((sy * frame.width + sx) * 3)], 3);
        }
    }
    return out;
}

// BT.601 studio-range luma, as the lossy streams are tagged.
std::vector<double> Luma(const Rgb& rgb) {
    std::vector<double> y;
    // Testing i + 2 instead of subtracting from the size keeps the unsigned arithmetic from
    // wrapping on an empty picture, and leaves out an incomplete last triple.
    for (std::size_t i = 0; i + 2 < rgb.rgb.size(); i += 3) {
        // The three weights add up to 219, so black gives 16 and white 16 + 219 = 235. The value
        // stays a double, so no rounding of the expected side enters the error measured later.
        y.push_back(16 + (65.481 * rgb.rgb[i] + 128.553 * rgb.rgb[i + 1] + 24.966 * rgb.rgb[i + 2]) / 255);
    }
    return y;
}

// Peak signal-to-noise ratio over the samples of `a`; `b` must hold at least as many. The 40 dB
// asked of the lossy files corresponds to a mean squared error of about 6.5, an average deviation
// of roughly 2.5 steps out of 255.
double PsnrDb(const std::vector<double>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    }
    const double mse = sum / static_cast<double>(a.size());
    // Equal pictures would divide by zero, so they get 99, the same figure that marks a lossless
    // case in the format test.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// What a file holds, decoded.
struct Decoded {
    // The decoder's name for each stream in the file's order, or "?" where FFmpeg has no decoder
    // for it.
    std::vector<std::string> codecs;  // by stream
    int videoStreams = 0;
    int audioStreams = 0;
    // 0/1 is FFmpeg's way of writing an unknown ratio.
    AVRational pixelAspect{0, 1};
    AVRational frameRate{0, 1};
    int width = 0;
    int height = 0;
    std::vector<double> frameTimes;                   // each picture's showing time, in seconds
    std::vector<std::vector<std::uint8_t>> pictures;  // RGB (lossless) or luma of those asked for
    std::vector<std::uint64_t> pictureHashes;         // XXH3 of each picture's bytes, when asked
    int sampleRate = 0;
    int channels = 0;
    double soundStart = 0;
    double soundLength = 0;           // as the container gives it (MP4's edit list), or 0
    std::int64_t soundSamples = 0;    // per channel
    std::vector<std::int16_t> sound;  // interleaved, when the codec gives 16-bit samples
    std::string error;

    // The last picture's time is when it appears, so one frame's length is added for the time it
    // stays on show.
    double videoEnd() const { return frameTimes.empty() ? 0 : frameTimes.back() + kFrameSeconds; }
    // An AAC stream's last frame is decoded whole, past the sound's end.
    double soundEnd() const {
        // The container's own length wins when it gives one; otherwise the length follows from the
        // decoded samples, for example 88200 per channel at 44100 Hz being 2 s after soundStart.
        return sampleRate == 0
                   ? 0
                   : soundStart + (soundLength > 0 ? soundLength : static_cast<double>(soundSamples) / sampleRate);
    }
};

// Appends one picture as tightly packed bytes. Planar RGB becomes red, green, blue triples that
// can be compared with a PNG's pixels; for other formats only the first plane, the luma, is taken,
// at one byte per sample.
void KeepPicture(const AVFrame& frame, Decoded& out) {
    std::vector<std::uint8_t> bytes;
    if (frame.format == AV_PIX_FMT_GBRP) {  // planes in the order green, blue, red
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                // Plane 2 is red, 0 green and 1 blue, so this order yields RGB. Rows are reached
                // through linesize, which may be larger than the width because of padding.
                for (const int plane : {2, 0, 1}) {
                    bytes.push_back(frame.data[plane][y * frame.linesize[plane] + x]);
                }
            }
        }
    } else {
        for (int y = 0; y < frame.height; ++y) {
            // Copied row by row, because the padding at the end of each line must not get into the
            // bytes that are compared or hashed.
            bytes.insert(bytes.end(), frame.data[0] + y * frame.linesize[0],
                         frame.data[0] + y * frame.linesize[0] + frame.width);
        }
    }
    out.pictures.push_back(std::move(bytes));
}

void KeepSound(const AVFrame& frame, const AVStream& stream, Decoded& out) {
    // A count of 0 means that nothing has been decoded yet, so just the first frame sets the
    // start. A frame without a timestamp leaves it at 0.
    if (out.soundSamples == 0 && frame.pts != AV_NOPTS_VALUE) {
        out.soundStart = static_cast<double>(frame.pts) * av_q2d(stream.time_base);
    }
    // nb_samples counts per channel, and so does soundSamples.
    out.soundSamples += frame.nb_samples;
    // Only interleaved 16-bit frames are collected. Sound in other sample formats is counted but
    // leaves `sound` empty, so comparisons of sample values are meant for the FLAC streams.
    if (frame.format == AV_SAMPLE_FMT_S16) {
        const auto* s = reinterpret_cast<const std::int16_t*>(frame.data[0]);
        // Interleaved samples lie together in the first plane, hence the per-channel count times
        // the number of channels.
        out.sound.insert(out.sound.end(), s, s + frame.nb_samples * frame.ch_layout.nb_channels);
    }
}

// Decodes every packet; keeps the pictures numbered (from 1) in `keep`.
// With `hashEvery`, the hash of every picture instead.
Decoded Decode(const std::filesystem::path& path, const std::set<std::size_t>& keep, bool hashEvery = false) {
    Decoded out;
    AVFormatContext* file = nullptr;
    // The second call can fail after the first has opened the file, so the error path closes it.
    // avformat_close_input accepts the null pointer that a failed open leaves behind.
    if (avformat_open_input(&file, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(file, nullptr) < 0) {
        out.error = "cannot open " + path.string();
        avformat_close_input(&file);
        return out;
    }
    // Indexed like file->streams, so a packet's stream_index finds its decoder directly.
    std::vector<AVCodecContext*> decoders(file->nb_streams, nullptr);
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream& stream = *file->streams[i];
        const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
        out.codecs.push_back(codec != nullptr ? codec->name : "?");
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++out.videoStreams;
            out.pixelAspect = stream.sample_aspect_ratio;
            out.frameRate = stream.avg_frame_rate;
            out.width = stream.codecpar->width;
            out.height = stream.codecpar->height;
        } else if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++out.audioStreams;
            out.sampleRate = stream.codecpar->sample_rate;
            // A container that states no length for the stream leaves soundLength at 0, and
            // soundEnd() then counts samples.
            if (stream.duration != AV_NOPTS_VALUE) {
                out.soundLength = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
            }
            out.channels = stream.codecpar->ch_layout.nb_channels;
        }
        decoders[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[i], stream.codecpar);
        // The decoder needs the packets' time base to move a frame's timestamp when it drops
        // samples at the start of a stream; without it soundStart could be off.
        decoders[i]->pkt_timebase = stream.time_base;
        // 0 lets FFmpeg choose the number of threads. Threaded decoding can hand pictures out
        // several packets late, which is one reason for the flush after the read loop.
        decoders[i]->thread_count = 0;
        avcodec_open2(decoders[i], codec, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes out whatever the decoder has ready. A packet may yield no frame or several, so the
    // loop runs until the decoder wants more input or has reached its end.
    const auto drain = [&](unsigned index) {
        const AVStream& stream = *file->streams[index];
        while (avcodec_receive_frame(decoders[index], frame) == 0) {
            if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                // The time is stored before the number is looked up, so frameTimes.size() is this
                // picture's number counted from 1, in the order of showing rather than of the
                // packets.
                out.frameTimes.push_back(static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream.time_base));
                if (keep.contains(out.frameTimes.size()) || hashEvery) {
                    KeepPicture(*frame, out);
                }
                // The picture was stored just above so that its packed bytes can be hashed, and is
                // dropped at once: at 640 x 400 in RGB each takes 768,000 bytes, too much to hold
                // for a whole show. With hashEvery, `pictures` therefore ends up empty.
                if (hashEvery) {
                    out.pictureHashes.push_back(XXH3_64bits(out.pictures.back().data(), out.pictures.back().size()));
                    out.pictures.pop_back();
                }
            } else {
                KeepSound(*frame, stream, out);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(file, packet) >= 0) {
        const auto index = static_cast<unsigned>(packet->stream_index);
        // Draining after every packet keeps the decoder able to take the next one. The packet can
        // be released before that, since the decoder holds its own reference to the data.
        avcodec_send_packet(decoders[index], packet);
        av_packet_unref(packet);
        drain(index);
    }
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        // A null packet tells the decoder that the stream is over, and it then gives up the frames
        // it was holding back. Without this the last pictures of the show would be missing. The
        // context may be freed only after that drain.
        avcodec_send_packet(decoders[i], nullptr);
        drain(i);
        avcodec_free_context(&decoders[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&file);
    return out;
}

// The 16-bit samples of a WAV file as the host writes it (44-byte header).
std::vector<std::int16_t> WavSamples(const std::filesystem::path& path) {
    const std::string bytes = testing_pc::ReadFile(path);
    // The min() keeps the unsigned subtraction from wrapping on a file shorter than its header,
    // which gives no samples. A file of 48 bytes gives (48 - 44) / 2 = 2 samples.
    std::vector<std::int16_t> samples((bytes.size() - std::min<std::size_t>(bytes.size(), 44)) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

// The whole show in Matroska: every frame once, at its time, pixel for
// pixel what --png writes; the sound sample for sample what --wav writes,
// from the same instant.
TEST(VideoRecording, TheWholeShowInMatroskaHoldsEveryFrameExactlyAndTheWavsSound) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat")) << "assets/zorpa.dat is missing";
    const std::string base = dir.path().string();
    // A first run, without video, finds out how many frames the show has; the second run needs
    // that number to ask for its last PNG. Both use the same seed, so that they show the same
    // frames.
    const RunResult counted = RunWith(
        {"--headless", "--dir", base, "--seed", "1", "--frame-hashes", base + "/h.txt", "--wav", base + "/sound.wav"});
    ASSERT_EQ(counted.code, 0) << counted.err;
    const std::size_t frames = Lines(dir.path() / "h.txt");
    // Guards against a show that broke off early, which would otherwise make the comparisons below
    // pass on very little.
    ASSERT_GT(frames, 1000u);
    const std::size_t middle = frames / 2;
    const std::string asked = "1," + std::to_string(middle) + "," + std::to_string(frames);
    // With --hold-end 0 no held end screen follows, so the file must have exactly `frames`
    // pictures.
    const RunResult recorded = RunWith({"--headless", "--dir", base, "--seed", "1", "--record", base + "/show.mkv",
                                        "--hold-end", "0", "--png", asked, base + "/png"});
    ASSERT_EQ(recorded.code, 0) << recorded.err;

    const Decoded video = Decode(dir.path() / "show.mkv", {1, middle, frames});
    ASSERT_EQ(video.error, "");
    EXPECT_EQ(video.codecs, (std::vector<std::string>{"h264", "flac"}));
    EXPECT_EQ(video.width, 640);
    EXPECT_EQ(video.height, 400);
    // Pixels of 5:6 make 640 columns as wide as 533.3 square ones, and 533.3 by 400 is 4:3.
    EXPECT_EQ(av_cmp_q(video.pixelAspect, AVRational{5, 6}), 0);
    ASSERT_EQ(video.frameTimes.size(), frames);
    for (std::size_t i = 0; i < frames; ++i) {  // Matroska keeps times to the millisecond
        // Rounding to a millisecond moves a time by at most 0.0005 s, so the tolerance is just
        // above that, and far below a frame's 14 ms. A dropped or doubled frame would shift every
        // later time and fail here.
        ASSERT_NEAR(video.frameTimes[i], static_cast<double>(i) * kFrameSeconds, 0.0006) << "frame " << i + 1;
    }
    ASSERT_EQ(video.pictures.size(), 3u);
    // Decode stores kept pictures in the order they are shown, so these ascending numbers match
    // video.pictures index by index.
    const std::size_t numbers[] = {1, middle, frames};
    for (std::size_t i = 0; i < 3; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06zu.png", numbers[i]);
        const Rgb png = testing_pc::ReadPngRgb(dir.path() / "png" / name);
        // An unreadable PNG comes back as 0 x 0, and AtStreamSize would have no pixels to index,
        // so the size is checked first.
        ASSERT_GT(png.width, 0) << name;
        EXPECT_TRUE(AtStreamSize(png).rgb == video.pictures[i]) << "frame " << numbers[i] << " differs from " << name;
    }

    EXPECT_EQ(video.sampleRate, 44100);
    EXPECT_EQ(video.channels, 2);
    EXPECT_EQ(video.soundStart, 0);
    const std::vector<std::int16_t> wav = WavSamples(dir.path() / "sound.wav");
    ASSERT_GT(wav.size(), 0u);
    // std::equal below reads as many samples from the video as the WAV has, so the video must have
    // at least that many.
    ASSERT_GE(video.sound.size(), wav.size());
    EXPECT_TRUE(std::equal(wav.begin(), wav.end(), video.sound.begin()));
    EXPECT_TRUE(std::all_of(video.sound.begin() + static_cast<std::ptrdiff_t>(wav.size()), video.sound.end(),
                            [](std::int16_t s) { return s == 0; }));
    // Both sizes count interleaved values: 2 * 44100 / 70 = 1260, or 630 per channel, about 14.3
    // ms.
    EXPECT_LT(video.sound.size() - wav.size(), 2u * 44100 / 70) << "more than a frame of silence after the show";
    EXPECT_NEAR(video.soundEnd(), video.videoEnd(), 0.001);
}

// Each container with its codecs: one video and one audio stream of the
// same length, 4:3, and pictures close to the PNG frames; the end screen
// held for 2 s after the program's frames.
TEST(VideoRecording, EveryFormatHasOneVideoAndOneSoundStreamOfTheShowsLength) {
    TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat")) << "assets/zorpa.dat is missing";
    // One container and what is expected of it. A minPsnr of 99 stands for lossless and switches
    // the case from measuring the error to exact comparison.
    struct Case {
        std::string file;
        std::vector<std::string> codecs;
        int rate;
        double minPsnr;  // luma, dB, on the first and the last frame
    };
    // Opus works at 48000 Hz, so the WebM case expects that rate instead of 44100. The name in
    // capitals also checks that the extension is recognised whatever its case.
    const Case cases[] = {
        {"short.mp4", {"h264", "aac"}, 44100, 40},
        {"short.webm", {"vp9", "opus"}, 48000, 40},
        {"SHORT.MKV", {"h264", "flac"}, 44100, 99},
    };
    const std::string base = dir.path().string();
    // Esc at frame 20 keeps the show short. The recordings below repeat the same seed and key
    // press, so this count holds for each of them.
    const RunResult counted = RunWith(
        {"--headless", "--dir", base, "--seed", "3", "--press-esc-at", "20", "--frame-hashes", base + "/h.txt"});
    ASSERT_EQ(counted.code, 0);
    const std::size_t frames = Lines(dir.path() / "h.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult run =
            RunWith({"--headless", "--dir", base, "--seed", "3", "--press-esc-at", "20", "--record",
                     base + "/" + c.file, "--hold-end", "2", "--png", "1," + std::to_string(frames), base + "/png"});
        ASSERT_EQ(run.code, 0) << run.err;
        const Decoded video = Decode(dir.path() / c.file, {1, frames});
        ASSERT_EQ(video.error, "");
        EXPECT_EQ(video.videoStreams, 1);
        EXPECT_EQ(video.audioStreams, 1);
        EXPECT_EQ(video.codecs, c.codecs);
        EXPECT_EQ(video.sampleRate, c.rate);
        // WebM gives the shown width in whole pixels: 533 for 533.3.
        EXPECT_NEAR(av_q2d(video.pixelAspect) * 640 / 400, 4.0 / 3.0, 0.001);
        // Only whole frames are held, so 140.2 becomes 140.
        EXPECT_EQ(video.frameTimes.size(), frames + 140);  // 2 s are 140.2 frames
        EXPECT_NEAR(video.soundEnd(), video.videoEnd(), 0.002);
        // An AAC frame is 1024 samples, 23 ms at 44100 Hz, so an encoder's start-up delay left in
        // the timestamps would go well past this 1.5 ms.
        EXPECT_NEAR(video.soundStart, video.frameTimes.empty() ? 0 : video.frameTimes[0], 0.0015);
        ASSERT_EQ(video.pictures.size(), 2u);
        if (c.minPsnr >= 99) {  // every picture as the folder's PNG of it
            // A --record name without a video extension makes a folder with one PNG per frame,
            // held frames included, which gives a reference for every picture of the file.
            const std::string folder = base + "/frames";
            ASSERT_EQ(RunWith({"--headless", "--dir", base, "--seed", "3", "--press-esc-at", "20", "--record", folder,
                               "--hold-end", "2"})
                          .code,
                      0);
            // The file is decoded a second time for hashes alone, so that the pictures are never
            // all in memory together.
            const Decoded every = Decode(dir.path() / c.file, {}, true);
            ASSERT_EQ(every.pictureHashes.size(), frames + 140);
            // PNG numbers start at 1 and the hashes at index 0, hence n - 1.
            for (std::size_t n = 1; n <= every.pictureHashes.size(); ++n) {
                const Rgb png = AtStreamSize(testing_pc::ReadPngRgb(std::filesystem::path(folder) / PngName(n)));
                ASSERT_EQ(XXH3_64bits(png.rgb.data(), png.rgb.size()), every.pictureHashes[n - 1]) << "frame " << n;
            }
        }
        for (const std::size_t n : {std::size_t{1}, frames}) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%06zu.png", n);
            const Rgb expected = AtStreamSize(testing_pc::ReadPngRgb(dir.path() / "png" / name));
            // Decode was asked for frames 1 and `frames`, so these are its two pictures in that
            // order.
            const std::vector<std::uint8_t>& got = video.pictures[n == 1 ? 0 : 1];
            if (c.minPsnr >= 99) {
                EXPECT_TRUE(got == expected.rgb) << name;
            } else {
                // For a lossy stream Decode kept just the luma plane, so the PNG is brought to
                // luma before the two are compared.
                EXPECT_GE(PsnrDb(Luma(expected), got), c.minPsnr) << name;
            }
        }
    }
}

// The show on one card as the host runs it, watched from inside: the
// instant the card first plays a sound that is not silence, and the frame
// in which the program has started its music.
struct PlayedOnThePc {
    // -1 means that no sound above kLoud was played, and a musicFrame of 0 that the music was
    // never seen playing.
    double firstSound = -1;  // seconds of virtual time
    std::uint64_t musicFrame = 0;
};

// A sample louder than this is sound (the Sound Blaster 16's first block
// rests at 128, the UltraSound's first ramps pass through -1).
constexpr int kLoud = 256;

// Builds the PC from the same options the host would parse, but with its own sound output and
// frame listener, and runs the program on it directly. The result is a reference that owes nothing
// to the recording code.
PlayedOnThePc PlayOnThePc(const std::vector<std::string>& args) {
    struct FirstSound final : machine::SoundOutput {
        double at = -1;
        // Without a start time the sound cannot be placed, so a call to the untimed form fails the
        // test.
        void play(const std::int16_t*, std::size_t, int, std::uint32_t) override { ADD_FAILURE() << "untimed sound"; }
        void playAt(machine::Nanoseconds start, const std::int16_t* samples, std::size_t frames, int channels,
                    std::uint32_t rate) override {
            // The test of `at` both ends the search at the first loud sample and makes later
            // blocks pass untouched.
            for (std::size_t i = 0; at < 0 && i < frames * static_cast<std::size_t>(channels); ++i) {
                if (std::abs(samples[i]) > kLoud) {
                    // The block's start plus the sample's place in it. i counts interleaved
                    // values, so in stereo i = 441 is sample 220, which at 44100 Hz lies 4.99 ms
                    // into the block.
                    at = static_cast<double>(start) / 1e9 +
                         static_cast<double>(i / static_cast<std::size_t>(channels)) / rate;
                }
            }
        }
    };
    struct Watch final : machine::FrameListener {
        machine::Keyboard* keyboard = nullptr;
        std::uint64_t escAt = 0;
        demo::Demo* demo = nullptr;
        PlayedOnThePc* out = nullptr;
        void onFrame(const machine::Vga&, std::uint64_t number) override {
            if (number == escAt) {
                keyboard->pressKey(machine::Keyboard::kEscMake);
            }
            // `demo` is still null while the Demo object is being constructed, and frames can
            // already arrive then. Only the first frame that finds the song playing is noted.
            if (out->musicFrame == 0 && demo != nullptr && demo->player().play.song.playing != 0) {
                out->musicFrame = number;
            }
        }
    };
    const std::vector<std::string_view> views(args.begin(), args.end());
    const host::ParsedOptions parsed = host::ParseOptions(views);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    const host::SoundCards cards = host::ChooseSoundCards(parsed.options.card, {});
    CapturingTerminal terminal;
    platform::Pc pc(terminal, host::PcConfigOf(parsed.options, cards));
    host::InstallSoundCards(pc.machine, cards);
    FirstSound sound;
    pc.machine.soundOutput = &sound;
    PlayedOnThePc played;
    Watch watch;
    watch.keyboard = &pc.machine.keyboard;
    watch.escAt = parsed.options.pressEscAt.value_or(0);
    watch.out = &played;
    // The listener is set before the program is constructed, so it is in place for frames shown
    // during construction as well.
    pc.machine.vga.setFrameListener(&watch);
    demo::Demo show(pc);
    watch.demo = &show;
    EXPECT_EQ(show.Run(), 0);
    // `sound` and `watch` are declared after `pc` and so are destroyed before it; both pointers
    // are cleared so that the machine never keeps one to a dead object. The flush comes while the
    // sound output is still connected, so that sound handed over late is seen too.
    pc.machine.vga.setFrameListener(nullptr);
    host::FlushSound(pc.machine);
    pc.machine.soundOutput = nullptr;
    played.firstSound = sound.at;
    return played;
}

// Seconds into the sound of its first sample louder than kLoud, or -1.
double FirstLoudSound(const std::vector<std::int16_t>& samples, int channels, int rate) {
    const auto it = std::find_if(samples.begin(), samples.end(), [](std::int16_t v) { return std::abs(v) > kLoud; });
    // The index counts interleaved values, and dividing by the channels first gives the sample's
    // place in time: in stereo index 88201 is sample 44100, exactly 1 s at 44100 Hz.
    return it == samples.end() ? -1
                               : static_cast<double>((it - samples.begin()) / channels) / static_cast<double>(rate);
}

// Both kinds of recording, on each kind of card: the sound at the instant
// the card played it, so that the first sound comes in its own frame, never
// before the frame in which the program started its music; then the end
// screen standing 5 s, silent.
TEST(VideoRecording, TheSoundIsWhereTheCardPlayedItAndTheEndScreenStandsFiveSeconds) {
    TempDir dir;
    if (!dir.copyAsset("zorpa.dat")) {
        GTEST_SKIP() << "assets/zorpa.dat is not built yet";
    }
    const std::string base = dir.path().string();
    constexpr std::size_t kHeld = 350;  // 5 s are 350.4 frames: the end screen's own and 350 more
    for (const std::string card : {"gus", "sb", "sb16"}) {
        SCOPED_TRACE(card);
        // Esc a second after the music has started, for a short show.
        const std::vector<std::string> show = {"--headless", "--dir",          base,           "--seed",
                                               "1",          "--card",         card,           "--press-esc-at",
                                               "760",        "--frame-hashes", base + "/h.txt"};
        const PlayedOnThePc played = PlayOnThePc(show);
        ASSERT_GT(played.firstSound, 0);
        ASSERT_GT(played.musicFrame, 0u);
        // Frames are numbered from 1 and the division is cut to a whole number: 0.02 s is 1.4
        // frames, which falls in frame 2.
        const auto frameOf = [](double seconds) { return static_cast<std::uint64_t>(seconds / kFrameSeconds) + 1; };
        // The song's flag is looked at only in onFrame, so the music may have begun during the
        // frame before the one noted; hence the allowance of one.
        EXPECT_GE(frameOf(played.firstSound), played.musicFrame - 1);

        // The same command line with a folder to record into; the run also writes h.txt, from
        // which the frames are counted.
        std::vector<std::string> folder = show;
        folder.insert(folder.end(), {"--record", base + "/" + card});
        ASSERT_EQ(RunWith(folder).code, 0);
        const std::size_t frames = Lines(dir.path() / "h.txt");
        const testing_pc::WavSound wav = testing_pc::ReadWavSound(dir.path() / card / "sound.wav");
        ASSERT_GT(wav.channels, 0u);
        const double wavFirst = FirstLoudSound(wav.samples, static_cast<int>(wav.channels), static_cast<int>(wav.rate));
        EXPECT_NEAR(wavFirst, played.firstSound, kFrameSeconds);
        // Stricter than the line above: two times less than a frame apart can still lie on either
        // side of a frame boundary.
        EXPECT_EQ(frameOf(wavFirst), frameOf(played.firstSound));

        std::vector<std::string> video = show;
        video.insert(video.end(), {"--record", base + "/" + card + ".mkv"});
        ASSERT_EQ(RunWith(video).code, 0);
        const Decoded decoded = Decode(dir.path() / (card + ".mkv"), {frames, frames + kHeld});
        ASSERT_EQ(decoded.error, "");
        ASSERT_EQ(decoded.channels, static_cast<int>(wav.channels));
        // Needs the 16-bit samples Decode collects from the Matroska file's FLAC stream; with none
        // collected the result would be -1 and the checks below would fail.
        const double videoFirst = FirstLoudSound(decoded.sound, decoded.channels, decoded.sampleRate);
        EXPECT_NEAR(videoFirst, played.firstSound, kFrameSeconds);
        EXPECT_EQ(frameOf(videoFirst), frameOf(played.firstSound));

        // The end screen: the program's last frame and 350 more, 5 s in all,
        // with nothing else on show and nothing to hear; the folder the same.
        ASSERT_EQ(decoded.frameTimes.size(), frames + kHeld);
        // Measured from the start of the program's last frame: 1 + 350 = 351 frames are about
        // 5.009 s, which is at least 5 s and less than one frame over.
        EXPECT_GE(decoded.videoEnd() - decoded.frameTimes[frames - 1], 5.0);
        EXPECT_LT(decoded.videoEnd() - decoded.frameTimes[frames - 1], 5.0 + kFrameSeconds);
        const std::string endScreen = testing_pc::ReadFile(dir.path() / card / PngName(frames));
        // A set of whole PNG files, so its size is the number of different pictures among the 351.
        std::set<std::string> held;
        for (std::size_t n = frames; n <= frames + kHeld; ++n) {
            held.insert(testing_pc::ReadFile(dir.path() / card / PngName(n)));
        }
        EXPECT_TRUE(held.contains(endScreen));
        EXPECT_EQ(held.size(), 2u) << "the end screen, its cursor on and off";
        EXPECT_FALSE(std::filesystem::exists(dir.path() / card / PngName(frames + kHeld + 1)));
        ASSERT_EQ(decoded.pictures.size(), 2u);
        EXPECT_TRUE(AtStreamSize(testing_pc::ReadPngRgb(dir.path() / card / PngName(frames))).rgb ==
                    decoded.pictures[0]);
        EXPECT_TRUE(AtStreamSize(testing_pc::ReadPngRgb(dir.path() / card / PngName(frames + kHeld))).rgb ==
                    decoded.pictures[1]);
        // The instant at which the program's last frame ends, as an index into the interleaved
        // samples. Cutting to a whole number before multiplying by the channels keeps the index on
        // a first channel's sample.
        const auto silentFrom =
            static_cast<std::size_t>(static_cast<double>(frames) * kFrameSeconds * decoded.sampleRate) *
            static_cast<std::size_t>(decoded.channels);
        // With nothing left after that index, all_of would succeed on an empty range and prove
        // nothing.
        ASSERT_LT(silentFrom, decoded.sound.size());
        EXPECT_TRUE(std::all_of(decoded.sound.begin() + static_cast<std::ptrdiff_t>(silentFrom), decoded.sound.end(),
                                [](std::int16_t v) { return v == 0; }));
        EXPECT_NEAR(static_cast<double>(wav.frames()) / wav.rate, decoded.videoEnd(), 0.001);
        EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), decoded.sound.begin()));
    }
}

// Sound that starts silent at one rate and plays at another takes the
// second; silence before it keeps its length, later sound at a third rate
// is resampled; a show without sound gets silence as long as its pictures.
TEST(VideoWriter, TheFirstSoundThatIsNotSilenceFixesTheStreamsFormat) {
    TempDir dir;
    // One byte per pixel for 320 x 200, all 1, and a palette of two RGB colours, so 1 is the last
    // index it covers.
    host::IndexedImage picture{320, 200, std::vector<std::uint8_t>(64000, 1), std::vector<std::uint8_t>(6, 200)};
    // `frames` counts per channel. The sine steps on with each interleaved value, so the two
    // channels differ and a swap of them would be noticed.
    const auto tone = [](std::size_t frames, int channels) {
        std::vector<std::int16_t> samples(frames * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(1000 * std::sin(static_cast<double>(i) * 0.05));
        }
        return samples;
    };
    {
        host::VideoWriter writer(dir.path() / "changes.mkv");
        ASSERT_EQ(writer.open(), "");
        const std::vector<std::int16_t> silence(11025, 0);
        // Mono at 22050 Hz, but silent, so it must not settle the stream's format.
        writer.play(silence.data(), silence.size(), 1, 22050);  // 0.5 s
        const std::vector<std::int16_t> first = tone(44100, 2);
        // The first audible sound: from here the stream is expected to be stereo at 44100 Hz.
        writer.play(first.data(), 44100, 2, 44100);  // 1 s
        const std::vector<std::int16_t> later = tone(24000, 2);
        // A third rate: these 24000 samples per channel should come out as about 22050 at the
        // stream's rate.
        writer.play(later.data(), 24000, 2, 48000);  // 0.5 s
        for (int i = 0; i < 140; ++i) {              // 2.0 s
            writer.frame(picture);
        }
        ASSERT_EQ(writer.finish(), "");
        const Decoded back = Decode(dir.path() / "changes.mkv", {});
        EXPECT_EQ(back.sampleRate, 44100);
        EXPECT_EQ(back.channels, 2);
        // 0.5 + 1 + 0.5 s make 88200 samples per channel. The margin of 64, about 1.5 ms, covers
        // conversion that does not come out to the exact count.
        EXPECT_NEAR(static_cast<double>(back.soundSamples), 2.0 * 44100, 64);
        // The half second of silence is now 22050 samples in each of two channels. This size check
        // has to precede the comparisons, which read that far into the buffer.
        ASSERT_GE(back.sound.size(), 2u * 22050 + first.size());
        EXPECT_TRUE(
            std::all_of(back.sound.begin(), back.sound.begin() + 2 * 22050, [](std::int16_t s) { return s == 0; }));
        // Sound already in the stream's format must come through unchanged, sample for sample,
        // directly after the silence.
        EXPECT_TRUE(std::equal(first.begin(), first.end(), back.sound.begin() + 2 * 22050));
        EXPECT_EQ(back.frameTimes.size(), 140u);
    }
    {
        host::VideoWriter writer(dir.path() / "silent.mp4");
        ASSERT_EQ(writer.open(), "");
        // No call to play() at all: 70 frames, about 1 s, and the file still needs a sound stream
        // of that length.
        for (int i = 0; i < 70; ++i) {
            writer.frame(picture);
        }
        ASSERT_EQ(writer.finish(), "");
        const Decoded back = Decode(dir.path() / "silent.mp4", {});
        EXPECT_EQ(back.audioStreams, 1);
        EXPECT_EQ(back.channels, 1);
        EXPECT_NEAR(back.soundEnd(), back.videoEnd(), kFrameSeconds);
    }
}

// A 320 x 200 picture and the same picture already doubled to the stream's
// size are one stream picture: the lossy files come out byte for byte the
// same, whichever way their planes were filled.
TEST(VideoWriter, AGraphicsFrameAndItsDoubleGiveTheSameFile) {
    TempDir dir;
    // A full palette of 256 colours of three bytes, so every 8-bit pixel value computed below is a
    // valid index.
    std::vector<std::uint8_t> palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // Spreads the values over the whole byte: i = 3 gives 291 + 31 = 322, of which the low
        // eight bits are 66.
        palette[i] = static_cast<std::uint8_t>((i * 97 + i / 3 * 31) & 0xFF);
    }
    const auto picture = [&](int frame) {
        host::IndexedImage image{320, 200, std::vector<std::uint8_t>(64000), palette};
        for (std::size_t at = 0; at < image.pixels.size(); ++at) {
            const std::size_t x = at % 320, y = at / 320;
            // The frame number shifts the pattern, so the encoders have changing pictures to code
            // and not twelve copies of one.
            image.pixels[at] =
                static_cast<std::uint8_t>((x * 7 + y * 13 + static_cast<std::size_t>(frame) * 5) ^ (x * y));
        }
        return image;
    };
    const auto doubled = [](const host::IndexedImage& image) {
        host::IndexedImage out{640, 400, std::vector<std::uint8_t>(256000), image.palette};
        for (std::size_t at = 0; at < out.pixels.size(); ++at) {
            // Halves row and column: at = 1283 is row 2, column 3, and reads 1 * 320 + 1 = 321,
            // which is row 1, column 1 of the small picture.
            out.pixels[at] = image.pixels[at / 640 / 2 * 320 + at % 640 / 2];
        }
        return out;
    };
    for (const char* extension : {".webm", ".mp4"}) {
        std::vector<std::string> files;
        for (const bool twice : {false, true}) {
            const std::filesystem::path path = dir.path() / (std::string(twice ? "doubled" : "graphics") + extension);
            host::VideoWriter writer(path);
            ASSERT_EQ(writer.open(), "");
            for (int frame = 0; frame < 12; ++frame) {
                writer.frame(twice ? doubled(picture(frame)) : picture(frame));
            }
            ASSERT_EQ(writer.finish(), "");
            files.push_back(testing_pc::ReadFile(path));
        }
        // ReadFile gives an empty string for a file it cannot read, and two of those would count
        // as equal in the next check.
        EXPECT_FALSE(files[0].empty()) << extension;
        EXPECT_TRUE(files[0] == files[1]) << extension;
    }
}

TEST(VideoWriter, KnowsItsFormatsByNameAndSaysWhichEncoderIsMissing) {
    struct Name {
        const char* path;
        const char* extension;  // null: not a video file
    };
    // Covers extensions in mixed case, a name without an extension, an unsupported one, and "mkv"
    // without a dot, which is a plain name.
    for (const Name n : {Name{"a.mkv", ".mkv"}, Name{"dir/B.MP4", ".mp4"}, Name{"c.WebM", ".webm"},
                         Name{"rec", nullptr}, Name{"show.avi", nullptr}, Name{"mkv", nullptr}}) {
        const host::VideoFormat* format = host::VideoFormatFor(n.path);
        // A null pointer cannot become a std::string, so "none" stands for it on both sides, and
        // the comparison is by text rather than by address.
        EXPECT_EQ(format == nullptr ? "none" : std::string(format->extension),
                  n.extension == nullptr ? "none" : std::string(n.extension))
            << n.path;
    }
    const host::VideoFormat& webm = *host::VideoFormatFor("x.webm");
    // The function passed in answers whether an encoder of that name exists, so a missing one can
    // be tested whatever FFmpeg offers here. An empty result means that none is missing.
    EXPECT_EQ(host::MissingEncoder(webm, [](std::string_view) { return true; }), "");
    EXPECT_EQ(
        host::MissingEncoder(webm, [](std::string_view name) { return name != "libvpx-vp9"; }),
        "a .webm file needs the libvpx-vp9 encoder for its pictures, which the FFmpeg libraries here do not have");
    EXPECT_EQ(host::MissingEncoder(webm, [](std::string_view name) { return name != "libopus"; }),
              "a .webm file needs the libopus encoder for its sound, which the FFmpeg libraries here do not have");
    // The libraries this program runs with have all of them.
    for (const char* path : {"a.mkv", "a.mp4", "a.webm"}) {
        EXPECT_EQ(host::MissingEncoder(*host::VideoFormatFor(path)), "") << path;
    }
}

TEST(VideoRecording, AFileThatCannotBeWrittenEndsTheRunWithCodeTwoAndLeavesNothing) {
    TempDir dir;
    // The folder "no" does not exist, so the file cannot be created; the host must not make the
    // folder either, as checked below.
    const std::filesystem::path missing = dir.path() / "no" / "show.mkv";
    const RunResult run = RunWith({"--headless", "--dir", dir.path().string(), "--record", missing.string()});
    EXPECT_EQ(run.code, host::kHostError);
    EXPECT_NE(run.err.find("zindelor: --record: cannot write '" + missing.string() + "'"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
    // On Linux /dev/full can be opened, but every write to it fails for lack of space, so the
    // error comes while writing and not on opening. Systems without the device pass over this
    // part.
    if (std::filesystem::exists("/dev/full")) {  // a disk that is full from the start
        const std::filesystem::path full = dir.path() / "full.mkv";
        // The link gives the device a name ending in .mkv, which is what makes the host choose a
        // video file.
        std::filesystem::create_symlink("/dev/full", full);
        const RunResult fullRun = RunWith({"--headless", "--dir", dir.path().string(), "--record", full.string()});
        EXPECT_EQ(fullRun.code, host::kHostError);
        EXPECT_NE(fullRun.err.find("zindelor: --record: writing '" + full.string() + "' failed: No space left"),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace
