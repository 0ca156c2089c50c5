// inflate.cpp - the inflater's step-by-step machine: the zlib header, block
// headers, stored blocks, fixed and dynamic Huffman blocks, and the window
// through which every decoded byte is delivered, or from which the caller
// takes it (direct taking). Every step can stop for want of input or
// output space (or window room) and resume on the next call; the fast loop
// of inflate_fast.cpp takes over the Symbols step while it is safe to.
#include "decode/inflate.h"

#include <cstddef>
#include <cstring>

#include "base/codelist.h"
#include "base/heap.h"
#include "decode/inflate_fast.h"
#include "decode/inflate_state.h"
#include "decode/inflate_tables.h"

extern const uint32_t kInflateStateSize = sizeof(InflateState);

namespace {

// Takes input bytes above the bits held until at least 25 are held or the
// input is empty.
inline void TakeBytes(InflateState *s) {
    while (s->bitCount < 25 && s->inLeft > 0) {
        s->bitBuffer |= static_cast<uint32_t>(*s->inNext++) << s->bitCount;
        s->bitCount = static_cast<uint8_t>(s->bitCount + 8);
        --s->inLeft;
    }
}

// True when n bits are held, taking bytes when fewer are.
inline bool NeedBits(InflateState *s, uint32_t n) {
    if (s->bitCount < n) TakeBytes(s);
    return s->bitCount >= n;
}

inline uint32_t PeekBits(const InflateState *s, uint32_t n) { return s->bitBuffer & kBitMask[n]; }

inline void DropBits(InflateState *s, uint32_t n) {
    s->bitBuffer = n >= 32 ? 0 : s->bitBuffer >> n;
    s->bitCount = static_cast<uint8_t>(s->bitCount - n);
}

// Decodes one symbol with `list`: 0 with *symbol, kInflateNeedInput when the
// input ends first, -22, or -4500 when the list's table is needed and cannot
// be had. The code's bits are dropped. Outside the step-by-step reference
// (fastDisabled) the list's lookup table decides whenever the bits held
// cover the code it finds (the bits above bitCount are 0, and a code within
// the valid bits is the same code whatever follows it).
int32_t DecodeSymbol(InflateState *s, CodeList *list, uint32_t *symbol) {
    uint32_t shortest = 1;  // of the codes that may begin with the bits held
    if (!s->fastDisabled && list->fast != nullptr) {
        if (s->bitCount < list->fastBits) TakeBytes(s);  // bits the step would take anyway
        const uint32_t e = list->fast[s->bitBuffer & kBitMask[list->fastBits]];
        const uint32_t kind = FastKindOf(e);
        const uint32_t length = FastCodeLength(e);  // of the first literal of a pair
        if ((kind == kFastLiteral || kind == kFastLength || kind == kFastEndBlock || kind == kFastDistance) &&
            length <= s->bitCount) {
            *symbol = FastSymbolOf(e);
            DropBits(s, length);
            return 0;
        }
        // Longer than the index: the bits the index takes are held and lead
        // to no shorter code.
        if (kind == kFastSlow && s->bitCount >= list->fastBits) shortest = list->fastBits + 1u;
    }
    for (;;) {
        uint32_t bits = 0;
        int32_t r = s->fastDisabled ? CodeDecode(list, s->bitBuffer, s->bitCount, symbol, &bits)
                                    : CodeDecodeLong(list, s->bitBuffer, s->bitCount, symbol, &bits, shortest);
        if (r == QORPNG_ERR_NO_MEMORY) return r;
        if (r == 0) {
            DropBits(s, bits);
            return 0;
        }
        if (r != kCodeNeedBits) return kInflateBadCode;
        if (s->inLeft == 0) return kInflateNeedInput;
        TakeBytes(s);
    }
}

// Delivers pending bytes from windowRead, as many as the output space takes.
void Deliver(InflateState *s) {
    uint32_t n = s->pending;
    if (n > static_cast<uint32_t>(s->outLeft)) n = static_cast<uint32_t>(s->outLeft);
    if (n == 0) return;
    std::memcpy(s->outNext, s->window + s->windowRead, n);
    s->outNext += n;
    s->outLeft -= static_cast<int32_t>(n);
    s->pending -= n;
    s->windowRead += n;
}


// Makes room for the longest write of one symbol at windowWrite: 0; or,
// when every byte there is still needed, kInflateOutputFull for a caller
// that takes its bytes from the window (the step is tried again once it
// has taken some); -4500 when a larger window cannot be had. The bytes
// still needed are the history (the last 32768) and whatever has not been
// delivered; they slide to the window's start, or the window grows when
// it is too small for them and the room.
int32_t MakeRoom(InflateState *s) {
    if (s->windowWrite + kInflateWriteMargin <= s->windowSize) return 0;
    uint32_t keep = s->pending > kInflateHistoryLimit ? s->pending : kInflateHistoryLimit;
    if (keep > s->windowWrite) keep = s->windowWrite;
    const uint32_t from = s->windowWrite - keep;
    if (from > 0 && keep + kInflateWriteMargin <= s->windowSize) {
        std::memmove(s->window, s->window + from, keep);
        s->windowWrite = keep;
        s->windowRead -= from;
        return 0;
    }
    if (s->windowSize < kInflateWindowMax) {
        // A stream longer than its hint: the largest window, which a slide
        // always frees room in (see kInflateWindowMax).
        auto *grown = static_cast<uint8_t *>(GlobalBlockAlloc(kInflateWindowMax, 0));
        if (grown == nullptr) return QORPNG_ERR_NO_MEMORY;
        std::memcpy(grown, s->window, s->windowWrite);
        GlobalBlockFree(s->window);
        s->window = grown;
        s->windowSize = kInflateWindowMax;
        return MakeRoom(s);
    }
    return kInflateOutputFull;  // only with direct taking: pending fills the window
}

// Copies stored bytes from the input: into the output space and into the
// window as history already delivered, or, for a caller that takes from
// the window, into the window alone. 0 when the block is done, else the
// result the call returns.
int32_t StoredCopy(InflateState *s) {
    while (s->storedLeft > 0) {
        // Output space that is full comes first, also when the input ended
        // with it: the caller takes the output before it gives more input.
        if (!s->direct && s->outLeft == 0) return kInflateOutputFull;
        if (s->inLeft == 0) return kInflateNeedInput;
        if (int32_t r = MakeRoom(s)) return r;
        uint32_t n = s->storedLeft;
        if (n > s->inLeft) n = s->inLeft;
        if (!s->direct && n > static_cast<uint32_t>(s->outLeft)) n = static_cast<uint32_t>(s->outLeft);
        const uint32_t room = s->windowSize - s->windowWrite;
        if (n > room) n = room;
        std::memcpy(s->window + s->windowWrite, s->inNext, n);
        s->windowWrite += n;
        if (s->direct) {
            s->pending += n;
        } else {
            std::memcpy(s->outNext, s->inNext, n);
            s->outNext += n;
            s->outLeft -= static_cast<int32_t>(n);
            s->windowRead = s->windowWrite;
        }
        s->inNext += n;
        s->inLeft -= n;
        s->storedLeft = static_cast<uint16_t>(s->storedLeft - n);
    }
    return 0;
}

// After a literal or a copy: flush once the pending bytes fill the output
// space or reach the history limit (a caller taking from the window takes
// them when it likes).
inline int32_t AfterOutput(const InflateState *s) {
    if (s->direct) return kModeSymbols;
    return (s->pending >= static_cast<uint32_t>(s->outLeft) || s->pending >= s->historyLimit) ? kModeFlush
                                                                                             : kModeSymbols;
}

// Copies `length` bytes from `distance` back at windowWrite (room made).
void CopyMatch(InflateState *s) {
    const uint32_t len = s->length;
    uint8_t *dst = s->window + s->windowWrite;
    if (s->distance > s->windowWrite) {
        InflateCopyFromBeforeStart(dst, s->windowWrite, s->distance, len);
    } else if (s->distance >= len) {
        std::memcpy(dst, dst - s->distance, len);
    } else {
        const uint8_t *src = dst - s->distance;  // overlapping: byte after byte
        for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
    }
    s->windowWrite += len;
    s->pending += len;
}

// Gives a finished code its canonical codes and its lookup table for the
// fast paths; a literal/length table (fastBits 0) gets the width that suits
// its code. The multi-level table comes at once for the step-by-step
// reference and otherwise only when a code needs it (CodeTableNeeded).
int32_t BuildCode(InflateState *s, CodeList *list, uint8_t fastBits, FastMeaning meaning) {
    int32_t r = s->fastDisabled ? CodeTableBuild(list) : CodeListAssign(list);
    if (r != 0) return r;
    if (s->outputHint != 0 && s->outputHint <= kFastShortStream) {
        // A short stream: narrow tables, and no literal pairs to join.
        if (meaning == kFastMeansLitLen) return FastTableBuild(list, kFastLitLenShortBits, kFastMeansLitLenSingle);
        if (meaning == kFastMeansDistance) fastBits = kFastDistShortBits;
    } else if (meaning == kFastMeansLitLen) {
        fastBits = FastLitLenBits(list);
    }
    return FastTableBuild(list, fastBits, meaning);
}

// Decodes one code length symbol (0-18) with the block's code-length code.
inline int32_t DecodeCodeLength(InflateState *s, uint32_t *value) {
    return DecodeSymbol(s, s->codeLengthCodes, value);
}

// Inserts `length` for position p of the dynamic block's length sequence.
// Positions come in increasing order, so the fast path appends and sorts
// once when the sequence is complete, which gives the same lists.
inline void InsertLength(InflateState *s, uint32_t p, uint8_t length) {
    const bool lit = p < static_cast<uint32_t>(s->litLenCount);
    CodeList *list = lit ? s->litLenCodes : s->distCodes;
    uint32_t symbol = lit ? p : p - static_cast<uint32_t>(s->litLenCount);
    if (s->fastDisabled) {
        CodeListInsert(list, symbol, length);
    } else if (length != 0 && list->count < list->capacity) {
        // CodeListAppend in place: each position comes once, so the lists
        // made for the block's counts have room for all.
        CodeEntry &e = list->entries[list->count++];
        e.symbol = symbol;
        e.code = 0;
        e.length = length;
    }
}

// The code lengths of a dynamic block while the bits held cover a whole
// symbol with its repeat bits (7 + 7): each looked up in the code-length
// code's table and taken with its repeat at once, as the steps Code
// Lengths, Repeat Previous and Repeat Zeros take them one by one. Stops
// where the bits run short, and before a repeat beyond the lengths (which
// the steps refuse), leaving the rest to them.
void CodeLengthsFast(InflateState *s, uint32_t total) {
    const uint32_t *table = s->codeLengthCodes->fast;
    if (table == nullptr || s->codeLengthCodes->fastBits != kFastCodeLengthBits) return;
    while (s->lengthsRead < total) {
        if (s->bitCount < 14) TakeBytes(s);
        if (s->bitCount < 14) return;
        const uint32_t e = table[s->bitBuffer & kBitMask[kFastCodeLengthBits]];
        if (FastKindOf(e) != kFastLiteral) return;  // an unused code: the step says so
        const uint32_t codeBits = FastCodeLength(e);
        const uint32_t value = FastValue(e);
        if (value < 16) {
            DropBits(s, codeBits);
            InsertLength(s, s->lengthsRead++, static_cast<uint8_t>(value));
            s->previousLength = static_cast<uint8_t>(value);
            continue;
        }
        const uint32_t repeatBits = value == 16 ? 2 : value == 17 ? 3 : 7;
        const uint32_t run = (value == 16 ? 3 : value == 17 ? 3 : 11) +
                             ((s->bitBuffer >> codeBits) & kBitMask[repeatBits]);
        if (s->lengthsRead + run > total) return;  // the steps refuse it
        DropBits(s, codeBits + repeatBits);
        if (value == 16) {
            for (uint32_t i = 0; i < run; ++i) InsertLength(s, s->lengthsRead++, s->previousLength);
        } else {
            s->lengthsRead += run;
            s->previousLength = 0;
        }
    }
}

// Which sets of code lengths a dynamic block may have, as zlib (and so
// every reader built on it) has them: a code uses its whole code space,
// except a literal/length or distance code made of one code of 1 bit, and a
// distance code without any code (a block of literals alone); the
// literal/length code has a code for the end of the block. Sets that
// over-subscribe the space are refused when their table is built.
enum class CodeRole { kCodeLengths, kLiteralLengths, kDistances };
bool CodeSetAllowed(const CodeList *list, CodeRole role) {
    uint32_t space = 0;  // the code space used, in units of 2^-15
    uint8_t longest = 0;
    bool endOfBlock = false;
    for (int32_t i = 0; i < list->count; ++i) {
        const CodeEntry &e = list->entries[i];
        if (e.length > kCodeMaxLength) return false;
        space += 1u << (kCodeMaxLength - e.length);
        if (e.length > longest) longest = e.length;
        if (e.symbol == 256) endOfBlock = true;
    }
    if (role == CodeRole::kLiteralLengths && !endOfBlock) return false;
    if (space >= (1u << kCodeMaxLength)) return true;
    if (role == CodeRole::kCodeLengths) return false;
    return longest == 1 || (role == CodeRole::kDistances && list->count == 0);
}

int32_t FixedBlockCodes(InflateState *s) {
    if (!s->fastDisabled) {
        // The shared code, made once: the table this block would build.
        if (s->litLenCodes == nullptr) {
            s->litLenCodes = InflateFixedLitLenCode(s->outputHint != 0 && s->outputHint <= kFastShortStream);
            s->sharedFixedCode = 1;
        }
        return 0;
    }
    // The step-by-step reference builds it for the block, by the inserts.
    if (s->litLenCodes == nullptr) {
        s->litLenCodes = CodeListCreate(288);
        if (s->litLenCodes == nullptr) return QORPNG_ERR_NO_MEMORY;
        for (uint32_t sym = 0; sym < 288; ++sym)
            CodeListInsert(s->litLenCodes, sym, static_cast<uint8_t>(sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8));
    }
    return BuildCode(s, s->litLenCodes, 0, kFastMeansLitLen);
}

}  // namespace

