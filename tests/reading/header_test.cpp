// header_test.cpp - the signature check, the header chunk reader and the
// read tags, on hand-made files served from memory to a document set up by
// hand. Each file is built chunk by chunk with valid CRCs unless a case says
// otherwise.
#include <gtest/gtest.h>

#include "png/header.h"
#include "png/tags.h"
#include "reading/handdoc.h"
#include "support/hosttags.h"

namespace {

// Signature, IHDR, the given middle chunks, then IDAT and IEND.
Bytes GreyFile(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
               void (*middle)(PngFile &) = nullptr) {
    PngFile f;
    f.Signature().Ihdr(width, height, depth, colorType);
    if (middle) middle(f);
    return f.ZeroIdat(height, width).Iend().bytes;
}

struct Opened {
    int32_t rc;
    QorPngPage *page;
};
Opened OpenRead(HandDoc &h) {
    QorPngPage *page = nullptr;
    int32_t rc = QorPngPageOpen(&h.doc, &page, 0, 0);
    return {rc, rc == 0 ? page : nullptr};
}

TEST(CheckSignature, AcceptsOnlyTheEightPngBytes) {
    struct Case {
        const char *what;
        Bytes bytes;
        int32_t rc;
    } cases[] = {
        {"png signature", {137, 80, 78, 71, 13, 10, 26, 10, 0}, 0},
        {"empty file", {}, QORPNG_ERR_SHORT_HEADER},
        {"seven bytes", {137, 80, 78, 71, 13, 10, 26}, QORPNG_ERR_SHORT_HEADER},
        {"CR LF turned to LF LF", {137, 80, 78, 71, 10, 10, 26, 10}, QORPNG_ERR_BAD_FORMAT},
        {"high bit of byte 0 lost", {9, 80, 78, 71, 13, 10, 26, 10}, QORPNG_ERR_BAD_FORMAT},
    };
    for (const Case &c : cases) {
        HandDoc h(c.bytes);
        h.doc.dataStart = 0;
        EXPECT_EQ(CheckSignature(&h.doc), c.rc) << c.what;
        EXPECT_EQ(h.doc.dataStart, c.rc == 0 ? 8 : 0) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(h.doc.position, 8) << c.what;
        }
    }
}

TEST(CheckSignature, SeekThatFailsGives4517) {
    HandDoc h(PngFile().Signature().bytes);
    memio::FileOf(h.doc.handle)->failSeeks = true;
    EXPECT_EQ(CheckSignature(&h.doc), QORPNG_ERR_SEEK);
}

TEST(ReadHeader, MinimalGreyFile) {
    Bytes file = GreyFile(5, 3, 8, 0);
    HandDoc h(file);
    Opened o = OpenRead(h);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(h.doc.width, 5u);
    EXPECT_EQ(h.doc.height, 3u);
    EXPECT_EQ(h.doc.bitDepth, 8);
    EXPECT_EQ(h.doc.colorType, 0);
    EXPECT_EQ(h.doc.interlaced, 0u);
    // 8 signature + 25 IHDR + 8 IDAT length and type.
    EXPECT_EQ(h.doc.dataStart, 41);
    EXPECT_EQ(o.page->imageStart, 41);
    EXPECT_EQ(h.doc.position, 41);
    // The IDAT length as the file gives it.
    const uint32_t idatLength = (uint32_t{file[33]} << 24) | (file[34] << 16) | (file[35] << 8) | file[36];
    EXPECT_EQ(o.page->chunkRemaining, idatLength);
    EXPECT_EQ(o.page->xRes, 0);
    EXPECT_EQ(o.page->yRes, 0);
    TagList *tags = QorPngPageTags(o.page);
    EXPECT_EQ(TagValue(tags, 256), 5u);
    EXPECT_EQ(TagValue(tags, 257), 3u);
    EXPECT_EQ(TagValue(tags, 258), 8u);
    EXPECT_EQ(TagValue(tags, 262), 1u);
    EXPECT_EQ(TagValue(tags, 277), 1u);
    EXPECT_EQ(TagValue(tags, 259), 1u);
    EXPECT_EQ(TagValue(tags, 274), 1u);
    EXPECT_EQ(TagValue(tags, 2319), 0u);
    EXPECT_EQ(QortTagListFind(tags, 320), nullptr);
    EXPECT_EQ(QortTagListFind(tags, 282), nullptr);
    EXPECT_EQ(QortTagListFind(tags, 283), nullptr);
    // Exactly the eight read tags of a file without palette or resolution,
    // in the order they are made.
    EXPECT_EQ(TagNumbers(tags), (std::vector<uint32_t>{2319, 262, 258, 277, 256, 257, 259, 274}));
    EXPECT_EQ(QorPngPageClose(o.page), 0);
}

