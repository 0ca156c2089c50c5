// stream.cpp - helpers of the encoder tests (stream.h).
#include "deflate/stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "encode/deflate_state.h"

// Feeds the input in pieces whose sizes cycle through `cuts`: with cuts {3, 5}, ten bytes go in as
// 3, 5 and 2. Empty `cuts` gives one piece. The return value of every step, output-full ones
// included, goes to `results`.
Bytes Encode(const Bytes &input, const std::vector<uint32_t> &cuts, uint32_t outSpace,
             std::vector<int32_t> *results) {
    DeflateState state{};
    Bytes stream, space(outSpace);
    DeflateSetOutput(&state, space.data(), outSpace);
    // Appends what the encoder has put into `space`, then hands the same space over again, so the
    // bytes must be copied out before the next step.
    auto drain = [&]() {
        uint32_t produced = static_cast<uint32_t>(DeflateOutputNext(&state) - space.data());
        stream.insert(stream.end(), space.begin(), space.begin() + produced);
        DeflateSetOutput(&state, space.data(), outSpace);
    };
    // Runs the encoder until it has taken the piece (1) or ended (3).
    auto run = [&]() {
        for (;;) {
            int32_t r = DeflateStep(&state);
            if (results) results->push_back(r);
            if (r == kDeflateOutputFull) {
                drain();
                continue;
            }
            return r;
        }
    };
    size_t pos = 0, cut = 0;
    while (pos < input.size()) {
        size_t n = input.size() - pos;
        if (!cuts.empty()) n = std::min<size_t>(n, cuts[cut++ % cuts.size()]);
        DeflateSetInput(&state, input.data() + pos, static_cast<uint32_t>(n));
        pos += n;
        // Any result but the request for more input stops the feeding, and the rest of the input
        // is not offered.
        if (run() != kDeflateNeedInput) break;
    }
    // The null, zero-length input is the end request. The last drain is needed because the final
    // bytes need not fill `space`.
    DeflateSetInput(&state, nullptr, 0);
    run();
    drain();
    DeflateRelease(&state);
    return stream;
}

// Succeeds only if the stream ends properly and no byte follows it. A truncated stream leaves the
// loop with Z_BUF_ERROR, and `out` keeps what was decoded until then.
bool ZlibInflate(const Bytes &stream, Bytes *out, std::string *error) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    out->clear();
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uint8_t chunk[65536];
    int ret;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        ret = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (ret == Z_OK);
    if (error) *error = z.msg ? z.msg : "";
    bool ok = ret == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

namespace {

// Reads bits lowest first: pos 10 is bit 2 of byte 1. Reading past the end throws, through at().
struct BitReader {
    const Bytes &bytes;
    uint64_t pos;
    uint32_t Get(uint32_t bits) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < bits; ++i, ++pos)
            v |= ((bytes.at(pos >> 3) >> (pos & 7)) & 1u) << i;
        return v;
    }
};

// Decodes one symbol of the canonical code with `lengths` bit by bit.
int DecodeSymbol(BitReader &r, const std::vector<uint8_t> &lengths) {
    uint32_t code = 0, first = 0;
    for (uint32_t len = 1; len <= 15; ++len) {
        code |= r.Get(1);
        uint32_t count = 0;
        for (uint8_t l : lengths) count += l == len;
        // `code` never falls below `first`, so the unsigned difference cannot wrap. With lengths
        // {1, 2, 2} and bits 1, 0: length 1 fails (1 - 0 is not below 1), both become 2, and at
        // length 2 the difference 0 picks symbol 1.
        if (code - first < count) {
            // The (code - first)-th symbol of this length, in symbol order.
            uint32_t k = code - first;
            for (size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s] == len && k-- == 0) return static_cast<int>(s);
        }
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// Expects bitPos to be set. For a block type other than 2 it succeeds without touching the code
// fields.
bool ReadHeader(const Bytes &stream, BlockInfo *b) {
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitReader r{stream, b->bitPos};
    b->bfinal = r.Get(1);
    b->btype = r.Get(2);
    if (b->btype != 2) return true;
    b->hlit = r.Get(5) + 257;
    b->hdist = r.Get(5) + 1;
    b->hclen = r.Get(4) + 4;
    b->codeLenLengths.assign(19, 0);
    for (uint32_t i = 0; i < b->hclen; ++i) b->codeLenLengths[order[i]] = static_cast<uint8_t>(r.Get(3));
    std::vector<uint8_t> all;
    // Both length tables form one sequence and a repeat may cross from one to the other, so they
    // are split only after decoding.
    while (all.size() < b->hlit + b->hdist) {
        int sym = DecodeSymbol(r, b->codeLenLengths);
        if (sym < 0) return false;
        if (sym < 16) {
            all.push_back(static_cast<uint8_t>(sym));
        } else if (sym == 16) {
            if (all.empty()) return false;
            uint8_t prev = all.back();
            all.insert(all.end(), 3 + r.Get(2), prev);
        } else if (sym == 17) {
            all.insert(all.end(), 3 + r.Get(3), 0);
        } else {
            all.insert(all.end(), 11 + r.Get(7), 0);
        }
    }
    // A repeat may overshoot: with 258 lengths due and 250 read, symbol 18 adds at least 11.
    if (all.size() != b->hlit + b->hdist) return false;
    b->litLenLengths.assign(all.begin(), all.begin() + b->hlit);
    b->distLengths.assign(all.begin() + b->hlit, all.end());
    return true;
}

}  // namespace

