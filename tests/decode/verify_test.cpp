// verify_test.cpp - verified reading (instance tag 0xF403) through the
// driver's table: a damaged CRC at each kind of chunk (before the image
// data, the first, a later and the last IDAT chunk) and a damaged, missing
// or split Adler-32 are found where the host can learn of them, plain and
// interlaced; the rows delivered before are the file's; IEND and the chunks
// after the image data are not read; the option off reads every damaged
// file as before; and the conformance suite reads alike with the option on,
// its two damaged files aside.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "harness.h"
#include "support/testdata.h"

namespace {

using dt::Bytes;

const dt::Options kVerify = {{QORPNG_TAG_VERIFY, 1}};

// ---- Files made of chunks ----------------------------------------------------

using pngfile::ChunkRecord;

// The `nth` chunk (from 0) of `type`.
ChunkRecord Find(const Bytes &file, const char *type, int nth = 0) {
    for (const ChunkRecord &c : pngfile::WalkChunks(file).chunks)
        if (c.type == type && nth-- == 0) return c;
    ADD_FAILURE() << "no chunk " << type;
    return {};
}

// Where the chunk's data and its CRC begin.
size_t DataAt(const ChunkRecord &c) { return static_cast<size_t>(c.offset) + 8; }
size_t CrcAt(const ChunkRecord &c) { return DataAt(c) + c.data.size(); }

// The chunk's CRC made wrong.
Bytes CrcFlipped(Bytes file, const ChunkRecord &c) {
    file[CrcAt(c) + 1] ^= 0x10;
    return file;
}

// The chunk's CRC made right again for its present type and data.
void FixCrc(Bytes &file, const ChunkRecord &c) {
    uLong crc = crc32(0, &file[DataAt(c) - 4], static_cast<uInt>(4 + c.data.size()));
    for (int i = 0; i < 4; ++i) file[CrcAt(c) + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

Bytes Assemble(const std::vector<Bytes> &chunks) {
    Bytes out = dt::Signature();
    for (const Bytes &c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// IDAT chunks holding `zlib` cut at `cuts` (ascending).
std::vector<Bytes> IdatChunks(const Bytes &zlib, const std::vector<size_t> &cuts) {
    std::vector<Bytes> out;
    size_t from = 0;
    for (size_t cut : cuts) {
        out.push_back(dt::Chunk("IDAT", Bytes(zlib.begin() + from, zlib.begin() + cut)));
        from = cut;
    }
    out.push_back(dt::Chunk("IDAT", Bytes(zlib.begin() + from, zlib.end())));
    return out;
}

// A 100 x 100 palette image at 8 bits with every kind of chunk around its
// image data: IHDR, PLTE, tRNS, pHYs, tEXt; three IDAT chunks; tEXt, IEND.
// Its zlib stream is one stored block, so that the rows each chunk
// completes are known: the first chunk holds 2000 bytes of the stream (the
// 2-byte zlib header, the 5-byte block header, then 1993 bytes of filtered
// rows of 101 bytes: 19 whole rows), the first two 6000 (59 rows), the
// third the rest and the 4-byte Adler-32.
constexpr uint32_t kSide = 100;
constexpr size_t kRowBytes = kSide;
constexpr size_t kRowsInFirst = 19, kRowsInFirstTwo = 59;

Bytes PlainRows() { return dt::Noise(kSide * kSide, 7); }

Bytes PlainStream() {
    Bytes raw, rows = PlainRows();
    for (uint32_t y = 0; y < kSide; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rows.begin() + y * kRowBytes, rows.begin() + (y + 1) * kRowBytes);
    }
    return dt::ZlibCompress(raw, 0);
}

Bytes WithChunksAround(const Bytes &ihdr, const std::vector<Bytes> &idat) {
    std::vector<Bytes> chunks = {ihdr, dt::Chunk("PLTE", dt::Noise(768, 3)),
                                 dt::Chunk("tRNS", Bytes(16, 0x80)),
                                 dt::Chunk("pHYs", {0, 0, 11, 19, 0, 0, 11, 19, 1}),
                                 dt::Chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'})};
    chunks.insert(chunks.end(), idat.begin(), idat.end());
    chunks.push_back(dt::Chunk("tEXt", {'E', 'n', 'd', 0, 'y'}));
    chunks.push_back(dt::Chunk("IEND", {}));
    return Assemble(chunks);
}

Bytes PlainFile() {
    return WithChunksAround(dt::Ihdr(kSide, kSide, 8, 3, 0), IdatChunks(PlainStream(), {2000, 6000}));
}

// The same image interlaced, its stream cut the same way.
Bytes InterlacedFile() {
    const dt::Header h = dt::Hdr(kSide, kSide, 8, 3, 1);
    Bytes zlib = dt::IdatOf(dt::EncodePng(h, PlainRows(), dt::Noise(768, 3), {-1}));
    return WithChunksAround(dt::Ihdr(kSide, kSide, 8, 3, 1), IdatChunks(zlib, {2000, 6000}));
}

// ---- Reading -----------------------------------------------------------------

struct Result {
    int32_t pageCode = 0;
    Bytes rows;           // the bytes delivered before the first failure
    int32_t failure = 0;  // QorPngError after the first read that failed; 0: none did
    int32_t again = 0;    // QorPngError after one more read (after the failure, or the end)
};

// Reads the image in pieces of `piece` bytes (0: all of it at once).
Result ReadWith(const Bytes &file, const dt::Options &options, uint32_t piece,
                size_t total = kSide * kRowBytes) {
    dt::Decoded d = dt::DecodeMem(file, dt::Fixed(piece), options, total);
    Result r;
    r.pageCode = d.docCode != 0 ? d.docCode : d.pageCode;
    r.rows = d.rows;
    // A read that delivers the rows before a failure returns short; the
    // next one reports it.
    r.failure = d.readCode != 0 ? d.readCode : d.shortBy != 0 ? d.afterEndError : 0;
    r.again = d.afterEndError;
    return r;
}

bool IsPrefixOf(const Bytes &part, const Bytes &whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// ---- Damage, and where it is found -------------------------------------------

enum class Found {
    kAtOpen,        // QorPngPageOpen fails
    kWhileReading,  // a read fails after `rowsFirst` rows (row by row)
    kNot,           // every row, no failure
};

struct Damage {
    const char *what;
    Bytes (*make)(Bytes file);  // the damaged file from the clean one
    Found found;
    int32_t code;
    size_t rowsFirst;    // plain image read row by row: rows delivered before the failure
    bool sameWithout;    // without the option, the rows are the clean file's (else: damaged
                         // rows of the plain image's stored stream, not for the interlaced one)
};

Bytes HeaderCrc(Bytes f, const char *type) { return CrcFlipped(f, Find(f, type)); }

// The last IDAT chunk's data changed at `back` bytes from its end (1: its
// last byte), its CRC made right again, so that only the stream can tell.
Bytes LastIdatByte(Bytes f, size_t back) {
    ChunkRecord c = Find(f, "IDAT", 2);
    f[CrcAt(c) - back] ^= 0x01;
    FixCrc(f, c);
    return f;
}

// The last IDAT chunk shortened by `n` bytes, its CRC made right.
Bytes LastIdatShortened(const Bytes &f, size_t n) {
    Bytes zlib = dt::IdatOf(f);
    zlib.resize(zlib.size() - n);
    return WithChunksAround(Bytes(f.begin() + 8, f.begin() + 33), IdatChunks(zlib, {2000, 6000}));
}

const Damage kDamage[] = {
    {"IHDR CRC", [](Bytes f) { return HeaderCrc(f, "IHDR"); }, Found::kAtOpen, QORPNG_ERR_CHUNK_CRC, 0, true},
    {"PLTE CRC", [](Bytes f) { return HeaderCrc(f, "PLTE"); }, Found::kAtOpen, QORPNG_ERR_CHUNK_CRC, 0, true},
    {"tRNS CRC", [](Bytes f) { return HeaderCrc(f, "tRNS"); }, Found::kAtOpen, QORPNG_ERR_CHUNK_CRC, 0, true},
    {"pHYs CRC", [](Bytes f) { return HeaderCrc(f, "pHYs"); }, Found::kAtOpen, QORPNG_ERR_CHUNK_CRC, 0, true},
    {"CRC of a chunk skipped before the image data",
     [](Bytes f) { return HeaderCrc(f, "tEXt"); }, Found::kAtOpen, QORPNG_ERR_CHUNK_CRC, 0, true},
    {"data of a skipped chunk", [](Bytes f) {
         f[DataAt(Find(f, "tEXt"))] ^= 0x20;
         return f;
     }, Found::kAtOpen, QORPNG_ERR_CHUNK_CRC, 0, true},
    // The first IDAT chunk is checked before any of it is decoded.
    {"first IDAT CRC", [](Bytes f) { return CrcFlipped(f, Find(f, "IDAT", 0)); },
     Found::kWhileReading, QORPNG_ERR_CHUNK_CRC, 0, true},
    {"second IDAT CRC", [](Bytes f) { return CrcFlipped(f, Find(f, "IDAT", 1)); },
     Found::kWhileReading, QORPNG_ERR_CHUNK_CRC, kRowsInFirst, true},
    {"last IDAT CRC", [](Bytes f) { return CrcFlipped(f, Find(f, "IDAT", 2)); },
     Found::kWhileReading, QORPNG_ERR_CHUNK_CRC, kRowsInFirstTwo, true},
    // The last row's read checks the end: the 99 rows before it come.
    {"Adler-32 changed", [](Bytes f) { return LastIdatByte(f, 1); },
     Found::kWhileReading, QORPNG_ERR_ADLER32, kSide - 1, true},
    {"a pixel of the last row changed (only the Adler-32 shows it)",
     [](Bytes f) { return LastIdatByte(f, 4 + 50); }, Found::kWhileReading, QORPNG_ERR_ADLER32,
     kSide - 1, false},
    {"Adler-32 cut off", [](Bytes f) { return LastIdatShortened(f, 4); },
     Found::kWhileReading, QORPNG_ERR_ADLER32, kSide - 1, true},
    {"half the Adler-32 cut off", [](Bytes f) { return LastIdatShortened(f, 2); },
     Found::kWhileReading, QORPNG_ERR_ADLER32, kSide - 1, true},
    {"file ends inside the last IDAT CRC", [](Bytes f) {
         f.resize(CrcAt(Find(f, "IDAT", 2)) + 2);
         return f;
     }, Found::kWhileReading, QORPNG_ERR_CHUNK_CRC, kRowsInFirstTwo, true},
    // Not read: what follows the image data.
    {"CRC of the chunk after the image data", [](Bytes f) { return CrcFlipped(f, Find(f, "tEXt", 1)); },
     Found::kNot, 0, 0, true},
    {"IEND CRC", [](Bytes f) { return CrcFlipped(f, Find(f, "IEND")); }, Found::kNot, 0, 0, true},
    {"no IEND", [](Bytes f) {
         f.resize(static_cast<size_t>(Find(f, "IEND").offset));
         return f;
     }, Found::kNot, 0, 0, true},
    {"extra bytes after the Adler-32 in the last IDAT chunk", [](Bytes f) {
         Bytes zlib = dt::IdatOf(f);
         zlib.insert(zlib.end(), {1, 2, 3});
         return WithChunksAround(Bytes(f.begin() + 8, f.begin() + 33), IdatChunks(zlib, {2000, 6000}));
     }, Found::kNot, 0, 0, true},
};

TEST(VerifiedReading, DamageIsFoundAtEachChunkAndTheRowsBeforeAreTheFiles) {
    const Bytes clean = PlainFile();
    const Result good = ReadWith(clean, kVerify, 0);
    ASSERT_EQ(good.failure, 0);
    ASSERT_EQ(good.rows, PlainRows());
    for (const Damage &d : kDamage) {
        SCOPED_TRACE(d.what);
        const Bytes file = d.make(clean);
        // Row by row: the failure comes exactly where the damage is.
        Result r = ReadWith(file, kVerify, kRowBytes);
        switch (d.found) {
        case Found::kAtOpen:
            EXPECT_EQ(r.pageCode, d.code);
            break;
        case Found::kWhileReading:
            ASSERT_EQ(r.pageCode, 0);
            EXPECT_EQ(r.failure, d.code);
            EXPECT_EQ(r.rows.size(), d.rowsFirst * kRowBytes);
            EXPECT_TRUE(IsPrefixOf(r.rows, PlainRows()));
            EXPECT_EQ(r.again, d.code) << "the failure stays";
            break;
        case Found::kNot:
            EXPECT_EQ(r.pageCode, 0);
            EXPECT_EQ(r.failure, 0);
            EXPECT_EQ(r.rows, PlainRows());
            EXPECT_EQ(r.again, QORPNG_ERR_NO_MORE_DATA);
            break;
        }
        // Other pieces: the same failure, after a part of the same rows.
        for (uint32_t piece : {0u, 7u, static_cast<uint32_t>(3 * kRowBytes)}) {
            SCOPED_TRACE(piece);
            Result p = ReadWith(file, kVerify, piece);
            EXPECT_EQ(d.found == Found::kAtOpen ? p.pageCode : p.failure, d.code);
            EXPECT_TRUE(IsPrefixOf(p.rows, PlainRows()));
            if (d.found == Found::kWhileReading) {
                EXPECT_LE(p.rows.size(), r.rows.size());
            }
        }
        // Without the option (absent, or 0) the damage is read past as before.
        for (const dt::Options &off : {dt::Options{}, dt::Options{{QORPNG_TAG_VERIFY, 0}}}) {
            Result o = ReadWith(file, off, kRowBytes);
            ASSERT_EQ(o.pageCode, 0);
            EXPECT_EQ(o.failure, 0);
            ASSERT_EQ(o.rows.size(), PlainRows().size());
            EXPECT_EQ(o.rows == PlainRows(), d.sameWithout);
        }
    }
}

TEST(VerifiedReading, AnInterlacedImageIsCheckedByItsFirstRead) {
    const Bytes clean = InterlacedFile();
    const Result good = ReadWith(clean, kVerify, kRowBytes);
    ASSERT_EQ(good.failure, 0);
    ASSERT_EQ(good.rows, PlainRows());
    for (const Damage &d : kDamage) {
        SCOPED_TRACE(d.what);
        if (!d.sameWithout) continue;
        const Bytes file = d.make(clean);
        Result r = ReadWith(file, kVerify, kRowBytes);
        if (d.found == Found::kAtOpen) {
            EXPECT_EQ(r.pageCode, d.code);
            continue;
        }
        ASSERT_EQ(r.pageCode, 0);
        EXPECT_EQ(r.failure, d.code);
        if (d.found == Found::kNot) {
            EXPECT_EQ(r.rows, PlainRows());
        } else if (d.rowsFirst == kSide - 1) {
            // Found at the end of the stream: no row goes out unchecked.
            EXPECT_TRUE(r.rows.empty());
        } else {
            // Found in the stream: the rows complete before it come.
            EXPECT_TRUE(IsPrefixOf(r.rows, PlainRows()));
            EXPECT_LT(r.rows.size(), PlainRows().size());
        }
        Result o = ReadWith(file, {}, kRowBytes);
        EXPECT_EQ(o.failure, 0);
        EXPECT_EQ(o.rows, PlainRows());
    }
}

TEST(VerifiedReading, TheTrailerIsFoundAcrossAnyChunksAndAfterExtraImageData) {
    // The Adler-32 cut over two, three and four chunks, after a chunk of
    // length 0, and alone in a chunk.
    const Bytes zlib = PlainStream();
    const size_t n = zlib.size();
    const std::vector<std::vector<size_t>> cuts = {
        {n - 3}, {n - 2}, {n - 1}, {n - 3, n - 2, n - 1}, {n - 4}, {n - 4, n - 4, n}, {n}};
    for (const auto &c : cuts) {
        Bytes file = WithChunksAround(dt::Ihdr(kSide, kSide, 8, 3, 0), IdatChunks(zlib, c));
        Result r = ReadWith(file, kVerify, kRowBytes);
        EXPECT_EQ(r.failure, 0);
        EXPECT_EQ(r.rows, PlainRows());
        // And the same with a wrong last byte of the trailer.
        Bytes bad = zlib;
        bad.back() ^= 1;
        file = WithChunksAround(dt::Ihdr(kSide, kSide, 8, 3, 0), IdatChunks(bad, c));
        r = ReadWith(file, kVerify, kRowBytes);
        EXPECT_EQ(r.failure, QORPNG_ERR_ADLER32);
        EXPECT_EQ(r.rows.size(), (kSide - 1) * kRowBytes);
    }
    // A stream that holds more than the image's rows: the bytes past the
    // last row count in the Adler-32 but are never delivered.
    Bytes raw;
    const Bytes rows = PlainRows();
    for (uint32_t y = 0; y < kSide + 3; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rows.begin() + (y % kSide) * kRowBytes, rows.begin() + (y % kSide + 1) * kRowBytes);
    }
    Bytes longer = dt::ZlibCompress(raw, 9);
    Result r = ReadWith(WithChunksAround(dt::Ihdr(kSide, kSide, 8, 3, 0), IdatChunks(longer, {})), kVerify, 0);
    EXPECT_EQ(r.failure, 0);
    EXPECT_EQ(r.rows, rows);
    EXPECT_EQ(r.again, QORPNG_ERR_NO_MORE_DATA);
}

TEST(VerifiedReading, AResetReadsAndChecksTheImageAgain) {
    const std::string name = "verify-reset.png";
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        Bytes file = PlainFile();
        if (damaged) file = CrcFlipped(file, Find(file, "IDAT", 1));
        dt::PutMemFile(name, file);
        dt::Session s;
        s.options = kVerify;
        ASSERT_TRUE(s.Open(name, true));
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            Bytes rows(kSide * kRowBytes);
            size_t at = 0;
            int32_t code = 0;
            for (uint32_t y = 0; y < kSide; ++y, at += kRowBytes) {
                if (s.Read(rows.data() + at, kRowBytes) != static_cast<int32_t>(kRowBytes)) {
                    code = s.LastError();
                    break;
                }
            }
            EXPECT_EQ(code, damaged ? QORPNG_ERR_CHUNK_CRC : 0);
            EXPECT_EQ(at, (damaged ? kRowsInFirst : kSide) * kRowBytes);
            EXPECT_TRUE(IsPrefixOf(Bytes(rows.begin(), rows.begin() + at), PlainRows()));
            ASSERT_EQ(s.Reset(), 0);
        }
    }
}

TEST(VerifiedReading, TheSuiteReadsAsWithoutItsDamagedFilesAside) {
    std::vector<std::string> names;
    ASSERT_TRUE(testdata::SuiteNames(&names));
    // The suite's two files with a wrong CRC, and where they fail.
    const std::string badHeader = "xhdn0g08.png", badData = "xcsn0g01.png";
    int compared = 0;
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        Bytes file;
        ASSERT_TRUE(testdata::Read(testdata::SuitePath(n), &file));
        dt::Header h;
        dt::ParseHeader(file, &h);
        const size_t total = dt::HostRowBytes(h) * h.height;
        Result plain = ReadWith(file, {}, 0, total);
        Result checked = ReadWith(file, kVerify, 0, total);
        if (n == badHeader) {
            EXPECT_EQ(plain.pageCode, 0);
            EXPECT_EQ(checked.pageCode, QORPNG_ERR_CHUNK_CRC);
            continue;
        }
        if (n == badData) {
            EXPECT_EQ(plain.failure, 0);
            EXPECT_EQ(checked.failure, QORPNG_ERR_CHUNK_CRC);
            continue;
        }
        EXPECT_EQ(checked.pageCode, plain.pageCode);
        if (plain.pageCode != 0) continue;  // refused either way
        ASSERT_EQ(plain.failure, 0);
        EXPECT_EQ(checked.failure, 0);
        EXPECT_EQ(checked.rows, plain.rows);
        // Every byte of the stream in a chunk of its own, zero-length chunks
        // among them: the CRCs and the trailer are followed across all.
        std::vector<size_t> each;
        const size_t len = dt::IdatOf(file).size();
        for (size_t i = 0; i <= len; ++i) each.push_back(i);
        Result cut = ReadWith(dt::Resplit(file, each), kVerify, h.bitDepth == 16 ? 6 : 3, total);
        EXPECT_EQ(cut.failure, 0);
        EXPECT_EQ(cut.rows, plain.rows);
        ++compared;
    }
    EXPECT_GT(compared, 140);
}

}  // namespace
