// page.h - an open page, QorPngPage: its tag list, its buffers and the codec
// state of a read page (inflater, interlace assembly) or a write page
// (deflater). The decoder (decode/) and the encoder (encode/) keep their
// state in these fields; driver/page.cpp allocates and frees them.
#ifndef QORPNG_BASE_PAGE_H
#define QORPNG_BASE_PAGE_H

#include <cstdint>

#include "base/instance.h"

struct InflateState;
struct DeflateState;
struct InterlaceState;
struct ParallelWrite;
struct CompactWrite;
struct TrnsRows;

// Sizes of the page's transfer buffers.
constexpr uint32_t kPageBufferSize = 8192;

struct QorPngPage {
    PageLinks links;          // nextPage, prevPage: in doc->pages (read pages); a write page links to itself
    QorPngDoc *doc;           // the instance
    uint32_t idatLength;      // write pages: compressed bytes appended to IDAT
    uint32_t openFlags;       // flags given to QorPngPageOpen; low 3 bits: 0 read, else write
    int32_t pageIndex;        // page index given to QorPngPageOpen
    int64_t imageStart;       // read: first image-data byte; write: IDAT's first data byte
    uint32_t chunkRemaining;  // read: data bytes of the current IDAT chunk not yet read
    uint8_t *inBuffer;        // read: compressed bytes from the target
    uint32_t inBufferSize;    // 8192
    uint8_t *outBuffer;       // write: compressed bytes to be written (read pages take the
                              // inflated bytes straight from the inflater's window: none)
    uint32_t outBufferSize;   // 8192 on a write page
    uint32_t outPos;          // unused on a read page
    uint8_t *prevRow;         // read: the previous unfiltered row, rowBytes bytes
    uint8_t *curRow;          // the row being assembled, rowBytes bytes: read pages from the
                              // inflated stream, write pages from the host's bytes
    uint8_t filterType;       // filter type of curRow
    uint32_t rowPending;      // bytes of the unfiltered curRow not yet delivered
    union {
        InflateState *inflater;  // read pages
        DeflateState *deflater;  // write pages
    };
    uint32_t hasInflater;     // the union holds the inflater
    uint32_t hasDeflater;     // the union holds the deflater
    uint32_t atRowStart;      // 1: the next inflated byte is a filter-type byte
    uint32_t rowFill;         // bytes of curRow assembled so far (read and write)
    uint32_t outFill;         // unused on a read page
    uint8_t endOfData;        // the image data are exhausted
    uint32_t samplesPerPixel; // of the stored image
    uint32_t rowBytes;        // bytes of one row without its filter byte
    uint32_t alphaSkip;       // place within a grey-with-alpha pixel while delivering
    TagList *tags;            // the page's own tag list; freed with the page
    Tag *tagBitsPerSample;    // 258
    Tag *tagSamplesPerPixel;  // 277, write pages only
    Tag *tagWidth;            // 256
    Tag *tagHeight;           // 257
    Tag *tagPhotometric;      // 262
    Tag *tag2319;             // 2319, QORPNG_TAG_PAGE_RESERVED
    Tag *tagColorMap;         // 320
    Tag *tagXResolution;      // 282
    Tag *tagYResolution;      // 283
    uint16_t xRes, yRes;      // resolution from pHYs; 0 when none was read
    int64_t idatLengthPos;    // write: position of the IDAT length field
    int64_t writePosition;    // write: target position of the page's next byte once its file is
                              // begun (0 before; -1 after a failed write): a read page opened
                              // beside it moves the instance's position
    uint32_t runningCrc;      // write: CRC of the chunk being written
    InterlaceState *interlace;// read: Adam7 assembly, made by the first QorPngPageRead
    int64_t readPosition;     // read: target position of the page's next image-data byte;
                              // each page of a document reads from its own place
    int32_t readFailed;       // read: 0, or the code of a failure after which the stream is
                              // out of step; every later read fails with it until a reset
    int32_t streamFailed;     // read: 0, or the inflater's failure, met while the bytes it
                              // decoded before it are still to be delivered (then readFailed)
    uint32_t rowsDone;        // read: rows assembled so far (at most `height` when not interlaced)
    uint8_t inputEnded;       // read: the image data ended before the zlib stream did
    ParallelWrite *parallel;  // write pages with threads (instance tag 0xF401): the blocks and
                              // workers; null writes on the host's thread alone
    CompactWrite *compact;    // write pages with compact writing (instance tag 0xF402): row
                              // filters and segments; null writes the exact stream
    uint32_t prevRowRoom;     // read: bytes allocated at prevRow (up to rowBytes; what is
                              // missing of a row there counts as zeros)
    uint32_t curRowRoom;      // read: bytes allocated at curRow (up to rowBytes); wide rows
                              // get their room as their bytes arrive
    uint64_t memoryLimit;     // bytes the page may allocate (tag 0xF400, read at open)
    int32_t writeFailed;      // write: 0, or the code of a failure after which the file is
                              // not whole; every later write and the close fail with it
    uint32_t rowsWritten;     // write: complete rows taken (at most the image height)
    // Reading beyond the host contract, as the instance's tags asked when
    // the page was opened.
    uint32_t verify;          // read: 1 checks chunk CRCs and the Adler-32 (tag 0xF403)
    uint32_t fidelity;        // read: QORPNG_FIDELITY_* bits (tag 0xF404)
    uint32_t chunkCrc;        // read, verifying: running CRC of the current IDAT chunk (its type
                              // and the data read so far)
    uint32_t adler;           // read, verifying: Adler-32 of every byte inflated so far
    uint8_t idatEnded;        // read, verifying: the chunk after the last IDAT chunk has been met
    uint8_t streamChecked;    // read, verifying: the end of the stream has been checked
    uint16_t trnsCount;       // read: a tRNS chunk kept for full fidelity: palette entries it
                              // gives alpha (1..256), 1 grey or 3 RGB values; 0 when none
    uint16_t trnsColor[3];    // grey, or red, green, blue: the transparent colour, masked to
                              // the bit depth
    uint8_t trnsAlpha[256];   // palette: alpha of entries 0..trnsCount-1
    TrnsRows *trnsRows;       // read, tRNS delivered as alpha: the row being expanded; made by
                              // the first read
};

inline QorPngPage *PageFromLinks(PageLinks *links) { return reinterpret_cast<QorPngPage *>(links); }

// Mode in the low 3 bits of the open flags: 0 reading, anything else writing.
constexpr uint32_t kPageModeMask = 7;
inline bool IsWritePage(const QorPngPage *page) { return (page->openFlags & kPageModeMask) != 0; }

// Bytes of a read page's rows allocated at its open; wider rows start with
// this much and grow as their data arrive.
constexpr uint32_t kRowRoomUpFront = 1u << 20;
// What a page allocates besides its rows, its image and the inflater's
// window: the record, the transfer buffers, the codec state and its tables.
constexpr uint64_t kPageWorkingBytes = 64u << 10;

#endif
