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

#include <zlib.h>

#include "bench/bench.h"
#include "bench/peers.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(Bytes &out, const char *type, const Bytes &data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A file of one IDAT chunk holding `raw` compressed at level 9.
Bytes Tiny(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace, const Bytes &raw) {
    Bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    Put32(ihdr, w);
    Put32(ihdr, h);
    ihdr.insert(ihdr.end(), {depth, type, 0, 0, interlace});
    PutChunk(file, "IHDR", ihdr);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes idat(size);
    compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    idat.resize(size);
    PutChunk(file, "IDAT", idat);
    PutChunk(file, "IEND", {});
    return file;
}

void HostileSection(const std::vector<BenchImage> &, std::vector<BenchRow> &rows) {
    struct Case {
        const char *what;
        Bytes file;
    };
    const Bytes zeros(768 << 10, 0);
    const Case cases[] = {
        {"2^31-1 x 1 grey, 2 raw bytes", Tiny(0x7FFFFFFF, 1, 8, 0, 0, {0, 1})},
        {"2^28-1 x 1 RGBA16, zeros", Tiny(0x0FFFFFFF, 1, 16, 6, 0, zeros)},
        {"1 x 30,000,000 Adam7, 4 bytes", Tiny(1, 30000000, 8, 0, 1, {0, 1, 0, 2})},
        {"1 x 2^31-1 Adam7, zeros", Tiny(1, 0x7FFFFFFF, 8, 0, 1, zeros)},
        {"2^31-1 x 4 Adam7, 4 bytes", Tiny(0x7FFFFFFF, 4, 8, 0, 1, {0, 1, 2, 3})},
        {"2^31-1 x 2^20 Adam7, zeros", Tiny(0x7FFFFFFF, 1 << 20, 8, 0, 1, zeros)},
        {"65536^2 RGBA16 Adam7, zeros", Tiny(65536, 65536, 16, 6, 1, zeros)},
        {"65536 x 2^31-1 grey, zeros", Tiny(65536, 0x7FFFFFFF, 8, 0, 0, zeros)},
    };
    constexpr uint32_t kPiece = 64 << 10;
    // The default page memory limit refuses most of them at the page's
    // open; with the limit at its largest they are read until their data
    // end, which shows that what a page allocates follows its data.
    const struct {
        const char *ours;
        uint32_t limitMiB;
    } limits[] = {{"default", 0}, {"no-limit", 0xFFFFFFFFu}};
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = "hostile-" + std::to_string(++n) + ".png";
        DriverServe(name, c.file);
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
                          c.file.size(), seconds[0] * 1e3, peakMiB, peakMiB > 64 ? " (OVER 64 MiB)" : "",
                          last.opened ? "read until it failed" : "refused at open", last.bytes, last.code);
            row.note = note;
            rows.push_back(row);
        }
    }
}

const bool kRegistered = RegisterBenchSection("hostile", HostileSection);

}  // namespace
