// servers.h - loopback servers and scratch directories for the URL tests.
//
// ServerProcess runs one of the python servers of this folder (HTTP or FTP)
// on 127.0.0.1, reads the port it prints, and stops it in its destructor,
// so a failing test still stops its server; the server also dies with the
// test process (parent-death signal). TempDir is a directory removed with
// everything in it when it goes out of scope.
#ifndef QORPNG_TESTS_URL_SERVERS_H
#define QORPNG_TESTS_URL_SERVERS_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace urltest {

constexpr char kPython[] = "/usr/bin/python3";  // Debian's, where python3-pyftpdlib lives
constexpr int kStartTimeoutMs = 15000;

inline std::string ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Names in a directory, without "." and "..".
inline std::vector<std::string> ListDir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

inline void RemoveTree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string &n : ListDir(path)) RemoveTree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/qorpng-url-XXXXXX";
        const char *made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir() { if (!path_.empty()) RemoveTree(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class ServerProcess {
public:
    // Starts `python3 script args...`; port() is 0 when it did not come up.
    ServerProcess(const std::string &script, const std::vector<std::string> &args) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            std::vector<char *> argv;
            std::string python = kPython;
            std::string s = script;
            argv.push_back(&python[0]);
            argv.push_back(&s[0]);
            std::vector<std::string> copy = args;
            for (std::string &a : copy) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(kPython, argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (pid_ > 0 && line.find('\n') == std::string::npos &&
               poll(&p, 1, kStartTimeoutMs) == 1) {
            char buf[64];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        port_ = atoi(line.c_str());
    }
    ~ServerProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// The HTTP server of http_server.py on a directory, with its request log.
class HttpServer {
public:
    // With tls (certificate and key PEM files) it serves https.
    HttpServer(const std::string &root, const std::string &log,
               const std::vector<std::string> &tls = {})
        : log_(log), scheme_(tls.empty() ? "http" : "https"),
          process_(std::string(QORPNG_SOURCE_DIR) + "/tests/url/http_server.py", Args(root, log, tls)) {}
    int port() const { return process_.port(); }
    std::string url(const std::string &path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port()) + path;
    }
    // Requests seen so far for exactly this path.
    int Requests(const std::string &path) const {
        std::ifstream in(log_);
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line == path;
        return count;
    }

private:
    static std::vector<std::string> Args(const std::string &root, const std::string &log,
                                         const std::vector<std::string> &tls) {
        std::vector<std::string> args{root, log};
        args.insert(args.end(), tls.begin(), tls.end());
        return args;
    }
    std::string log_;
    std::string scheme_;
    ServerProcess process_;
};

class FtpServer {
public:
    explicit FtpServer(const std::string &root)
        : process_(std::string(QORPNG_SOURCE_DIR) + "/tests/url/ftp_server.py", {root}) {}
    int port() const { return process_.port(); }
    std::string url(const std::string &path) const {
        return "ftp://127.0.0.1:" + std::to_string(port()) + path;
    }

private:
    ServerProcess process_;
};

// Points the Internet client's cache at a directory for the life of the
// object (the client reads the variable when a session opens) and keeps
// loopback requests away from any proxy the environment names.
class CacheDirScope {
public:
    explicit CacheDirScope(const std::string &dir) {
        setenv("QORPNG_INET_CACHE", dir.c_str(), 1);
        setenv("no_proxy", "127.0.0.1", 1);  // a proxy of the machine must not take loopback requests
    }
    ~CacheDirScope() { unsetenv("QORPNG_INET_CACHE"); }
};

// Sets (or, with null, removes) an environment variable for the life of the
// object and puts back what was there before.
class EnvScope {
public:
    EnvScope(const char *name, const char *value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvScope() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    EnvScope(const EnvScope &) = delete;
    EnvScope &operator=(const EnvScope &) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Makes dir the current directory for the life of the object.
class CwdScope {
public:
    explicit CwdScope(const std::string &dir) {
        char old[4096];
        if (getcwd(old, sizeof old)) old_ = old;
        ok_ = chdir(dir.c_str()) == 0;
    }
    ~CwdScope() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) old_.clear();
    }
    CwdScope(const CwdScope &) = delete;
    CwdScope &operator=(const CwdScope &) = delete;
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};

// A self-signed certificate for 127.0.0.1 (cert.pem, key.pem in dir), made
// by the openssl command-line tool; false when it could not be made.
inline bool MakeLoopbackCertificate(const std::string &dir) {
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1 -keyout " + dir + "/key.pem -out " +
                          dir + "/cert.pem >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

inline std::u16string Wide(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }
inline std::string Narrow(const char16_t *wide) {
    std::string s;
    for (; *wide; ++wide) s.push_back(static_cast<char>(*wide));
    return s;
}

}  // namespace urltest

#endif
