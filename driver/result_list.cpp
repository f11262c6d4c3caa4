#include "driver/result_list.h"

#include <sys/stat.h>

#include <cstring>

#include "driver/result_files.h"

namespace {

// A path that is there but is no regular file: rewriting it whole would
// give a reader of a pipe every line again.
bool isSpecialFile(const std::string &path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode);
}

}  // namespace

std::string ResultList::failure(const std::string &path, int err) {
    if (err == 0) return std::string();
    failed_ = true;
    if (told_) return std::string();
    told_ = true;
    return "Error saving the list of saved files " + path + ": " + std::strerror(err) + "\n";
}

std::string ResultList::start(const std::string &path, const std::string &lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    content_ = lines;
    started_ = true;
    inPlace_ = isSpecialFile(path);
    return failure(path, replaceWhole(path, lines));
}

std::string ResultList::add(const std::string &path, const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || path != path_ || inPlace_) return failure(path, appendLine(path, line));
    content_ += line + "\n";
    return failure(path, replaceWhole(path_, content_));
}

bool ResultList::failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}
