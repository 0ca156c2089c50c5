// peers.h - the decoders the benchmark measures side by side on the same
// file bytes: the driver through its table (files served from memory),
// libpng, libspng and stb_image, and for the raw streams our inflater,
// zlib and libdeflate. Each decoder fills the host's row layout where it
// can (libpng and the driver give identical bytes, which the sections
// check); libspng and stb_image decode to their own layouts, so they are
// timed, not compared. Checksums are off wherever a peer lets them be:
// the driver verifies neither chunk CRCs nor the Adler-32.
//
// Timing: MeasureAlternating runs every contender once per round, in turn,
// for several rounds, and takes each one's median, so that a burst of load
// on a shared machine hits them all alike.
#ifndef QORPNG_BENCH_PEERS_H
#define QORPNG_BENCH_PEERS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Samples per pixel of a PNG colour type (1 for grey and palette).
uint32_t PngSamplesOf(uint8_t colorType);

// What the header of a PNG file says, read straight from its IHDR chunk.
struct PngFacts {
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colorType = 0;
    bool interlaced = false;
    // Bytes of one row as the driver delivers it (grey with alpha keeps
    // only the grey sample).
    size_t HostRowBytes() const;
};
// False when `png` does not start with a signature and an IHDR chunk.
bool ReadPngFacts(const std::vector<uint8_t> &png, PngFacts *facts);

// The driver reads `png` whole, row by row, into `out` (host layout), the
// file served under `name` by an in-memory I/O set of the host's (a name
// looked up at open, reads and seeks a cursor); false on any failure. With
// `peak` set, the page's peak heap after its first and last row.
struct PeakHeap {
    size_t afterFirstRow = 0, afterLastRow = 0;
};
void DriverServe(const std::string &name, const std::vector<uint8_t> &png);
bool DriverDecode(const std::string &name, const PngFacts &facts, std::vector<uint8_t> &out,
                  PeakHeap *peak = nullptr);

// The driver reads page 0 of the file served as `name` in pieces of
// `piece` bytes until a read fails, the instance's page memory limit
// `limitMiB` (0: the tag left out): whether the page opened, the row bytes
// it delivered, the instance's last error and the peak heap meanwhile.
struct ReadToFailure {
    bool opened = true;
    size_t bytes = 0;
    int32_t code = 0;
    size_t peakHeap = 0;
};
ReadToFailure DriverReadToFailure(const std::string &name, uint32_t piece, uint32_t limitMiB = 0);

// libpng into the host layout (16-bit swapped, grey-with-alpha alpha
// stripped), CRC and Adler-32 checks off.
bool LibpngDecode(const std::vector<uint8_t> &png, std::vector<uint8_t> &out);
// libspng in the file's own format (SPNG_FMT_PNG), CRC checks off.
bool SpngDecode(const std::vector<uint8_t> &png, std::vector<uint8_t> &out);
// stb_image at the file's channel count (8 bits a sample).
bool StbDecode(const std::vector<uint8_t> &png);

// The file's IDAT data, concatenated: one zlib stream.
std::vector<uint8_t> IdatOf(const std::vector<uint8_t> &png);
// The stream inflated by zlib (the reference output); empty on a failure.
std::vector<uint8_t> ZlibUncompress(const std::vector<uint8_t> &zlibStream);
// Our inflater as a read page drives it: input in pieces of 8192 bytes,
// the decoded bytes taken straight from its window (direct taking) with
// `outputHint` (the size of the output, as the page knows it from the
// header) as its hint. The bytes produced, or 0 on a failure; with
// `check`, 0 also when the output differs from it.
size_t OursInflate(const std::vector<uint8_t> &zlibStream, size_t outputHint, const std::vector<uint8_t> *check);
// The same through 8192 bytes of output space per call (the bytes copied
// out of the window), without a hint.
size_t OursInflatePieces(const std::vector<uint8_t> &zlibStream, const std::vector<uint8_t> *check);
// zlib's inflate with the same pieces.
size_t ZlibInflate(const std::vector<uint8_t> &zlibStream);
// libdeflate on the raw DEFLATE data (the zlib stream without its header
// and Adler-32) into `out`, sized to the expected output: true when it
// filled it exactly.
bool LibdeflateInflate(const std::vector<uint8_t> &zlibStream, std::vector<uint8_t> &out);

// Seconds per call of each contender: the median over `rounds` rounds,
// each round timing every contender in turn for a batch of calls that
// lasts at least `minSeconds` (the batch size is fixed in a first round).
std::vector<double> MeasureAlternating(const std::vector<std::function<void()>> &contenders,
                                       int rounds = 7, double minSeconds = 0.02);

#endif