InflateState *InflateStateCreate() {
    return static_cast<InflateState *>(GlobalBlockAlloc(kInflateStateSize, kMemZero));
}

void InflateStateReset(InflateState *state) {
    InflateReleaseCodes(state);
    const uint32_t hint = state->outputHint;
    const uint8_t direct = state->direct;
    uint8_t *const window = state->window;
    const uint32_t windowSize = state->windowSize;
    std::memset(state, 0, sizeof *state);
    state->outputHint = hint;
    state->direct = direct;
    state->window = window;
    state->windowSize = windowSize;
}

void InflateRelease(InflateState *state) {
    InflateReleaseCodes(state);
    if (state->window != nullptr) GlobalBlockFree(state->window);
    state->window = nullptr;
    state->windowSize = 0;
}

void InflateSetDirect(InflateState *state) { state->direct = 1; }

const uint8_t *InflatePeek(const InflateState *state, uint32_t *count) {
    *count = state->pending;
    return state->window != nullptr ? state->window + state->windowRead : nullptr;
}

void InflateTake(InflateState *state, uint32_t n) {
    state->windowRead += n;
    state->pending -= n;
}

void InflateSetOutputHint(InflateState *state, uint32_t bytes) { state->outputHint = bytes; }

// The stream and the write margin, so that nothing ever slides; or the
// largest window, for a long or unknown stream.
uint32_t InflateWindowBytes(uint32_t outputHint) {
    if (outputHint == 0 || outputHint > kInflateWindowMax / 2) return kInflateWindowMax;
    const uint32_t size = (outputHint + kInflateWriteMargin + 63) & ~63u;
    return size < kInflateWindowMin ? kInflateWindowMin : size;
}

