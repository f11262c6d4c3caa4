// Metadata copy through the external metadata tool.
#include "imageio/metadata_copy.h"
#include "imageio/imageio_library.h"
#include "imageio/xmp.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/run_cleanup.h"

#ifdef VZ_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

extern char **environ;

const char *const imageTags2Preserve[15] = {"Artist",
                                            "BitsPerSample",
                                            "Compression",
                                            "Copyright",
                                            "DateTime",
                                            "InterColorProfile",
                                            "Make",
                                            "Model",
                                            "PhotometricInterpretation",
                                            "PlanarConfiguration",
                                            "ResolutionUnit",
                                            "SamplesPerPixel",
                                            "Software",
                                            "XResolution",
                                            "YResolution"};

const char *const gpsTags2Preserve[9] = {"GPSAltitude",     "GPSAltitudeRef", "GPSDateStamp",
                                         "GPSLatitude",     "GPSLatitudeRef", "GPSLongitude",
                                         "GPSLongitudeRef", "GPSTimeStamp",   "GPSVersionID"};

const char *const photoTags2Preserve[29] = {"Aperture",
                                            "ColorSpace",
                                            "CustomRendered",
                                            "DateTimeDigitized",
                                            "DateTimeOriginal",
                                            "DigitalZoomRatio",
                                            "ExposureBias",
                                            "ExposureMode",
                                            "ExposureProgram",
                                            "ExposureTime",
                                            "Flash",
                                            "FNumber",
                                            "FocalLength",
                                            "FocalPlaneResolutionUnit",
                                            "FocalPlaneXResolution",
                                            "FocalPlaneYResolution",
                                            "ISOSpeedRatings",
                                            "LensModel",
                                            "LensSpecification",
                                            "MaxAperture",
                                            "MeteringMode",
                                            "SceneCaptureType",
                                            "ShutterSpeed",
                                            "SubjectDistanceRange",
                                            "SubSecTime",
                                            "SubSecTimeDigitized",
                                            "SubSecTimeOriginal",
                                            "WhiteBalance",
                                            "FocalLengthIn35mmFilm"};

namespace {

// ---- child processes ----

// A path operand starting with "-" would be taken for an option.
std::string operand(const char *path) {
    std::string p = path ? path : "";
    if (!p.empty() && p[0] == '-') p = "./" + p;
    return p;
}

// The environment of the metadata tool: ours, with its allocator asked to
// back its heap with large pages. The tool is a script whose start-up
// fills a few dozen megabytes of fresh memory; where a page fault is dear
// that filling costs more than the start-up's own work. Settings already
// given for the allocator are kept.
class ToolEnvironment {
public:
    ToolEnvironment() {
        static const char kName[] = "GLIBC_TUNABLES=";
        static const char kSetting[] = "glibc.malloc.hugetlb=1";
        bool given = false;
        for (char **e = environ; e && *e; ++e) {
            std::string entry = *e;
            if (entry.compare(0, sizeof kName - 1, kName) == 0) {
                given = true;
                if (entry.find("glibc.malloc.hugetlb") == std::string::npos)
                    entry += (entry.size() > sizeof kName - 1 ? ":" : "") + std::string(kSetting);
            }
            entries_.push_back(std::move(entry));
        }
        if (!given) entries_.push_back(std::string(kName) + kSetting);
        for (std::string &entry : entries_) pointers_.push_back(&entry[0]);
        pointers_.push_back(nullptr);
    }
    char **get() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char *> pointers_;
};

// What the child needs to become the stay-open tool, all made before it
// exists: it shares the parent's memory and must not allocate.
struct ToolLaunch {
    const char *path = nullptr;
    char **argv = nullptr;
    char **envp = nullptr;
    int in = -1, out = -1;
    pid_t parent = 0;
};

int toolChild(void *arg) {
    const ToolLaunch *l = static_cast<const ToolLaunch *>(arg);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != l->parent) _exit(127);
    // Handlers installed by the parent must not run here, on memory it
    // shares with the parent: they go back to the default before the
    // signals are let in. The C library's own signals (below SIGRTMIN) are
    // left alone: it refuses them, and a refusal would write the parent
    // thread's errno.
    const int libraryFirst = 32, libraryEnd = SIGRTMIN;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig >= libraryFirst && sig < libraryEnd) continue;
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) != 0) continue;
        // The program ignores a broken pipe and a file-size limit for its
        // own writes; the tool dies of them as usual.
        const bool ownIgnore = (sig == SIGPIPE || sig == SIGXFSZ) && sa.sa_handler == SIG_IGN;
        if ((sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) || ownIgnore) {
            sa.sa_handler = SIG_DFL;
            sa.sa_flags = 0;
            sigaction(sig, &sa, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(l->in, STDIN_FILENO) < 0 || dup2(l->out, STDOUT_FILENO) < 0) _exit(127);
    execve(l->path, l->argv, l->envp);
    _exit(127);
}

// Starts the tool's process the way posix_spawn does: sharing the
// parent's memory, with the parent's thread held until the exec. A fork
// would copy the page tables of the whole process and fault the
// libraries' pages back in before the exec, which costs milliseconds on
// the path of every quick job; posix_spawn itself cannot tie the tool to
// the starting thread. Only async-signal-safe calls run in the child.
pid_t launchTool(ToolLaunch *launch) {
    const size_t stackSize = 64 * 1024;
    void *stack = mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    // No signal reaches the child before it has reset its handlers.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = clone(toolChild, static_cast<char *>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            launch);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#ifdef VZ_ADDRESS_SANITIZER
    // The child ran on this stack in our memory and left its frames by
    // becoming the tool, not by returning: under AddressSanitizer their
    // guard zones would outlive the stack and poison whatever is mapped
    // here next (a file that libtiff maps, say).
    __asan_unpoison_memory_region(stack, stackSize);
#endif
    munmap(stack, stackSize);
    return pid;
}

