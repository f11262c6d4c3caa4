// The -ofdf list of saved files: whole under its name whenever it is there,
// and a list that cannot be written is said and fails the run, its results
// saved.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/result_list.h"
#include "result_checks.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vztest::ProgramResult;

std::string readText(const std::string &path) {
    const std::vector<unsigned char> bytes = vztest::readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The run's temporaries left in a folder.
std::vector<std::string> partsIn(const std::string &folder) {
    std::vector<std::string> parts;
    for (const auto &e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".vzpart") != std::string::npos) parts.push_back(name);
    }
    return parts;
}

// Each change replaces the list whole: a list that was there, a symbolic
// link (which stays one, the file it names replaced) and the permissions
// of the file replaced; nothing else is left in the folder.
TEST(ResultList, EachChangeReplacesTheListWhole) {
    vztest::ScratchDir dir;
    const std::string list = dir.file("list.txt");
    ASSERT_TRUE(vztest::writeFileText(list, "an earlier run's list\nold.jpg\n"));
    ASSERT_EQ(0, chmod(list.c_str(), 0640));
    ResultList kept;
    EXPECT_EQ("", kept.start(list, "48 32 48 32\nrun.hdr\n"));
    EXPECT_EQ("48 32 48 32\nrun.hdr\n", readText(list));
    EXPECT_EQ("", kept.add(list, "a.jpg"));
    EXPECT_EQ("", kept.add(list, "b.jpg"));
    EXPECT_EQ("48 32 48 32\nrun.hdr\na.jpg\nb.jpg\n", readText(list));
    struct stat sb;
    ASSERT_EQ(0, stat(list.c_str(), &sb));
    EXPECT_EQ(0640u, sb.st_mode & 07777);
    // Starting again drops the results of the list before.
    EXPECT_EQ("", kept.start(list, "1 2 1 2\n"));
    EXPECT_EQ("1 2 1 2\n", readText(list));
    EXPECT_FALSE(kept.failed());

    fs::create_directory(dir.file("real"));
    fs::create_symlink("real/target.txt", dir.file("link.txt"));
    ResultList linked;
    EXPECT_EQ("", linked.start(dir.file("link.txt"), "1 1 1 1\n"));
    EXPECT_EQ("", linked.add(dir.file("link.txt"), "c.jpg"));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.txt")));
    EXPECT_EQ("1 1 1 1\nc.jpg\n", readText(dir.file("real/target.txt")));
    EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
    EXPECT_TRUE(partsIn(dir.file("real")).empty()) << partsIn(dir.file("real")).front();

    // A device takes what is written, in place: nothing is made beside it.
    ResultList device;
    EXPECT_EQ("", device.start("/dev/null", "1 1 1 1\n"));
    EXPECT_EQ("", device.add("/dev/null", "d.jpg"));
    EXPECT_FALSE(device.failed());
    EXPECT_TRUE(partsIn("/dev").empty()) << partsIn("/dev").front();
}