// The layout tags by colour type; grey with alpha is published with one
// sample since its alpha is dropped on delivery.
TEST(ReadTags, PhotometricAndSamplesByColourType) {
    struct Case {
        uint8_t colorType, depth;
        uint32_t photometric, samples;
    } cases[] = {
        {0, 16, 1, 1}, {2, 8, 2, 3}, {3, 4, 3, 1}, {4, 8, 1, 1}, {6, 16, 64, 4},
    };
    for (const Case &c : cases) {
        HandDoc h(GreyFile(4, 2, c.depth, c.colorType, [](PngFile &f) { f.Plte({{1, 2, 3}}); }));
        Opened o = OpenRead(h);
        ASSERT_EQ(o.rc, 0) << int(c.colorType);
        TagList *tags = QorPngPageTags(o.page);
        EXPECT_EQ(TagValue(tags, 262), c.photometric) << int(c.colorType);
        EXPECT_EQ(TagValue(tags, 277), c.samples) << int(c.colorType);
        EXPECT_EQ(TagValue(tags, 258), uint32_t{c.depth}) << int(c.colorType);
        QorPngPageClose(o.page);
    }
}

TEST(ReadTags, NoTagKeepsTheChangedFlagAfterOpen) {
    HandDoc h(GreyFile(4, 2, 8, 3, [](PngFile &f) {
        f.Plte({{9, 9, 9}, {8, 8, 8}}).Phys(2835, 2835, 1);
    }));
    Opened o = OpenRead(h);
    ASSERT_EQ(o.rc, 0);
    TagList *tags = QorPngPageTags(o.page);
    // The colour map comes first: the header reader made it at PLTE.
    ASSERT_EQ(TagNumbers(tags),
              (std::vector<uint32_t>{320, 2319, 262, 258, 277, 256, 257, 259, 274, 282, 283}));
    for (int32_t i = 0; i < QortTagListCount(tags); ++i) {
        uint32_t flags = 0xFFFFFFFF;
        ASSERT_EQ(QortTagGetFlags(QortTagListGetAt(tags, i), &flags), 0);
        EXPECT_EQ(flags & QORT_FLAG_CHANGED, 0u) << i;
    }
    QorPngPageClose(o.page);
}

// BuildReadTags on its own, on a page record set up by hand.
struct HandPage {
    QorPngPage page{};
    HandPage() {
        page.links.nextPage = page.links.prevPage = &page.links;
        QortTagListNew(&page.tags);
    }
    ~HandPage() { QortTagListFree(page.tags); }
};

// A tag the list refuses is released again (the leak check of the sanitizer
// build sees it otherwise); the code is returned and the tags added before
// stay in the list.
TEST(ReadTags, RefusedAddIsReportedAndReleased) {
    HandDoc h;
    h.doc.colorType = 2;
    h.doc.bitDepth = 8;
    h.doc.width = h.doc.height = 1;
    HandPage p;
    QortTagListAdd(p.page.tags, QortTagNew(QORPNG_TAG_IMAGE_WIDTH, QORT_TYPE_LONG, 0));
    EXPECT_EQ(BuildReadTags(&h.doc, &p.page), QORT_ERR_DUPLICATE);
    EXPECT_EQ(QortTagListCount(p.page.tags), 5);  // 256, then 2319, 262, 258, 277
    EXPECT_EQ(h.PageCount(), 0);
}

