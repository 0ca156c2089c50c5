// harness.h - what the decoder tests share: a host that calls the driver
// through the table of QorIFSetupEx (support/driver_table.h), serves files
// from the in-memory I/O set (support/memio.h) installed with
// QorPngSetIOFns, opens a document and page 0 and reads the rows in pieces
// of chosen sizes; and libpng as the independent reference, both for
// reading (set to the host's row layout) and for writing test images. PNG
// files are built and taken apart with support/pngfile.h, whose names the
// harness also answers to (dt::BuildPng is pngfile::BuildPng).
#ifndef QORPNG_TESTS_DECODE_HARNESS_H
#define QORPNG_TESTS_DECODE_HARNESS_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <qorpng/qorpng.h>

#include "support/memio.h"
#include "support/pngfile.h"

namespace dt {

using pngfile::Bytes;
using pngfile::BuildPng;
using pngfile::Chunk;
using pngfile::ChunksBeforeIdat;
using pngfile::EncodePng;
using pngfile::Hdr;
using pngfile::Header;
using pngfile::IdatOf;
using pngfile::Ihdr;
using pngfile::ParseHeader;
using pngfile::Resplit;
using pngfile::SamplesOf;
using pngfile::Signature;
using pngfile::StoredRowBytes;
using pngfile::ZlibCompress;

// ---- In-memory targets -----------------------------------------------------
// Files of the in-memory I/O set (support/memio.h), by name: a file's
// reads can be capped (`readLimit`), fail or give nothing, and its seeks fail
// (a failed seek leaves a file put here at its start).
using MemFile = memio::File;
MemFile &PutMemFile(const std::string &name, Bytes bytes);
// The version-4 set serving those files (read only: creating, writing and
// removing fail).
const QorIOFns *MemIOSet();

// ---- A host reading one page ---------------------------------------------
// Instance tags (LONG) set before a page is opened: the driver options.
using Options = std::vector<std::pair<uint32_t, uint32_t>>;

struct Session {
    QorPngDoc *doc = nullptr;
    QorPngPage *page = nullptr;
    int32_t docCode = 0;   // QorPngDocOpen's result
    int32_t pageCode = 0;  // QorPngPageOpen's result
    Options options;       // put into the instance's tag list by Open
    ~Session();
    // Opens `name`: through the in-memory set when `memory`, else as a path.
    bool Open(const std::string &name, bool memory);
    // Creates the local file `path` and opens its page for writing.
    bool OpenWrite(const std::string &path);
    int32_t Write(const void *rows, uint32_t count);  // QorPngPageWrite
    bool SetTag(uint32_t number, uint32_t value);     // an existing page tag
    void Close();
    int32_t Read(void *buffer, uint32_t count);  // QorPngPageRead
    int32_t LastError();                         // QorPngError
    int32_t Reset();                             // QorPngPageReset
    uint32_t TagValue(uint32_t number);          // a page tag's value, or ~0u
};

// Bytes of a row in the host's layout (grey with alpha at 8/16 bits loses
// its alpha).
size_t HostRowBytes(const Header &h);

// Piece sizes for a read loop: the size of the call that starts at `offset`.
using Pieces = std::function<uint32_t(size_t offset)>;
Pieces WholeImage();
Pieces Fixed(uint32_t n);

// Everything a host learns decoding one file.
struct Decoded {
    int32_t docCode = 0, pageCode = 0;
    int32_t readCode = 0;  // lastError after a read that failed, else 0
    size_t shortBy = 0;    // bytes missing when a read delivered less than asked
    uint32_t photometric = ~0u;
    Header header;
    Bytes rows;            // height * HostRowBytes bytes when complete; else what came
    int32_t afterEnd = 0;  // result of one more read after the last row (or the failure)
    int32_t afterEndError = 0;
};
// `total`: the bytes of all rows, 0 for height * HostRowBytes (the layout
// without options).
Decoded DecodeMem(const Bytes &file, const Pieces &pieces = WholeImage(),
                  const Options &options = {}, size_t total = 0);
Decoded DecodePath(const std::string &path, const Pieces &pieces = WholeImage());
Decoded DecodeSession(Session &s, const Header &h, const Pieces &pieces, size_t total = 0);

// ---- Files -------------------------------------------------------------------
Bytes ReadFileBytes(const std::string &path);

// ---- libpng as the reference --------------------------------------------------
// How libpng is to read, for the driver's full-fidelity modes, and the tRNS
// it found.
struct LibpngRead {
    bool keepGreyAlpha = false;  // grey with alpha keeps its alpha
    bool trnsToRgba = false;     // palette, grey and RGB with a tRNS become RGBA (8 or 16 bits)
    // Filled in: the tRNS chunk libpng accepted, if any.
    bool hasTrns = false;
    Bytes trnsAlpha;               // palette: alpha of the entries given
    uint16_t trnsColor[3] = {};    // grey (first value) or red, green, blue
};
// Decodes into the host layout: 16-bit samples swapped, grey-with-alpha
// alpha stripped, palette indices and sub-byte samples as stored, CRCs not
// checked; `how` changes the first two. False when libpng refuses the file.
bool LibpngDecode(const Bytes &file, Bytes *rows, std::string *error = nullptr,
                  LibpngRead *how = nullptr);
// Writes rows (PNG layout, StoredRowBytes each) at libpng's defaults, or with
// only `filter` (PNG_FILTER_NONE...PNG_FILTER_PAETH) when it is not 0.
Bytes LibpngWrite(const Header &h, const Bytes &rows, const Bytes &palette = {},
                  int filter = 0);
// Rows in PNG layout to the host layout.
Bytes ToHostLayout(const Header &h, const Bytes &rows);
// Deterministic bytes.
Bytes Noise(size_t n, uint32_t seed);
// `rows` (PNG layout) with the bits past each row's last pixel cleared.
Bytes ClearPadding(const Header &h, Bytes rows);

}  // namespace dt

#endif
