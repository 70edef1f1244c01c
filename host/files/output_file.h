// Outputs that are whole or absent: a file is written without a name (or
// under a temporary one) in the folder of its final name and takes that name
// only once it is finished; a folder is filled under a temporary name beside
// its final one and takes the name at the end. A run that fails or is killed
// leaves the old file or folder as it was, or none.
//
// A temporary name is ".NAME.PID-N.part"; where a filesystem has no nameless
// files, one that a killed run left is removed by the next run that writes
// the same name (its process is gone).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Whether `output` names the file `input` (the same file by any path or link).
bool SameFile(const std::string& output, const std::string& input);

// A file the run reads, and what messages call it ("the program's module").
struct RunInput {
    std::string path;
    std::string what;
};

// Why `path` cannot be written by `option`, or empty: checked before the run
// starts. The name must fit the filesystem's limits, its folder must be
// there, and it must not be any of `inputs` by any path or link. A folder
// is refused unless `folder`, which asks for one (or for a new name).
std::string CheckOutputName(const std::string& option, const std::string& path, const std::vector<RunInput>& inputs,
                            bool folder = false);

// Why standard output cannot carry a run's output, or empty: it is one of `inputs`.
std::string CheckStandardOutput(const std::vector<RunInput>& inputs);

class WholeFile {
public:
    // `followLink`: a name that is a link replaces the file it points at
    // (as a user's output name does); otherwise the link itself is replaced.
    WholeFile(std::string path, std::string option, bool followLink = true);
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Creates the file, still without its name; an error message, or empty.
    // It keeps the permissions of a file it replaces. A device, a FIFO or a
    // socket of that name is written in place, never replaced.
    std::string open();
    int fd() const { return fd_; }
    // A path that opens the file again while it has no name.
    std::string reopenPath() const;
    // The file takes its name; the descriptor is closed. An error message, or empty.
    std::string commit();
    // The unfinished file goes.
    void discard();

    // "OPTION: writing 'PATH' failed: ERROR (no file written; 'PATH' is as it was)".
    std::string writeError(int error) const;

private:
    std::string path_;
    std::string option_;
    bool followLink_;
    std::string finalPath_;
    std::string tempPath_;
    int fd_ = -1;
    bool nameless_ = false;
    bool stream_ = false;  // a device or a FIFO, written in place
};

// A folder filled under a temporary name beside `path`, which it takes at
// the end. A folder already there that holds files is replaced only when
// `replace` is given; an empty one is taken over.
class WholeFolder {
public:
    WholeFolder(std::string path, std::string option, bool replace);
    ~WholeFolder();
    WholeFolder(const WholeFolder&) = delete;
    WholeFolder& operator=(const WholeFolder&) = delete;

    // Checks the name and makes the temporary folder; an error message, or empty.
    std::string open();
    // Where the files go until commit().
    const std::filesystem::path& staging() const { return staging_; }
    std::string commit();
    void discard();

private:
    std::string path_;
    std::string option_;
    bool replace_;
    std::filesystem::path final_;
    std::filesystem::path staging_;
};

// Writes all of `bytes` to `fd`, at the file offset `at` when given, else at
// the descriptor's own position; the error number, or 0.
int WriteAll(int fd, const void* bytes, std::size_t count, std::optional<std::uint64_t> at = std::nullopt);

// Standard output, as a file that a write to failed, keeps the whole lines
// written before: it is cut after the last newline past `start` when it is
// a regular file. `start` is where the text began.
void CutStandardOutputToLastLine(long long start);

}  // namespace host
