#include "host/files/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr int kTempAttempts = 100;
constexpr std::string_view kTempEnd = ".part";

fs::path FolderOf(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

// The name part of a temporary name, cut so that the whole fits NAME_MAX.
std::string TempStem(const fs::path& target) {
    std::string stem(".");
    stem.append(target.filename().string()).append(".");
    constexpr std::size_t kRoom = NAME_MAX - 24;  // the process number, the attempt and ".part"
    if (stem.size() > kRoom) {
        stem.resize(kRoom);
        stem.push_back('.');
    }
    return stem;
}

// A name of our own next to `target`, for a file or folder on its way there.
fs::path TempName(const fs::path& target, int attempt) {
    std::string name = TempStem(target);
    name.append(std::to_string(getpid())).append("-").append(std::to_string(attempt)).append(kTempEnd);
    return FolderOf(target) / name;
}

// What a run that was killed left of its way to `target`: temporary names
// whose process is gone.
void RemoveStaleTemps(const fs::path& target) {
    const std::string stem = TempStem(target);
    std::error_code ec;
    for (fs::directory_iterator it(FolderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(stem) || !name.ends_with(kTempEnd)) {
            continue;
        }
        const std::string_view rest = std::string_view(name).substr(stem.size());
        int pid = 0;
        const auto [end_, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (error != std::errc{} || pid <= 0 || end_ == rest.data() + rest.size() || *end_ != '-') {
            continue;
        }
        if (kill(pid, 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

// Why the name cannot be made, or empty: a part longer than the folder
// takes, or a path longer than the system takes.
std::string NameTooLong(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return "the name is longer than the " + std::to_string(PATH_MAX - 1) + " bytes a path can have";
    }
    for (const fs::path& part : fs::path(path)) {
        if (part.string().size() > NAME_MAX) {
            return "a part of the name is longer than the " + std::to_string(NAME_MAX) + " bytes a folder takes";
        }
    }
    return {};
}

// The name a finished output takes: a link is followed, so that it keeps
// pointing at the file.
fs::path FinalName(const std::string& path) {
    std::error_code ec;
    fs::path target = fs::weakly_canonical(path, ec);
    if (ec || target.filename().empty()) {
        target = path;
    }
    return target;
}

// Gives the file at temporary name `from` (one of TempName's) the name `to`.
// Over an old regular file the two names are exchanged and the old file,
// now under the temporary name, is removed: the name never stands empty or
// holds anything but a whole file. A plain rename over a file would do the
// same in one step, but makes ext4 start writing the new file out inside the
// rename (to keep a replaced file's data across a crash), which can cost as
// much wall time as a whole render; an exchange does not. Where the
// filesystem cannot exchange, the plain rename it is.
int ReplaceFile(const std::string& from, const std::string& to) {
#ifdef RENAME_EXCHANGE
    struct stat old {};
    if (lstat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
#endif
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool SameFile(const std::string& output, const std::string& input) {
    std::error_code ec;
    return output != "-" && fs::equivalent(output, input, ec) && !ec;
}

std::string CheckOutputName(const std::string& option, const std::string& path, const std::vector<RunInput>& inputs,
                            bool folder) {
    const std::string cannot = option + ": cannot write '" + path + "': ";
    if (path == "-") {
        return folder ? cannot + "a folder is needed" : CheckStandardOutput(inputs);
    }
    if (const std::string tooLong = NameTooLong(path); !tooLong.empty()) {
        return cannot + tooLong;
    }
    for (const RunInput& input : inputs) {
        if (SameFile(path, input.path)) {
            return option + ": '" + path + "' is " + input.what + " itself";
        }
    }
    struct stat at {};
    if (stat(path.c_str(), &at) == 0) {
        if (S_ISDIR(at.st_mode) && !folder) {
            return cannot + "it is a directory";
        }
        if (!S_ISDIR(at.st_mode) && folder) {
            return cannot + "it is not a folder";
        }
        return {};
    }
    if (errno != ENOENT) {
        return cannot + std::strerror(errno);
    }
    const fs::path parent = FolderOf(FinalName(path));
    if (stat(parent.c_str(), &at) != 0 || !S_ISDIR(at.st_mode)) {
        return cannot + "there is no folder '" + parent.string() + "'";
    }
    if (access(parent.c_str(), W_OK) != 0) {
        return cannot + std::strerror(errno);
    }
    return {};
}

std::string CheckStandardOutput(const std::vector<RunInput>& inputs) {
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) {
        return {};
    }
    for (const RunInput& input : inputs) {
        struct stat in {};
        if (stat(input.path.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            return "standard output is " + input.what + " ('" + input.path + "'): nothing is written onto it";
        }
    }
    return {};
}

WholeFile::WholeFile(std::string path, std::string option, bool followLink)
    : path_(std::move(path)), option_(std::move(option)), followLink_(followLink) {}

WholeFile::~WholeFile() { discard(); }

std::string WholeFile::open() {
    const std::string cannot = option_ + ": cannot write '" + path_ + "': ";
    if (const std::string tooLong = NameTooLong(path_); !tooLong.empty()) {
        return cannot + tooLong;
    }
    const fs::path target = followLink_ ? FinalName(path_) : fs::path(path_);
    finalPath_ = target.string();
    struct stat old {};
    const bool replacing = (followLink_ ? stat(finalPath_.c_str(), &old) : lstat(finalPath_.c_str(), &old)) == 0;
    if (replacing && S_ISDIR(old.st_mode)) {
        return cannot + "it is a directory";
    }
    if (replacing && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
        // A device, a FIFO or a socket is written as it is: never replaced.
        fd_ = ::open(finalPath_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        stream_ = fd_ >= 0;
        return stream_ ? std::string() : cannot + std::strerror(errno);
    }
    const fs::path folder = FolderOf(target);
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    nameless_ = fd_ >= 0;
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        RemoveStaleTemps(target);
        for (int attempt = 0; attempt < kTempAttempts && fd_ < 0; ++attempt) {
            tempPath_ = TempName(target, attempt).string();
            fd_ = ::open(tempPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            tempPath_.clear();
        }
    }
    if (fd_ < 0) {
        return cannot + std::strerror(errno);
    }
    if (replacing && S_ISREG(old.st_mode)) {
        fchmod(fd_, old.st_mode & 07777);  // the new file keeps the old one's permissions
    }
    return {};
}

std::string WholeFile::reopenPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::string WholeFile::writeError(int error) const {
    return option_ + ": writing '" + path_ + "' failed: " + std::strerror(error) + " (no file written; '" + path_ +
           "' is as it was)";
}

// Linked into the folder under a temporary name, then renamed over the old
// file (see ReplaceFile).
std::string WholeFile::commit() {
    if (fd_ < 0) {
        return option_ + ": cannot write '" + path_ + "'";
    }
    if (stream_) {
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed ? std::string() : writeError(errno);
    }
    const fs::path target(finalPath_);
    int error = 0;
    if (nameless_) {
        const std::string self = reopenPath();
        for (int attempt = 0; attempt < kTempAttempts && tempPath_.empty(); ++attempt) {
            const std::string name = TempName(target, attempt).string();
            if (linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
                linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempPath_ = name;
            } else if ((error = errno) != EEXIST) {
                break;
            }
        }
    }
    const bool closed = ::close(fd_) == 0;
    const int closeError = errno;
    fd_ = -1;
    if (!closed) {
        discard();
        return writeError(closeError);
    }
    if (!tempPath_.empty() && (error = ReplaceFile(tempPath_, finalPath_)) != 0) {
        discard();
    }
    if (tempPath_.empty()) {
        return option_ + ": naming '" + path_ + "' failed: " + std::strerror(error);
    }
    tempPath_.clear();
    return {};
}

void WholeFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

WholeFolder::WholeFolder(std::string path, std::string option, bool replace)
    : path_(std::move(path)), option_(std::move(option)), replace_(replace) {}

WholeFolder::~WholeFolder() { discard(); }

std::string WholeFolder::open() {
    const std::string cannot = option_ + ": cannot write '" + path_ + "': ";
    if (const std::string tooLong = NameTooLong(path_); !tooLong.empty()) {
        return cannot + tooLong;
    }
    final_ = FinalName(path_);
    std::error_code ec;
    if (fs::is_directory(final_, ec) && !fs::is_empty(final_, ec) && !replace_) {
        return option_ + ": '" + path_ + "' holds files already: name a new or empty folder, or give --replace";
    }
    RemoveStaleTemps(final_);
    for (int attempt = 0; attempt < kTempAttempts && staging_.empty(); ++attempt) {
        const fs::path name = TempName(final_, attempt);
        if (mkdir(name.c_str(), 0777) == 0) {
            staging_ = name;
        } else if (errno != EEXIST) {
            return cannot + std::strerror(errno);
        }
    }
    return staging_.empty() ? cannot + std::strerror(EEXIST) : std::string();
}

// An absent or empty folder is replaced by a rename; one that holds files
// changes places with the new one, which then goes.
std::string WholeFolder::commit() {
    if (staging_.empty()) {
        return option_ + ": cannot write '" + path_ + "'";
    }
    if (std::rename(staging_.c_str(), final_.c_str()) == 0) {
        staging_.clear();
        return {};
    }
    int error = errno;
#ifdef RENAME_EXCHANGE
    const bool exchanged = (error == ENOTEMPTY || error == EEXIST) && replace_ &&
                           renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, final_.c_str(), RENAME_EXCHANGE) == 0;
#else
    const bool exchanged = false;  // a system that cannot swap two names (the web build's)
#endif
    if (exchanged) {
        discard();  // the old folder, now under the temporary name
        return {};
    }
    error = error == ENOTEMPTY || error == EEXIST ? error : errno;
    discard();
    return option_ + ": naming '" + path_ + "' failed: " + std::strerror(error) + " (no folder written; '" + path_ +
           "' is as it was)";
}

void WholeFolder::discard() {
    if (!staging_.empty()) {
        std::error_code ignored;
        fs::remove_all(staging_, ignored);
        staging_.clear();
    }
}

int WriteAll(int fd, const void* bytes, std::size_t count, std::optional<std::uint64_t> at) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = at ? ::pwrite(fd, next, count, static_cast<off_t>(*at)) : ::write(fd, next, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : ENOSPC;
        }
        next += n;
        count -= static_cast<std::size_t>(n);
        if (at) {
            *at += static_cast<std::uint64_t>(n);
        }
    }
    return 0;
}

void CutStandardOutputToLastLine(long long start) {
    struct stat out {};
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode) || flags < 0 || (flags & O_APPEND) != 0) {
        return;
    }
    const int in = ::open("/proc/self/fd/1", O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    char block[4096];
    long long end = out.st_size;
    long long cut = start;
    while (end > start) {
        const long long from = std::max(start, end - static_cast<long long>(sizeof block));
        const ssize_t got = ::pread(in, block, static_cast<std::size_t>(end - from), from);
        if (got <= 0) {
            break;
        }
        const char* last = static_cast<const char*>(memrchr(block, '\n', static_cast<std::size_t>(got)));
        if (last != nullptr) {
            cut = from + (last - block) + 1;
            break;
        }
        end = from;
    }
    ::close(in);
    [[maybe_unused]] const int ignored = ftruncate(STDOUT_FILENO, cut);
}

}  // namespace host
