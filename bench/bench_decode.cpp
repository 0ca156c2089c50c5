// bench_decode.cpp - the "decode" section: every benchmark image's PNG file
// decoded whole through the driver's table (an in-memory I/O set installed
// with QorPngSetIOFns, rows read in whole-row calls) against libpng reading
// the same bytes from memory into the same host layout (16-bit samples
// swapped, grey-with-alpha alpha stripped, palette indices, packed sub-byte
// samples), libspng into the file's own layout and stb_image at 8 bits a
// sample, timed in alternating rounds. Output MB/s of host rows (every
// peer's time over the same bytes, so the ratio is the ratio of times);
// the note gives the driver's peak heap for the page after its first row
// and after its last, which for a non-interlaced image do not depend on
// the image's height.
//
// The "unfilter" section times the row unfilters alone on 12288-byte rows
// (a 4096-pixel RGB row) at each pixel distance: the set the processor
// runs against the generic set, both checked against the textbook
// byte-by-byte loop of the PNG standard's definitions.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench/bench.h"
#include "bench/peers.h"
#include "decode/unfilter.h"

namespace {

std::string Kb(size_t bytes) { return std::to_string((bytes + 512) / 1024) + " KB"; }

void DecodeSection(const std::vector<BenchImage> &images, std::vector<BenchRow> &rows) {
    for (const BenchImage &im : images) {
        std::string name = "bench-" + im.name + ".png";
        DriverServe(name, im.png);
        PngFacts facts;
        ReadPngFacts(im.png, &facts);
        BenchRow row;
        row.section = "decode";
        row.image = im.name;
        row.ours = "qorpng";
        std::vector<uint8_t> ours, theirs, spng;
        PeakHeap peak;
        bool okOurs = DriverDecode(name, facts, ours, &peak);
        bool okTheirs = LibpngDecode(im.png, theirs);
        if (!okOurs || !okTheirs || ours != theirs || !SpngDecode(im.png, spng) || !StbDecode(im.png)) {
            row.theirs = "libpng";
            row.note = !okOurs ? "driver FAILED" : !okTheirs ? "libpng FAILED"
                     : ours != theirs ? "OUTPUT DIFFERS" : "a peer FAILED";
            rows.push_back(row);
            continue;
        }
        const double bytes = static_cast<double>(ours.size());
        std::vector<double> t = MeasureAlternating({[&] { DriverDecode(name, facts, ours); },
                                                    [&] { LibpngDecode(im.png, theirs); },
                                                    [&] { SpngDecode(im.png, spng); },
                                                    [&] { StbDecode(im.png); }},
                                                   7, 0.1);
        const char *peers[] = {"libpng", "libspng", "stb_image"};
        for (int p = 0; p < 3; ++p) {
            row.theirs = peers[p];
            row.oursMBs = bytes / t[0] / 1e6;
            row.theirsMBs = bytes / t[p + 1] / 1e6;
            row.note = p == 0 ? "peak heap " + Kb(peak.afterFirstRow) + " after row 1, " +
                                    Kb(peak.afterLastRow) + " after row " + std::to_string(im.height)
                              : "";
            rows.push_back(row);
        }
    }
}

int TextbookPaeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The definitions byte by byte, as a plain reference implementation reads.
void TextbookUnfilter(int type, const uint8_t *prev, uint8_t *row, uint32_t n, uint32_t bpp) {
    for (uint32_t i = 0; i < n; ++i) {
        int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : TextbookPaeth(a, b, c);
        row[i] = static_cast<uint8_t>(row[i] + pred);
    }
}

void UnfilterSection(const std::vector<BenchImage> &, std::vector<BenchRow> &rows) {
    const uint32_t n = 12288;
    std::vector<uint8_t> prev(n), row(n);
    for (uint32_t i = 0; i < n; ++i) {
        prev[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
        row[i] = static_cast<uint8_t>(i * 13 + (i >> 3));
    }
    const UnfilterSet &best = UnfilterCurrent();
    const UnfilterSet &generic = UnfilterGeneric();
    const char *names[] = {"", "Sub", "Up", "Average", "Paeth"};
    for (int type = 1; type <= 4; ++type) {
        for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
            BenchRow r;
            r.section = "unfilter";
            r.image = std::string(names[type]) + " bpp " + std::to_string(bpp);
            r.ours = best.name;
            r.theirs = "generic";
            std::vector<uint8_t> a = row, b = row, c = row;
            best.rows[type][bpp](prev.data(), a.data(), a.data(), n);
            generic.rows[type][bpp](prev.data(), b.data(), b.data(), n);
            TextbookUnfilter(type, prev.data(), c.data(), n, bpp);
            r.note = a == c && b == c ? "same bytes as the definitions" : "RESULTS DIFFER";
            // Unfiltering in place again and again keeps the data moving;
            // each pass is one row's work.
            const int passes = 200;
            std::vector<double> t = MeasureAlternating(
                {[&] { for (int k = 0; k < passes; ++k) best.rows[type][bpp](prev.data(), a.data(), a.data(), n); },
                 [&] { for (int k = 0; k < passes; ++k) generic.rows[type][bpp](prev.data(), b.data(), b.data(), n); }},
                7, 0.02);
            r.oursMBs = static_cast<double>(n) * passes / t[0] / 1e6;
            r.theirsMBs = static_cast<double>(n) * passes / t[1] / 1e6;
            rows.push_back(r);
        }
    }
}

const bool kRegistered = RegisterBenchSection("decode", DecodeSection);
const bool kRegisteredUnfilter = RegisterBenchSection("unfilter", UnfilterSection);

}  // namespace
