#include "driver/url_sources.h"

#include "base/run_cleanup.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "driver/file_names.h"
#include "driver/run.h"

namespace {

// Text that servers see; the address in parentheses is where people can
// find out what is fetching.
const char kUserAgent[] = "VizivivazeZE/" VZ_VERSION_TEXT " (https://vizivivazeze.example/)";

// Only the schemes we accept as sources may be used, on the first request
// and on every redirect, so a server cannot bounce us to file:// or others.
const char kAllowedProtocols[] = "http,https,ftp";
const long kMaxRedirects = 10;
const long kConnectTimeoutSeconds = 30;
// A stalled transfer (under 1 byte/s for this long) is abandoned; a slow but
// moving download of a big raw file is not.
const long kLowSpeedTimeSeconds = 120;
// And a trickle that never quite stalls still ends: no source takes an hour.
const long kTransferTimeoutSeconds = 3600;
const char kTooLarge[] = "The file at that URL is larger than the largest download a source may be.";

// The transfer library is opened on the first download instead of being
// linked: it pulls in some forty libraries of its own (TLS, Kerberos,
// LDAP, ...), whose loading and relocation at every start cost more than a
// short run's own work, and most runs fetch nothing.
struct CurlCalls {
    CURL *(*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL *, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL *) = nullptr;
    CURLcode (*easyGetinfo)(CURL *, CURLINFO, ...) = nullptr;
    const char *(*easyStrerror)(CURLcode) = nullptr;
    void (*easyCleanup)(CURL *) = nullptr;
    bool loaded = false;
};

template <typename F>
bool bind(void *lib, const char *name, F &fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

// The library's entry points, or nullptr when it cannot be loaded. The
// library stays loaded for the rest of the process.
const CurlCalls *curlCalls() {
    static const CurlCalls calls = [] {
        CurlCalls c;
        void *lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return c;
        c.loaded = bind(lib, "curl_easy_init", c.easyInit) && bind(lib, "curl_easy_setopt", c.easySetopt) &&
                   bind(lib, "curl_easy_perform", c.easyPerform) && bind(lib, "curl_easy_getinfo", c.easyGetinfo) &&
                   bind(lib, "curl_easy_strerror", c.easyStrerror) && bind(lib, "curl_easy_cleanup", c.easyCleanup);
        if (!c.loaded) dlclose(lib);
        return c;
    }();
    return calls.loaded ? &calls : nullptr;
}

struct CurlDeleter {
    void operator()(CURL *c) const { curlCalls()->easyCleanup(c); }
};

std::string g_caFile;
bool g_caFileSearched = false;

// The kind of each downloaded file of the process, by its path.
std::map<std::string, int> g_downloadKinds;

}  // namespace

namespace url_detail {
// Nor does a server fill the disk: no source image is larger than 4 GiB.
int64_t maxDownloadBytes = int64_t(4) << 30;
}  // namespace url_detail

void cleanupTempFiles() {
    if (debug) std::printf("In cleanupTempFiles\n");
    for (const std::string &f : tempFiles) {
        if (debug) std::printf("removing %s\n", f.c_str());
        run_cleanup::removeFile(f);
    }
}

bool isUrlSource(const std::string &arg) {
    const size_t p = arg.find("://");
    if (p == std::string::npos) return false;
    const std::string scheme = arg.substr(0, p);
    return scheme == "ftp" || scheme == "http" || scheme == "https";
}

std::string maskUrlCredentials(const std::string &url) {
    const size_t p = url.find("://");
    if (p == std::string::npos) return url;
    const size_t hostStart = p + 3;
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) hostEnd = url.size();
    const size_t at = url.rfind('@', hostEnd);
    if (at == std::string::npos || at < hostStart) return url;
    return url.substr(0, hostStart) + "***@" + url.substr(at + 1);
}

std::string mediaType(const std::string &contentType) {
    const std::string whole = contentType.substr(0, contentType.find(';'));
    const size_t begin = whole.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    std::string type = whole.substr(begin, whole.find_last_not_of(" \t") + 1 - begin);
    for (char &c : type)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return type;
}

size_t write_data_callback(void *data, size_t size, size_t count, FILE *file) {
    // A short count ends the transfer; download_file tells why from the
    // file's size.
    const int64_t at = ftello(file);
    const int64_t cap = url_detail::maxDownloadBytes;
    if (at < 0 || at >= cap || size == 0 || count > static_cast<uint64_t>(cap - at) / size) return 0;
    return std::fwrite(data, size, count, file);
}

const char *get_CA_file() {
    if (!g_caFileSearched) {
        g_caFileSearched = true;
        static const char *const candidates[] = {"/etc/ssl/certs/ca-certificates.crt",
                                                 "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem",
                                                 "/etc/ssl/ca-bundle.pem"};
        for (const char *c : candidates) {
            if (access(c, R_OK) == 0) {
                g_caFile = c;
                break;
            }
        }
    }
    return g_caFile.empty() ? nullptr : g_caFile.c_str();
}