// A list that cannot be written is named with the system's reason, once.
TEST(ResultList, AListThatCannotBeWrittenIsSaidOnce) {
    vztest::ScratchDir dir;
    fs::create_directory(dir.file("folder"));
    struct Case {
        std::string path, reason;
    } cases[] = {
            {"/dev/full", "No space left on device"},
            {dir.file("missing/folder/list.txt"), "No such file or directory"},
            {dir.file("folder"), "Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (!fs::exists("/dev/full") && c.path == "/dev/full") continue;
        ResultList list;
        EXPECT_EQ("Error saving the list of saved files " + c.path + ": " + c.reason + "\n",
                  list.start(c.path, "1 1 1 1\n"));
        EXPECT_TRUE(list.failed());
        EXPECT_EQ("", list.add(c.path, "a.jpg"));
        // A list started elsewhere is appended to in place, and fails alike.
        ResultList other;
        EXPECT_EQ("Error saving the list of saved files " + c.path + ": " + c.reason + "\n",
                  other.add(c.path, "a.jpg"));
        EXPECT_TRUE(other.failed());
    }
    EXPECT_TRUE(fs::is_empty(dir.file("folder")));
    EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
}

class RunListFile : public vztest::RunInScratch {};

// A whole run whose list cannot be written: the run says so in both modes,
// saves every result and ends with 255.
TEST_F(RunListFile, AListThatCannotBeWrittenFailsTheRunAndKeepsTheResults) {
    threeJpegs();
    fs::create_directory(p("folder"));
    for (const std::string &list :
         {std::string("/dev/full"), std::string("missing/folder/list.txt"), std::string("folder")}) {
        if (list == "/dev/full" && !fs::exists(list)) continue;
        const std::string reason = list == "/dev/full" ? "No space left on device"
                                   : list == "folder"  ? "Is a directory"
                                                       : "No such file or directory";
        const std::string said = "Error saving the list of saved files " + list + ": " + reason + "\n";
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(list + (quiet ? " quiet" : ""));
            std::vector<std::string> args = {"-0", "-1", "-o", "q", "-ofdf", list, "s1.jpg", "s2.jpg"};
            if (quiet) args.insert(args.begin(), "-z");
            ProgramResult r = run(args);
            EXPECT_EQ(255, r.exitStatus) << r.out << r.err;
            EXPECT_EQ(quiet ? said + "1100 0\n5000\n1101 1\n5000\n"
                            : said + "Fusing images...\nSaved output file q.jpg\n" +
                                      "Fusing images...\nSaved output file q_1.jpg\n",
                      r.out);
            EXPECT_FALSE(vztest::jpegPixels(p("q.jpg")).empty());
            EXPECT_FALSE(vztest::jpegPixels(p("q_1.jpg")).empty());
            fs::remove(p("q.jpg"));
            fs::remove(p("q_1.jpg"));
        }
    }
    EXPECT_TRUE(fs::is_empty(p("folder")));
    EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
}

// Under a file-size limit that every result fits and the whole list does
// not: the results are saved, and the list's name holds the last list that
// fitted, whole, with the failure said and the run ended with 255. A long
// destination prefix makes each line of the list longer than a result.
TEST_F(RunListFile, AListCutByAFileSizeLimitStaysWhole) {
    threeJpegs();
    std::string prefix;
    for (int k = 0; k < 8; ++k) {
        prefix += std::string(200, static_cast<char>('a' + k)) + "/";
        fs::create_directory(p(prefix));
    }
    std::vector<std::string> args = {"-0", "-1", "-4", "-d", prefix, "-o", "q", "-ofdf", "list.txt"};
    for (const char *source : {"s1.jpg", "s2.jpg", "s3.jpg"}) args.push_back(source);
    ProgramResult r = run(args);
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    const std::string whole = readText(p("list.txt"));
    const std::vector<std::string> results = {prefix + "q.jpg", prefix + "q_1.jpg", prefix + "q_2.jpg"};
    EXPECT_EQ("48 32 48 32\n" + results[0] + "\n" + results[1] + "\n" + results[2] + "\n", whole);
    uintmax_t largest = 0;
    for (const std::string &result : results) {
        largest = std::max(largest, fs::file_size(p(result)));
        fs::remove(p(result));
    }
    // Two lines fit, three do not.
    const uintmax_t limit = whole.size() - 1;
    ASSERT_LT(largest, limit);
    ASSERT_GT(whole.size() - results[2].size(), largest);
    ASSERT_TRUE(vztest::writeFileText(p("list.txt"), "the list before the run\n"));
    struct rlimit before;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
    struct rlimit limited = before;
    limited.rlim_cur = limit;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    r = run(args);
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(255, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Error saving the list of saved files list.txt: File too large\n"))
            << r.out;
    for (const std::string &result : results) EXPECT_FALSE(vztest::jpegPixels(p(result)).empty()) << result;
    EXPECT_EQ(whole.substr(0, whole.size() - results[2].size() - 1), readText(p("list.txt")));
    EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
}

}  // namespace
