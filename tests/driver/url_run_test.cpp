// URL sources through the real program: a local HTTP server (127.0.0.1 only)
// serves a small bracket, pages and error answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bracket_fixture.h"
#include "http_server.h"
#include "jpeg_write_fixture.h"
#include "run_program.h"
#include "test_support.h"

namespace {

class UrlRun : public ::testing::Test {
protected:
    void SetUp() override {
        files_ = vztest::writeBracket(served_.path(), "s", vztest::threeShots(), 48, 32);
        ASSERT_EQ(3u, files_.size());
        vztest::writeFileText(served_.file("page.txt"), "just text");
        // A JPEG whose header reads but whose image data stop short.
        std::vector<unsigned char> bytes = vztest::readFileBytes(files_[1]);
        bytes.resize(bytes.size() * 9 / 10);
        ASSERT_TRUE(vztest::writeFileBytes(served_.file("cut.jpg"), bytes));
        server_.reset(new vztest::LocalHttpServer(served_.path()));
        ASSERT_TRUE(server_->ok()) << "python3 http server did not start";
    }
    vztest::ProgramResult run(const std::vector<std::string> &args) {
        return vztest::runProgram(vztest::binDir() + "/VizivivazeZE", args, work_.path());
    }
    vztest::ScratchDir served_, work_;
    std::vector<std::string> files_;
    std::unique_ptr<vztest::LocalHttpServer> server_;
};

}  // namespace

TEST_F(UrlRun, MergesDownloadedBracketAndRemovesDownloads) {
    const auto r = run({"-3", "-dbg", server_->url("/s1.jpg"), server_->url("/s2.jpg"), server_->url("/s3.jpg")});
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Fetching " + server_->url("/s1.jpg") + "...\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Merging 3 image files to HDR...")) << r.out;
    // Debug mode names every download as it is removed at exit.
    std::vector<std::string> removed;
    for (size_t p = r.out.find("removing "); p != std::string::npos; p = r.out.find("removing ", p + 1)) {
        const size_t end = r.out.find('\n', p);
        removed.push_back(r.out.substr(p + 9, end - p - 9));
    }
    ASSERT_EQ(3u, removed.size()) << r.out;
    for (const std::string &f : removed) {
        EXPECT_NE(std::string::npos, f.find("/clUrl")) << f;
        // The names come from the clock, so a run of another test started in
        // the same second may take a freed name for its own download; that
        // file goes when its run ends. A download of this run would stay.
        for (int wait = 0; wait < 100 && access(f.c_str(), F_OK) == 0; ++wait) usleep(100000);
        EXPECT_NE(0, access(f.c_str(), F_OK)) << f << " still exists";
    }
}

// A downloaded source's temporary file has no extension; its results still
// take its metadata through the metadata tool, as those of the same file on
// disk do (the tool alone writes the Software text).
TEST_F(UrlRun, ResultsOfDownloadsTakeTheSourceMetadata) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "exiftool missing";
    std::vector<std::string> local = {"-x", "Natural", "-o", "local"}, fetched = {"-x", "Natural", "-o", "fetched"};
    for (const char *name : {"s1.jpg", "s2.jpg", "s3.jpg"}) {
        local.push_back(served_.file(name));
        fetched.push_back(server_->url(std::string("/") + name));
    }
    for (const auto &args : {local, fetched}) {
        const auto r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    }
    const std::string fromDisk = vztest::exiftoolTag(work_.file("local.jpg"), "Software");
    EXPECT_NE(std::string::npos, fromDisk.find("(64-bit)")) << fromDisk;
    EXPECT_EQ(fromDisk, vztest::exiftoolTag(work_.file("fetched.jpg"), "Software"));
    EXPECT_EQ(vztest::exiftoolTag(work_.file("local.jpg"), "ExposureTime"),
              vztest::exiftoolTag(work_.file("fetched.jpg"), "ExposureTime"));
}

