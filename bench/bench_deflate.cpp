// bench_deflate.cpp - the "deflate" report section: each image's rows with
// a filter byte 0 in front, compressed by our encoder as the page write
// drives it (input row by row, 8192 bytes of output space per call) and by
// zlib's deflate at levels 1, 6 and 9 on the same bytes. The row compares
// input MB/s with zlib level 6; the note gives every compressed size with
// its ratio, zlib's other levels and the encoder's peak heap.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "encode/deflate_state.h"
#include "io/iofns.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kOutSpace = 8192;

// Our stream's size; the stream itself goes to `stream` when not null.
size_t OursCompress(const std::vector<uint8_t> &input, size_t rowBytes, std::vector<uint8_t> *stream) {
    auto *state = static_cast<DeflateState *>(GlobalBlockAlloc(kDeflateStateSize, kMemZero));
    uint8_t out[kOutSpace];
    size_t total = 0;
    DeflateSetOutput(state, out, kOutSpace);
    auto run = [&]() {
        for (;;) {
            int32_t r = DeflateStep(state);
            if (r != kDeflateOutputFull) return r;
            total += kOutSpace;
            if (stream) stream->insert(stream->end(), out, out + kOutSpace);
            DeflateSetOutput(state, out, kOutSpace);
        }
    };
    for (size_t pos = 0; pos < input.size(); pos += rowBytes) {
        size_t n = std::min(rowBytes, input.size() - pos);
        DeflateSetInput(state, input.data() + pos, static_cast<uint32_t>(n));
        run();
    }
    DeflateSetInput(state, nullptr, 0);
    run();
    size_t last = static_cast<size_t>(DeflateOutputNext(state) - out);
    total += last;
    if (stream) stream->insert(stream->end(), out, out + last);
    DeflateRelease(state);
    GlobalBlockFree(state);
    return total;
}

size_t ZlibCompress(const std::vector<uint8_t> &input, int level, std::vector<uint8_t> &scratch) {
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    scratch.resize(size);
    if (compress2(scratch.data(), &size, input.data(), static_cast<uLong>(input.size()), level) != Z_OK)
        return 0;
    return size;
}

bool InflatesTo(const std::vector<uint8_t> &stream, const std::vector<uint8_t> &expected) {
    std::vector<uint8_t> out(expected.size() + 1);
    uLongf size = static_cast<uLongf>(out.size());
    return uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())) == Z_OK &&
           size == expected.size() && std::equal(expected.begin(), expected.end(), out.begin());
}

std::string Size(size_t compressed, size_t input) {
    char text[64];
    std::snprintf(text, sizeof text, "%zu (%.2f%%)", compressed, 100.0 * compressed / input);
    return text;
}

std::string Kb(size_t bytes) { return std::to_string((bytes + 512) / 1024) + " KB"; }

void DeflateSection(const std::vector<BenchImage> &images, std::vector<BenchRow> &rows) {
    for (const BenchImage &im : images) {
        const std::vector<uint8_t> input = im.FilterZeroRows();
        const size_t rowBytes = im.RowBytes() + 1;
        BenchRow row;
        row.section = "deflate";
        row.image = im.name;
        row.ours = "qorpng";
        row.theirs = "zlib-6";
        std::vector<uint8_t> stream, scratch;
        size_t before = PlatHeapBytesInUse();
        PlatHeapResetPeak();
        size_t ours = OursCompress(input, rowBytes, &stream);
        size_t peak = PlatHeapPeakBytes() - before;
        if (!InflatesTo(stream, input)) {
            row.note = "STREAM DOES NOT INFLATE";
            rows.push_back(row);
            continue;
        }
        size_t z1 = ZlibCompress(input, 1, scratch), z6 = ZlibCompress(input, 6, scratch),
               z9 = ZlibCompress(input, 9, scratch);
        row.oursMBs = MeasureMBs([&] { OursCompress(input, rowBytes, nullptr); }, input.size());
        row.theirsMBs = MeasureMBs([&] { ZlibCompress(input, 6, scratch); }, input.size());
        double mbs1 = MeasureMBs([&] { ZlibCompress(input, 1, scratch); }, input.size(), 0.3);
        double mbs9 = MeasureMBs([&] { ZlibCompress(input, 9, scratch); }, input.size(), 0.3);
        char levels[160];
        std::snprintf(levels, sizeof levels, "; zlib-1 %.1f MB/s %s; zlib-9 %.1f MB/s %s", mbs1,
                      Size(z1, input.size()).c_str(), mbs9, Size(z9, input.size()).c_str());
        row.note = "ours " + Size(ours, input.size()) + " vs zlib-6 " + Size(z6, input.size()) +
                   levels + "; peak heap " + Kb(peak);
        rows.push_back(row);
    }
}

const bool kRegistered = RegisterBenchSection("deflate", DeflateSection);

}  // namespace