TEST(ReadTags, ColourTypeOutsidePngIsRefusedWithoutRecording) {
    HandDoc h;
    h.doc.colorType = 5;
    h.doc.lastError = 9;
    HandPage p;
    EXPECT_EQ(BuildReadTags(&h.doc, &p.page), QORPNG_ERR_BAD_FORMAT);
    EXPECT_EQ(h.doc.lastError, 9);
    EXPECT_EQ(h.PageCount(), 0);
}

// Every two-colour palette case: a 1-bit palette of black and white is read
// as grey, white first meaning white is zero.
TEST(ReadHeader, TwoColourPalettes) {
    using Pal = std::vector<std::vector<uint8_t>>;
    const std::vector<uint8_t> W{255, 255, 255}, K{0, 0, 0}, G89{89, 89, 89}, R{200, 0, 0};
    struct Case {
        const char *what;
        uint8_t depth;
        std::vector<Pal> plte;  // one palette per PLTE chunk
        uint8_t colorType;
        uint32_t whiteIsZero, photometric;
    } cases[] = {
        {"black, white", 1, {{K, W}}, 0, 0, 1},
        {"white, black", 1, {{W, K}}, 0, 1, 0},
        {"white alone", 1, {{W}}, 0, 1, 0},
        {"white, grey 89", 1, {{W, G89}}, 0, 1, 0},
        {"black alone", 1, {{K}}, 3, 0, 3},
        {"black, grey 89", 1, {{K, G89}}, 3, 0, 3},
        {"white, white", 1, {{W, W}}, 3, 0, 3},
        {"black, white, black", 1, {{K, W, K}}, 3, 0, 3},
        {"white, black, white", 1, {{W, K, W}}, 3, 0, 3},
        {"red, white", 1, {{R, W}}, 3, 0, 3},
        {"black then white in two chunks", 1, {{K}, {W}}, 0, 0, 1},
        {"4-bit white, black", 4, {{W, K}}, 3, 0, 3},
        {"8-bit black, white", 8, {{K, W}}, 3, 0, 3},
    };
    for (const Case &c : cases) {
        PngFile f;
        f.Signature().Ihdr(8, 1, c.depth, 3);
        for (const Pal &p : c.plte) f.Plte(p);
        HandDoc h(f.ZeroIdat(1, 8).Iend().bytes);
        h.doc.whiteIsZero = 1;  // left over from an earlier file: must not survive
        Opened o = OpenRead(h);
        ASSERT_EQ(o.rc, 0) << c.what;
        EXPECT_EQ(h.doc.colorType, c.colorType) << c.what;
        EXPECT_EQ(h.doc.whiteIsZero, c.whiteIsZero) << c.what;
        EXPECT_EQ(TagValue(QorPngPageTags(o.page), 262), c.photometric) << c.what;
        QorPngPageClose(o.page);
    }
}

TEST(ReadHeader, ColourMapIsTiffOrderedAndWidenedTo16Bits) {
    HandDoc h(GreyFile(2, 1, 8, 3, [](PngFile &f) { f.Plte({{200, 0, 0}, {1, 2, 255}}); }));
    Opened o = OpenRead(h);
    ASSERT_EQ(o.rc, 0);
    // Reds, then greens, then blues; c becomes c * 257.
    EXPECT_EQ(TagShorts(QorPngPageTags(o.page), 320),
              (std::vector<uint16_t>{51400, 257, 0, 514, 0, 65535}));
    EXPECT_EQ(o.page->tagColorMap, QortTagListFind(QorPngPageTags(o.page), 320));
    QorPngPageClose(o.page);
}