TEST_F(UrlRun, StatusesAndMessages) {
    struct Case {
        std::vector<std::string> paths;
        int exit;
        std::string text;  // expected in stdout + stderr
    } cases[] = {
            {{"/missing.jpg", "/s2.jpg"}, 11, "URL was not found on the server."},
            {{"/status/500", "/s2.jpg"}, 11, "Got code 500 from server."},
            {{"/s1.jpg", "/typed/image_tiff/s2.jpg"},
             12,
             "This URL has returned a different type of file (image/tiff) from the other(s) (image/jpeg)"},
            {{"/typed/text_plain/page.txt", "/typed/text_plain/s2.jpg"},
             153,
             "Unable to determine the type of the file(s) that were downloaded."},
            {{"/page.html", "/page.html"}, 153, "Unable to determine the type"},
            {{"/typed/image_jpeg/page.txt", "/s2.jpg"},
             144,
             "returned data that was not in the format that the web server specified."},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-3"};
        for (const auto &p : c.paths) args.push_back(server_->url(p));
        const auto r = run(args);
        EXPECT_EQ(c.exit, r.exitStatus) << c.paths[0] << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, (r.out + r.err).find(c.text)) << c.paths[0] << "\n" << r.out << r.err;
    }
}

TEST_F(UrlRun, WebPageWithForcedTypeIsExplained) {
    const auto r = run({"-3", "-if", "jpg", server_->url("/page.html"), server_->url("/page.html")});
    EXPECT_EQ(144, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("The URL '" + server_->url("/page.html") + "' returned a web page instead of an image."))
            << r.err;
}

TEST_F(UrlRun, CredentialsNeverPrinted) {
    const std::string url = "http://someone:secret@127.0.0.1:1/x.jpg";
    const auto r = run({"-3", url, server_->url("/s2.jpg")});
    EXPECT_EQ(11, r.exitStatus) << r.out << r.err;
    EXPECT_EQ(std::string::npos, (r.out + r.err).find("secret")) << r.out << r.err;
}

