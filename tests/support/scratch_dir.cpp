/*
 * Creates private temporary folders, lends one to the running test on demand, and reads, writes
 * and lists files. testScratchPath builds on testScratchDir, which makes the folder on first use
 * and keeps it in one global pointer; a gtest listener resets that pointer when the test ends. A
 * path handed out during one test therefore names nothing in the next.
 */
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace vztest {

ScratchDir::ScratchDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vztest_XXXXXX";
    // mkdtemp rewrites the X characters in place, so it gets a writable copy that ends in a null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create a scratch folder");
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

std::unique_ptr<ScratchDir> gTestDir;

class DropTestDir : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { gTestDir.reset(); }
};

}  // namespace

const ScratchDir &testScratchDir() {
    // A static initialiser runs once per process, so one listener is appended however often a
    // folder is asked for. gtest takes ownership of it.
    static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new DropTestDir);
        return true;
    }();
    (void)listening;
    if (!gTestDir) gTestDir = std::make_unique<ScratchDir>();
    return *gTestDir;
}

std::string testScratchPath(const std::string &name) {
    static std::atomic<int> counter{0};
    return testScratchDir().file(std::to_string(counter++) + "_" + name);
}

std::vector<unsigned char> readFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFileBytes(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool writeFileText(const std::string &path, const std::string &text) {
    return writeFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<std::string> namesIn(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vztest