void InflateSetInput(InflateState *state, const uint8_t *next, uint32_t left) {
    state->inNext = next;
    state->inLeft = left;
}

void InflateSetOutput(InflateState *state, uint8_t *next, int32_t left) {
    state->outNext = next;
    state->outLeft = left;
}

uint8_t *InflateOutputNext(const InflateState *state) { return state->outNext; }
int32_t InflateOutputLeft(const InflateState *state) { return state->outLeft; }
const uint8_t *InflateInputNext(const InflateState *state) { return state->inNext; }
uint32_t InflateInputLeft(const InflateState *state) { return state->inLeft; }

int32_t InflateDrain(InflateState *state) {
    Deliver(state);
    return state->pending > 0 ? kInflateOutputFull : kInflateNeedInput;
}

uint32_t InflateTakeHeldBytes(InflateState *state, uint8_t out[4]) {
    DropBits(state, state->bitCount % 8u);  // the rest of the last deflate byte
    uint32_t n = 0;
    for (; state->bitCount >= 8 && n < 4; ++n) {
        out[n] = static_cast<uint8_t>(state->bitBuffer);
        DropBits(state, 8);
    }
    state->bitBuffer = 0;
    state->bitCount = 0;
    return n;
}

void InflateReleaseCodes(InflateState *state) {
    if (!state->sharedFixedCode) CodeListFree(state->litLenCodes);
    state->sharedFixedCode = 0;
    CodeListFree(state->codeLengthCodes);
    CodeListFree(state->distCodes);
    state->litLenCodes = nullptr;
    state->codeLengthCodes = nullptr;
    state->distCodes = nullptr;
}