TEST_F(UrlRun, DownloadThatFailsToDecodeIsNamedByItsUrl) {
    // The credentials of the URL stay out of the message as everywhere else.
    std::string cut = server_->url("/cut.jpg");
    const std::string withUser = "http://someone:secret@" + cut.substr(7);
    const auto r = run({"-3", server_->url("/s1.jpg"), withUser, server_->url("/s3.jpg")});
    EXPECT_EQ(143, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Could not read source image http://***@" + cut.substr(7) + ": error "))
            << r.err;
    EXPECT_EQ(std::string::npos, (r.out + r.err).find("clUrl")) << r.err;
    EXPECT_EQ(std::string::npos, (r.out + r.err).find("secret")) << r.out << r.err;
}

// The name of a result comes from the sources as given: a URL without a path
// gives its host alone, never the user name and password before it.
TEST_F(UrlRun, ResultNameNeverCarriesCredentials) {
    ASSERT_TRUE(vztest::writeFileBytes(served_.file("index.jpg"), vztest::readFileBytes(files_[0])));
    const std::string hostAndPort = server_->url("").substr(7);
    const auto r = run(
            {"-x", "Natural", "http://user:s3cret@" + hostAndPort, server_->url("/s2.jpg"), server_->url("/s3.jpg")});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1And2more.jpg"}, vztest::namesIn(work_.path()));
    EXPECT_EQ(std::string::npos, (r.out + r.err).find("s3cret")) << r.out << r.err;
}

// A URL whose last segment is empty, or an extension alone, is named by the
// last segment that names something, else by its host; no name begins with
// ".", which would hide the result.
TEST_F(UrlRun, ResultsOfUrlsWithoutAFileName) {
    for (const char *name : {"index.jpg", ".hidden.jpg", ".jpg"})
        ASSERT_TRUE(vztest::writeFileBytes(served_.file(name), vztest::readFileBytes(files_[0])));
    const std::string host = server_->url("").substr(7, server_->url("").find(':', 7) - 7);
    struct Case {
        const char *path;
        std::string result;
    } cases[] = {
            {"/?q=1", host + ".jpg"},       {"/dir/", "dir.jpg"},     {"/dir/?q=1", "dir.jpg"},
            {"/.hidden.jpg", "hidden.jpg"}, {"/dir/.jpg", "dir.jpg"}, {"/s1.jpg?next=/x/", "s1.jpg"},
    };
    for (const Case &c : cases) {
        const auto r = run({"-t2", server_->url(c.path)});
        ASSERT_EQ(0, r.exitStatus) << c.path << "\n" << r.out << r.err;
        EXPECT_EQ(std::vector<std::string>{c.result}, vztest::namesIn(work_.path())) << c.path;
        for (const std::string &name : vztest::namesIn(work_.path())) std::remove(work_.file(name).c_str());
    }
}

// Downloads can take an hour each: a destination that cannot take the
// results is refused before the server is asked for anything.
TEST_F(UrlRun, DestinationIsTriedBeforeAnyDownload) {
    const std::vector<std::string> urls = {server_->url("/s1.jpg"), server_->url("/s2.jpg"), server_->url("/s3.jpg")};
    struct Case {
        std::vector<std::string> options;
        std::string folder;
    } cases[] = {
            {{"-x", "Natural", "-d", "missing/"}, "missing/"},
            {{"-3", "-o", "missing/r"}, "missing/"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), urls.begin(), urls.end());
        const auto r = run(args);
        EXPECT_EQ(255, r.exitStatus) << c.folder << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find("Cannot save the results in " + c.folder + ": No such file or directory\n"))
                << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("Fetching")) << r.out;
        EXPECT_TRUE(server_->requests().empty()) << server_->requests().front();
        EXPECT_TRUE(vztest::namesIn(work_.path()).empty());
    }
    // Names that would hide the results are refused before any download
    // too; the same check after the downloads ends the run with the same
    // status, but only once the server has sent every file.
    ASSERT_EQ(0, mkdir(work_.file("out").c_str(), 0755));
    std::vector<std::string> args = {"-x", "Natural", "-d", "out/."};
    args.insert(args.end(), urls.begin(), urls.end());
    auto r = run(args);
    EXPECT_EQ(156, r.exitStatus) << r.out << r.err;
    EXPECT_EQ(0u, r.err.rfind("Cannot name a result \"out/.s1_2_3\"", 0)) << r.err;
    EXPECT_TRUE(server_->requests().empty()) << server_->requests().front();
    EXPECT_TRUE(vztest::namesIn(work_.file("out")).empty());
    // A folder that takes the results lets the downloads go on.
    args = {"-x", "Natural", "-d", "out/"};
    args.insert(args.end(), urls.begin(), urls.end());
    r = run(args);
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ((std::vector<std::string>{"/s1.jpg", "/s2.jpg", "/s3.jpg"}), server_->requests());
    EXPECT_EQ(std::vector<std::string>{"s1_2_3.jpg"}, vztest::namesIn(work_.file("out")));
}

