#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/file_names.h"
#include "driver/url_sources.h"
#include "http_server.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class UrlSources : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch_.path();
        std::ofstream(root_ + "/a.jpg", std::ios::binary) << std::string("\xff\xd8\xff\xe0 fake jpeg", 15);
        std::ofstream(root_ + "/big.jpg", std::ios::binary) << std::string(5000, 'x');
        std::ofstream(root_ + "/b.tif", std::ios::binary) << "II*\0 tiff";
        server_.reset(new vztest::LocalHttpServer(root_));
        ASSERT_TRUE(server_->ok()) << "python3 http server did not start";
    }
    void TearDown() override {
        // The step registers its downloads for removal at exit; this test
        // process never runs the driver's exit handler, so remove them here.
        cleanupTempFiles();
        tempFiles.clear();
        server_.reset();
    }
    std::string out() { return root_ + "/out.bin"; }
    vztest::ScratchDir scratch_;
    std::string root_;
    std::unique_ptr<vztest::LocalHttpServer> server_;
};

}  // namespace

TEST(UrlSourcesPure, SchemeRecognition) {
    struct {
        const char *arg;
        bool url;
    } cases[] = {
            {"http://h/x.jpg", true},     {"https://h/x.jpg", true},
            {"ftp://h/x.jpg", true},      {"HTTP://h/x.jpg", false},
            {"file:///tmp/x.jpg", false}, {"x.jpg", false},
            {"dir/http://x.jpg", false},  {"://x", false},
    };
    for (const auto &c : cases) EXPECT_EQ(c.url, isUrlSource(c.arg)) << c.arg;
}

TEST(UrlSourcesPure, WriteCallbackStopsAtTheCap) {
    const int64_t saved = url_detail::maxDownloadBytes;
    url_detail::maxDownloadBytes = 10;
    FILE *f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    char chunk[8] = {};
    EXPECT_EQ(8u, write_data_callback(chunk, 1, 8, f));
    EXPECT_EQ(0u, write_data_callback(chunk, 1, 8, f)) << "16 bytes would pass the cap of 10";
    EXPECT_EQ(2u, write_data_callback(chunk, 1, 2, f));
    EXPECT_EQ(0u, write_data_callback(chunk, 1, 1, f));
    std::fclose(f);
    url_detail::maxDownloadBytes = saved;
}

TEST(UrlSourcesPure, CredentialsAreMasked) {
    EXPECT_EQ("https://***@host/x.jpg", maskUrlCredentials("https://user:secret@host/x.jpg"));
    EXPECT_EQ("http://host/a@b.jpg", maskUrlCredentials("http://host/a@b.jpg"));
    EXPECT_EQ("http://host/x.jpg", maskUrlCredentials("http://host/x.jpg"));
}

TEST_F(UrlSources, DownloadsFileAndContentType) {
    std::string type;
    download_file(server_->url("/a.jpg"), out(), type);
    EXPECT_EQ("image/jpeg", type);
    EXPECT_EQ(readFile(root_ + "/a.jpg"), readFile(out()));
}

TEST_F(UrlSources, FollowsRedirects) {
    std::string type;
    download_file(server_->url("/redirect/b.tif"), out(), type);
    EXPECT_EQ("image/tiff", type);
    EXPECT_EQ(readFile(root_ + "/b.tif"), readFile(out()));
}

TEST_F(UrlSources, HttpErrorsThrowTheirMessages) {
    struct {
        const char *path;
        std::string text;
    } cases[] = {
            {"/missing.jpg", "URL was not found on the server."},
            {"/status/403", "You don't have access to that URL (server returned code 403)."},
            {"/status/500", "Got code 500 from server."},
            {"/redirect/status/500", "Got code 500 from server."},
            {"/status/401",
             "Got code 401 from the server.  This probably means you need to be logged in to access that "
             "URL.  If you are logged in on your browser, VizivivazeZE can't access those login details.  "
             "You may be able to set up a URL for public access to the file."},
    };
    for (const auto &c : cases) {
        std::string type;
        try {
            download_file(server_->url(c.path), out(), type);
            ADD_FAILURE() << c.path << " did not throw";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(c.text, e.what()) << c.path;
        }
    }
}

TEST_F(UrlSources, FailedTransfersThrow) {
    std::string type;
    EXPECT_THROW(download_file("http://127.0.0.1:1/x.jpg", out(), type), std::runtime_error) << "no server";
    EXPECT_THROW(download_file(server_->url("/redirect-file"), out(), type), std::runtime_error)
            << "a redirect may not leave http, https and ftp";
}

TEST_F(UrlSources, DownloadsLargerThanTheCapAreRefused) {
    const int64_t saved = url_detail::maxDownloadBytes;
    url_detail::maxDownloadBytes = 100;
    std::string type;
    try {
        download_file(server_->url("/big.jpg"), out(), type);
        ADD_FAILURE() << "a download over the cap did not throw";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ("The file at that URL is larger than the largest download a source may be.", e.what());
    }
    url_detail::maxDownloadBytes = saved;
    EXPECT_NO_THROW(download_file(server_->url("/big.jpg"), out(), type));
}