bool isExecError(int err) {
    return err == ENOENT || err == EACCES || err == ENOEXEC || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG ||
           err == EPERM || err == EISDIR;
}

// Runs args[0] with the argument vector `args`, its standard output sent to
// outFd when that is not -1, and waits for it. Returns the wait status, or
// -1 when no child could be created. A program that cannot be executed
// reports TOOL_NOT_RUN_STATUS, as a shell would.
int runChild(const std::vector<std::string> &args, int outFd, pid_t *pidOut = nullptr) {
    if (args.empty() || args[0].empty()) return TOOL_NOT_RUN_STATUS;
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (outFd >= 0 && posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // The child takes the signals that the run keeps for its watcher, and
    // is registered as the run's, so that an interruption ends it.
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int err = 0;
    ToolEnvironment env;
    const pid_t pid = run_cleanup::startChild([&]() -> pid_t {
        pid_t p = -1;
        err = posix_spawn(&p, argv[0], &actions, &attr, argv.data(), env.get());
        return err == 0 ? p : -1;
    });
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0) return isExecError(err) ? TOOL_NOT_RUN_STATUS : -1;
    if (pidOut) {
        *pidOut = pid;
        return 0;
    }
    return run_cleanup::reapChild(pid);
}

int waitChild(pid_t pid) {
    return run_cleanup::reapChild(pid);
}

int negAbs(int status) {
    return status == INT_MIN ? INT_MIN : -std::abs(status);
}

// Opens one of our temporary files for writing, created or truncated. A
// symbolic link planted in its place is refused rather than followed, so the
// write can never land in someone else's file.
int openOwnFile(const char *path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Runs the tool with its standard output written to `path` (created or
// truncated). Returns the wait status, or -1.
int runToFile(const std::vector<std::string> &args, const char *path) {
    if (!path) return -1;
    int fd = openOwnFile(path);
    if (fd < 0) return -1;
    int status = runChild(args, fd);
    close(fd);
    return status;
}

// Runs the tool and hands each line of its standard output (at most 127
// characters per piece) to onLine. Returns false when it cannot be started.
template <class F>
bool runReadingLines(const std::vector<std::string> &args, F onLine) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = -1;
    int st = runChild(args, fds[1], &pid);
    close(fds[1]);
    if (st != 0 || pid <= 0) {
        close(fds[0]);
        return false;
    }
    FILE *in = fdopen(fds[0], "r");
    if (!in) {
        close(fds[0]);
        waitChild(pid);
        return false;
    }
    char line[128];
    while (std::fgets(line, sizeof line, in)) onLine(line);
    std::fclose(in);
    waitChild(pid);
    return true;
}

// Decimal int after leading white space, followed by white space only.
bool toInt(const char *text, int *value) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (!*text) return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end) return false;
    *value = static_cast<int>(v);
    return true;
}

// ---- the settings packet of a result ----

constexpr char kSettingsNs[] = "zudizozide_settings";
constexpr size_t kMaxPacket = 16u << 20;

