// Metadata copies beside the run: what is printed after a copy has started
// reaches the console after it (and after its warning), every copy has
// ended when the run does, and every result carries its metadata.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "driver/background_copies.h"
#include "driver/finishing.h"
#include "imageio/imageio.h"
#include "jpeg_write_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Standard output sent into a file for the test's duration, readable at any
// moment.
class StdoutToFile {
   public:
    explicit StdoutToFile(const std::string &path) : path_(path) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    std::string text() const { return slurp(path_); }

   private:
    std::string path_;
    int saved_;
};

class BackgroundCopiesTest : public ::testing::Test {
   protected:
    vztest::ScratchDir scratch;
    std::string file(const std::string &name) const { return scratch.file(name); }
    // A metadata tool that waits for the file "go", then ends every copy
    // with `status`; it reads any source (its type query succeeds).
    std::string tool(int status) {
        const std::string path = file("tool" + std::to_string(status));
        std::ofstream(path) << "#!/bin/sh\ncase \"$*\" in *-FileType*) exit 0;; esac\nwhile [ ! -e '" << file("go")
                            << "' ]; do sleep 0.01; done\nexit " << status << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    void go() { std::ofstream(file("go")) << "go"; }
    // A tool kept running: logs each command's arguments as one line into
    // "log", holding its answer to the first one until the file "go" exists.
    std::string sessionTool() {
        const std::string path = file("session tool");
        std::ofstream(path) << "#!/usr/bin/perl\n"
                               "$| = 1;\n"
                               "my @args; my $n = 0;\n"
                               "while (<STDIN>) {\n"
                               "  chomp;\n"
                               "  if (/^-execute(\\d+)/) {\n"
                               "    while ($n == 0 && ! -e '" << file("go") << "') { select(undef, undef, undef, 0.01); }\n"
                               "    open(my $o, '>>', '" << file("log") << "') or die;\n"
                               "    print $o join(' ', @args), \"\\n\"; close($o);\n"
                               "    @args = (); ++$n;\n"
                               "    print \"0\\n{ready$1}\\n\";\n"
                               "  } else { push(@args, $_); }\n"
                               "}\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    std::vector<std::string> logged() const {
        std::vector<std::string> lines;
        std::istringstream in(slurp(file("log")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

}  // namespace

TEST_F(BackgroundCopiesTest, OutputAfterACopyWaitsForItAndItsWarning) {
    const std::string failing = tool(1);
    const std::string errPath = file("err.txt");
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFd, 0);
    std::string early, late, errEarly;
    {
        StdoutToFile out(file("out.txt"));
        BackgroundCopies copies(failing.c_str());
        FILE *err = copies.orderedStream(errFd);
        ASSERT_NE(nullptr, err);
        std::printf("before\n");
        copies.copy("src.jpg", "res.jpg", false, true);
        std::printf("after\n");
        std::fflush(stdout);
        std::fprintf(err, "on the error stream\n");
        std::fflush(err);
        // The copy is still running: nothing printed after it has come out.
        early = out.text();
        errEarly = slurp(errPath);
        go();
        copies.finish();
        late = out.text();
        std::fclose(err);
    }
    EXPECT_EQ("before\n", early);
    EXPECT_EQ("", errEarly);
    EXPECT_EQ("before\nWarning: could not copy the metadata of src.jpg into res.jpg\nafter\n", late);
    EXPECT_EQ("on the error stream\n", slurp(errPath));
}

TEST_F(BackgroundCopiesTest, CopiesEndInTheirOrderAndQuietOnesSayNothing) {
    const std::string ok = tool(0);
    go();
    std::string text;
    {
        StdoutToFile out(file("out.txt"));
        BackgroundCopies copies(ok.c_str());
        for (int i = 0; i < 3; ++i) {
            std::printf("Saved output file r%d.jpg\n", i);
            copies.copy("src.jpg", ("r" + std::to_string(i) + ".jpg").c_str(), false, i != 1);
            std::printf("5000\n");
        }
        copies.finish();
        copies.finish();  // a second call does nothing
        text = out.text();
    }
    EXPECT_EQ("Saved output file r0.jpg\n5000\nSaved output file r1.jpg\n5000\nSaved output file r2.jpg\n5000\n",
              text);
}

TEST_F(BackgroundCopiesTest, TheWarmUpReadsTheSampleOnlyWhileNoCopyIsWaiting) {
    const std::string tool = sessionTool();
    auto has = [](const std::string &line, const std::string &word) {
        return (" " + line + " ").find(" " + word + " ") != std::string::npos;
    };
    for (bool copyWaits : {true, false}) {
        SCOPED_TRACE(copyWaits);
        std::remove(file("go").c_str());
        std::remove(file("log").c_str());
        std::vector<std::string> log;
        {
            StdoutToFile out(file("out.txt"));
            BackgroundCopies copies(tool.c_str());
            copies.prepareTool("sample.jpg");
            if (!copyWaits) {
                go();
                // The first step answered and nothing queued: the tool goes
                // on to read the sample.
                for (int i = 0; i < 1000 && logged().size() < 2; ++i) usleep(10000);
            }
            copies.copy("src.jpg", file("res.jpg").c_str(), false, true);
            go();
            copies.finish();
            log = logged();
        }
        ASSERT_EQ(copyWaits ? 2u : 3u, log.size());
        // The first step reads no source; the copy comes last, from its own.
        EXPECT_FALSE(has(log[0], "-tagsfromfile")) << log[0];
        EXPECT_TRUE(has(log[0], "-exif:all=")) << log[0];
        EXPECT_TRUE(has(log.back(), "src.jpg")) << log.back();
        EXPECT_TRUE(has(log.back(), file("res.jpg"))) << log.back();
        if (!copyWaits) {
            EXPECT_TRUE(has(log[1], "-tagsfromfile")) << log[1];
            EXPECT_TRUE(has(log[1], "sample.jpg")) << log[1];
        }
        // Every warm-up aims at a target below a file, which nobody can make
        // exist (not at a folder name anyone could plant in /tmp).
        for (size_t i = 0; i + 1 < log.size(); ++i) {
            // The target is the last argument before the session's own.
            const size_t end = log[i].find(" -echo3");
            ASSERT_NE(std::string::npos, end) << log[i];
            const size_t start = log[i].rfind(' ', end - 1) + 1;
            const std::string target = log[i].substr(start, end - start);
            struct stat sb;
            const std::string parent = target.substr(0, target.rfind('/'));
            ASSERT_EQ(0, stat(parent.c_str(), &sb)) << target;
            EXPECT_FALSE(S_ISDIR(sb.st_mode)) << target;
        }
    }
}

namespace {

// A small JPEG result with its markers, and its header made apart.
struct EncodedJpeg {
    int saveInfos[16] = {24, 16, 3, 8, 300, 300, 0, 0, 0, 0, 1};
    std::vector<unsigned char> px = std::vector<unsigned char>(24 * 16 * 3, 90);
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    tmParam settings{};
    bool write(const std::string &path) {
        return BMwritejpg(path.c_str(), 90, saveInfos, 72, nullptr, md, gps, 0, nullptr, 11, &settings, px.data()) ==
               16;
    }
    std::vector<unsigned char> header(int quality = 90) {
        std::vector<unsigned char> h;
        BMjpgHeader(quality, saveInfos, nullptr, md, gps, 0, nullptr, 11, &settings, &h);
        return h;
    }
};

}  // namespace

// A JPEG's copy begun before its encoding: the result is put in place as
// any other, announced in its place, with no stand-in or temporary left;
// a failed encoding places and prints nothing; a failed copy (tried again
// on the result itself) fails the save and leaves nothing; a splice that
// cannot be shown sound has the copy made again into the result itself.
TEST_F(BackgroundCopiesTest, CopyBegunBeforeTheEncodingEndsLikeAnyOther) {
    const std::string tool = sessionTool();
    const std::string failing = this->tool(1);
    go();
    const struct {
        const char *name;
        bool encodes, toolFails, headerOfAnotherFile;
        const char *printed;
        int copies;  // commands the session tool saw, warm-ups aside
        int placed, failure;
    } cases[] = {
            {"spliced", true, false, false, "Saved output file @\n", 1, 1, 0},
            {"encoding failed", false, false, false, "", 1, 0, 0},
            {"copy failed", true, true, false, "Error saving image @: could not copy the metadata of src.jpg into it\n",
             0, 0, -1},
            {"splice not sound", true, false, true, "Saved output file @\n", 2, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = file(std::string("out ") + c.name);
        std::filesystem::create_directory(folder);
        std::remove(file("log").c_str());
        EncodedJpeg jpeg;
        const std::string encoded = folder + "/.encoded.jpg";
        std::string text;
        SaveOutcomes outcomes;
        {
            StdoutToFile out(file("out.txt"));
            BackgroundCopies copies((c.toolFails ? failing : tool).c_str());
            ASSERT_TRUE(copies.keepsOrder());
            copies.prepareTool("sample.jpg");
            WrittenResult result;
            result.base = folder + "/res";
            result.ext = ".jpg";
            result.verbose = true;
            result.metaSource = "src.jpg";
            auto pending = copies.copyBeforeEncoding(jpeg.header(c.headerOfAnotherFile ? 50 : 90), result, &outcomes);
            ASSERT_NE(nullptr, pending);
            std::printf("after\n");
            ASSERT_TRUE(jpeg.write(encoded));
            if (!c.encodes) std::remove(encoded.c_str());
            copies.encodedResult(pending, c.encodes ? encoded : std::string());
            copies.finish();
            text = out.text();
        }
        std::string want = c.printed;
        for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, folder + "/res.jpg");
        // The copy's line comes where the result is handed over.
        EXPECT_EQ("after\n" + want, text);
        EXPECT_EQ(c.placed, outcomes.placedCount());
        EXPECT_EQ(c.failure, outcomes.firstFailure());
        const std::vector<std::string> left = vztest::namesIn(folder);
        if (c.placed) {
            ASSERT_EQ(std::vector<std::string>{"res.jpg"}, left);
            // The session tool copies nothing: the result is the encoded file.
            EncodedJpeg again;
            ASSERT_TRUE(again.write(file("again.jpg")));
            EXPECT_EQ(slurp(file("again.jpg")), slurp(folder + "/res.jpg"));
        } else {
            EXPECT_TRUE(left.empty());
        }
        if (!c.toolFails) {
            // The copies, into the stand-in and, when the splice is refused,
            // into the encoded result; the warm-ups read no src.jpg.
            std::vector<std::string> copiesSeen;
            for (const std::string &line : logged())
                if (line.find(" src.jpg ") != std::string::npos) copiesSeen.push_back(line);
            ASSERT_EQ(static_cast<size_t>(c.copies), copiesSeen.size());
            if (c.copies == 2) {
                EXPECT_NE(std::string::npos, copiesSeen[1].find(encoded)) << copiesSeen[1];
            }
        }
    }
}

// A copy begun ahead of a result's save is taken up by the save that
// writes the header it was begun for, and dropped otherwise: by a save with
// another header (which makes its own), or when no save follows. The
// session tool logs each copy's target and copies nothing, so the result is
// the encoded file itself.
TEST_F(BackgroundCopiesTest, CopyBegunAheadIsTakenUpByItsOwnSaveOnly) {
    const std::string tool = sessionTool();
    go();
    const std::string src = file("src.jpg");
    EncodedJpeg source;
    ASSERT_TRUE(source.write(src));
    const struct {
        const char *name;
        int aheadQuality, saveQuality;
        bool saves, turns;
        int copies;
    } cases[] = {
            {"taken up", 90, 90, true, false, 1},
            {"taken up, turned, resized and with a keyword", 90, 90, true, true, 1},

            {"another header", 90, 80, true, false, 2},
            {"no save", 90, 90, false, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = file(std::string("ahead ") + c.name);
        std::filesystem::create_directory(folder);
        std::remove(file("log").c_str());
        int info[16] = {64, 40, 3, 8, 300, 300};
        std::vector<unsigned char> pixels(64 * 40 * 3);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
        float settings[60] = {}, sharpen[3] = {}, contrast[4] = {};
        SaveImageParams p{};
        p.type = 2;
        p.jpegQual = c.aheadQuality;
        p.saveInfos = info;
        p.tmParams = settings;
        p.xmpMethod = 11;
        p.sharpenParams = sharpen;
        p.contrastParams = contrast;
        p.bpsSrc = 8;
        p.watermarkX = p.watermarkY = p.watermarkOpacity = -1;
        p.nbThreads = 1;
        if (c.turns) {
            info[save_info::flip] = 6;
            p.resizeLong = p.resizeShort = 32;
            p.resizeKeepRatio = 1;
            p.iptcKeyword = "ahead";
        }
        std::string text;
        {
            StdoutToFile out(file("out.txt"));
            BackgroundCopies copies(tool.c_str());
            SaveOutcomes outcomes;
            const ResultSaving saving{&copies, &outcomes};
            copies.prepareTool(src.c_str());
            {
                ResultCopyAhead ahead(saving, 1, (folder + "/res").c_str(), src.c_str(), nullptr, p);
                std::printf("working\n");
                p.jpegQual = c.saveQuality;
                if (c.saves) {
                    EXPECT_GT(finishAndSaveResultImage(saving, &ahead, 1, (folder + "/res").c_str(), src.c_str(),
                                                       nullptr, p, pixels.data()),
                              0);
                }
            }
            copies.finish();
            EXPECT_EQ(c.saves ? 1 : 0, outcomes.placedCount());
            text = out.text();
        }
        std::vector<std::string> copiesSeen;
        for (const std::string &line : logged())
            if (line.find(" " + src + " ") != std::string::npos && line.find("/dev/null") == std::string::npos)
                copiesSeen.push_back(line);
        EXPECT_EQ(static_cast<size_t>(c.copies), copiesSeen.size());
        if (!c.saves) {
            EXPECT_EQ("working\n", text);
            EXPECT_TRUE(vztest::namesIn(folder).empty());
            continue;
        }
        EXPECT_EQ("working\nSaved output file " + folder + "/res.jpg\n", text);
        ASSERT_EQ(std::vector<std::string>{"res.jpg"}, vztest::namesIn(folder));
        // The same save without a copy begun ahead gives the same file.
        const std::string plain = file("plain");
        std::remove((plain + ".jpg").c_str());
        StdoutToFile quiet(file("quiet.txt"));
        ASSERT_GT(finishAndSaveResultImage(1, plain.c_str(), nullptr, nullptr, p, pixels.data()), 0);
        EXPECT_EQ(slurp(plain + ".jpg"), slurp(folder + "/res.jpg"));
    }
}

TEST(BackgroundCopiesRun, EveryResultOfSeveralMethodsGetsItsMetadata) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "exiftool missing";
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        vztest::ScratchDir dir;
        ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 64, 48).size());
        std::vector<std::string> args = {"-x", "Natural", "-x", "Interior", "-0", "s1.jpg", "s2.jpg", "s3.jpg"};
        if (quiet) args.insert(args.begin(), "-z");
        const vztest::ProgramResult r = vztest::runProgram(vztest::binDir() + "/VizivivazeZE", args, dir.path());
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ("", r.err);
        const std::string want = quiet ? "1100 2\n5000\n1102 0\n5000\n1102 1\n5000\n"
                                       : "Fusing images...\nSaved output file s1_2_3Average.jpg\n"
                                         "Fusing images using Natural...\nSaved output file s1_2_3Natural.jpg\n"
                                         "Fusing images using Interior...\nSaved output file s1_2_3Interior.jpg\n";
        EXPECT_EQ(want, r.out);
        // Average takes the first source's metadata, the fusions the middle
        // exposure's.
        const struct {
            const char *method, *time;
        } results[] = {{"Average", "1/400"}, {"Natural", "1/100"}, {"Interior", "1/100"}};
        for (const auto &e : results) {
            const std::string res = dir.file(std::string("s1_2_3") + e.method + ".jpg");
            EXPECT_EQ(e.time, vztest::exiftoolTag(res, "ExposureTime")) << e.method;
            EXPECT_NE(std::string::npos, vztest::exiftoolTag(res, "Software").find("(64-bit)")) << e.method;
        }
        // The copies' stand-ins and work files are gone.
        for (const std::string &name : vztest::namesIn(dir.path()))
            EXPECT_EQ(std::string::npos, name.find("vzpart")) << name;
    }
}
