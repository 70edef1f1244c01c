/*
 * Checks a palette picture, encodes it with libpng into a file that gets its name only on success,
 * and spreads many such jobs over worker threads. The single-picture path runs from the checks in
 * WritePalettePng to WritePalette, which owns the file and the libpng structures, and on to
 * WriteRows, where libpng's errors land. PngQueue numbers each job as it comes in, and its workers
 * call WritePalettePng outside the lock. The numbers let it report the earliest failure whatever
 * order the workers finish in.
 */
#include "host/png.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/output_file.h"

namespace host {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng requires that its error handler does not return. The message goes into the string that
// WritePalette registered, then the jump lands at the setjmp in WriteRows.
void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The header, the palette and the rows, unfiltered (palette indices do not
// predict one another) and packed as runs only: on the show's frames that
// takes half the time of zlib's fastest matching, for files 1% larger.
// False when the library failed (it said why).
bool WriteRows(png_structp png, png_infop info, const IndexedImage& image, const png_color* colours, int entries,
               int depth) {
    // An error in any libpng call below comes back here with a nonzero value. No object with a
    // destructor may be created in this function after this point, as the jump would skip it.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), depth,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_PLTE(png, info, colours, entries);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    // The rows hold one index a byte, and libpng packs them to the chosen depth: at depth 4, two
    // pixels share a byte.
    png_set_packing(png);
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, &image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width)]);
    }
    png_write_end(png, nullptr);
    return true;
}

// The file is written without its name, which it takes once it is whole.
std::string WritePalette(const std::filesystem::path& path, const IndexedImage& image, std::size_t entries) {
    WholeFile out(path.string(), "--png", false);
    if (std::string error = out.open(); !error.empty()) {
        return "cannot write " + path.string() + ": " + std::strerror(errno);
    }
    // The stream gets a duplicate descriptor because fclose() closes the one it was given; the
    // descriptor held by `out` stays open.
    const int fd = dup(out.fd());
    std::unique_ptr<std::FILE, FileCloser> file(fd >= 0 ? fdopen(fd, "wb") : nullptr);
    if (!file) {
        if (fd >= 0) {
            close(fd);
        }
        return "cannot write " + path.string() + ": " + std::strerror(errno);
    }
    std::string error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Covers both failures, since info is also null when png is; the destroy call accepts a null
    // png.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return "cannot write " + path.string() + ": out of memory";
    }
    std::array<png_color, 256> colours{};
    for (std::size_t i = 0; i < entries; ++i) {
        colours[i] = {image.palette[i * 3], image.palette[i * 3 + 1], image.palette[i * 3 + 2]};
    }
    // The depth must hold the highest index: 4 entries fit in 2 bits, 5 need 4 bits and 17 need 8.
    const int depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
    png_init_io(png, file.get());
    if (!WriteRows(png, info, image, colours.data(), static_cast<int>(entries), depth) && error.empty()) {
        error = "the PNG library failed";
    }
    png_destroy_write_struct(&png, &info);
    // Read before fclose(), which frees the stream. The close is checked as well because it
    // flushes the last buffered bytes, and release() keeps the deleter from closing a second time.
    const bool failed = std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || failed) {
        error = error.empty() ? std::string("writing failed: ") + std::strerror(errno) : error;
    }
    if (error.empty()) {
        error = out.commit();
    }
    return error.empty() ? std::string() : "cannot write " + path.string() + ": " + error;
}

}  // namespace

std::string WritePalettePng(const std::filesystem::path& path, const IndexedImage& image) {
    const std::size_t entries = image.palette.size() / 3;
    // Width and height are tested for being positive first, so the casts in the size comparison
    // never see a negative number.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) ||
        entries == 0 || entries > 256 || image.palette.size() % 3 != 0) {
        return "cannot write " + path.string() + ": the picture has no pixels, the wrong size or a bad palette";
    }
    if (std::any_of(image.pixels.begin(), image.pixels.end(), [&](std::uint8_t p) { return p >= entries; })) {
        return "cannot write " + path.string() + ": a pixel is past the palette";
    }
    return WritePalette(path, image, entries);
}

PngQueue::PngQueue(unsigned threads) {
    if (threads == 0) {
        // hardware_concurrency() may return 0 when the count is unknown; 0, 1 and 2 all give one
        // thread, and 8 gives seven.
        threads = std::max(std::thread::hardware_concurrency(), 2u) - 1;
    }
    capacity_ = 2 * static_cast<std::size_t>(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

// Workers leave only when the queue is empty, so jobs still waiting are handled before the joins
// return.
PngQueue::~PngQueue() {
    {
        // The flag is set under the lock so that a worker cannot test it, miss the change and then
        // sleep through the notification.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void PngQueue::write(std::filesystem::path path, IndexedImage image) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return jobs_.size() < capacity_; });
    jobs_.push_back({submitted_++, std::move(path), std::move(image)});
    lock.unlock();
    ready_.notify_one();
}

void PngQueue::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Only jobs numbered after the earliest failure are dropped. If picture 5 has failed, 7 is
        // skipped but 3 is still written, and should 3 fail too, its error replaces that of 5.
        const bool skip = job.sequence > errorSequence_;
        lock.unlock();
        room_.notify_one();
        const std::string error = skip ? std::string() : WritePalettePng(job.path, job.image);
        lock.lock();
        if (!error.empty() && job.sequence < errorSequence_) {
            errorSequence_ = job.sequence;
            error_ = error;
        } else if (error.empty() && !skip) {
            written_.push_back(std::move(job.path));
        }
        // Skipped and failed jobs count too; otherwise finish() would wait forever for the numbers
        // to meet.
        ++finished_;
        done_.notify_all();
    }
}

std::vector<std::filesystem::path> PngQueue::written() {
    const std::lock_guard lock(mutex_);
    return written_;
}

// Waits without stopping the workers, so more pictures can be queued afterwards. An error stays
// recorded, and later pictures are then skipped.
std::string PngQueue::finish() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ == submitted_; });
    return error_;
}

}  // namespace host
