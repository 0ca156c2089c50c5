// inflate_helpers.h - what the inflater tests share: a bit writer for
// hand-made streams, canonical codes computed the RFC 1951 way, a driver
// that feeds Inflate in chosen pieces and records what each call returned
// and delivered, and zlib as the independent compressor.
#ifndef QORPNG_TESTS_INFLATE_HELPERS_H
#define QORPNG_TESTS_INFLATE_HELPERS_H

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "decode/inflate.h"
#include "decode/inflate_state.h"

// Writes DEFLATE bits: fields least significant bit first, Huffman codes
// first bit (the code's most significant) first.
class BitWriter {
public:
    void Put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) PutBit((value >> i) & 1);
    }
    void PutCode(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
    }
    void Align() {
        while (used_ != 0) PutBit(0);
    }
    void Byte(uint8_t b) { Put(b, 8); }
    std::vector<uint8_t> Done() {
        Align();
        return bytes_;
    }

private:
    void PutBit(uint32_t bit) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(bit << used_);
        used_ = (used_ + 1) % 8;
    }
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

// Canonical codes for lengths[symbol] (RFC 1951, 3.2.2), most significant
// bit first.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t> &lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    uint32_t code = 0;
    for (int len = 1; len <= 15; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len) codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

// A zero-filled record, freed with its code lists.
struct InflateBox {
    InflateState *state;
    InflateBox() : state(static_cast<InflateState *>(std::calloc(1, kInflateStateSize))) {}
    ~InflateBox() {
        InflateRelease(state);
        std::free(state);
    }
    InflateBox(const InflateBox &) = delete;
    InflateBox &operator=(const InflateBox &) = delete;
};

// What one run of the inflater gave.
struct InflateRun {
    int32_t result = 0;                // last result: 3, a negative code, or 1 when input ran out
    std::vector<uint8_t> out;          // every byte delivered
    std::vector<std::pair<int32_t, uint32_t>> trace;  // per call: result, bytes delivered
};

// How a run takes the output: into output space of outPiece(i) bytes, new
// space on each 2 (as a page does); or, with `direct`, straight from the
// window, taking up to outPiece(i) bytes after each call. `hint` is the
// output the stream is said to give (0: unknown).
struct RunWay {
    bool fast = true;  // false: the step-by-step path alone
    bool direct = false;
    uint32_t hint = 0;
};

// Feeds `stream` in pieces of inPiece(i) bytes, new input on 1, taking the
// output as `way` says, until 3 or a failure.
inline InflateRun RunInflate(const std::vector<uint8_t> &stream,
                             const std::function<uint32_t(size_t)> &inPiece,
                             const std::function<uint32_t(size_t)> &outPiece, RunWay way,
                             size_t maxCalls = 100000000) {
    InflateBox box;
    InflateState *s = box.state;
    s->fastDisabled = way.fast ? 0 : 1;
    InflateSetOutputHint(s, way.hint);
    if (way.direct) InflateSetDirect(s);
    InflateRun run;
    size_t inPos = 0, inCount = 0, outCount = 0;
    std::unique_ptr<uint8_t[]> piece;
    std::vector<uint8_t> space(way.direct ? 0 : outPiece(outCount++));
    InflateSetOutput(s, space.data(), static_cast<int32_t>(space.size()));
    InflateSetInput(s, stream.data(), 0);
    uint8_t *start = space.data();
    for (size_t call = 0; call < maxCalls; ++call) {
        int32_t r = Inflate(s);
        uint32_t made = 0;
        if (way.direct) {
            // Take up to a piece; after the end or a failure, everything.
            uint32_t count = 0;
            const uint8_t *bytes = InflatePeek(s, &count);
            made = r == kInflateNeedInput || r == kInflateOutputFull ? std::min(count, outPiece(outCount++)) : count;
            run.out.insert(run.out.end(), bytes, bytes + made);
            InflateTake(s, made);
        } else {
            made = static_cast<uint32_t>(InflateOutputNext(s) - start);
            run.out.insert(run.out.end(), start, start + made);
            start = InflateOutputNext(s);
        }
        run.trace.push_back({r, made});
        run.result = r;
        if (r == kInflateNeedInput) {
            if (InflateInputLeft(s) != 0) {
                run.result = -9999;  // 1 with input left is a fault of the decoder
                return run;
            }
            if (inPos >= stream.size()) return run;  // truncated stream
            uint32_t n = inPiece(inCount++);
            if (n > stream.size() - inPos) n = static_cast<uint32_t>(stream.size() - inPos);
            // Each piece in a block of its own size, so that a read past
            // its end meets the sanitizer.
            piece.reset(new uint8_t[n]);
            std::memcpy(piece.get(), stream.data() + inPos, n);
            InflateSetInput(s, piece.get(), n);
            inPos += n;
        } else if (r == kInflateOutputFull) {
            if (!way.direct) {
                space.assign(outPiece(outCount++), 0);
                InflateSetOutput(s, space.data(), static_cast<int32_t>(space.size()));
                start = space.data();
            }
        } else {
            return run;  // 3 or a failure
        }
    }
    run.result = -9998;  // no end after maxCalls
    return run;
}

inline InflateRun RunInflate(const std::vector<uint8_t> &stream,
                             const std::function<uint32_t(size_t)> &inPiece,
                             const std::function<uint32_t(size_t)> &outPiece, bool fast = true,
                             size_t maxCalls = 100000000) {
    RunWay way;
    way.fast = fast;
    return RunInflate(stream, inPiece, outPiece, way, maxCalls);
}

inline std::function<uint32_t(size_t)> Fixed(uint32_t n) {
    return [n](size_t) { return n; };
}

// zlib's compression of `data` with the given settings.
inline std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t> &data, int level,
                                         int strategy = Z_DEFAULT_STRATEGY, int windowBits = 15,
                                         int memLevel = 8) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

#endif