bool readAt(FILE *f, long off, void *buf, size_t n) {
    return std::fseek(f, off, SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

// XMP packet of a JPEG file (its APP1 XMP marker), or empty.
std::string jpegXmp(FILE *f) {
    static const char id[] = "http://ns.adobe.com/xap/1.0/";  // and its zero: 29 bytes
    long pos = 2;
    for (;;) {
        unsigned char h[4];
        if (!readAt(f, pos, h, 2) || h[0] != 0xFF) return {};
        if (h[1] == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (h[1] == 0xD9 || h[1] == 0xDA) return {};
        if (h[1] == 0x01 || (h[1] >= 0xD0 && h[1] <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (!readAt(f, pos + 2, h + 2, 2)) return {};
        const int len = (h[2] << 8) | h[3];
        if (len < 2) return {};
        if (h[1] == 0xE1 && len - 2 > 29) {
            std::string data(static_cast<size_t>(len - 2), '\0');
            if (!readAt(f, pos + 4, &data[0], data.size())) return {};
            if (std::memcmp(data.data(), id, 29) == 0) return data.substr(29);
        }
        pos += 2 + len;
    }
}

uint32_t tiffNum(const unsigned char *p, int n, bool le) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[le ? i : n - 1 - i]) << (8 * i);
    return v;
}

// Every byte of a JPEG file's segments before its image data, where its XMP
// lives (the packet and its extension in APP1, the XMP resource of the
// Photoshop block in APP13), with the extension's chunks and the Photoshop
// block's pieces joined so that no name is cut in two; false when the file
// is no JPEG file whose segments can be walked to the image data.
bool jpegMetadataText(const char *path, std::string *text) {
    static const char extension[] = "http://ns.adobe.com/xmp/extension/";  // and its zero: 35 bytes
    static const char photoshop[] = "Photoshop 3.0";                       // and its zero: 14 bytes
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char h[4];
    bool ok = readAt(f, 0, h, 2) && h[0] == 0xFF && h[1] == 0xD8;
    std::string out, xmpExtension, photoshopBlock;
    uint32_t nextChunk = 0;
    long pos = 2;
    while (ok) {
        if (!readAt(f, pos, h, 2) || h[0] != 0xFF) {
            ok = false;
            break;
        }
        if (h[1] == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (h[1] == 0xDA || h[1] == 0xD9) break;
        if (h[1] == 0x01 || (h[1] >= 0xD0 && h[1] <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (!readAt(f, pos + 2, h + 2, 2)) {
            ok = false;
            break;
        }
        const int len = (h[2] << 8) | h[3];
        std::string data(static_cast<size_t>(len >= 2 ? len - 2 : 0), '\0');
        const size_t held = out.size() + xmpExtension.size() + photoshopBlock.size();
        if (len < 2 || held + data.size() > kMaxPacket ||
            (!data.empty() && !readAt(f, pos + 4, &data[0], data.size()))) {
            ok = false;
            break;
        }
        if (h[1] == 0xE1 && data.size() > 75 && std::memcmp(data.data(), extension, 35) == 0) {
            // A chunk of the extension: its offset must follow the chunk
            // before, or a name across the two could not be found.
            if (tiffNum(reinterpret_cast<const unsigned char *>(data.data()) + 71, 4, false) != nextChunk) {
                ok = false;
                break;
            }
            nextChunk += static_cast<uint32_t>(data.size() - 75);
            xmpExtension.append(data, 75, std::string::npos);
        } else if (h[1] == 0xE1 && data.size() >= 29 && std::memcmp(data.data(), "http://ns.adobe.com/xap/1.0/", 29) == 0) {
            // The packet, without its identifier (which is a namespace's URI).
            out.append(data, 29, std::string::npos);
            out += '\n';
        } else if (h[1] == 0xED && data.size() >= 14 && std::memcmp(data.data(), photoshop, 14) == 0) {
            photoshopBlock.append(data, 14, std::string::npos);
        } else {
            out += data;
            out += '\n';
        }
        pos += 2 + len;
    }
    std::fclose(f);
    if (!ok) return false;
    *text = out + xmpExtension + "\n" + photoshopBlock;
    return true;
}


// XMP packet of a TIFF file (tag 700 of the first directory), or empty.
std::string tiffXmp(FILE *f, bool le) {
    unsigned char h[8];
    if (!readAt(f, 0, h, 8)) return {};
    const uint32_t ifd = tiffNum(h + 4, 4, le);
    unsigned char c[2];
    if (!readAt(f, static_cast<long>(ifd), c, 2)) return {};
    const uint32_t count = tiffNum(c, 2, le);
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char e[12];
        if (!readAt(f, static_cast<long>(ifd) + 2 + 12L * static_cast<long>(i), e, 12)) return {};
        if (tiffNum(e, 2, le) != 700) continue;
        const uint32_t type = tiffNum(e + 2, 2, le);
        const uint32_t n = tiffNum(e + 4, 4, le);
        if ((type != 1 && type != 7) || n == 0 || n > kMaxPacket) return {};
        if (n <= 4) return std::string(reinterpret_cast<char *>(e + 8), n);
        std::string data(n, '\0');
        const uint32_t off = tiffNum(e + 8, 4, le);
        if (!readAt(f, static_cast<long>(off), &data[0], n)) return {};
        return data;
    }
    return {};
}

std::string fileXmp(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return {};
    unsigned char h[4] = {};
    std::string xmp;
    if (std::fread(h, 1, 4, f) == 4) {
        if (h[0] == 0xFF && h[1] == 0xD8)
            xmp = jpegXmp(f);
        else if (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0)
            xmp = tiffXmp(f, true);
        else if (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42)
            xmp = tiffXmp(f, false);
    }
    std::fclose(f);
    return xmp;
}

// Extent [begin, end) of the rdf:Description that declares our settings
// namespace, searching from `from`; npos when there is none.
std::pair<size_t, size_t> settingsDescription(const std::string &x, size_t from = 0) {
    const size_t ns = x.find(kSettingsNs, from);
    if (ns == std::string::npos) return {std::string::npos, 0};
    const size_t begin = x.rfind("<rdf:Description", ns);
    if (begin == std::string::npos) return {std::string::npos, 0};
    const size_t tagEnd = x.find('>', ns);
    if (tagEnd == std::string::npos) return {std::string::npos, 0};
    if (x[tagEnd - 1] == '/') return {begin, tagEnd + 1};
    static const char close[] = "</rdf:Description>";
    const size_t end = x.find(close, tagEnd);
    if (end == std::string::npos) return {std::string::npos, 0};
    return {begin, end + sizeof close - 1};
}

// Every "<bmtm:Name>value</bmtm:Name>" element of a settings block.
std::vector<std::string> settingsElements(const std::string &block) {
    std::vector<std::string> out;
    size_t p = 0;
    while ((p = block.find("<bmtm:", p)) != std::string::npos) {
        const size_t nameEnd = block.find('>', p);
        if (nameEnd == std::string::npos) break;
        const std::string close = "</" + block.substr(p + 1, nameEnd - p - 1) + ">";
        const size_t end = block.find(close, nameEnd);
        if (end == std::string::npos) break;
        out.push_back(block.substr(p, end + close.size() - p));
        p = end + close.size();
    }
    return out;
}

bool settingsSurvived(const std::string &x, const std::vector<std::string> &elements) {
    for (const std::string &e : elements)
        if (x.find(e) == std::string::npos) return false;
    return true;
}

// True when the two packets give the same settings record. The tool writes
// XMP properties in its own (alphabetical) order, and the settings reader
// only looks after the method name, so a packet can keep every element and
// still lose settings such as the blending opacity when read back.
bool sameSettingsRead(const std::string &ours, const std::string &theirs) {
    const int size = static_cast<int>(ours.size() + 1);
    if (ours.size() >= static_cast<size_t>(INT_MAX) || theirs.size() >= static_cast<size_t>(INT_MAX)) return false;
    const int code = get_settings_from_xmp(XMP_MODE_METHOD_QUERY, size, ours.c_str(), nullptr, nullptr);
    if (code <= 0) return true;  // nothing of ours that the reader would find
    tmParam a, b;
    if (get_settings_from_xmp(code, size, ours.c_str(), nullptr, &a) <= 0) return true;
    if (get_settings_from_xmp(code, static_cast<int>(theirs.size() + 1), theirs.c_str(), nullptr, &b) <= 0)
        return false;
    return std::memcmp(a.v, b.v, sizeof a.v) == 0;
}

// The tool's packet with every settings block replaced by ours.
std::string mergeSettings(std::string x, const std::string &ours, const std::string &block) {
    const size_t rdf = x.find("<rdf:RDF");
    const size_t rdfEnd = rdf == std::string::npos ? rdf : x.find('>', rdf);
    if (rdfEnd == std::string::npos) return ours;
    for (;;) {
        auto d = settingsDescription(x, rdfEnd);
        if (d.first == std::string::npos) break;
        x.erase(d.first, d.second - d.first);
    }
    x.insert(rdfEnd + 1, "\n" + block + "\n");
    return x;
}

// Puts our settings packet back into the result as its whole XMP block.
// `run` runs the tool's argument vector and returns its status: a tool kept
// running has this command's tables loaded already, where a fresh one would
// spend most of a second on them. Returns that status, or
// METADATA_NO_TEMPORARY_FILE (errno set) when the packet's file cannot be
// made.
template <typename Run>
int restoreSettings(const std::string &tool, const std::string &result, const std::string &packet, Run run) {
    // Beside the program's other temporary files.
    char dir[VZ_PATH_BUFFER];
    GetTempPath(sizeof dir, dir);
    char name[VZ_PATH_BUFFER];
    if (!GetTempFileName(dir, "vzxmp", 0, name)) return METADATA_NO_TEMPORARY_FILE;
    int fd = open(name, O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        // A short write without an error of its own is a full folder.
        errno = ENOSPC;
        ok = write(fd, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
        ok = close(fd) == 0 && ok;
    }
    int status = METADATA_NO_TEMPORARY_FILE;
    if (ok) status = run({tool, "-q", "-overwrite_original", std::string("-XMP<=") + name, result});
    const int err = errno;
    run_cleanup::removeFile(name);
    errno = err;
    return status;
}

}  // namespace

int shouldCopyTag(const char *tag, const char *const *list, int count) {
    if (!tag || !list || count <= 0) return 0;
    for (int i = 0; i < count; ++i)
        if (list[i] && std::strcmp(tag, list[i]) == 0) return 1;
    return 0;
}

bool notspace(char c) {
    return !std::isspace(static_cast<unsigned char>(c));
}

int wrapMetadata(const char *srcPath, const char *dstPath, const char *toolPath, const char *thumbPath,
                 const char *sparePath, const char *software, int withThumbnail, int dropWhiteBalance) {
    return exiv2WrapperCopyMetadata(srcPath, dstPath, toolPath, thumbPath, sparePath, software, withThumbnail,
                                    dropWhiteBalance);
}

namespace {

// Whether an ICC profile's red tone curve is the identity: a linear space.
bool linearToneCurve(const std::vector<unsigned char> &icc) {
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) v = v << 8 | icc[at + static_cast<size_t>(k)];
        return v;
    };
    if (icc.size() < 132) return false;
    // A version-4 curve may be parametric: its power is what tells.
    float gamma = 0.0f;
    if (v4ToneCurve(static_cast<int>(icc.size()), icc.data(), &gamma) > 0) return std::fabs(gamma - 1.0f) < 0.001f;
    const uint32_t tags = be(128, 4);
    for (size_t t = 0; t < tags && 132 + 12 * (t + 1) <= icc.size(); ++t) {
        const size_t entry = 132 + 12 * t;
        if (std::memcmp(&icc[entry], "rTRC", 4) != 0) continue;
        const uint32_t at = be(entry + 4, 4), size = be(entry + 8, 4);
        if (at > icc.size() || size > icc.size() - at || size < 12) return false;
        // A curve of no points, or of one gamma of 1.0 (u8.8), as the
        // linear profiles of the merged image have.
        if (std::memcmp(&icc[at], "curv", 4) != 0) return false;
        const uint32_t points = be(at + 8, 4);
        return points == 0 || (points == 1 && size >= 14 && be(at + 12, 2) == 0x0100);
    }
    return false;
}

// Whether the file starts as a JPEG file does (the results are JPEG or TIFF).
bool jpegFile(const char *path) {
    unsigned char magic[2] = {};
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    const bool jpeg = std::fread(magic, 1, 2, f) == 2 && magic[0] == 0xFF && magic[1] == 0xD8;
    std::fclose(f);
    return jpeg;
}

// The ICC profile that a JPEG or TIFF result carries: 1 with its bytes, -1
// when it has none, 0 when the file or its profile cannot be read.
int resultProfile(const char *path, std::vector<unsigned char> *icc) {
    icc->clear();
    if (access(path, R_OK) != 0) return 0;
    const bool jpeg = jpegFile(path);
    int ii[IMAGEINFOS_INTS] = {};  // the profile length stays 0 when the header cannot be read
    if (jpeg)
        infojpg(path, ii);
    else
        infotif(path, 0, ii);
    const int length = ii[image_info::profileLength];
    if (length < 1) return -1;
    icc->resize(static_cast<size_t>(length));
    if ((jpeg ? jpg_profile(path, icc->data()) : tif_profile(path, 0, icc->data())) != length) {
        icc->clear();
        return 0;
    }
    return 1;
}

// The colour space that a JPEG or TIFF result's own ICC profile puts it in,
// as its EXIF colour tags must say it: 1 Adobe RGB, 2 another space that is
// not sRGB (ProPhoto RGB, linear Adobe RGB), 0 sRGB or another profile; -1
// no profile.
int resultColourSpace(const char *path) {
    std::vector<unsigned char> icc;
    const int found = resultProfile(path, &icc);
    if (found <= 0) return found;
    const int length = static_cast<int>(icc.size());
    char name[33] = {};
    const int kind = get_profile_name(length, icc.data(), name);
    if (kind == 9) return linearToneCurve(icc) ? 2 : 1;
    return kind == 12 ? 2 : 0;
}

// The colour tags of a result developed from its source (developedSource):
// those of its own profile, else of the space it was developed into.
int developedColourSpace(const char *path, int developedSource) {
    const int own = resultColourSpace(path);
    if (own >= 0) return own;
    return developedSource == DEVELOPED_ADOBE_RGB ? 1 : developedSource == DEVELOPED_OTHER_SPACE ? 2 : 0;
}

// Whether a profile name from the source's XMP names the profile that the
// result at path carries. An editor shows the name as the file's profile:
// on any other profile, or on none, it would be false.
bool namesResultProfile(std::string name, const char *path) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::vector<unsigned char> icc;
    if (name.empty() || resultProfile(path, &icc) <= 0) return false;
    const std::vector<std::string> names = iccProfileNames(icc);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The copy's argument vector. colourSpace (developedColourSpace) replaces the
// source's colour tags for a result developed from it; jpegResult says
// whether the result is a JPEG file (else TIFF); without keepProfileName the
// source's profile name stays out.
std::vector<std::string> copyArguments(const char *toolPath, const char *srcPath, const std::string &result,
                                       const char *thumbPath, const char *software, int withThumbnail,
                                       int dropWhiteBalance, int colourSpace = 0, bool jpegResult = true,
                                       bool keepProfileName = true) {
    // What of a JPEG source may hold XMP: only the namespaces it names have
    // properties to leave out. Any other source is taken to name them all.
    std::string sourceMetadata;
    const bool sourceKnown = jpegMetadataText(srcPath, &sourceMetadata);
    std::vector<std::string> args = {toolPath, "-q", "-overwrite_original",
                                     // Given before the copy, which overrides it: an EXIF directory that
                                     // the tool has to make anew for the copied tags (the result's own
                                     // block had none) would otherwise get the tool's default ColorSpace,
                                     // Uncalibrated, which a source without that tag never said.
                                     "-ExifIFD:ColorSpace=", "-tagsfromfile", operand(srcPath), "-exif:all",
                                     // The result's header states its own resolution with its unit
                                     // (TIFF) or has it in JFIF (JPEG): the source's unit would
                                     // replace or contradict it.
                                     "--exif:XResolution", "--exif:YResolution", "--exif:ResolutionUnit",
                                     "--exif:ExifImageWidth", "--exif:ExifImageHeight", "--exif:orientation",
                                     // The source's thumbnail directory: a picture of the source, not of
                                     // the result.
                                     "--IFD1:all", "-GPS:all",
                                     // Each XMP property into the namespace it has in the source. Copied
                                     // by name alone, a property goes to the namespace the tool prefers
                                     // for that name: a depth map's format would become the file's
                                     // dc:format, its image height the file's tiff:ImageHeight.
                                     "-XMP:all>all:all"};
    const std::vector<std::string> leftOut = sourceXmpLeftOut(sourceKnown ? &sourceMetadata : nullptr);
    args.insert(args.end(), leftOut.begin(), leftOut.end());
    if (!keepProfileName) args.push_back("--XMP-photoshop:ICCProfileName");
    if (dropWhiteBalance) {
        args.push_back("--XMP:WhiteBalance");
        args.push_back("-XMP:ColorTemperature=");
    }
    if (colourSpace != 0) {
        // Any space but sRGB is Uncalibrated. A JPEG result in Adobe RGB also
        // says so as cameras mark such a picture, with the interoperability
        // index R03, and no other index (R98 is sRGB) may stay; a TIFF file
        // has no place for that index, and its profile names the space.
        args.push_back("--XMP-exif:ColorSpace");
        args.push_back("-ExifIFD:ColorSpace#=65535");
        if (jpegResult && colourSpace == 1) {
            args.push_back("-InteropIFD:InteropIndex=R03");
            args.push_back("-InteropIFD:InteropVersion=0100");
        } else if (jpegResult) {
            args.push_back("-InteropIFD:InteropIndex=");
        }
    }
    args.push_back(std::string("-Software=") + (software ? software : ""));
    if (withThumbnail) args.push_back(std::string("-ThumbnailImage<=") + operand(thumbPath));
    args.push_back(result);
    return args;
}

// A copy of the file in the temporary folder under a name without "%" (the
// tool finds the file's type by its content); empty when it cannot be made,
// with *tempFault set when the temporary file was at fault (errno then says
// why) rather than the source.
std::string copyUnderPlainName(const char *srcPath, bool *tempFault) {
    *tempFault = true;
    char folder[VZ_PATH_BUFFER], temp[VZ_PATH_BUFFER];
    if (!GetTempPath(VZ_PATH_BUFFER, folder) || !GetTempFileName(folder, "clm", 0, temp)) return std::string();
    const std::string path = temp;
    bool ok = std::strchr(temp, '%') == nullptr;
    FILE *in = ok ? std::fopen(srcPath, "rb") : nullptr;
    if (ok && !in) *tempFault = false;
    FILE *out = in ? std::fopen(temp, "wb") : nullptr;
    ok = in && out;
    char buffer[1 << 16];
    size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        // A short write without an error of its own is a full folder.
        errno = ENOSPC;
        ok = std::fwrite(buffer, 1, n, out) == n;
    }
    if (in) {
        if (ok && std::ferror(in)) {
            ok = false;
            *tempFault = false;
        }
        std::fclose(in);
    }
    if (out && std::fclose(out) != 0) ok = false;
    if (!ok) {
        const int err = errno;
        run_cleanup::removeFile(path);
        errno = err;
        return std::string();
    }
    return path;
}

int copyMetadata(MetadataToolSession *session, const char *srcPath, const char *dstPath, const char *toolPath,
                 const char *thumbPath, const char *software, int withThumbnail, int dropWhiteBalance,
                 int developedSource) {
    if (!srcPath || !dstPath || !toolPath) return -1;
    auto run = [&](const std::vector<std::string> &args) {
        if (session && session->running() && session->canPass(args)) {
            const int st = session->run(args);
            if (st != -1) return st;
        }
        return runChild(args, -1);
    };
    const std::string result = operand(dstPath);

    // The result's own settings packet, so that it can be checked afterwards:
    // the source's XMP must not replace the settings that made this result.
    const std::string before = fileXmp(dstPath);
    std::string block;
    std::vector<std::string> elements;
    auto d = settingsDescription(before);
    if (d.first != std::string::npos) {
        block = before.substr(d.first, d.second - d.first);
        elements = settingsElements(block);
    }

    // The tool reads the source name after -tagsfromfile as a pattern: "%d",
    // "%f" and the like in it stand for parts of the result's name, and no
    // escape keeps them. Such a source is read from a copy of its own under
    // a plain name instead, so that its metadata, and no other file's, are
    // copied.
    std::string plainCopy;
    if (std::strchr(srcPath, '%')) {
        bool tempFault = false;
        plainCopy = copyUnderPlainName(srcPath, &tempFault);
        if (plainCopy.empty()) {
            const int err = errno;
            std::fprintf(stderr, "metadata of %s not copied into %s: no temporary copy\n", srcPath, dstPath);
            errno = err;
            return tempFault ? METADATA_NO_TEMPORARY_FILE : -1;
        }
    }
    const int colourSpace = developedSource ? developedColourSpace(dstPath, developedSource) : 0;
    // A profile name in the source's XMP that is not the result's is left
    // out of the copy when it can be read here (JPEG and TIFF sources), so
    // that the result is written once; from other sources it is taken out
    // after the copy.
    std::string sourceProfileName;
    const bool keepProfileName =
            !xmpProfileName(fileXmp(srcPath), &sourceProfileName) || namesResultProfile(sourceProfileName, dstPath);
    const std::vector<std::string> args = copyArguments(
            toolPath, plainCopy.empty() ? srcPath : plainCopy.c_str(), result, thumbPath, software, withThumbnail,
            dropWhiteBalance, colourSpace, colourSpace == 0 || jpegFile(dstPath), keepProfileName);

    const int status = run(args);
    if (!plainCopy.empty()) run_cleanup::removeFile(plainCopy);
    if (status != 0) {
        if (status == -1 || status == TOOL_NOT_RUN_STATUS)
            std::fprintf(stderr, "can't run %s: metadata not copied into %s\n", toolPath, dstPath);
        else
            std::fprintf(stderr, "%s failed (status %d): metadata not copied into %s\n", toolPath, status, dstPath);
        return negAbs(status);
    }

    std::string after = fileXmp(dstPath);
    std::string copiedProfileName;
    if (xmpProfileName(after, &copiedProfileName) && !namesResultProfile(copiedProfileName, dstPath)) {
        if (run({toolPath, "-q", "-overwrite_original", "-XMP-photoshop:ICCProfileName=", result}) != 0) {
            // As a lost settings packet: the copy is in, and the result
            // names a profile it does not carry.
            std::fprintf(stderr, "the source's profile name could not be taken out of %s\n", dstPath);
            return METADATA_RESULT_UNFINISHED;
        }
        after = fileXmp(dstPath);
    }

    if (!elements.empty()) {
        if (!settingsSurvived(after, elements) || !sameSettingsRead(before, after)) {
            const std::string packet = after.empty() ? before : mergeSettings(after, before, block);
            const int restored = restoreSettings(toolPath, result, packet, run);
            if (restored != 0) {
                // The copy is in, our settings are not: the result is not
                // whole, and never the source's fault.
                const int err = errno;
                std::fprintf(stderr, "settings packet could not be restored in %s\n", dstPath);
                errno = err;
                return restored == METADATA_NO_TEMPORARY_FILE ? restored : METADATA_RESULT_UNFINISHED;
            }
        }
    }
    return 0;
}

}  // namespace

int exiv2WrapperCopyMetadata(const char *srcPath, const char *dstPath, const char *toolPath, const char *thumbPath,
                             const char *sparePath, const char *software, int withThumbnail, int dropWhiteBalance) {
    (void)sparePath;
    return copyMetadata(nullptr, srcPath, dstPath, toolPath, thumbPath, software, withThumbnail, dropWhiteBalance, 0);
}

int copyMetadataInSession(MetadataToolSession *session, const char *srcPath, const char *dstPath,
                          const char *toolPath, const char *thumbPath, const char *sparePath, const char *software,
                          int withThumbnail, int dropWhiteBalance, int developedSource) {
    (void)sparePath;
    return copyMetadata(session, srcPath, dstPath, toolPath, thumbPath, software, withThumbnail, dropWhiteBalance,
                        developedSource);
}

// ---- a tool kept running for several copies ----

namespace {

// A warm-up command loads what it needs and then fails on its target
// without writing anything. The target is below a file, so that nobody can
// make it exist: a file planted under a guessable name in the shared
// temporary folder would otherwise receive the source's metadata (its GPS
// position among them), or lose its own.
const char kWarmUpTarget[] = "/dev/null/none.jpg";

int runWarmUp(MetadataToolSession *session, const std::vector<std::string> &args) {
    if (!session->canPass(args)) return -1;
    return session->run(args);
}

}  // namespace

int warmUpMetadataWriter(MetadataToolSession *session, const char *software) {
    if (!session || !session->running()) return -1;
    const std::string soft = std::string("-Software=") + (software ? software : "");
    return runWarmUp(session, {"tool", "-q", "-overwrite_original", "-exif:all=", "-GPS:all=", "-XMP:all=",
                               soft, kWarmUpTarget});
}

int warmUpMetadataTool(MetadataToolSession *session, const char *srcPath, const char *software) {
    if (!session || !session->running() || !srcPath) return -1;
    return runWarmUp(session, copyArguments("tool", srcPath, kWarmUpTarget, nullptr, software, 0, 0));
}

MetadataToolSession::~MetadataToolSession() {
    stop(false);
}

bool MetadataToolSession::start(const char *toolPath) {
    if (pid_ > 0 || !toolPath || !*toolPath) return pid_ > 0;
    if (access(toolPath, X_OK) != 0) return false;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    // Arguments arrive one a line on standard input; each command ends
    // with -executeN and answers with its status and "{readyN}".
    const char *argv[] = {toolPath, "-stay_open", "True", "-@", "-", nullptr};
    // In its stay-open mode the tool does not end when its command pipe
    // closes, so it is tied to the thread that started it: when that thread
    // (or the whole program) ends without stopping it, the system kills it.
    ToolEnvironment env;
    ToolLaunch launch;
    launch.path = toolPath;
    launch.argv = const_cast<char **>(argv);
    launch.envp = env.get();
    launch.in = in[0];
    launch.out = out[1];
    launch.parent = getpid();
    const pid_t pid = run_cleanup::startChild([&]() { return launchTool(&launch); });
    if (pid > 0) pid_ = pid;
    close(in[0]);
    close(out[1]);
    if (pid_ <= 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    toTool_ = in[1];
    fromTool_ = out[0];
    return true;
}

bool MetadataToolSession::canPass(const std::vector<std::string> &args) const {
    // The tool's argument lines lose leading white space, skip empty lines
    // and lines starting with "#", and rewrite spaces around "=" in option
    // arguments: such arguments take the tool's own process instead.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a.empty() || a[0] == '#' || std::isspace(static_cast<unsigned char>(a[0]))) return false;
        if (a.find_first_of("\r\n") != std::string::npos) return false;
        if (a[0] == '-') {
            const size_t eq = a.find('=');
            if (eq != std::string::npos) {
                const size_t after = eq + 1;
                if (after < a.size() && std::isspace(static_cast<unsigned char>(a[after]))) return false;
                if (eq > 0 && std::isspace(static_cast<unsigned char>(a[eq - 1]))) return false;
            }
        }
    }
    return args.size() > 1;
}

bool MetadataToolSession::send(const std::string &text) {
    // A tool that has gone away must give a failed write, not end the
    // program with SIGPIPE.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = write(toTool_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok && !sigismember(&old, SIGPIPE)) {
        const struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

int MetadataToolSession::run(const std::vector<std::string> &args) {
    if (pid_ <= 0) return -1;
    const int id = ++commands_;
    std::string text;
    for (size_t i = 1; i < args.size(); ++i) text += args[i] + "\n";
    text += "-echo3\n${status}\n-execute" + std::to_string(id) + "\n";
    // A tool that went away makes a closed pipe, not a signal.
    if (!send(text)) {
        stop(false);
        return -1;
    }
    const std::string ready = "{ready" + std::to_string(id) + "}";
    std::string last, line;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fromTool_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stop(false);
            return -1;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                line += buf[i];
                continue;
            }
            if (line == ready) {
                // The line before the ready mark is the command's status:
                // the exit status the tool would have ended with.
                int status = 0;
                if (!toInt(last.c_str(), &status) || status < 0 || status > 255) return (1 << 8);
                return status << 8;
            }
            last.swap(line);
            line.clear();
        }
    }
}

