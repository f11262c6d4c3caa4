// Starts tests/data/http_server.py on 127.0.0.1 for the duration of a test.
#pragma once
#include <sys/types.h>
#include <string>
#include <vector>

namespace vztest {

class LocalHttpServer {
public:
    // Serves the files of root; check ok() before use.
    explicit LocalHttpServer(const std::string &root);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    bool ok() const { return port_ > 0; }
    // "http://127.0.0.1:<port>" followed by path (which starts with "/").
    std::string url(const std::string &path) const;
    // The path of every request the server has received so far, in order.
    std::vector<std::string> requests() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string portFile_;
    std::string logFile_;
};

}  // namespace vztest
