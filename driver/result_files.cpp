#include "driver/result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/run_cleanup.h"

bool pathTaken(const std::string &path) {
    const int saved = errno;
    struct stat st;
    const bool found = ::lstat(path.c_str(), &st) == 0;
    errno = saved;
    return found;
}

std::string makeResultTemp(const std::string &base, const char *ext) {
    const size_t slash = base.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    // Temporaries are made on the run's thread and on the metadata copies'.
    static std::atomic<int> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string path = folder + ".vzpart" + std::to_string(static_cast<long>(getpid())) + "_" +
                                 std::to_string(++counter) + ext;
        if (run_cleanup::createFile(path, 0666)) return path;
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

std::string numberedName(const std::string &base, const char *ext, int k) {
    return k == 0 ? base + ext : base + "_" + std::to_string(k) + ext;
}

std::string expectedResultName(const std::string &base, const char *ext, bool replace) {
    if (replace) return base + ext;
    int k = 0;
    while (pathTaken(numberedName(base, ext, k))) ++k;
    return numberedName(base, ext, k);
}

namespace {

// Writes all of content into f and closes it: 0, or the first error number.
int writeAndClose(std::FILE *f, const std::string &content) {
    errno = 0;
    int err = 0;
    if (std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fflush(f) != 0)
        err = errno != 0 ? errno : EIO;
    if (std::fclose(f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    return err;
}

// The file that path names through its symbolic links (path itself when it
// is none), whether it exists yet or not.
std::string linkTarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat sb;
        if (::lstat(path.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode)) break;
        std::vector<char> text(static_cast<size_t>(sb.st_size > 0 ? sb.st_size : 4096) + 1);
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n <= 0 || static_cast<size_t>(n) >= text.size()) break;
        std::string to(text.data(), static_cast<size_t>(n));
        const size_t slash = path.rfind('/');
        if (to[0] != '/' && slash != std::string::npos) to = path.substr(0, slash + 1) + to;
        path = to;
    }
    return path;
}

}  // namespace

int replaceWhole(const std::string &path, const std::string &content) {
    // The system follows the links: the last of /dev/stdout's names no
    // path at all when it is a pipe.
    struct stat sb;
    const bool there = ::stat(path.c_str(), &sb) == 0;
    if (there && !S_ISREG(sb.st_mode)) {
        // Nothing to rename over: a device or a pipe takes what is written.
        std::FILE *f = std::fopen(path.c_str(), "w");
        if (!f) return errno;
        return writeAndClose(f, content);
    }
    const std::string target = linkTarget(path);
    const std::string temp = makeResultTemp(target, ".list");
    if (temp.empty()) return errno;
    std::FILE *f = run_cleanup::openFile(temp.c_str(), "w");
    int err = f ? writeAndClose(f, content) : errno;
    if (err == 0 && there && ::chmod(temp.c_str(), sb.st_mode & 07777) != 0) err = errno;
    if (err == 0 && !run_cleanup::replaceWith(temp, target)) err = errno;
    if (err != 0) run_cleanup::removeFile(temp);
    return err;
}

int appendLine(const std::string &path, const std::string &line) {
    errno = 0;
    std::FILE *f = std::fopen(path.c_str(), "a");
    if (!f) return errno != 0 ? errno : EIO;
    return writeAndClose(f, line + "\n");
}
