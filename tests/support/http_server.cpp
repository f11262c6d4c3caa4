/*
 * Runs a Python script as a child process and exchanges data with it through two scratch files,
 * one for the port and one for the request log. The constructor forks and then polls the port
 * file; on any failure port_ stays 0, which is what ok() tests. The destructor stops the child
 * before it removes the files.
 */
#include "http_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "test_support.h"

namespace vztest {

LocalHttpServer::LocalHttpServer(const std::string &root) {
    char tmpl[] = "/tmp/vzhttpXXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return;
    close(fd);
    // Only the unique name is kept; the child is given it as the place for its port.
    unlink(tmpl);
    portFile_ = tmpl;
    logFile_ = portFile_ + ".log";
    const std::string script = sourceDir() + "/tests/data/http_server.py";
    pid_ = fork();
    if (pid_ == 0) {
        // The system's interpreter starts fastest; a version manager's shim
        // on PATH can take seconds on a busy machine.
        if (access("/usr/bin/python3", X_OK) == 0)
            execl("/usr/bin/python3", "python3", script.c_str(), portFile_.c_str(), root.c_str(), logFile_.c_str(),
                  static_cast<char *>(nullptr));
        // Reached when the fixed path is absent or execl failed, since a successful exec does not
        // return.
        execlp("python3", "python3", script.c_str(), portFile_.c_str(), root.c_str(), logFile_.c_str(),
               static_cast<char *>(nullptr));
        // _exit skips the exit handlers and stdio buffers the child inherited from the test
        // process.
        _exit(127);
    }
    if (pid_ < 0) return;
    // Up to 30 s: the server writes its port once it listens.
    for (int i = 0; i < 1200 && port_ == 0; ++i) {
        std::ifstream f(portFile_);
        if (f >> port_) break;
        // A file that is missing or still empty fails the read; zero keeps the loop polling.
        port_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

LocalHttpServer::~LocalHttpServer() {
    // The test matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaps the child, so it has ended before its files go.
        waitpid(pid_, nullptr, 0);
    }
    if (!portFile_.empty()) unlink(portFile_.c_str());
    if (!logFile_.empty()) unlink(logFile_.c_str());
}

std::vector<std::string> LocalHttpServer::requests() const {
    std::vector<std::string> paths;
    // Read afresh on each call; a log not yet created gives an empty list.
    std::ifstream f(logFile_);
    for (std::string line; std::getline(f, line);) paths.push_back(line);
    return paths;
}

std::string LocalHttpServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace vztest