TEST(ReadHeader, PaletteOf256EntriesIsTaken) {
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < 256; ++i) entries.push_back({uint8_t(i), 0, uint8_t(255 - i)});
    PngFile f;
    HandDoc h(f.Signature().Ihdr(2, 1, 8, 3).Plte(entries).ZeroIdat(1, 2).Iend().bytes);
    Opened o = OpenRead(h);
    ASSERT_EQ(o.rc, 0);
    const std::vector<uint16_t> map = TagShorts(QorPngPageTags(o.page), 320);
    ASSERT_EQ(map.size(), 768u);
    EXPECT_EQ(map[255], 255 * 257);  // last red
    EXPECT_EQ(map[512], 255 * 257);  // first blue
    QorPngPageClose(o.page);
}

// A host's I/O set may hand out fewer bytes than asked (a stream that gives
// what it holds). Of the header fields the longest is IHDR's 13 bytes; a set
// that never gives more than 13 bytes a read still opens a file with a
// palette of 256 entries (and, with the reading options, checks its CRCs and
// keeps its tRNS of 256 bytes), with the tags read without the cap. The cap
// does not make a palette that the file cuts short whole.
TEST(ReadHeader, PaletteReadsWithASetThatGivesFewerBytesThanAsked) {
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < 256; ++i) entries.push_back({uint8_t(i), uint8_t(3 * i), uint8_t(255 - i)});
    Bytes alpha(256);
    for (int i = 0; i < 256; ++i) alpha[i] = uint8_t(7 * i);
    PngFile f;
    f.Signature().Ihdr(2, 1, 8, 3).Plte(entries).Chunk("tRNS", alpha).Phys(2835, 3780, 1);
    const size_t idatStart = f.bytes.size() + 8;
    f.ZeroIdat(1, 2).Iend();

    struct Options {
        const char *what;
        uint32_t verify, fidelity;
    } options[] = {
        {"no options", 0, 0},
        {"verified", 1, 0},
        {"tRNS kept", 0, QORPNG_FIDELITY_TRNS_TAGS},
    };
    for (const Options &opt : options) {
        std::vector<uint16_t> map, alphas;
        for (uint32_t cap : {0u, 13u, 14u, 200u, 767u}) {
            SCOPED_TRACE(std::string(opt.what) + ", reads of at most " + std::to_string(cap) + " bytes");
            HandDoc h(f.bytes);
            support::SetLong(h.doc.tags, QORPNG_TAG_VERIFY, opt.verify);
            support::SetLong(h.doc.tags, QORPNG_TAG_FIDELITY, opt.fidelity);
            memio::FileOf(h.doc.handle)->readLimit = cap;
            Opened o = OpenRead(h);
            ASSERT_EQ(o.rc, 0);
            TagList *tags = QorPngPageTags(o.page);
            if (cap == 0) {
                map = TagShorts(tags, 320);
                alphas = TagShorts(tags, QORPNG_TAG_PALETTE_ALPHA);
                ASSERT_EQ(map.size(), 768u);
                EXPECT_EQ(map[767], 0);  // the last blue
                EXPECT_EQ(alphas.size(), opt.fidelity ? 256u : 0u);
            }
            EXPECT_EQ(TagShorts(tags, 320), map);
            EXPECT_EQ(TagShorts(tags, QORPNG_TAG_PALETTE_ALPHA), alphas);
            EXPECT_EQ(TagRational(tags, 282), std::make_pair(72u, 1u));
            EXPECT_EQ(TagRational(tags, 283), std::make_pair(96u, 1u));
            EXPECT_EQ(o.page->imageStart, static_cast<int64_t>(idatStart));
            QorPngPageClose(o.page);
        }
    }
    // The file ends inside the palette: 100 entries and a byte are there.
    const size_t plteData = 8 + 25 + 8;
    for (uint32_t cap : {0u, 13u, 200u}) {
        HandDoc h(Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<long>(plteData + 301)));
        memio::FileOf(h.doc.handle)->readLimit = cap;
        Opened o = OpenRead(h);
        EXPECT_EQ(o.rc, QORPNG_ERR_SHORT_HEADER) << cap;
        EXPECT_EQ(h.PageCount(), 0) << cap;
        if (o.page) QorPngPageClose(o.page);
    }
}