void MetadataToolSession::stop(bool letFinish) {
    if (pid_ <= 0) return;
    if (letFinish) {
        send("-stay_open\nFalse\n");
    }
    close(toTool_);
    close(fromTool_);
    if (!letFinish) run_cleanup::signalChild(pid_, SIGTERM);
    waitChild(pid_);
    pid_ = -1;
    toTool_ = fromTool_ = -1;
}

int metadataToolReadsSource(MetadataToolSession *session, const char *srcPath, const char *toolPath) {
    if (!srcPath || !toolPath) return -1;
    // The type is the first thing the tool finds out of a file, and what a
    // copy from it fails on when the tool cannot read it.
    const std::vector<std::string> args = {toolPath, "-q", "-q", "-FileType", operand(srcPath)};
    int status = -1;
    if (session && session->running() && session->canPass(args)) status = session->run(args);
    if (status == -1) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return -1;
        status = runChild(args, null);
        close(null);
    }
    if (status == 0) return 1;
    if (status > 0 && WIFEXITED(status) && status != TOOL_NOT_RUN_STATUS) return 0;
    return -1;
}

int readThumbnailIntoFile(const char *srcPath, const char *thumbPath, const char *toolPath) {
    if (!srcPath || !toolPath) return -1;
    const int status = runToFile({toolPath, "-b", "-ThumbnailImage", operand(srcPath)}, thumbPath);
    if (status == 0 || status == 253 || status == -3) return 1;
    return negAbs(status);
}

