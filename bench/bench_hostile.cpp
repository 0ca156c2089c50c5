// bench_hostile.cpp - the "hostile" section: files under 1 KB whose
// headers claim images of gigabytes (a width or height up to 2^31 - 1, a
// stream of a few bytes or of compressed zeros), read as a host reads
// them, in pieces of 64 KiB until a read fails. What each costs before it
// fails: the time (median of alternating rounds) and the peak heap, which
// must stay under 0.1 s and 64 MiB. The rate columns are reads of the
// whole file per second, ours (with the default page memory limit, and
// with none) against the 10 a second the budget allows, so that a ratio
// of at least 1 meets it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/peers.h"
#include "support/smallbombs.h"

namespace {

void HostileSection(const std::vector<BenchImage> &, std::vector<BenchRow> &rows) {
    constexpr uint32_t kPiece = 64 << 10;
    // The default page memory limit refuses most of them at the page's
    // open; with the limit at its largest they are read until their data
    // end, which shows that what a page allocates follows its data.
    const struct {
        const char *ours;
        uint32_t limitMiB;
    } limits[] = {{"default", 0}, {"no-limit", 0xFFFFFFFFu}};
    int n = 0;
    for (const smallbombs::File &c : smallbombs::Files()) {
        const std::string name = "hostile-" + std::to_string(++n) + ".png";
        DriverServe(name, c.bytes);
        for (const auto &limit : limits) {
            ReadToFailure last;
            const std::vector<double> seconds =
                MeasureAlternating({[&] { last = DriverReadToFailure(name, kPiece, limit.limitMiB); }}, 5);
            BenchRow row;
            row.image = c.what;
            row.ours = limit.ours;
            row.oursMBs = seconds[0] > 0 ? 1.0 / seconds[0] : 0.0;
            row.theirs = "0.1s-budget";
            row.theirsMBs = 10.0;
            const double peakMiB = static_cast<double>(last.peakHeap) / (1 << 20);
            char note[200];
            std::snprintf(note, sizeof note, "%zu-byte file: %.3f ms, peak heap %.2f MiB%s, %s, %zu row bytes, code %d",
                          c.bytes.size(), seconds[0] * 1e3, peakMiB, peakMiB > 64 ? " (OVER 64 MiB)" : "",
                          last.opened ? "read until it failed" : "refused at open", last.bytes, last.code);
            row.note = note;
            rows.push_back(row);
        }
    }
}

const bool kRegistered = RegisterBenchSection("hostile", HostileSection);

}  // namespace