int32_t Inflate(InflateState *s) {
    for (;;) {
        switch (s->mode) {
        case kModeInit: {
            // A window kept from before a reset serves again if it is large
            // enough; its bytes count for nothing.
            const uint32_t size = InflateWindowBytes(s->outputHint);
            if (s->windowSize < size) {
                auto *window = static_cast<uint8_t *>(GlobalBlockAlloc(size, 0));
                if (window == nullptr) return QORPNG_ERR_NO_MEMORY;
                if (s->window != nullptr) GlobalBlockFree(s->window);
                s->window = window;
                s->windowSize = size;
            }
            s->historyLimit = kInflateHistoryLimit;
            s->mode = kModeZlibHeader;
            break;
        }

        case kModeZlibHeader: {
            if (!NeedBits(s, 16)) return kInflateNeedInput;
            uint32_t cmf = s->bitBuffer & 0xFF;
            uint32_t flg = (s->bitBuffer >> 8) & 0xFF;
            if ((cmf * 256 + flg) % 31 != 0) return kInflateBadHeaderCheck;
            if ((cmf & 0xF) != 8) return kInflateBadMethod;
            s->windowBitsCode = static_cast<uint8_t>(cmf >> 4);  // any window size is read alike
            if (flg & 0x20) return kInflateDictionary;
            DropBits(s, 16);
            s->mode = kModeBlockHeader;
            break;
        }

        case kModeBlockHeader: {
            if (!NeedBits(s, 3)) return kInflateNeedInput;
            if (s->bitBuffer & 1) s->lastBlock = 1;
            uint32_t type = (s->bitBuffer >> 1) & 3;
            if (type == 3) return kInflateBadBlockType;
            s->blockType = static_cast<uint8_t>(type);
            if (type == 1) {
                // Build before consuming, so that a failed build can be retried.
                int32_t r = FixedBlockCodes(s);
                if (r != 0) return r;
            }
            DropBits(s, 3);
            if (type == 0) {
                DropBits(s, s->bitCount % 8u);
                s->mode = kModeStoredLength;
            } else {
                s->mode = type == 1 ? kModeSymbols : kModeDynamicHeader;
            }
            break;
        }

        case kModeStoredLength:
            if (!NeedBits(s, 16)) return kInflateNeedInput;
            s->storedLeft = static_cast<uint16_t>(PeekBits(s, 16));
            DropBits(s, 16);
            s->mode = kModeStoredCheck;
            break;

        case kModeStoredCheck:
            if (!NeedBits(s, 16)) return kInflateNeedInput;
            if (static_cast<uint16_t>(~PeekBits(s, 16)) != s->storedLeft)
                return kInflateBadStoredLength;
            DropBits(s, 16);
            s->mode = kModeStoredCopy;
            break;

        case kModeStoredCopy: {
            // The whole bytes still held were taken from this call's input
            // (StoredCheck always takes bytes); give them back.
            uint32_t back = s->bitCount / 8u;
            s->inNext -= back;
            s->inLeft += back;
            s->bitBuffer = 0;
            s->bitCount = 0;
            if (int32_t r = StoredCopy(s)) return r;
            s->mode = kModeBlockEnd;
            break;
        }

        case kModeDynamicHeader: {
            if (!NeedBits(s, 14)) return kInflateNeedInput;
            int32_t litLen = static_cast<int32_t>(PeekBits(s, 5)) + 257;
            int32_t dist = static_cast<int32_t>((s->bitBuffer >> 5) & 0x1F) + 1;
            int32_t codeLen = static_cast<int32_t>((s->bitBuffer >> 10) & 0xF) + 4;
            // Symbols 286 and 287 and distances 30 and 31 have no meaning.
            if (litLen > 286 || dist > 30) return kInflateBadCode;
            // Lists are made only where none is held, so that a call after a
            // failed allocation leaks nothing.
            if (s->litLenCodes == nullptr && (s->litLenCodes = CodeListCreate(litLen)) == nullptr)
                return QORPNG_ERR_NO_MEMORY;
            if (s->codeLengthCodes == nullptr &&
                (s->codeLengthCodes = CodeListCreate(codeLen)) == nullptr)
                return QORPNG_ERR_NO_MEMORY;
            if (s->distCodes == nullptr && (s->distCodes = CodeListCreate(dist)) == nullptr)
                return QORPNG_ERR_NO_MEMORY;
            s->litLenCount = litLen;
            s->distCount = dist;
            s->codeLengthCount = codeLen;
            s->codeLengthsRead = 0;
            s->lengthsRead = 0;
            DropBits(s, 14);
            s->mode = kModeCodeLengthCodes;
            break;
        }

        case kModeCodeLengthCodes: {
            while (s->codeLengthsRead < s->codeLengthCount) {
                if (!NeedBits(s, 3)) return kInflateNeedInput;
                CodeListInsert(s->codeLengthCodes, kCodeLengthOrder[s->codeLengthsRead],
                               static_cast<uint8_t>(PeekBits(s, 3)));
                DropBits(s, 3);
                ++s->codeLengthsRead;
            }
            if (!CodeSetAllowed(s->codeLengthCodes, CodeRole::kCodeLengths)) return kInflateBadCode;
            int32_t r = BuildCode(s, s->codeLengthCodes, kFastCodeLengthBits, kFastMeansSymbol);
            if (r != 0) return r;
            s->mode = kModeCodeLengths;
            break;
        }

        case kModeCodeLengths: {
            const uint32_t total = static_cast<uint32_t>(s->litLenCount + s->distCount);
            if (!s->fastDisabled) CodeLengthsFast(s, total);
            while (s->lengthsRead < total) {
                uint32_t value;
                int32_t r = DecodeCodeLength(s, &value);
                if (r != 0) return r;
                if (value < 16) {
                    InsertLength(s, s->lengthsRead++, static_cast<uint8_t>(value));
                    s->previousLength = static_cast<uint8_t>(value);
                } else if (value == 16) {
                    s->mode = kModeRepeatPrevious;
                    break;
                } else {
                    s->repeatBits = value == 17 ? 3 : 7;
                    s->repeatBase = value == 17 ? 3 : 11;
                    s->mode = kModeRepeatZeros;
                    break;
                }
            }
            if (s->mode != kModeCodeLengths) break;
            if (!s->fastDisabled) {
                CodeListSortAppended(s->litLenCodes);
                CodeListSortAppended(s->distCodes);
            }
            if (!CodeSetAllowed(s->litLenCodes, CodeRole::kLiteralLengths) ||
                !CodeSetAllowed(s->distCodes, CodeRole::kDistances))
                return kInflateBadCode;
            int32_t r = BuildCode(s, s->litLenCodes, 0, kFastMeansLitLen);
            if (r == 0) r = BuildCode(s, s->distCodes, kFastDistBits, kFastMeansDistance);
            if (r != 0) return r;
            s->mode = kModeSymbols;
            break;
        }

        case kModeRepeatPrevious: {
            if (!NeedBits(s, 2)) return kInflateNeedInput;
            uint32_t run = 3 + PeekBits(s, 2);
            if (s->lengthsRead + run > static_cast<uint32_t>(s->litLenCount + s->distCount))
                return kInflateBadCode;
            DropBits(s, 2);
            for (uint32_t i = 0; i < run; ++i) InsertLength(s, s->lengthsRead++, s->previousLength);
            s->mode = kModeCodeLengths;
            break;
        }

        case kModeRepeatZeros: {
            if (!NeedBits(s, s->repeatBits)) return kInflateNeedInput;
            uint32_t run = s->repeatBase + PeekBits(s, s->repeatBits);
            if (s->lengthsRead + run > static_cast<uint32_t>(s->litLenCount + s->distCount))
                return kInflateBadCode;
            DropBits(s, s->repeatBits);
            s->lengthsRead += run;
            s->previousLength = 0;
            s->mode = kModeCodeLengths;
            break;
        }

        case kModeSymbols: {
            if (int32_t r = MakeRoom(s)) return r;
            if (!s->fastDisabled && InflateFastReady(s)) {
                // On to the step it leaves at: Symbols again where it
                // stopped for an edge (room is made anew, and the symbol
                // there goes step by step unless the fast loop may go on).
                int32_t r = InflateFastSymbols(s);
                if (r != 0) return r;
                break;
            }
            uint32_t sym;
            int32_t r = DecodeSymbol(s, s->litLenCodes, &sym);
            if (r != 0) return r;
            if (sym < 256) {
                s->window[s->windowWrite++] = static_cast<uint8_t>(sym);
                ++s->pending;
                s->mode = AfterOutput(s);
            } else if (sym == 256) {
                s->mode = kModeFlushBlockEnd;
            } else if (sym <= 285) {
                // 286 and 287 have codes in the fixed code but no meaning.
                s->symbol = static_cast<int32_t>(sym);
                const LengthRow &row = kLengthRows[sym - 257];
                if (row.extra > 0) {
                    s->mode = kModeLengthExtra;
                } else {
                    s->length = row.base;
                    s->mode = kModeDistanceSymbol;
                }
            } else {
                return kInflateBadCode;
            }
            break;
        }

        case kModeLengthExtra: {
            const LengthRow &row = kLengthRows[s->symbol - 257];
            if (!NeedBits(s, row.extra)) return kInflateNeedInput;
            s->length = static_cast<uint16_t>(row.base + PeekBits(s, row.extra));
            DropBits(s, row.extra);
            s->mode = kModeDistanceSymbol;
            break;
        }

        case kModeDistanceSymbol: {
            uint32_t sym;
            if (s->blockType == 1) {
                // Fixed blocks: 5 bits, the first one the highest.
                if (!NeedBits(s, 5)) return kInflateNeedInput;
                sym = kReverse5[PeekBits(s, 5)];
                if (sym >= 30) return kInflateBadCode;
                DropBits(s, 5);
            } else {
                int32_t r = DecodeSymbol(s, s->distCodes, &sym);
                if (r != 0) return r;
                if (sym >= 30) return kInflateBadCode;
            }
            s->symbol = static_cast<int32_t>(sym);
            const DistanceRow &row = kDistanceRows[sym];
            if (row.extra > 0) {
                s->mode = kModeDistanceExtra;
            } else {
                s->distance = static_cast<uint16_t>(row.base);
                s->mode = kModeCopy;
            }
            break;
        }

        case kModeDistanceExtra: {
            const DistanceRow &row = kDistanceRows[s->symbol];
            if (!NeedBits(s, row.extra)) return kInflateNeedInput;
            s->distance = static_cast<uint16_t>(row.base + PeekBits(s, row.extra));
            DropBits(s, row.extra);
            s->mode = kModeCopy;
            break;
        }

        case kModeCopy:
            CopyMatch(s);
            s->mode = AfterOutput(s);
            break;

        case kModeFlush:
            if (s->pending < static_cast<uint32_t>(s->outLeft) && s->pending < s->historyLimit) {
                s->mode = kModeSymbols;
                break;
            }
            Deliver(s);
            if (s->outLeft == 0) return kInflateOutputFull;
            s->mode = kModeSymbols;
            break;

        case kModeFlushBlockEnd:
            if (!s->direct) {
                Deliver(s);
                if (s->pending > 0) return kInflateOutputFull;
            }
            s->mode = kModeBlockEnd;
            break;

        case kModeBlockEnd:
            InflateReleaseCodes(s);
            if (s->lastBlock) return kInflateDone;
            s->mode = kModeBlockHeader;
            break;

        default:
            return QORPNG_ERR_INTERNAL;  // no step has another value
        }
    }
}