TEST(ReadHeader, SecondPaletteResizesAndOverwritesTheColourMap) {
    HandDoc h(GreyFile(2, 1, 8, 3, [](PngFile &f) {
        f.Plte({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}).Plte({{1, 2, 3}});
    }));
    Opened o = OpenRead(h);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(TagShorts(QorPngPageTags(o.page), 320), (std::vector<uint16_t>{257, 514, 771}));
    QorPngPageClose(o.page);
}

TEST(ReadHeader, PhysBecomesInchesOrStaysAsGiven) {
    struct Case {
        uint32_t x, y;
        uint8_t unit;
        uint16_t xRes, yRes;  // page fields
        bool tags;            // 282 and 283 published
    } cases[] = {
        {2835, 2835, 1, 72, 72, true},  // 72.009 dpi
        {3780, 3780, 1, 96, 96, true},  // 96.012 dpi
        {3780, 2835, 1, 96, 72, true},
        {1000, 1000, 1, 25, 25, true},  // 25.4: rounded down
        {1, 2, 0, 1, 2, true},          // no unit: numbers kept
        {2835, 3780, 2, 72, 96, true},  // any unit byte but 0 means metres
        {70000, 5, 0, 4464, 5, true},   // kept to 16 bits
        {0, 2835, 1, 0, 72, false},
        {2835, 0, 1, 72, 0, false},
        {10, 19, 1, 0, 0, false},       // both round to 0
        // 100 x 50000000 wraps in 32 bits: (705032704 + 1967) / 3937 =
        // 179079, kept to 16 bits; 64-bit arithmetic would give 24819.
        {50000000, 50000000, 1, 48007, 48007, true},
    };
    for (const Case &c : cases) {
        PngFile f;
        f.Signature().Ihdr(1, 1, 8, 0).Phys(c.x, c.y, c.unit);
        HandDoc h(f.ZeroIdat(1, 1).Iend().bytes);
        Opened o = OpenRead(h);
        ASSERT_EQ(o.rc, 0) << c.x;
        EXPECT_EQ(o.page->xRes, c.xRes) << c.x;
        EXPECT_EQ(o.page->yRes, c.yRes) << c.x;
        TagList *tags = QorPngPageTags(o.page);
        if (c.tags) {
            EXPECT_EQ(TagRational(tags, 282), std::make_pair(uint32_t{c.xRes}, 1u)) << c.x;
            EXPECT_EQ(TagRational(tags, 283), std::make_pair(uint32_t{c.yRes}, 1u)) << c.x;
        } else {
            EXPECT_EQ(QortTagListFind(tags, 282), nullptr) << c.x;
            EXPECT_EQ(QortTagListFind(tags, 283), nullptr) << c.x;
        }
        QorPngPageClose(o.page);
    }
}

TEST(ReadHeader, SkipsOtherChunksWhateverTheirCase) {
    HandDoc h(GreyFile(3, 1, 8, 0, [](PngFile &f) {
        f.Chunk("gAMA", {0, 0, 0xB1, 0x8F})
            .Chunk("tEXt", {'a', 0, 'b'})
            .Chunk("tRNS", {0, 1})
            .Chunk("idat", {1, 2, 3})  // not IDAT: the type is case-sensitive
            .Chunk("plte", {0, 0, 0})  // not PLTE either
            .Chunk("zzZz", {})
            .Phys(3780, 3780, 1);
    }));
    Opened o = OpenRead(h);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(QortTagListFind(QorPngPageTags(o.page), 320), nullptr);
    EXPECT_EQ(o.page->xRes, 96);
    // IDAT follows the 16 + 15 + 14 + 15 + 15 + 12 + 21 bytes of the skipped
    // and read chunks after IHDR.
    EXPECT_EQ(o.page->imageStart, 33 + 16 + 15 + 14 + 15 + 15 + 12 + 21 + 8);
    QorPngPageClose(o.page);
}

