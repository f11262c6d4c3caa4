// The one temporary-folder helper of the tests: a private folder for files a
// test writes, removed with its contents when the object goes away.
#pragma once
#include <string>
#include <vector>

namespace vztest {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    // Path of a file inside the folder.
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A folder for the test now running, made on first use and removed with its
// contents when that test ends; for fixtures that make files away from the
// test body.
const ScratchDir &testScratchDir();
// A fresh path inside testScratchDir(); a counter keeps equal names apart.
std::string testScratchPath(const std::string &name);

// Whole file as bytes (empty when it cannot be read).
std::vector<unsigned char> readFileBytes(const std::string &path);
// Writes the bytes as the whole file; false on failure.
bool writeFileBytes(const std::string &path, const std::vector<unsigned char> &bytes);
bool writeFileText(const std::string &path, const std::string &text);
// Every name in a folder, hidden ones included, sorted (none when the folder
// cannot be read).
std::vector<std::string> namesIn(const std::string &folder);

}  // namespace vztest
