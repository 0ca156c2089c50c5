// progress.cpp - the progress bar and the message lines on standard error.
#include "progress.h"

#include <cstdio>

#include <unistd.h>

namespace {

constexpr int kBarWidth = 40;
// Redraws come at most this often, the last one always.
constexpr std::chrono::milliseconds kRedraw(100);

// Loops because write may accept only part of the text. An error or a zero return drops the rest
// silently, so output trouble doesn't stop the work being reported.
void Put(const std::string &s) {
    const char *p = s.data();
    size_t n = s.size();
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

Reporter &Report() {
    static Reporter reporter;
    return reporter;
}

void Reporter::Configure(bool bar, bool notes) {
    std::lock_guard<std::mutex> lock(lock_);
    bar_ = bar;
    notes_ = notes;
}

void Reporter::Start(uint64_t total, const char *unit) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!bar_) return;
    Erase();
    // A zero total leaves the bar inactive, which keeps Draw from dividing by zero.
    active_ = total > 0;
    total_ = total;
    done_ = 0;
    unit_ = unit;
    Draw(true);
}

void Reporter::Advance(uint64_t units) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!active_) return;
    done_ += units;
    // Past the total, Draw's count of dots would go negative and become a huge string length.
    if (done_ > total_) done_ = total_;
    Draw(done_ == total_);
}

void Reporter::Finish() {
    std::lock_guard<std::mutex> lock(lock_);
    Erase();
    active_ = false;
}

void Reporter::Error(const std::string &line) {
    std::lock_guard<std::mutex> lock(lock_);
    Line("qorpng: " + line);
}

void Reporter::Note(const std::string &line) {
    std::lock_guard<std::mutex> lock(lock_);
    if (notes_) Line("qorpng: " + line);
}

// Expects the caller to hold lock_, as do Draw and Erase; locking again here would deadlock, since
// std::mutex is not recursive.
void Reporter::Line(const std::string &text) {
    Erase();
    Put(text + "\n");
    if (active_) Draw(true);
}

void Reporter::Draw(bool force) {
    if (!active_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < kRedraw) return;
    lastDraw_ = now;
    // Multiplies before dividing to keep the fraction: 3 of 8 gives 120 / 8 = 15 marks and 25
    // dots.
    const int fill = static_cast<int>(done_ * kBarWidth / total_);
    std::string bar = "\r[" + std::string(fill, '#') + std::string(kBarWidth - fill, '.') + "] " +
                      std::to_string(done_) + "/" + std::to_string(total_) + " " + unit_;
    // Pads over a longer bar drawn before.
    size_t length = bar.size() - 1;
    if (length < drawn_) bar += std::string(drawn_ - length, ' ');
    // Leaves out the padding, which is already blank on the screen.
    drawn_ = length;
    Put(bar);
}

// Ends with a carriage return, so the next text starts at the left edge.
void Reporter::Erase() {
    if (drawn_ == 0) return;
    Put("\r" + std::string(drawn_, ' ') + "\r");
    drawn_ = 0;
}