TEST(ReadHeader, BadCrcsAreNotNoticed) {
    Bytes file = GreyFile(2, 2, 8, 2, [](PngFile &f) { f.Phys(3780, 3780, 1); });
    file[29] ^= 0xFF;  // IHDR CRC
    file[33 + 8 + 9] ^= 0xFF;  // pHYs CRC, after its length, type and 9 data bytes
    HandDoc h(file);
    Opened o = OpenRead(h);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.page->xRes, 96);
    QorPngPageClose(o.page);
}

TEST(ReadHeader, InterlaceByteOtherThanZeroMeansInterlaced) {
    for (uint8_t method : {0, 1, 2, 255}) {
        PngFile f;
        f.Signature().Ihdr(3, 3, 8, 0, method);
        HandDoc h(f.ZeroIdat(3, 3).Iend().bytes);
        Opened o = OpenRead(h);
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(h.doc.interlaced, method ? 1u : 0u) << int(method);
        QorPngPageClose(o.page);
    }
}

// Files the reader refuses, with the code and no page left behind.
TEST(ReadHeader, RefusedFiles) {
    struct Case {
        const char *what;
        Bytes bytes;
        int32_t rc;
    };
    auto ihdr = [](uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t comp = 0,
                   uint8_t filter = 0) {
        PngFile f;
        return f.Signature().Ihdr(w, h, depth, type, 0, comp, filter).ZeroIdat(1, 1).Iend().bytes;
    };
    auto afterIhdr = [](void (*middle)(PngFile &)) {
        PngFile f;
        f.Signature().Ihdr(1, 1, 8, 0);
        middle(f);
        return f.ZeroIdat(1, 1).Iend().bytes;
    };
    const Case cases[] = {
        {"bit depth 2", ihdr(4, 4, 2, 0), QORPNG_ERR_BIT_DEPTH},
        {"bit depth 0", ihdr(4, 4, 0, 2), QORPNG_ERR_BIT_DEPTH},
        {"bit depth 3", ihdr(4, 4, 3, 2), QORPNG_ERR_BIT_DEPTH},
        {"bit depth 32", ihdr(4, 4, 32, 0), QORPNG_ERR_BIT_DEPTH},
        {"colour type 1", ihdr(4, 4, 8, 1), QORPNG_ERR_BAD_FORMAT},
        {"colour type 5", ihdr(4, 4, 8, 5), QORPNG_ERR_BAD_FORMAT},
        {"colour type 7", ihdr(4, 4, 8, 7), QORPNG_ERR_BAD_FORMAT},
        {"compression 1", ihdr(4, 4, 8, 0, 1), QORPNG_ERR_BAD_FORMAT},
        {"filter method 1", ihdr(4, 4, 8, 0, 0, 1), QORPNG_ERR_BAD_FORMAT},
        {"width 0", ihdr(0, 4, 8, 0), QORPNG_ERR_BAD_FORMAT},
        {"height 0", ihdr(4, 0, 8, 0), QORPNG_ERR_BAD_FORMAT},
        {"IHDR of 12 bytes", PngFile().Signature().Chunk("IHDR", Bytes(12)).ZeroIdat(1, 1).bytes,
         QORPNG_ERR_BAD_FORMAT},
        {"first chunk not IHDR",
         PngFile().Signature().Chunk("gAMA", Bytes(13)).Ihdr(1, 1, 8, 0).ZeroIdat(1, 1).bytes,
         QORPNG_ERR_BAD_FORMAT},
        {"lower-case ihdr", PngFile().Signature().Chunk("ihdr", Bytes(13)).bytes,
         QORPNG_ERR_BAD_FORMAT},
        {"chunk length 0x7FFFFFFF",
         afterIhdr([](PngFile &f) { f.ChunkWithLength("tEXt", 0x7FFFFFFF, {}); }),
         QORPNG_ERR_BAD_FORMAT},
        {"chunk length 0xFFFFFFFF",
         afterIhdr([](PngFile &f) { f.ChunkWithLength("IDAT", 0xFFFFFFFF, {}); }),
         QORPNG_ERR_BAD_FORMAT},
        // At the limit the chunk is skipped, which runs past the end.
        {"chunk length 0x7FFFFFFE",
         afterIhdr([](PngFile &f) { f.ChunkWithLength("tEXt", 0x7FFFFFFE, {}); }),
         QORPNG_ERR_SHORT_HEADER},
        {"PLTE of 4 bytes", afterIhdr([](PngFile &f) { f.Chunk("PLTE", {1, 2, 3, 4}); }),
         QORPNG_ERR_BAD_FORMAT},
        {"PLTE of 257 entries", afterIhdr([](PngFile &f) { f.Chunk("PLTE", Bytes(3 * 257)); }),
         QORPNG_ERR_BAD_FORMAT},
        // Claims a colour map of 2^30 values in a file of a few dozen bytes.
        {"PLTE of 0x3FFFFFFF bytes",
         afterIhdr([](PngFile &f) { f.ChunkWithLength("PLTE", 0x3FFFFFFF, {}); }),
         QORPNG_ERR_BAD_FORMAT},
        {"pHYs of 8 bytes", afterIhdr([](PngFile &f) { f.Chunk("pHYs", Bytes(8)); }),
         QORPNG_ERR_BAD_FORMAT},
        {"pHYs of 10 bytes", afterIhdr([](PngFile &f) { f.Chunk("pHYs", Bytes(10)); }),
         QORPNG_ERR_BAD_FORMAT},
        {"no IDAT", PngFile().Signature().Ihdr(1, 1, 8, 0).Iend().bytes, QORPNG_ERR_SHORT_HEADER},
        {"signature only", PngFile().Signature().bytes, QORPNG_ERR_SHORT_HEADER},
    };
    for (const Case &c : cases) {
        HandDoc h(c.bytes);
        h.doc.lastError = 7;
        size_t heap = PlatHeapBytesInUse();
        Opened o = OpenRead(h);
        EXPECT_EQ(o.rc, c.rc) << c.what;
        EXPECT_EQ(h.doc.lastError, c.rc) << c.what;
        EXPECT_EQ(h.PageCount(), 0) << c.what;
        EXPECT_EQ(PlatHeapBytesInUse(), heap) << c.what;
        if (o.page) QorPngPageClose(o.page);
    }
}

