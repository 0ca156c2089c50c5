// bench_inflate.cpp - the "inflate" report section: each image's IDAT zlib
// stream inflated by our decoder as a page drives it (input in pieces of
// 8192 bytes, 8192 bytes of output space per call) and by zlib's inflate
// with the same pieces. Rows compare output MB/s; the note gives the sizes.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "decode/inflate.h"
#include "io/iofns.h"

namespace {

constexpr uint32_t kPiece = 8192;

// Bytes our decoder produces from `stream`, or 0 on a failure; with `check`
// the output must equal it.
size_t OursInflate(const std::vector<uint8_t> &stream, const std::vector<uint8_t> *check) {
    auto *state = static_cast<InflateState *>(GlobalBlockAlloc(kInflateStateSize, kMemZero));
    uint8_t out[kPiece];
    size_t total = 0, inPos = 0;
    bool same = true;
    InflateSetOutput(state, out, kPiece);
    InflateSetInput(state, stream.data(), 0);
    for (;;) {
        int32_t r = Inflate(state);
        if (r == kInflateNeedInput) {
            if (inPos >= stream.size()) break;
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(kPiece, stream.size() - inPos));
            InflateSetInput(state, stream.data() + inPos, n);
            inPos += n;
            continue;
        }
        if (r != kInflateOutputFull && r != kInflateDone) break;
        size_t made = static_cast<size_t>(InflateOutputNext(state) - out);
        if (check != nullptr &&
            (total + made > check->size() || !std::equal(out, out + made, check->begin() + total)))
            same = false;
        total += made;
        if (r == kInflateDone) {
            InflateReleaseCodes(state);
            GlobalBlockFree(state);
            return same ? total : 0;
        }
        InflateSetOutput(state, out, kPiece);
    }
    InflateReleaseCodes(state);
    GlobalBlockFree(state);
    return 0;
}

size_t ZlibInflate(const std::vector<uint8_t> &stream) {
    z_stream z{};
    inflateInit(&z);
    uint8_t out[kPiece];
    size_t total = 0, inPos = 0;
    for (;;) {
        if (z.avail_in == 0 && inPos < stream.size()) {
            uInt n = static_cast<uInt>(std::min<size_t>(kPiece, stream.size() - inPos));
            z.next_in = const_cast<Bytef *>(stream.data() + inPos);
            z.avail_in = n;
            inPos += n;
        }
        z.next_out = out;
        z.avail_out = kPiece;
        int r = inflate(&z, Z_NO_FLUSH);
        total += kPiece - z.avail_out;
        if (r == Z_STREAM_END) break;
        if (r != Z_OK && r != Z_BUF_ERROR) {
            total = 0;
            break;
        }
        if (r == Z_BUF_ERROR && inPos >= stream.size() && z.avail_in == 0) {
            total = 0;
            break;
        }
    }
    inflateEnd(&z);
    return total;
}

void InflateSection(const std::vector<BenchImage> &images, std::vector<BenchRow> &rows) {
    for (const BenchImage &im : images) {
        BenchRow row;
        row.section = "inflate";
        row.image = im.name;
        row.ours = "qorpng";
        row.theirs = "zlib";
        // The reference output: zlib's.
        std::vector<uint8_t> expect(im.idat.size() * 2 + 1024);
        for (;;) {
            uLongf size = static_cast<uLongf>(expect.size());
            int r = uncompress(expect.data(), &size, im.idat.data(), static_cast<uLong>(im.idat.size()));
            if (r == Z_BUF_ERROR) {
                expect.resize(expect.size() * 2);
                continue;
            }
            expect.resize(r == Z_OK ? size : 0);
            break;
        }
        size_t ours = OursInflate(im.idat, &expect);
        if (expect.empty() || ours != expect.size()) {
            row.note = "OUTPUT DIFFERS FROM ZLIB'S";
            rows.push_back(row);
            continue;
        }
        row.oursMBs = MeasureMBs([&] { OursInflate(im.idat, nullptr); }, expect.size());
        row.theirsMBs = MeasureMBs([&] { ZlibInflate(im.idat); }, expect.size());
        char note[96];
        std::snprintf(note, sizeof note, "%zu bytes from %zu (%.2f%%)", expect.size(), im.idat.size(),
                      100.0 * im.idat.size() / expect.size());
        row.note = note;
        rows.push_back(row);
    }
}

const bool kRegistered = RegisterBenchSection("inflate", InflateSection);

}  // namespace