int getFlashValue(const char *srcPath, const char *toolPath) {
    int value = -1;
    bool found = false;
    const bool started =
            srcPath && toolPath && runReadingLines({toolPath, "-Flash", "-n", operand(srcPath)}, [&](const char *line) {
                if (found) return;
                const char *colon = std::strchr(line, ':');
                if (colon && toInt(colon + 1, &value)) found = true;
            });
    if (!started) {
        std::fprintf(stderr, "Failed to run exiftool!\n");
        return -2;
    }
    return found ? value : -1;
}

int getExposureAndFlashValue(const char *srcPath, const char *toolPath, int *flash, int *exposureMode) {
    int f = -1, mode = -1;
    const bool started =
            srcPath && toolPath &&
            runReadingLines({toolPath, "-Flash", "-ExposureMode", "-n", operand(srcPath)}, [&](const char *line) {
                const char *colon = std::strchr(line, ':');
                if (!colon) return;
                std::string name(line, static_cast<size_t>(colon - line));
                while (!name.empty() && !notspace(name.back())) name.pop_back();
                int v;
                if (!toInt(colon + 1, &v)) return;
                if (name == "Flash")
                    f = v;
                else if (name == "Exposure Mode")
                    mode = v;
            });
    if (!started) {
        std::fprintf(stderr, "Failed to run exiftool!\n");
        return -2;
    }
    if (flash) *flash = f;
    if (exposureMode) *exposureMode = mode;
    return f == -1 && mode == -1 ? -1 : 0;
}

