// bench_inflate.cpp - the "inflate" report section: each image's IDAT zlib
// stream inflated by our decoder as a read page drives it (input in pieces
// of 8192 bytes, the bytes taken straight from the window, the output's
// size as the hint) against zlib's inflate with the same pieces and
// libdeflate decompressing the raw DEFLATE data in one call into a buffer
// of the exact size (no Adler-32 check on either side), timed in
// alternating rounds; beside them (no goal) our decoder giving its bytes
// into 8192 bytes of output space per call. Rows compare output MB/s; the
// note gives the sizes. QORPNG_BENCH_ONLY=TEXT keeps the images whose name
// contains TEXT.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/peers.h"

namespace {

void InflateSection(const std::vector<BenchImage> &images, std::vector<BenchRow> &rows) {
    const char *only = std::getenv("QORPNG_BENCH_ONLY");
    for (const BenchImage &im : images) {
        if (only && im.name.find(only) == std::string::npos) continue;
        BenchRow row;
        row.section = "inflate";
        row.image = im.name;
        row.ours = "qorpng";
        row.theirs = "zlib";
        const std::vector<uint8_t> expect = ZlibUncompress(im.idat);
        std::vector<uint8_t> out(expect.size());
        if (expect.empty() || OursInflate(im.idat, expect.size(), &expect) != expect.size() ||
            OursInflatePieces(im.idat, &expect) != expect.size() || !LibdeflateInflate(im.idat, out) ||
            out != expect) {
            row.note = "OUTPUT DIFFERS FROM ZLIB'S";
            rows.push_back(row);
            continue;
        }
        std::vector<double> t = MeasureAlternating({[&] { OursInflate(im.idat, expect.size(), nullptr); },
                                                    [&] { ZlibInflate(im.idat); },
                                                    [&] { LibdeflateInflate(im.idat, out); },
                                                    [&] { OursInflatePieces(im.idat, nullptr); }},
                                                   7, 0.1);
        const double bytes = static_cast<double>(expect.size());
        char note[96];
        std::snprintf(note, sizeof note, "%zu bytes from %zu (%.2f%%)", expect.size(), im.idat.size(),
                      100.0 * im.idat.size() / expect.size());
        row.oursMBs = bytes / t[0] / 1e6;
        row.theirsMBs = bytes / t[1] / 1e6;
        row.note = note;
        rows.push_back(row);
        row.theirs = "libdeflate";
        row.theirsMBs = bytes / t[2] / 1e6;
        row.note = "";
        rows.push_back(row);
        row.ours = "qorpng-8k";
        row.oursMBs = bytes / t[3] / 1e6;
        row.note = "8192 bytes of output space a call";
        rows.push_back(row);
    }
}

const bool kRegistered = RegisterBenchSection("inflate", InflateSection);

}  // namespace
