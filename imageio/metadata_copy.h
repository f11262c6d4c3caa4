// Copy of a source's camera metadata into a written result through the
// external metadata tool, plus a few queries of a source through that tool.
//
// The tool always runs as a child process with an argument vector (never
// through a shell) and the caller waits for it. A path operand that begins
// with "-" is passed as "./-..." so that the tool can never read it as an
// option.
#pragma once
#include <string>
#include <vector>

// Wait status of a tool that could not be executed (as from a shell: 127).
constexpr int TOOL_NOT_RUN_STATUS = 127 << 8;

// Tag lists of the older copy procedure.
extern const char *const imageTags2Preserve[15];
extern const char *const gpsTags2Preserve[9];
extern const char *const photoTags2Preserve[29];

// Entry of the finishing chain: exiv2WrapperCopyMetadata with the same
// arguments.
int wrapMetadata(const char *srcPath, const char *dstPath, const char *toolPath, const char *thumbPath,
                 const char *sparePath, const char *software, int withThumbnail, int dropWhiteBalance);

// Copies the EXIF, GPS and XMP groups of srcPath into dstPath in place
// (without the source's resolution, pixel dimensions, orientation and Camera
// Raw state; with dropWhiteBalance also without the XMP white balance and
// colour temperature), sets the Software tag to `software` and, with
// withThumbnail, embeds the bytes of thumbPath as the EXIF thumbnail.
// sparePath is not read. When the result carried a settings packet before
// the copy and the tool dropped or overwrote it, the packet is put back.
// Returns 0 when the tool succeeded; otherwise minus the absolute wait status
// (exit status x 256; TOOL_NOT_RUN_STATUS when the tool cannot be executed),
// -1 when no child process can be created. On failure a message goes to
// standard error and the result file stays as written.
int exiv2WrapperCopyMetadata(const char *srcPath, const char *dstPath, const char *toolPath, const char *thumbPath,
                             const char *sparePath, const char *software, int withThumbnail, int dropWhiteBalance);

// Writes the embedded thumbnail of srcPath into thumbPath (created or
// truncated). Returns 1 when the wait status is 0, 253 or -3, else minus its
// absolute value (-1 when the tool or the file cannot be started or opened).
int readThumbnailIntoFile(const char *srcPath, const char *thumbPath, const char *toolPath);

// Flash value of srcPath (numeric), -1 when the tool reports none, -2 with
// "Failed to run exiftool!" on standard error when it cannot be started.
int getFlashValue(const char *srcPath, const char *toolPath);

// Flash and ExposureMode of srcPath (each -1 when not reported). Returns 0,
// -1 when neither was reported, -2 when the tool cannot be started.
int getExposureAndFlashValue(const char *srcPath, const char *toolPath, int *flash, int *exposureMode);

// Older copy through a line-oriented metadata utility: lists the source's
// tags into listPath, writes the "set" commands of the preserved tags into
// cmdPath and applies them to dstPath (then inserts the thumbnail when
// insertThumbnail is set). Returns 0 or minus the absolute status of the
// first failing run.
int old_exiv2WrapperCopyMetadata(const char *srcPath, const char *dstPath, const char *toolPath, const char *cmdPath,
                                 const char *listPath, const char *software, int insertThumbnail);

// 1 when tag equals one of the first count entries of list, else 0.
int shouldCopyTag(const char *tag, const char *const *list, int count);

// True when c is not white space.
bool notspace(char c);

// The metadata tool as one process that runs command after command, so that
// its start-up (loading its tag tables) is paid once and can happen while
// the program still works on its first result. Not thread-safe: one thread
// uses a session.
class MetadataToolSession {
   public:
    MetadataToolSession() = default;
    MetadataToolSession(const MetadataToolSession &) = delete;
    MetadataToolSession &operator=(const MetadataToolSession &) = delete;
    ~MetadataToolSession();  // ends the tool at once

    // Starts toolPath in its stay-open mode; false when it cannot be started.
    bool start(const char *toolPath);
    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // True when the argument vector (args[0] the tool path, not sent) can go
    // through the session unchanged.
    bool canPass(const std::vector<std::string> &args) const;
    // Runs one command and returns the wait status its own process would
    // have had (exit status x 256), or -1 when the session broke (it is then
    // stopped).
    int run(const std::vector<std::string> &args);
    // Ends the tool: letFinish lets it finish the command in progress and
    // exit; otherwise it is terminated.
    void stop(bool letFinish);

   private:
    bool send(const std::string &text);
    int pid_ = -1;
    int toTool_ = -1, fromTool_ = -1;
    int commands_ = 0;
};

// exiv2WrapperCopyMetadata with the tool's runs going through session (when
// it is running and can pass the arguments; otherwise as a child process).
// Same arguments and result.
int copyMetadataInSession(MetadataToolSession *session, const char *srcPath, const char *dstPath,
                          const char *toolPath, const char *thumbPath, const char *sparePath, const char *software,
                          int withThumbnail, int dropWhiteBalance);

// Has a started session read srcPath's metadata as a copy from it would,
// into a target that does not exist, so that the copies that follow find
// the tool ready. Writes nothing. Returns the command's wait status (a
// failure), or -1 when the session cannot take it.
int warmUpMetadataTool(MetadataToolSession *session, const char *srcPath, const char *software);
