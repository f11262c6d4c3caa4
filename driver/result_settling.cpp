#include "driver/result_settling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/base.h"
#include "base/run_cleanup.h"
#include "driver/ordered_console.h"
#include "driver/result_files.h"
#include "driver/url_sources.h"
#include "imageio/imageio.h"

namespace result_settling_detail {
int (*renameat2Call)(int, const char *, int, const char *, unsigned int) = ::renameat2;
int (*unlinkCall)(const char *) = ::unlink;
}  // namespace result_settling_detail

// ---- The list of saved files ----

namespace {

// The descriptor of this process that path names (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, or a link to one of them), else -1. Such a
// name means the stream itself: opened anew, a file behind it would be
// written from its start, over what the program printed there.
int ownDescriptor(std::string path) {
    const std::string fdFolder = "/proc/" + std::to_string(static_cast<long>(getpid())) + "/fd";
    for (int hops = 0; hops < 40; ++hops) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        char real[PATH_MAX];
        if (!name.empty() && name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos &&
            ::realpath(folder.c_str(), real) && fdFolder == real)
            return std::atoi(name.c_str());
        struct stat sb;
        if (::lstat(path.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode)) return -1;
        std::vector<char> text(static_cast<size_t>(sb.st_size > 0 ? sb.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n <= 0 || static_cast<size_t>(n) >= text.size()) return -1;
        std::string to(text.data(), static_cast<size_t>(n));
        path = to[0] == '/' ? to : folder + "/" + to;
    }
    return -1;
}

}  // namespace

ResultList::~ResultList() {
    if (stream_ >= 0) ::close(stream_);
}

void ResultList::keepGivenStream(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    resolveLocked(path);
}

void ResultList::open(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    openLocked(path);
}

void ResultList::resolveLocked(const std::string &path) {
    if (stream_ >= 0) ::close(stream_);
    path_ = path;
    resolved_ = true;
    opened_ = false;
    stream_ = -1;
    openError_ = 0;
    sent_.clear();
    const int own = ownDescriptor(path);
    if (own < 0) return;
    opened_ = true;
    // A number the caller left closed may hold one of the program's own
    // descriptors by now (its copy of standard error): that is no stream
    // the list was given.
    if (!startedWithDescriptor(own)) {
        openError_ = EBADF;
        return;
    }
    // The stream the program was given, whatever the run does with its
    // own descriptors later (standard error goes to /dev/null, standard
    // output through the console's pipe).
    stream_ = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
    if (stream_ < 0) openError_ = errno;
}

void ResultList::openLocked(const std::string &path) {
    if (!resolved_ || path != path_) resolveLocked(path);
    if (opened_) return;
    opened_ = true;
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0 || S_ISREG(sb.st_mode)) return;
    // Rewriting a pipe whole would give its reader every line again, and a
    // named pipe closed after each line would lose its reader.
    do {
        stream_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (stream_ < 0 && errno == EINTR);
    if (stream_ < 0) openError_ = errno;
}

std::string ResultList::failure(const std::string &path, int err) {
    if (err == 0) return std::string();
    failed_ = true;
    if (told_.exchange(true)) return std::string();
    return "Error saving the list of saved files " + path + ": " + std::strerror(err) + "\n";
}

std::string ResultList::send(const std::string &text) {
    if (openError_ != 0) return failure(path_, openError_);
    // Once a line is lost, the stream holds the list up to it.
    if (failed_ || text.empty()) return std::string();
    sent_ += text;
    const std::string path = path_;
    // Its lines are to be picked out where they share the console.
    const int err = ordered_console::writeHere(
            stream_, text, [this, path](int e) { return failure(path, e); }, true);
    return failure(path_, err);
}

std::string ResultList::start(const std::string &path, const std::string &lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    openLocked(path);
    content_ = lines;
    started_ = true;
    if (stream_ < 0 && openError_ == 0) return failure(path, replaceWhole(path, lines));
    // Started again with the same lines (each strip of a strip-mode run),
    // or with more: the stream gets what it has not had yet.
    const bool more = content_.compare(0, sent_.size(), sent_) == 0;
    return send(more ? content_.substr(sent_.size()) : content_);
}

std::string ResultList::add(const std::string &path, const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || path != path_) return failure(path, appendLine(path, line));
    content_ += line + "\n";
    if (stream_ >= 0 || openError_ != 0) return send(line + "\n");
    return failure(path, replaceWhole(path_, content_));
}

// ---- The run's outcomes ----

void SaveOutcomes::placed() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++placed_;
    lastPlaced_ = true;
}

void SaveOutcomes::failed(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status < 0 && firstFailure_ == 0) firstFailure_ = status;
    lastPlaced_ = false;
}

int SaveOutcomes::placedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return placed_;
}

int SaveOutcomes::firstFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstFailure_ == 0 && list_.failed() ? -1 : firstFailure_;
}

bool SaveOutcomes::lastPlaced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPlaced_;
}

// ---- The metadata copy's end ----

int developedSource(const char *source, int rawColourSpace, bool linear) {
    if (!source || sourceFileKind(source) < 10) return NOT_DEVELOPED;
    // A linear sRGB file is tagged as sRGB, as its profile is.
    if (rawColourSpace == 1) return linear ? DEVELOPED_OTHER_SPACE : DEVELOPED_ADOBE_RGB;
    return rawColourSpace == 2 ? DEVELOPED_OTHER_SPACE : DEVELOPED_SRGB;
}

