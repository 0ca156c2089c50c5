// fuzz_inflate.cpp - libFuzzer target: the inflater against zlib on the same
// zlib stream. The input's first byte chooses how the stream is handed to
// the inflater (input and output space in pieces from one byte up, the
// step-by-step path alone or with its fast loop); the rest is the stream.
//
// Both must accept or refuse it alike and give the same bytes, the Adler-32
// aside (the inflater never reads it). zlib inflates the DEFLATE data after
// a zlib header that this target checks by the inflater's rules (zlib would
// also refuse window sizes the inflater reads alike). A stream that ends
// early is compared by what each has decoded from the bytes there are: the
// inflater's window is drained at the end of the input. Two refusals of
// zlib's have a meaning of their own in the inflater and are left out: a
// distance back before the first byte (the inflater's window starts as
// zeros) and a first code-length repeat of a block (the inflater repeats
// the previous block's last length).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "base/heap.h"
#include "decode/inflate.h"
#include "decode/inflate_state.h"

namespace {

constexpr size_t kMaxOut = size_t{1} << 22;  // bytes compared at most

enum class End { kDone, kFault, kCutShort };

struct Outcome {
    End end = End::kCutShort;
    std::vector<uint8_t> out;
    bool comparable = true;  // false: a refusal of zlib's that the inflater reads otherwise
};

Outcome Zlib(const uint8_t *data, size_t size) {
    Outcome o;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) abort();
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = static_cast<uInt>(size);
    std::vector<uint8_t> buf(65536);
    for (;;) {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        int r = inflate(&z, Z_SYNC_FLUSH);
        o.out.insert(o.out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        if (r == Z_STREAM_END) {
            o.end = End::kDone;
            break;
        }
        if (r == Z_DATA_ERROR || r == Z_NEED_DICT) {
            o.end = End::kFault;
            const char *msg = z.msg ? z.msg : "";
            if (std::getenv("QORPNG_FUZZ_VERBOSE")) std::fprintf(stderr, "zlib: %s\n", msg);
            if (std::strcmp(msg, "invalid distance too far back") == 0 ||
                std::strcmp(msg, "invalid bit length repeat") == 0)
                o.comparable = false;
            break;
        }
        if (r == Z_MEM_ERROR) abort();
        if (o.out.size() > kMaxOut) break;
        if (z.avail_out != 0) break;  // the input is used up: the stream is cut short
    }
    inflateEnd(&z);
    return o;
}

// The inflater, handed input pieces of `inPiece` bytes (0: all at once)
// and output space of `outPiece` bytes.
Outcome Ours(const uint8_t *data, size_t size, uint32_t inPiece, uint32_t outPiece, bool stepOnly) {
    Outcome o;
    InflateState *s = InflateStateCreate();
    if (!s) abort();
    s->fastDisabled = stepOnly ? 1 : 0;
    std::vector<uint8_t> buf(outPiece);
    size_t at = 0;
    bool inputEnded = false;
    for (;;) {
        if (InflateInputLeft(s) == 0 && at < size) {
            size_t n = inPiece == 0 || size - at < inPiece ? size - at : inPiece;
            InflateSetInput(s, data + at, static_cast<uint32_t>(n));
            at += n;
        }
        InflateSetOutput(s, buf.data(), static_cast<int32_t>(buf.size()));
        int32_t r = inputEnded ? InflateDrain(s) : Inflate(s);
        o.out.insert(o.out.end(), buf.data(), InflateOutputNext(s));
        if (r == kInflateDone) {
            o.end = End::kDone;
            break;
        }
        if (r < 0) {
            if (r == QORPNG_ERR_NO_MEMORY || r == QORPNG_ERR_INTERNAL) abort();
            // What was decoded before the fault, as zlib has written it out.
            o.end = End::kFault;
            for (;;) {
                InflateSetOutput(s, buf.data(), static_cast<int32_t>(buf.size()));
                int32_t d = InflateDrain(s);
                o.out.insert(o.out.end(), buf.data(), InflateOutputNext(s));
                if (d != kInflateOutputFull) break;
            }
            break;
        }
        if (o.out.size() > kMaxOut) break;
        if (r == kInflateNeedInput && at == size && InflateInputLeft(s) == 0) {
            if (inputEnded) break;  // drained: cut short
            inputEnded = true;
        }
    }
    InflateRelease(s);
    GlobalBlockFree(s);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t how = data[0];
    const uint8_t *stream = data + 1;
    const size_t length = size - 1;
    // The zlib header as the inflater checks it; a header it refuses is all
    // there is to compare.
    const uint32_t cmf = stream[0], flg = stream[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0xF) != 8 || (flg & 0x20) != 0) return 0;

    static const uint32_t kInPieces[8] = {0, 1, 2, 3, 7, 64, 1000, 8192};
    static const uint32_t kOutPieces[8] = {8192, 1, 2, 5, 258, 4096, 32768, 65536};
    const Outcome ours = Ours(stream, length, kInPieces[how & 7], kOutPieces[(how >> 3) & 7],
                              (how & 0x40) != 0);
    const Outcome theirs = Zlib(stream + 2, length - 2);
    if (!theirs.comparable) return 0;
    if (ours.out.size() > kMaxOut || theirs.out.size() > kMaxOut) {
        // Both went on past what is compared: they agree as far as it goes.
        const size_t n = ours.out.size() < theirs.out.size() ? ours.out.size() : theirs.out.size();
        if (std::memcmp(ours.out.data(), theirs.out.data(), n) != 0) abort();
        return 0;
    }
    if (ours.end == End::kFault && theirs.end == End::kCutShort && ours.out == theirs.out) {
        // The inflater refuses a code-length code without any code at
        // once; zlib reads each length of it as 0 and refuses the block only
        // when the lengths are all there. With the stream going on, zlib
        // must come to the same refusal without another byte out.
        std::vector<uint8_t> longer(stream + 2, stream + length);
        longer.resize(longer.size() + 65536, 0);
        const Outcome more = Zlib(longer.data(), longer.size());
        if (more.end == End::kFault && more.out == ours.out) return 0;
    }
    if (ours.end != theirs.end || ours.out != theirs.out) {
        size_t same = 0;
        while (same < ours.out.size() && same < theirs.out.size() && ours.out[same] == theirs.out[same])
            ++same;
        std::fprintf(stderr, "inflater: end %d, %zu bytes; zlib: end %d, %zu bytes; equal up to %zu\n",
                     static_cast<int>(ours.end), ours.out.size(), static_cast<int>(theirs.end),
                     theirs.out.size(), same);
        abort();
    }
    return 0;
}