void download_file(const std::string &url, const std::string &path, std::string &contentType) {
    const CurlCalls *lib = curlCalls();
    if (!lib) throw std::runtime_error("Unable to initialise cURL");
    const auto curl_easy_setopt = lib->easySetopt;
    const auto curl_easy_perform = lib->easyPerform;
    const auto curl_easy_getinfo = lib->easyGetinfo;
    const auto curl_easy_strerror = lib->easyStrerror;
    std::unique_ptr<CURL, CurlDeleter> curl(lib->easyInit());
    if (!curl) throw std::runtime_error("Unable to initialise cURL");
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());

    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("Unable to create temporary file while loading URL");

    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_data_callback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(url_detail::maxDownloadBytes));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);

    CURLcode res = curl_easy_perform(c);
    if (debug) std::printf("--- Result of image download: %d\n", int(res));
    if (res == CURLE_SSL_CACERT_BADFILE) {
        // The library's built-in bundle path was not readable here: retry once
        // with a bundle that is, keeping verification on.
        if (const char *ca = get_CA_file()) {
            curl_easy_setopt(c, CURLOPT_CAINFO, ca);
            std::rewind(f);
            if (ftruncate(fileno(f), 0) != 0) { /* the retry rewrites from the start anyway */
            }
            res = curl_easy_perform(c);
            if (debug) std::printf("Retrying with different CA cert path: result=%d\n", int(res));
        }
    }
    // The callback refuses a chunk (at most CURL_MAX_WRITE_SIZE bytes) that
    // would take the file past the cap: a write error that close to it is
    // the cap, not the disk.
    const int64_t written = ftello(f);
    const bool full = res == CURLE_WRITE_ERROR && written >= 0 &&
                      written + CURL_MAX_WRITE_SIZE > url_detail::maxDownloadBytes;
    const bool closed = std::fclose(f) == 0;
    if (res == CURLE_FILESIZE_EXCEEDED || full) throw std::runtime_error(kTooLarge);
    if (res != CURLE_OK) throw std::runtime_error(curl_easy_strerror(res));
    if (!closed) throw std::runtime_error(curl_easy_strerror(CURLE_WRITE_ERROR));

    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code == 404) throw std::runtime_error("URL was not found on the server.");
    if (code == 401)
        throw std::runtime_error(
                "Got code 401 from the server.  This probably means you need to be logged in to access that URL.  "
                "If you are logged in on your browser, VizivivazeZE can't access those login details.  "
                "You may be able to set up a URL for public access to the file.");
    if (code == 403) throw std::runtime_error("You don't have access to that URL (server returned code 403).");
    if (code >= 400) throw std::runtime_error("Got code " + std::to_string(code) + " from server.");

    char *type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) contentType = type;
}

int fetchUrlSources(std::vector<std::string> &sources, bool verbose, bool inputTypeForced, int &inputType,
                    UrlSourceState &state) {
    state.originalNames = sources;
    for (std::string &src : sources) {
        if (!isUrlSource(src)) continue;
        const std::string shown = maskUrlCredentials(src);
        char folder[4096];
        if (GetTempPath(sizeof folder, folder) < 1) {
            std::printf("Error loading URL %s: Cannot get temporary directory\n", shown.c_str());
            return -500;
        }
        char path[4096];
        if (!GetTempFileName(folder, "clUrl", 0, path)) {
            std::printf("Error loading URL %s: can't create temporary file\n", shown.c_str());
            return -500;
        }
        tempFiles.push_back(path);
        if (verbose) {
            std::printf("Fetching %s...\n", shown.c_str());
            std::fflush(stdout);
        }
        std::string type;
        try {
            download_file(src, path, type);
        } catch (const std::exception &e) {
            std::printf("Error loading URL %s: %s\n", shown.c_str(), e.what());
            return -501;
        }
        // Media types ignore case and may carry parameters ("; charset=..."):
        // only the type itself tells two downloads apart.
        if (state.downloaded == 0) {
            state.firstContentType = type;
        } else if (mediaType(type) != mediaType(state.firstContentType)) {
            std::printf(
                    "Error loading URL %s: This URL has returned a different type of file (%s) from the other(s) "
                    "(%s)\n",
                    shown.c_str(), type.c_str(), state.firstContentType.c_str());
            return -500;
        }
        ++state.downloaded;
        src = path;
    }
    if (state.downloaded > 0 && !inputTypeForced) {
        const std::string t = mediaType(state.firstContentType);
        if (t == "image/jpeg") {
            inputType = DetermineTypeFichier("x.jpg");
        } else if (t == "image/tiff") {
            inputType = DetermineTypeFichier("x.tif");
        } else {
            std::printf(
                    "Unable to determine the type of the file(s) that were downloaded.  "
                    "Please use the -if option to specify the image type.\n");
            return -103;
        }
    }
    return 0;
}

void setDownloadedFileKind(const std::string &path, int kind) {
    g_downloadKinds[path] = kind;
}

int sourceFileKind(const char *path) {
    if (!path) return 0;
    const auto found = g_downloadKinds.find(path);
    return found != g_downloadKinds.end() ? found->second : DetermineTypeFichier(path);
}

bool explainUnreadableDownload(FILE *stream, const UrlSourceState &state, size_t index, bool inputTypeForced) {
    if (index >= state.originalNames.size() || !isUrlSource(state.originalNames[index])) return false;
    const std::string shown = maskUrlCredentials(state.originalNames[index]);
    if (strncasecmp(state.firstContentType.c_str(), "text/html", 9) == 0) {
        std::fprintf(stream,
                     "The URL '%s' returned a web page instead of an image.  This could be because the URL was not "
                     "found, or it referred to a page that displayed the image instead of the image itself.\n",
                     shown.c_str());
    } else if (inputTypeForced) {
        std::fprintf(stream,
                     "The URL '%s' returned data that was not a valid image of the format you specified with the -if "
                     "option.\n",
                     shown.c_str());
    } else {
        std::fprintf(stream,
                     "The URL '%s' returned data that was not in the format that the web server specified.  This may "
                     "be due to a misconfigured web server.\n",
                     shown.c_str());
    }
    return true;
}