// A list on a named pipe is opened before the first download: a run that
// waits there for the pipe's reader has asked the server for nothing, and
// goes on once a reader comes.
TEST_F(UrlRun, ANamedPipeListIsOpenedBeforeAnyDownload) {
    ASSERT_EQ(0, mkfifo(work_.file("fifo").c_str(), 0600));
    std::vector<std::string> args = {"-3", "-o", "q", "-ofdf", "fifo"};
    for (const char *name : {"/s1.jpg", "/s2.jpg", "/s3.jpg"}) args.push_back(server_->url(name));
    vztest::ProgramResult r;
    std::thread runner([&] { r = vztest::runProgram(vztest::binDir() + "/VizivivazeZE", args, work_.path(), "", 60); });
    // Time enough for the three small downloads, had they come first.
    for (int k = 0; k < 20 && server_->requests().empty(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<std::string> beforeTheReader = server_->requests();
    std::string read;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        const int fd = ::open(work_.file("fifo").c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
        done = true;
    });
    runner.join();
    // A reader still waiting for a writer is let go.
    for (int k = 0; !done && k < 500; ++k) {
        const int fd = ::open(work_.file("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_TRUE(beforeTheReader.empty()) << beforeTheReader.front();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ("48 32 48 32\nq.hdr\n", read);
    EXPECT_EQ((std::vector<std::string>{"/s1.jpg", "/s2.jpg", "/s3.jpg"}), server_->requests());
}

// Every source has a type: a download by its content type, a local file by
// its extension. A run takes sources of one type only.
TEST_F(UrlRun, LocalSourcesAndDownloadsMustBeOfOneType) {
    const std::string tif = work_.file("tower_1.tif");
    ASSERT_TRUE(vztest::writeSceneTiff(tif, 48, 32, 3, 8, 0.25f));
    const std::string jpg = work_.file("local.jpg");
    ASSERT_TRUE(vztest::writeFileBytes(jpg, vztest::readFileBytes(files_[0])));
    struct Case {
        std::vector<std::string> sources;
        int exit;
    } cases[] = {
            {{tif, server_->url("/s2.jpg"), server_->url("/s3.jpg")}, 153},
            {{server_->url("/s1.jpg"), server_->url("/s2.jpg"), tif}, 153},
            {{jpg, server_->url("/s2.jpg"), server_->url("/s3.jpg")}, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-x", "Natural", "-o", "r"};
        args.insert(args.end(), c.sources.begin(), c.sources.end());
        const auto r = run(args);
        EXPECT_EQ(c.exit, r.exitStatus) << c.sources[0] << "\n" << r.out << r.err;
        if (c.exit == 153) {
            EXPECT_EQ("The input images are not all of the same type.\n", r.err) << c.sources[0];
        }
    }
}

// A media type ignores case and may carry parameters: such downloads are
// typed as the plain ones, and give the same result.
TEST_F(UrlRun, ContentTypesWithParametersAndAnyCase) {
    const std::vector<std::string> tiffs =
            vztest::writeBracket(served_.path(), "t", vztest::threeShots(), 48, 32, true);
    ASSERT_EQ(3u, tiffs.size());
    struct Case {
        std::vector<std::string> paths;
        const char *plain;  // the same files served with their plain type
        const char *result;
    } cases[] = {
            {{"/typed/image_jpeg%3B%20charset%3Dbinary/s1.jpg", "/typed/image_jpeg%3B%20charset%3Dbinary/s2.jpg",
              "/typed/image_jpeg%3B%20charset%3Dbinary/s3.jpg"},
             "s",
             "jpg"},
            {{"/typed/image_jpeg/s1.jpg", "/typed/Image_Jpeg/s2.jpg", "/typed/IMAGE_JPEG%3Bq%3D1/s3.jpg"}, "s", "jpg"},
            {{"/typed/image_tiff%3B%20x%3Dy/t1.tif", "/typed/Image_TIFF/t2.tif", "/t3.tif"}, "t", "tif"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> typed = {"-x", "Natural", "-o", "typed"};
        std::vector<std::string> plain = {"-x", "Natural", "-o", "plain"};
        for (int i = 0; i < 3; ++i) {
            typed.push_back(server_->url(c.paths[i]));
            plain.push_back(server_->url("/" + std::string(c.plain) + std::to_string(i + 1) + "." + c.result));
        }
        const auto r = run(typed);
        ASSERT_EQ(0, r.exitStatus) << c.paths[0] << "\n" << r.out << r.err;
        const auto p = run(plain);
        ASSERT_EQ(0, p.exitStatus) << p.out << p.err;
        const std::string ext = std::string(".") + c.result;
        EXPECT_EQ((std::vector<std::string>{"plain" + ext, "typed" + ext}), vztest::namesIn(work_.path()))
                << c.paths[0];
        EXPECT_EQ(vztest::readFileBytes(work_.file("plain" + ext)), vztest::readFileBytes(work_.file("typed" + ext)))
                << c.paths[0];
        for (const std::string &name : vztest::namesIn(work_.path())) std::remove(work_.file(name).c_str());
    }
}