// Every colour type at every bit depth PNG has: the pairs PNG allows open,
// bit depth 2 is not supported whatever the colour type (the depth is
// judged first), and the pairs PNG forbids are no PNG file.
TEST(ReadHeader, ColourTypeAndBitDepthPairs) {
    const uint8_t depths[] = {1, 2, 4, 8, 16};
    const uint8_t types[] = {0, 2, 3, 4, 6};
    constexpr int32_t ok = 0, depth = QORPNG_ERR_BIT_DEPTH, bad = QORPNG_ERR_BAD_FORMAT;
    const int32_t expected[5][5] = {
        // 1      2      4      8      16
        {ok, depth, ok, ok, ok},     // 0 grey
        {bad, depth, bad, ok, ok},   // 2 RGB
        {ok, depth, ok, ok, bad},    // 3 palette
        {bad, depth, bad, ok, ok},   // 4 grey with alpha
        {bad, depth, bad, ok, ok},   // 6 RGB with alpha
    };
    for (int t = 0; t < 5; ++t) {
        for (int d = 0; d < 5; ++d) {
            PngFile f;
            HandDoc h(f.Signature().Ihdr(4, 4, depths[d], types[t]).ZeroIdat(1, 1).Iend().bytes);
            Opened o = OpenRead(h);
            EXPECT_EQ(o.rc, expected[t][d]) << "colour type " << int(types[t]) << ", depth "
                                            << int(depths[d]);
            EXPECT_EQ(h.PageCount(), o.rc == 0 ? 1 : 0);
            if (o.page) QorPngPageClose(o.page);
        }
    }
}