int old_exiv2WrapperCopyMetadata(const char *srcPath, const char *dstPath, const char *toolPath, const char *cmdPath,
                                 const char *listPath, const char *software, int insertThumbnail) {
    if (!srcPath || !dstPath || !toolPath || !cmdPath || !listPath) return -1;
    int status = runToFile({toolPath, "-Pkyv", operand(srcPath)}, listPath);
    if (status != 0 && status != 253 && status != -3) return negAbs(status);

    std::string commands;
    if (FILE *list = std::fopen(listPath, "r")) {
        std::string line;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, list)) {
            line += buf;
            if (line.back() != '\n' && !std::feof(list)) continue;  // long line: keep reading
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            std::string l;
            l.swap(line);
            // key, type and the rest of the line as the value
            size_t k = l.find(' ');
            if (k == std::string::npos) continue;
            const std::string key = l.substr(0, k);
            size_t t = l.find_first_not_of(' ', k);
            if (t == std::string::npos) continue;
            size_t te = l.find(' ', t);
            const std::string type = l.substr(t, te == std::string::npos ? std::string::npos : te - t);
            std::string value;
            if (te != std::string::npos) {
                size_t v = l.find_first_not_of(' ', te);
                if (v != std::string::npos) value = l.substr(v);
            }
            if (key.compare(0, 4, "Exif") != 0 && key.compare(0, 4, "Iptc") != 0) continue;
            const size_t d1 = key.find('.');
            const size_t d2 = d1 == std::string::npos ? d1 : key.find('.', d1 + 1);
            if (d2 == std::string::npos) continue;
            const std::string family = key.substr(0, d1);
            const std::string group = key.substr(d1 + 1, d2 - d1 - 1);
            const std::string tag = key.substr(d2 + 1);
            if (type.compare(0, 9, "Undefined") == 0) continue;
            const bool copy = (family.compare(0, 4, "Iptc") == 0 && tag != "Keywords") ||
                              (group == "Image" && shouldCopyTag(tag.c_str(), imageTags2Preserve, 15)) ||
                              (group == "GPSInfo" && shouldCopyTag(tag.c_str(), gpsTags2Preserve, 9)) ||
                              group == "Iop" ||
                              (group == "Photo" && shouldCopyTag(tag.c_str(), photoTags2Preserve, 29));
            if (!copy || value.empty()) continue;
            commands += "set " + key + " " + type + " " + value + "\n";
        }
        std::fclose(list);
    }
    if (software) {
        // One command per line: a line break in the text would start another.
        std::string text(software);
        text = text.substr(0, text.find_first_of("\r\n"));
        commands += "set Exif.Image.Software " + text + "\n";
    }
    const int cmdFd = openOwnFile(cmdPath);
    FILE *cmd = cmdFd >= 0 ? fdopen(cmdFd, "w") : nullptr;
    if (!cmd) {
        if (cmdFd >= 0) close(cmdFd);
        return -1;
    }
    const bool written = std::fwrite(commands.data(), 1, commands.size(), cmd) == commands.size();
    if (std::fclose(cmd) != 0 || !written) return -1;

    const std::string result = operand(dstPath);
    status = runChild({toolPath, "-m", operand(cmdPath), result}, -1);
    if (status != 0) return negAbs(status);
    if (!insertThumbnail) return 0;
    status = runChild({toolPath, "-i", "t", result}, -1);
    return status == 0 ? 0 : negAbs(status);
}