bool ReadBlocks(const Bytes &stream, std::vector<BlockInfo> *blocks) {
    blocks->clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    Bytes sink(1 << 16);
    bool lastSeen = false;
    int ret = Z_OK;
    for (;;) {
        z.next_out = sink.data();
        z.avail_out = static_cast<uInt>(sink.size());
        ret = inflate(&z, Z_BLOCK);
        if (ret != Z_OK) break;
        // Z_BLOCK also stops after the zlib header, which yields the first block. `lastSeen` keeps
        // the bytes after the final block from being read as a header.
        if ((z.data_type & 128) && !lastSeen) {
            // At a block boundary: the previous block ends, the next begins.
            if (!blocks->empty()) blocks->back().outEnd = z.total_out;
            BlockInfo b;
            // The low three bits of data_type count the unused bits of the last byte taken: 10
            // bytes in and 3 unused give bit 77.
            b.bitPos = static_cast<uint64_t>(z.total_in) * 8 - (z.data_type & 7);
            b.outStart = z.total_out;
            // Leaving here keeps ret at Z_OK, so the function returns false.
            if (!ReadHeader(stream, &b)) break;
            lastSeen = b.bfinal;
            blocks->push_back(b);
        }
    }
    if (ret == Z_STREAM_END && !blocks->empty()) blocks->back().outEnd = z.total_out;
    inflateEnd(&z);
    return ret == Z_STREAM_END;
}

// Raw inflate starts with an empty window, so a match reaching back before the block's start is an
// error.
bool DecodesAlone(const Bytes &stream, const BlockInfo &block, const Bytes &expected) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    size_t byte = block.bitPos >> 3;
    uint32_t skip = block.bitPos & 7;
    if (skip) {
        // Feeds the high bits of a shared first byte: bit 77 means byte 9, skip 5, so 3 bits are
        // primed.
        inflatePrime(&z, static_cast<int>(8 - skip), stream[byte] >> skip);
        ++byte;
    }
    z.next_in = const_cast<Bytef *>(stream.data() + byte);
    z.avail_in = static_cast<uInt>(stream.size() - byte);
    // The spare room lets an overlong block show up as a differing total_out.
    Bytes out(expected.size() + 300);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int ret;
    do {
        ret = inflate(&z, Z_BLOCK);
    } while (ret == Z_OK && !(z.data_type & 128));
    bool ok = (ret == Z_OK || ret == Z_STREAM_END) && z.total_out == expected.size() &&
              std::equal(expected.begin(), expected.end(), out.begin());
    inflateEnd(&z);
    return ok;
}

// Sums in units of 2^-15, so a complete code gives 32768: lengths {1, 2, 2} give 16384 + 8192 +
// 8192. Lengths must not exceed 15.
uint32_t KraftSum(const std::vector<uint8_t> &lengths) {
    uint32_t sum = 0;
    for (uint8_t l : lengths)
        if (l) sum += 1u << (15 - l);
    return sum;
}

void BitPacker::Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; ++i, ++bitCount_) {
        if ((bitCount_ & 7) == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (bitCount_ & 7));
    }
}

// Huffman codes go out highest bit first, unlike the values of Put: code 110 in an empty packer
// gives the byte 3.
void BitPacker::PutCode(uint32_t code, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) Put((code >> i) & 1u, 1);
}

Bytes BitPacker::Finish() {
    // Rounds up to a whole byte, 13 bits to 16, so that a later Put opens a new byte. The padding
    // bits are already zero.
    bitCount_ = (bitCount_ + 7) & ~7u;
    return bytes_;
}