// A header cut short anywhere, IHDR CRC included, ends with -4415; cut just
// after the IDAT length and type it opens.
TEST(ReadHeader, CutShortAtEveryByte) {
    PngFile f;
    f.Signature()
        .Ihdr(4, 4, 8, 3)
        .Plte({{1, 2, 3}, {4, 5, 6}})
        .Phys(2835, 2835, 1)
        .Chunk("tEXt", {'k', 0, 'v'});
    // The IDAT's data begin after its 8-byte length and type.
    const size_t idatStart = f.bytes.size() + 8;
    f.ZeroIdat(4, 4);
    const Bytes whole = f.bytes;
    for (size_t cut = 8; cut < idatStart; ++cut) {
        HandDoc h(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        Opened o = OpenRead(h);
        EXPECT_EQ(o.rc, QORPNG_ERR_SHORT_HEADER) << "cut at " << cut;
        EXPECT_EQ(h.doc.lastError, QORPNG_ERR_SHORT_HEADER) << "cut at " << cut;
        EXPECT_EQ(h.PageCount(), 0) << "cut at " << cut;
        if (o.page) QorPngPageClose(o.page);
    }
    HandDoc h(Bytes(whole.begin(), whole.begin() + static_cast<long>(idatStart)));
    Opened o = OpenRead(h);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.page->imageStart, static_cast<int64_t>(idatStart));
    QorPngPageClose(o.page);
}

// A second header read on the same instance starts from a clean two-colour
// state and a clean whiteIsZero.
TEST(ReadHeader, WhiteIsZeroDoesNotCarryOverToTheNextFile) {
    PngFile white;
    white.Signature().Ihdr(8, 1, 1, 3).Plte({{255, 255, 255}, {0, 0, 0}}).ZeroIdat(1, 1).Iend();
    PngFile plain;
    plain.Signature().Ihdr(8, 1, 1, 3).Plte({{0, 0, 0}}).ZeroIdat(1, 1).Iend();
    HandDoc h(white.bytes);
    Opened o = OpenRead(h);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(h.doc.whiteIsZero, 1u);
    QorPngPageClose(o.page);
    memio::FileOf(h.doc.handle)->bytes = plain.bytes;
    o = OpenRead(h);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(h.doc.whiteIsZero, 0u);
    EXPECT_EQ(h.doc.colorType, 3);
    QorPngPageClose(o.page);
}

}  // namespace

namespace {

// Damage at any byte of the header, with a few values each: the open either
// succeeds or is refused with one of the reader's codes, and a refused open
// leaves nothing allocated. (The sanitizer build turns any overrun here into
// a failure.)
TEST(ReadHeader, DamagedHeaderBytesOpenOrAreRefusedCleanly) {
    PngFile f;
    f.Signature()
        .Ihdr(5, 3, 1, 3)
        .Plte({{255, 255, 255}, {0, 0, 0}})
        .Phys(2835, 3780, 1)
        .Chunk("tEXt", {'k', 0, 'v'});
    const size_t idatStart = f.bytes.size() + 8;
    f.ZeroIdat(3, 1).Iend();
    const Bytes whole = f.bytes;
    for (size_t at = 8; at < idatStart; ++at) {
        for (int variant = 0; variant < 4; ++variant) {
            Bytes bytes = whole;
            const uint8_t values[] = {0x00, 0xFF, uint8_t(whole[at] ^ 0x80), uint8_t(whole[at] + 1)};
            bytes[at] = values[variant];
            HandDoc h(bytes);
            const size_t heap = PlatHeapBytesInUse();
            QorPngPage *page = nullptr;
            const int32_t rc = QorPngPageOpen(&h.doc, &page, 0, 0);
            if (rc == 0) {
                QorPngPageClose(page);
            } else {
                EXPECT_TRUE(rc == QORPNG_ERR_SHORT_HEADER || rc == QORPNG_ERR_BAD_FORMAT ||
                            rc == QORPNG_ERR_BIT_DEPTH)
                    << "byte " << at << " = " << int(bytes[at]) << ": " << rc;
                EXPECT_EQ(h.doc.lastError, rc);
            }
            EXPECT_EQ(h.PageCount(), 0);
            EXPECT_EQ(PlatHeapBytesInUse(), heap) << "byte " << at;
        }
    }
}

}  // namespace
