// Sources named by URL: downloaded into temporary files before any source
// is examined.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Removes every file of the temporary-file list; registered with atexit
// when the driver starts.
void cleanupTempFiles();

// True when the text before the first "://" is exactly "ftp", "http" or
// "https" (case-sensitive); anything else is a path.
bool isUrlSource(const std::string &arg);

// Downloads the URL into the file at path and stores the server's content
// type (empty when none). Every failure throws std::runtime_error with the
// message as its text.
void download_file(const std::string &url, const std::string &path, std::string &contentType);

// libcurl write callback: writes count items of size bytes, returns the
// number of whole items written; none once the file would grow past the
// largest download a source may be, which ends the transfer.
size_t write_data_callback(void *data, size_t size, size_t count, FILE *file);

// The first readable certificate bundle among the usual locations,
// remembered for the life of the process; null when none is readable.
const char *get_CA_file();

// The media type of an HTTP content type: without its parameters (from
// the first ";") and surrounding blanks, in lower case ("Image/JPEG;
// charset=binary" gives "image/jpeg").
std::string mediaType(const std::string &contentType);

// The URL with any user name and password replaced by "***", for messages.
std::string maskUrlCredentials(const std::string &url);

// What the download step leaves for the rest of the run.
struct UrlSourceState {
    int downloaded = 0;                      // number of URL sources fetched
    std::string firstContentType;            // content type of the first download
    std::vector<std::string> originalNames;  // each source as given (URL or path)
};

// The driver step: replaces every URL among sources by the path of a
// temporary file holding its download. When at least one URL was fetched and
// the input type was not forced, inputType is set from the first content type.
// Debug mode (the driver's `debug`) adds libcurl's result codes.
// Returns 0, or -500 (temporary file, mixed content types), -501 (failed
// download) or -103 (content type that names no readable kind), after
// printing the message on standard output.
int fetchUrlSources(std::vector<std::string> &sources, bool verbose, bool inputTypeForced, int &inputType,
                    UrlSourceState &state);

// A downloaded file's temporary name has no extension to tell its kind:
// the driver records it (the run's input type) once the type is settled.
void setDownloadedFileKind(const std::string &path, int kind);
// The kind of a source file (EFileType): the recorded one of a download,
// else the one its extension gives (DetermineTypeFichier).
int sourceFileKind(const char *path);

// Explains on stream why a downloaded source could not be read as an image;
// index is the source's position. Returns false when that source was not
// downloaded (nothing printed).
bool explainUnreadableDownload(FILE *stream, const UrlSourceState &state, size_t index, bool inputTypeForced);

namespace url_detail {
// Largest download a source may be, in bytes (4 GiB); tests lower it.
extern int64_t maxDownloadBytes;
}  // namespace url_detail
