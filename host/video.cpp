/*
 * Records pictures and sound into a video file through an encoder loaded from a module at run
 * time. The path's extension picks a row of kFormats, and the module supplies one function that
 * makes an encoder and one that tells which codecs it has. VideoWriter::open must come first,
 * since frame and play drop what they get while there is no encoder. At the end, finish either
 * commits the file to its name or discards it.
 */
#include "host/video.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <vector>

#include "host/install_paths.h"

namespace host {
namespace {

// Extensions are kept in lower case with their dot, as VideoFormatFor lowers the path's own before
// comparing: "clip.MKV" finds the first row.
constexpr std::array kFormats = {
    VideoFormat{".mkv", "matroska", "libx264rgb", "flac", true},
    VideoFormat{".mp4", "mp4", "libx264", "aac", false},
    VideoFormat{".webm", "webm", "libvpx-vp9", "libopus", false},
};

// The encoder module: beside the program in the build folder, in the
// installed module folder otherwise; null with the reason when neither loads.
std::shared_ptr<void> OpenModule(std::string& error) {
    const std::vector<std::filesystem::path> paths = VideoModulePaths(ProgramFolder());
    std::string why;
    for (const std::filesystem::path& module : paths) {
        // RTLD_NOW resolves every function at load, so a missing library function shows up here as
        // a reason and not later in mid-recording.
        if (void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
        }
        const char* reason = dlerror();
        // The first path's reason is kept; those of later paths are dropped.
        why = why.empty() ? std::string(reason ? reason : "?") : why;
    }
    // Names the folder of the last path, so the list of paths must not be empty.
    error = "video files need " + std::string(kVideoModule) + " beside the program or in " +
            paths.back().parent_path().string() + ", which does not load (" + why + ")";
    return nullptr;
}

template <typename Function>
Function Lookup(const std::shared_ptr<void>& module, const char* name) {
    // Gives null when the module has no such symbol, which callers test for. The pointer is good
    // only while the module stays loaded, and nothing checks that its type fits.
    return reinterpret_cast<Function>(dlsym(module.get(), name));
}

}  // namespace

const VideoFormat* VideoFormatFor(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it =
        std::find_if(kFormats.begin(), kFormats.end(), [&](const VideoFormat& f) { return f.extension == extension; });
    return it == kFormats.end() ? nullptr : &*it;
}

// Returns an empty string when both codecs are there, otherwise a message about the first one
// missing, pictures before sound. Without a hasEncoder function it loads the module itself and
// holds it until the return, as the lookup runs code inside it.
std::string MissingEncoder(const VideoFormat& format, const std::function<bool(std::string_view)>& hasEncoder) {
    std::function<bool(std::string_view)> has = hasEncoder;
    std::shared_ptr<void> module;
    if (!has) {
        std::string error;
        module = OpenModule(error);
        const auto lookup = module ? Lookup<HasVideoEncoder>(module, kHasVideoEncoder) : nullptr;
        if (lookup == nullptr) {
            return error.empty() ? std::string(kVideoModule) + " has no encoder list" : error;
        }
        // The copy into a string supplies the closing zero that a string_view does not promise.
        has = [lookup](std::string_view name) { return lookup(std::string(name).c_str()); };
    }
    for (const auto& [name, what] : {std::pair{format.video, "pictures"}, std::pair{format.audio, "sound"}}) {
        if (!has(name)) {
            return "a " + std::string(format.extension) + " file needs the " + std::string(name) + " encoder for its " +
                   what + ", which the FFmpeg libraries here do not have";
        }
    }
    return {};
}

VideoWriter::VideoWriter(std::filesystem::path path) : path_(std::move(path)) {}

// The encoder goes before the module that holds its code.
VideoWriter::~VideoWriter() { encoder_.reset(); }

std::string VideoWriter::open() {
    const VideoFormat* format = VideoFormatFor(path_);
    if (format == nullptr) {
        return "--record: '" + path_.string() + "' is not a .mkv, .mp4 or .webm file";
    }
    std::string error;
    module_ = OpenModule(error);
    const auto make = module_ ? Lookup<MakeVideoEncoder>(module_, kMakeVideoEncoder) : nullptr;
    if (make == nullptr) {
        return "--record: " + (error.empty() ? std::string(kVideoModule) + " has no encoder" : error);
    }
    // The encoder list of the module just opened.
    const auto has = Lookup<HasVideoEncoder>(module_, kHasVideoEncoder);
    if (has == nullptr) {
        return "--record: " + std::string(kVideoModule) + " has no encoder list";
    }
    // Checked before the file is created, so a missing codec ends the attempt without touching the
    // disk.
    if (const std::string missing =
            MissingEncoder(*format, [has](std::string_view name) { return has(std::string(name).c_str()); });
        !missing.empty()) {
        return "--record: " + missing;
    }
    // The encoder writes a file without a name, which takes the name once the
    // recording is whole.
    file_ = std::make_unique<WholeFile>(path_.string(), "--record");
    if (std::string opened = file_->open(); !opened.empty()) {
        return opened;
    }
    encoder_.reset(make(file_->reopenPath().c_str(), format));
    return inUserWords(encoder_->open());
}

// The encoder names the file by the path it was given.
std::string VideoWriter::inUserWords(std::string message) const {
    const std::string given = file_->reopenPath();
    for (std::size_t at = message.find(given); at != std::string::npos; at = message.find(given, at)) {
        message.replace(at, given.size(), path_.string());
        // Moving past the inserted path keeps the search from matching inside it and replacing
        // without end.
        at += path_.string().size();
    }
    return message;
}

void VideoWriter::frame(const IndexedImage& image) {
    if (encoder_) {
        encoder_->frame(image);
    }
}

void VideoWriter::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    if (encoder_) {
        encoder_->play(samples, frames, channels, rate);
    }
}

std::string VideoWriter::finish() {
    // With no encoder made there is nothing to complete, and that counts as success.
    if (!encoder_) {
        return {};
    }
    // The encoder has to finish before the commit, so that the file is whole when it takes its
    // name.
    std::string error = inUserWords(encoder_->finish());
    if (error.empty()) {
        error = file_->commit();
    } else {
        file_->discard();
        error += " (no file written; '" + path_.string() + "' is as it was)";
    }
    return error;
}

}  // namespace host