MetadataCopy metadataCopyEnd(int copyStatus, const char *toolPath, const char *source, MetadataToolSession *session) {
    if (copyStatus == 0) return MetadataCopy::done;
    const int saved = errno;
    MetadataCopy end = MetadataCopy::failed;
    if (!toolPath || access(toolPath, X_OK) != 0) {
        end = MetadataCopy::notMade;
    } else if (copyStatus == METADATA_NO_TEMPORARY_FILE || copyStatus == METADATA_RESULT_UNFINISHED) {
        // Not the source's fault: the copy had begun, or its own files
        // could not be made.
    } else if (copyStatus < 0 && WIFEXITED(-copyStatus) && metadataToolReadsSource(session, source, toolPath) == 0) {
        // The tool ended the copy with an error and cannot read the source:
        // it refused the source before touching the result. A tool killed
        // while it wrote, or one that reads the source, failed on the result.
        end = MetadataCopy::notMade;
    }
    errno = saved;
    return end;
}

std::string failedCopyCause(int copyStatus, int err, const std::string &temp, const std::string &source) {
    const int saved = errno;
    std::string cause;
    if (copyStatus == METADATA_NO_TEMPORARY_FILE) {
        char folder[VZ_PATH_BUFFER];
        GetTempPath(VZ_PATH_BUFFER, folder);
        cause = std::string("could not make a temporary file in ") + folder + ": " + std::strerror(err);
    } else {
        // A folder that went away or turned read-only fails the tool's
        // write as well: that is what failed, not the copy.
        struct stat sb;
        const size_t slash = temp.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : temp.substr(0, slash + 1);
        if (::lstat(temp.c_str(), &sb) != 0 || ::access(folder.c_str(), W_OK) != 0)
            cause = std::strerror(errno);
        else
            cause = "could not copy the metadata of " + source + " into it";
    }
    errno = saved;
    return cause;
}

// ---- Placing under the final name ----

namespace {

// Renames without replacing: false with errno EEXIST when `to` exists.
bool renameNoReplace(const std::string &from, const std::string &to) {
    using namespace result_settling_detail;
    if (renameat2Call(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system without the exclusive rename: a hard link is exclusive
    // too.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (unlinkCall(from.c_str()) == 0) return true;
        // Both names hold the result now: the temporary would stay beside
        // it. The result goes back to its one name, and the move has failed.
        const int err = errno;
        ::unlink(to.c_str());
        errno = err;
        return false;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
    // Neither exists there: the best that folder allows.
    if (pathTaken(to)) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string placeResult(const std::string &temp, const std::string &base, const char *ext, bool replace) {
    std::string placed;
    const bool ok = run_cleanup::commit(temp, [&](std::string *finalPath) {
        if (replace) {
            if (std::rename(temp.c_str(), (base + ext).c_str()) != 0) return false;
            *finalPath = placed = base + ext;
            return true;
        }
        for (int k = 0;; ++k) {
            const std::string name = numberedName(base, ext, k);
            if (renameNoReplace(temp, name)) {
                *finalPath = placed = name;
                return true;
            }
            if (errno != EEXIST) return false;
        }
    });
    if (!ok) {
        const int err = errno;
        run_cleanup::removeFile(temp);
        errno = err;
        return std::string();
    }
    return placed;
}

// ---- The end of a save ----

std::string settleResult(const WrittenResult &result, MetadataCopy copy, SaveOutcomes *outcomes,
                         const std::string &copyFailure) {
    const char *ext = result.ext.c_str();
    if (copy == MetadataCopy::failed) {
        // A result takes its name only with its metadata in it.
        run_cleanup::removeFile(result.temp);
        if (outcomes) outcomes->failed(-1);
        if (!result.verbose) return std::string();
        const std::string cause =
                copyFailure.empty() ? "could not copy the metadata of " + result.metaSource + " into it" : copyFailure;
        return "Error saving image " + expectedResultName(result.base, ext, false) + ": " + cause + "\n";
    }
    const std::string path = placeResult(result.temp, result.base, ext, false);
    if (path.empty()) {
        // The result was complete but cannot be put in place: a name too
        // long for the folder, or a folder that changed under the run.
        const int err = errno;
        if (outcomes) outcomes->failed(-1);
        if (!result.verbose) return std::string();
        return "Error saving image " + expectedResultName(result.base, ext, false) + ": " + std::strerror(err) + "\n";
    }
    // A list that cannot name it is said in both modes; the result stays.
    std::string listed;
    if (result.withList)
        listed = outcomes ? outcomes->list().add(result.listFile, path) : ResultList().add(result.listFile, path);
    if (outcomes) outcomes->placed();
    if (!result.verbose) return "5000\n" + listed;
    std::string message = "Saved output file " + path + "\n";
    if (copy == MetadataCopy::notMade)
        message += "Warning: could not copy the metadata of " + result.metaSource + " into " + path + "\n";
    return message + listed;
}

std::string settleCopiedResult(const WrittenResult &result, int copyStatus, int err, const char *toolPath,
                               MetadataToolSession *session, SaveOutcomes *outcomes) {
    const MetadataCopy end = metadataCopyEnd(copyStatus, toolPath, result.metaSource.c_str(), session);
    const std::string cause = end == MetadataCopy::failed && result.verbose
                                      ? failedCopyCause(copyStatus, err, result.temp, result.metaSource)
                                      : std::string();
    return settleResult(result, end, outcomes, cause);
}
