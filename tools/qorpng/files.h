// files.h - where the program's bytes come from and go: files, standard
// input and output ("-"), temporary files for what the driver must seek in
// (a PNG read from a pipe, a PNG written to one), and the reason that the
// system or the server gives when a target cannot be opened.
#ifndef QORPNG_TOOLS_FILES_H
#define QORPNG_TOOLS_FILES_H

#include <cstdio>
#include <string>

// The names the messages use for an input or output named "-".
std::string InputName(const std::string &name);
std::string OutputName(const std::string &name);

// Removes the program's temporary files when SIGINT, SIGTERM, SIGHUP or
// SIGPIPE ends it. Call once at start.
void InstallCleanupHandlers();

// A temporary file in $TMPDIR (or /tmp), removed with the object.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    bool Create(std::string *error);
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int slot_ = -1;
};

// Copies standard input into `temp` (created here), byte for byte.
bool SpoolStandardInput(TempFile *temp, std::string *error);
// Copies the file at `path` to standard output.
bool CopyToStandardOutput(const std::string &path, std::string *error);

// A stream to read: a file, or standard input for "-".
class InputFile {
public:
    ~InputFile();
    bool Open(const std::string &name, std::string *error);
    FILE *get() const { return file_; }

private:
    FILE *file_ = nullptr;
    bool own_ = false;
};

// A stream to write: a file created anew, or standard output for "-". A
// file that is not closed successfully is removed, so that no half-written
// output is left behind.
class OutputFile {
public:
    ~OutputFile() { Discard(); }
    bool Open(const std::string &name, std::string *error);
    bool Write(const void *bytes, size_t count, std::string *error);
    bool Close(std::string *error);
    void Discard();

private:
    FILE *file_ = nullptr;
    std::string path_;  // empty for standard output
};

// Reads the whole file at `path` into `bytes`; false with *error.
bool ReadWholeFile(const std::string &path, std::string *bytes, std::string *error);

bool IsUrl(const std::string &name);
// Why the local file `path` cannot be opened for reading, in the system's
// words ("No such file or directory", "Is a directory"), or "" when it can.
std::string ReadReason(const std::string &path);
// Why the local file `path` cannot be created, or "" when it could be.
std::string CreateReason(const std::string &path);
// Why `url` cannot be fetched, in the Internet client's words (asked again
// through the client beside the driver in `libDir`), or "".
std::string UrlReason(const std::string &libDir, const std::string &url);

#endif
