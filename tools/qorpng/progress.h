// progress.h - everything the program writes to standard error: error
// lines, notes and, on a terminal, a progress bar. The bar is one line that
// is redrawn in place; before any other line is written the bar is erased,
// and it is drawn again after it, so that no message is ever glued to it.
// One object serves all worker threads.
#ifndef QORPNG_TOOLS_PROGRESS_H
#define QORPNG_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class Reporter {
public:
    // `bar`: draw a progress bar (standard error is a terminal and the user
    // did not ask for quiet); `notes`: print notes.
    void Configure(bool bar, bool notes);

    // A progress bar over `total` units ("rows", "files").
    void Start(uint64_t total, const char *unit);
    void Advance(uint64_t units = 1);
    // Erases the bar; the next Start begins a new one.
    void Finish();

    // "qorpng: " + line, on a line of its own.
    void Error(const std::string &line);
    void Note(const std::string &line);

private:
    void Line(const std::string &text);
    void Draw(bool force);
    void Erase();

    std::mutex lock_;
    bool bar_ = false, notes_ = true, active_ = false;
    uint64_t total_ = 0, done_ = 0;
    const char *unit_ = "";
    size_t drawn_ = 0;  // characters of the bar on the screen
    std::chrono::steady_clock::time_point lastDraw_;
};

// The program's one reporter.
Reporter &Report();

#endif