TEST_F(UrlSources, StepReplacesUrlsAndTakesTypeFromFirstDownload) {
    const std::string local = root_ + "/a.jpg";
    std::vector<std::string> sources = {server_->url("/b.tif"), local};
    int type = 0;
    UrlSourceState state;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, fetchUrlSources(sources, true, false, type, state));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Fetching " + server_->url("/b.tif") + "...\n", printed);
    EXPECT_EQ(1, state.downloaded);
    EXPECT_EQ(1, type) << "TIFF type from image/tiff";
    EXPECT_EQ(local, sources[1]);
    EXPECT_NE(std::string::npos, sources[0].find("/clUrl"));
    EXPECT_EQ(readFile(root_ + "/b.tif"), readFile(sources[0]));
    struct stat st;
    ASSERT_EQ(0, stat(sources[0].c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "downloads are private temporary files";
}

TEST_F(UrlSources, StepStatuses) {
    struct Case {
        std::vector<std::string> paths;
        bool forced;
        int status;
        const char *message;
    } cases[] = {
            {{"/typed/image_jpeg/a.jpg", "/typed/image_tiff/a.jpg"},
             false,
             -500,
             "has returned a different type of file (image/tiff) from the other(s) (image/jpeg)"},
            // A media type ignores case and may carry parameters.
            {{"/typed/image_jpeg/a.jpg", "/typed/Image_Jpeg/a.jpg"}, false, 0, ""},
            {{"/typed/image_jpeg%3B%20charset%3Dbinary/a.jpg", "/typed/image_jpeg%3B%20charset%3Dbinary/a.jpg"},
             false,
             0,
             ""},
            {{"/typed/image_jpeg/a.jpg", "/typed/IMAGE_JPEG%3Bq%3D1/a.jpg"}, false, 0, ""},
            {{"/typed/image_jpeg%3B%20x%3Dy/a.jpg", "/typed/image_tiff%3B%20x%3Dy/a.jpg"},
             false,
             -500,
             "has returned a different type of file (image/tiff; x=y) from the other(s) (image/jpeg; x=y)"},
            {{"/typed/image_png/a.jpg"},
             false,
             -103,
             "Unable to determine the type of the file(s) that were downloaded.  Please use the -if option to specify "
             "the image type.\n"},
            {{"/typed/image_png/a.jpg"}, true, 0, ""},
            {{"/typed/image_JPEG/a.jpg"}, false, 0, ""},
            {{"/status/500"}, false, -501, "Got code 500 from server.\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> sources;
        for (const auto &p : c.paths) sources.push_back(server_->url(p));
        int type = 99;
        UrlSourceState state;
        testing::internal::CaptureStdout();
        const int status = fetchUrlSources(sources, false, c.forced, type, state);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.status, status) << c.paths[0];
        EXPECT_NE(std::string::npos, printed.find(c.message)) << printed;
        if (c.status == 0) {
            EXPECT_EQ(c.forced ? 99 : 2, type);
        }
    }
}

TEST(UrlSourcesPure, MediaTypeOfContentType) {
    const struct {
        const char *contentType, *type;
    } cases[] = {
            {"image/jpeg", "image/jpeg"},
            {"Image/JPEG", "image/jpeg"},
            {"image/jpeg; charset=binary", "image/jpeg"},
            {"image/tiff;x=y;z", "image/tiff"},
            {" IMAGE/TIFF \t; name=\"A;B\"", "image/tiff"},
            {"", ""},
            {"; charset=binary", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(c.type, mediaType(c.contentType)) << c.contentType;
}

TEST(UrlSourcesPure, UnreadableDownloadExplanations) {
    UrlSourceState state;
    state.originalNames = {"http://u:p@h/x.jpg", "local.jpg"};
    state.downloaded = 1;
    struct {
        const char *type;
        bool forced;
        const char *text;
    } cases[] = {
            {"text/html; charset=utf-8", false,
             "The URL 'http://***@h/x.jpg' returned a web page instead of an image."},
            {"image/jpeg", true, "not a valid image of the format you specified with the -if option."},
            {"image/jpeg", false, "not in the format that the web server specified."},
    };
    for (const auto &c : cases) {
        state.firstContentType = c.type;
        char buf[1024] = {0};
        FILE *f = fmemopen(buf, sizeof buf - 1, "w");
        EXPECT_TRUE(explainUnreadableDownload(f, state, 0, c.forced));
        std::fclose(f);
        EXPECT_NE(nullptr, std::strstr(buf, c.text)) << buf;
    }
    EXPECT_FALSE(explainUnreadableDownload(stderr, state, 1, false));
}
