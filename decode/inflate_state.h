// inflate_state.h - the inflater's whole state: one zero-filled record per
// read page, whose zero value is the start of a stream, holding the step
// in progress, the bit buffer, the current block's codes and the window
// through which every decoded byte passes on its way out (or from which
// the caller takes it).
#ifndef QORPNG_DECODE_INFLATE_STATE_H
#define QORPNG_DECODE_INFLATE_STATE_H

#include <cstddef>
#include <cstdint>

#include "base/codelist.h"

// Steps of the inflater; the zero value is Init.
enum InflateMode : int32_t {
    kModeInit = 0,         // set historyLimit, make the window; then ZlibHeader
    kModeZlibHeader,       // read and check the two zlib header bytes
    kModeBlockHeader,      // read BFINAL and BTYPE
    kModeStoredLength,     // read LEN of a stored block
    kModeStoredCheck,      // read NLEN and compare it with LEN
    kModeStoredCopy,       // copy stored bytes to the output and the window
    kModeDynamicHeader,    // read HLIT, HDIST, HCLEN; create the three lists
    kModeCodeLengthCodes,  // read the code-length code's lengths; build it
    kModeCodeLengths,      // decode the literal/length and distance lengths
    kModeRepeatPrevious,   // the 2 extra bits of code-length symbol 16
    kModeRepeatZeros,      // the extra bits of code-length symbol 17 or 18
    kModeSymbols,          // decode literal/length symbols
    kModeLengthExtra,      // a length's extra bits
    kModeDistanceSymbol,   // decode a distance symbol
    kModeDistanceExtra,    // a distance's extra bits
    kModeCopy,             // copy `length` bytes from `distance` back
    kModeFlush,            // deliver pending bytes, then resume Symbols
    kModeFlushBlockEnd,    // deliver all pending bytes at the end of a block
    kModeBlockEnd,         // release the block's codes; next block or the end
};

constexpr uint16_t kInflateHistoryLimit = 32768;  // DEFLATE's greatest distance
// The window is one straight run of bytes: decoded bytes are written at
// windowWrite and never wrap; when too little room is left, the bytes
// still needed (the last 32768 as history, and every byte not yet
// delivered) slide down to its start. Until the first slide the window
// holds the whole stream from its first byte, and a copy that reaches
// before that byte reads zeros (as from a zero-filled window); after one,
// at least 32768 bytes lie below windowWrite. Room kept free at its end for the
// longest write of one symbol: a copy of 258 bytes whose word stores reach
// up to kInflateCopyOvershoot bytes further.
constexpr uint32_t kInflateCopyOvershoot = 64;
constexpr uint32_t kInflateWriteMargin = 258 + kInflateCopyOvershoot;
// Window sizes: a stream of known size gets a window of that size and the
// margin (no slide ever), at most kInflateWindowMax bytes; a window too
// small for what comes grows to kInflateWindowMax. A slide moves at least
// the 32768 bytes of history, so the larger window slides rarely.
constexpr uint32_t kInflateWindowMax = 256u << 10;
constexpr uint32_t kInflateWindowMin = 1024;
static_assert(kInflateWindowMax >= 2 * (kInflateHistoryLimit + kInflateWriteMargin),
              "a slide must free more room than a symbol needs");

struct InflateState {
    int32_t mode;            // current step, an InflateMode
    uint32_t outputHint;     // bytes the whole stream is expected to give, 0 when unknown;
                             // the size of the lookup tables and of the window follow it
    uint8_t windowBitsCode;  // CINFO of the zlib header (0..15); recorded, used for nothing
    uint8_t blockType;       // BTYPE of the current block: 0 stored, 1 fixed, 2 dynamic
    uint8_t fastDisabled;    // 1: only the step-by-step path runs (tests compare the two paths)
    uint8_t direct;          // 1: the caller takes decoded bytes from the window itself
                             // (InflatePeek, InflateTake) instead of output space
    uint8_t sharedFixedCode; // 1: litLenCodes is the process-wide fixed code
                             // (InflateFixedLitLenCode), which is never freed
    int32_t symbol;          // literal/length or distance symbol kept while its extra bits are awaited
    uint16_t length;         // length of the pending copy, 3..258
    uint16_t distance;       // distance of the pending copy, 1..32768
    uint16_t historyLimit;   // 32768 once Init ran: pending bytes that force a flush
    uint16_t storedLeft;     // bytes of the current stored block still to copy
    uint32_t lastBlock;      // 1 once a block header with BFINAL set has been read
    uint32_t bitBuffer;      // bits taken from the input and not yet used; next bit is bit 0,
                             // bits above bitCount are 0
    uint8_t bitCount;        // valid bits in bitBuffer, 0..32
    uint8_t previousLength;  // the last code length read (0..15), for repeat code 16; kept
                             // across blocks, 0 at the start of the stream
    uint8_t repeatBits;      // extra bits of the zero run being read: 3 (code 17) or 7 (code 18)
    uint8_t repeatBase;      // base of that run: 3 (code 17) or 11 (code 18)
    uint8_t *outNext;        // where the next output byte goes; set by the caller, advanced here
    int32_t outLeft;         // output space left at outNext
    uint32_t inLeft;         // input bytes left at inNext
    const uint8_t *inNext;   // next input byte; set by the caller, advanced here
    uint32_t windowRead;     // index in window of the oldest byte not yet delivered
    uint32_t pending;        // bytes in window decoded but not yet delivered (windowWrite - windowRead)
    uint32_t windowSize;     // bytes at window; 0 until the window is allocated
    uint32_t windowWrite;    // index in window where the next decoded byte goes; at most
                             // windowSize - kInflateWriteMargin at the start of a symbol
    int32_t codeLengthCount; // HCLEN + 4 of the current dynamic block, 4..19
    int32_t codeLengthsRead; // code-length-code lengths read so far
    int32_t litLenCount;     // HLIT + 257, 257..288
    int32_t distCount;       // HDIST + 1, 1..32
    uint32_t lengthsRead;    // code lengths of the current dynamic block read so far
    CodeList *codeLengthCodes;  // the code-length code of the current dynamic block, or null
    CodeList *litLenCodes;      // the literal/length code of the current block, or null
    CodeList *distCodes;        // the distance code of the current dynamic block, or null
    // The history and staging buffer, windowSize bytes from the global
    // heap (made at Init, kept by InflateStateReset, freed by
    // InflateRelease); its bytes from windowWrite on have no meaning.
    uint8_t *window;
};

#endif
