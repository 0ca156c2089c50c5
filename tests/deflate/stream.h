// stream.h - helpers of the encoder tests: running the encoder over input
// cut in pieces with output space of a given size, zlib (the independent
// reference) to inflate a stream and to find its block boundaries, a reader
// of the dynamic block headers found there, and a bit packer to write
// expected streams field by field.
#ifndef QORPNG_TESTS_DEFLATE_STREAM_H
#define QORPNG_TESTS_DEFLATE_STREAM_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The whole stream for `input`, given in pieces of the sizes in `cuts`
// (repeated until the input is used up; empty: all at once) with
// `outSpace` bytes of output space per call, ended by a call without input.
// `results` collects every DeflateStep result when not null.
Bytes Encode(const Bytes &input, const std::vector<uint32_t> &cuts = {}, uint32_t outSpace = 8192,
             std::vector<int32_t> *results = nullptr);

// zlib's inflate of a whole zlib stream; false (with zlib's message in
// *error) if it refuses the stream or it does not end where the data end.
bool ZlibInflate(const Bytes &stream, Bytes *out, std::string *error = nullptr);

// One block of a stream as zlib's inflate finds it, with its header read.
struct BlockInfo {
    uint64_t bitPos = 0;      // first bit of the block header in the stream
    uint32_t bfinal = 0, btype = 0;
    uint32_t hlit = 0, hdist = 0, hclen = 0;  // counts sent (257.., 1.., 4..)
    std::vector<uint8_t> codeLenLengths;      // 19, by symbol
    std::vector<uint8_t> litLenLengths;       // hlit entries
    std::vector<uint8_t> distLengths;         // hdist entries
    uint64_t outStart = 0, outEnd = 0;        // the bytes it decodes to
};
// The blocks of a stream that zlib accepts; false if it does not.
bool ReadBlocks(const Bytes &stream, std::vector<BlockInfo> *blocks);

// Inflates one block on its own (raw inflate from the block's first bit,
// empty window): true when it decodes to exactly `expected`, which it can
// only if none of its matches reaches before the block.
bool DecodesAlone(const Bytes &stream, const BlockInfo &block, const Bytes &expected);

// Kraft sum of a set of code lengths times 2^15 (1 << 15 = complete).
uint32_t KraftSum(const std::vector<uint8_t> &lengths);

// Writes values least significant bit first, as a deflate stream does.
class BitPacker {
public:
    void Put(uint32_t value, uint32_t bits);
    // A Huffman code given most significant bit first, as RFC 1951 writes them.
    void PutCode(uint32_t code, uint32_t bits);
    void PutByte(uint8_t byte) { Put(byte, 8); }
    Bytes Finish();  // pads the last byte with zero bits
private:
    Bytes bytes_;
    uint32_t bitCount_ = 0;
};

// Pseudo-random data of the tests, fixed by seed.
struct TestRandom {
    uint64_t state;
    explicit TestRandom(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 11);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

#endif
