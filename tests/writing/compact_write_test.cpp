// compact_write_test.cpp - compact writing through the driver's table
// (instance tag 0xF402): without the tag, or with 0, the file is the exact
// one; with a level, libpng decodes the file to the host's rows for every
// colour type and depth the driver writes, the file of a filtered format
// is smaller than the exact one, and it does not change with the number of write threads or
// with the pieces the host cuts its rows into; Pillow reads every colour
// type and depth to the same pixels.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "writing/host.h"
#include "writing/pngfile.h"

namespace {

constexpr uint32_t kNoTag = 0xFFFFFFFFu;

struct Settings {
    uint32_t level = kNoTag;    // tag 0xF402 (kNoTag: left out)
    uint32_t threads = kNoTag;  // tag 0xF401
    size_t piece = 0;           // bytes per QorPngPageWrite (0: the whole image at once)
    long failAllocation = 0;    // from the page open on, this allocation fails (0: none)
};

struct Written {
    bool ok = false;
    bool reported = false;      // a call returned a failure
    long allocations = 0;       // made from the page open to the close
    std::vector<uint8_t> file;
};

Written Write(const host::Image &img, const Settings &run) {
    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("c.png");
    TagList *tags = host::T().DocTags(doc);
    if (run.level != kNoTag)
        QortTagSetValue(host::Need(tags, QORPNG_TAG_COMPACT_LEVEL, QORT_TYPE_LONG), run.level);
    if (run.threads != kNoTag)
        QortTagSetValue(host::Need(tags, QORPNG_TAG_WRITE_THREADS, QORT_TYPE_LONG), run.threads);
    Written w;
    QorPngPage *page = nullptr;
    PlatAllocFailAt(run.failAllocation);
    w.ok = host::T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE) == 0;
    if (w.ok) {
        host::SetPageTags(page, img);
        const size_t step = run.piece ? run.piece : std::max<size_t>(img.rows.size(), 1);
        for (size_t at = 0; at < img.rows.size(); at += step) {
            uint32_t n = static_cast<uint32_t>(std::min(step, img.rows.size() - at));
            // After a failure the host goes on, as a careless one would.
            if (host::T().PageWrite(page, img.rows.data() + at, n) < 0) w.ok = false;
        }
        if (host::T().PageClose(page) != 0) w.ok = false;
    }
    w.reported = !w.ok;
    w.allocations = PlatAllocCount();
    PlatAllocFailAt(0);
    w.file = memio::S().files[u"c.png"].bytes;
    host::T().DocClose(doc);
    host::T().Free(doc);
    return w;
}

uint8_t Noise(size_t i) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint8_t>(x >> 56);
}

// Smooth gradients with a little noise and a flat band: every filter has
// rows to win.
host::Image MakeImage(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples, uint32_t photometric) {
    host::Image img;
    img.width = width;
    img.height = height;
    img.bits = bits;
    img.samples = samples;
    img.photometric = photometric;
    const size_t rb = img.RowBytes();
    img.rows.resize(rb * height);
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < rb; ++i) {
            uint8_t v = static_cast<uint8_t>(i * 2 + y * 3 + (Noise(y * rb + i) & 3));
            if (y % 16 < 3) v = static_cast<uint8_t>(i / 9 * 40);
            img.rows[y * rb + i] = v;
        }
    if (photometric == QORPNG_PHOTOMETRIC_PALETTE) {
        uint32_t n = 1u << bits;
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t k = 0; k < n; ++k) img.colorMap.push_back(static_cast<uint16_t>((k * 37 + c * 80) % 256 * 257));
    }
    // The bits past a row's last pixel come back from libpng as zero.
    uint32_t used = (width * bits * samples) % 8;
    if (used)
        for (uint32_t y = 0; y < height; ++y) img.rows[y * rb + rb - 1] &= static_cast<uint8_t>(0xFF00 >> used);
    return img;
}

TEST(CompactWrite, WithoutTheTagTheFileIsTheExactOne) {
    host::Image img = MakeImage(300, 200, 8, 3, QORPNG_PHOTOMETRIC_RGB);
    Written none = Write(img, {}), zero = Write(img, {0, kNoTag, 0, 0});
    ASSERT_TRUE(none.ok);
    ASSERT_TRUE(zero.ok);
    EXPECT_TRUE(zero.file == none.file);
    // The exact stream: every row behind filter type 0.
    pngfile::Walk walk = pngfile::WalkChunks(none.file);
    std::vector<uint8_t> raw;
    ASSERT_TRUE(pngfile::Inflate(walk.idat, &raw));
    for (uint32_t y = 0; y < img.height; ++y) EXPECT_EQ(raw[y * (img.RowBytes() + 1)], 0);
}

TEST(CompactWrite, EveryFormatDecodesInLibpngAndIsSmaller) {
    struct Format {
        uint32_t bits, samples, photometric;
    };
    const Format formats[] = {
        {1, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO}, {4, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO},
        {8, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO}, {16, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO},
        {8, 3, QORPNG_PHOTOMETRIC_RGB},           {16, 3, QORPNG_PHOTOMETRIC_RGB},
        {4, 1, QORPNG_PHOTOMETRIC_PALETTE},       {8, 1, QORPNG_PHOTOMETRIC_PALETTE},
        {8, 4, QORPNG_PHOTOMETRIC_RGB_ALPHA},     {16, 4, QORPNG_PHOTOMETRIC_RGB_ALPHA},
    };
    for (const Format &f : formats) {
        host::Image img = MakeImage(123, 77, f.bits, f.samples, f.photometric);
        Written exact = Write(img, {});
        ASSERT_TRUE(exact.ok);
        for (uint32_t level : {1u, 6u, 9u, 40u}) {
            SCOPED_TRACE("bits " + std::to_string(f.bits) + " samples " + std::to_string(f.samples) +
                         " photometric " + std::to_string(f.photometric) + ", level " + std::to_string(level));
            Written w = Write(img, {level, kNoTag, 0, 0});
            ASSERT_TRUE(w.ok);
            pngfile::Walk walk = pngfile::WalkChunks(w.file);
            EXPECT_TRUE(walk.signatureOk && walk.complete);
            EXPECT_EQ(walk.Order(), pngfile::WalkChunks(exact.file).Order());
            pngfile::Image back = pngfile::Decode(w.file);
            ASSERT_TRUE(back.ok);
            EXPECT_TRUE(back.rows == img.rows);
            // Smaller on the filtered formats; on small palette and packed
            // images (filter None) the price margin refuses short matches
            // that the exact stream takes, and up to 5% may be given up (15%
            // at the fast level, whose search thins out in noisy stretches).
            if (f.bits >= 8 && f.photometric != QORPNG_PHOTOMETRIC_PALETTE) {
                EXPECT_LT(w.file.size(), exact.file.size());
            } else {
                EXPECT_LT(w.file.size(), exact.file.size() * (level == 1 ? 115 : 105) / 100);
            }
        }
    }
}

TEST(CompactWrite, SameFileForAnyThreadsAndPieces) {
    // Some 3.6 MB of filtered rows: four segments.
    host::Image img = MakeImage(1200, 1000, 8, 3, QORPNG_PHOTOMETRIC_RGB);
    for (uint32_t level : {2u, 6u}) {
        SCOPED_TRACE("level " + std::to_string(level));
        Written one = Write(img, {level, kNoTag, 0, 0});
        ASSERT_TRUE(one.ok);
        pngfile::Image back = pngfile::Decode(one.file);
        ASSERT_TRUE(back.ok);
        EXPECT_TRUE(back.rows == img.rows);
        for (Settings run : {Settings{level, 1, 0, 0}, Settings{level, 2, 0, 0}, Settings{level, 8, 0, 0}, Settings{level, 3, 4097, 0},
                            Settings{level, kNoTag, img.RowBytes() - 1, 0}}) {
            Written w = Write(img, run);
            ASSERT_TRUE(w.ok);
            EXPECT_TRUE(w.file == one.file) << run.threads << " threads, pieces of " << run.piece;
        }
    }
}

TEST(CompactWrite, RowsEndingOnASegmentEdge) {
    // 1 MiB of filtered rows exactly (1024 rows of 1023 bytes and the
    // filter byte): the one segment is known to be the last only at the close.
    host::Image img = MakeImage(1023, 1024, 8, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO);
    for (uint32_t threads : {kNoTag, 4u}) {
        Written w = Write(img, {6, threads, 0, 0});
        ASSERT_TRUE(w.ok);
        pngfile::Image back = pngfile::Decode(w.file);
        ASSERT_TRUE(back.ok);
        EXPECT_TRUE(back.rows == img.rows);
    }
}

// Rows over segment edges: each row's filter is chosen where the segment
// holding its type byte is compressed, the rest of the row (filtered there)
// begins the next segment. The file must not change with the threads or
// the host's pieces, and must decode.
TEST(CompactWrite, RowsAcrossSegmentEdgesForAnyThreads) {
    struct Shape {
        const char *what;
        uint32_t width, height, bits, samples, photometric;
    };
    const Shape shapes[] = {
        // 1049 rows of 1000 bytes: the last row's type byte lies in the first
        // segment, its last 424 bytes make a second segment of no row of its own.
        {"last row over the edge", 999, 1049, 8, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO},
        // Rows of 3001 bytes over three edges, the last segment short.
        {"rows across three edges", 1000, 1100, 8, 3, QORPNG_PHOTOMETRIC_RGB},
        // Rows of 270001 bytes, filtered on the host's thread as one stream.
        {"rows a quarter segment long", 45000, 9, 16, 3, QORPNG_PHOTOMETRIC_RGB},
        // 1.2 MB of 2-byte rows.
        {"one pixel wide", 1, 600000, 8, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.what);
        host::Image img = MakeImage(shape.width, shape.height, shape.bits, shape.samples, shape.photometric);
        Written one = Write(img, {6, kNoTag, 0, 0});
        ASSERT_TRUE(one.ok);
        pngfile::Image back = pngfile::Decode(one.file);
        ASSERT_TRUE(back.ok);
        EXPECT_TRUE(back.rows == img.rows);
        for (Settings run : {Settings{6, 2, 0, 0}, Settings{6, 5, 7777, 0}}) {
            Written w = Write(img, run);
            ASSERT_TRUE(w.ok);
            EXPECT_TRUE(w.file == one.file) << run.threads << " threads, pieces of " << run.piece;
        }
    }
}

TEST(CompactWrite, EveryAllocationFailingIsReportedOrHarmless) {
    // Two segments, on the host's thread and on workers.
    host::Image img = MakeImage(600, 700, 8, 3, QORPNG_PHOTOMETRIC_RGB);
    for (uint32_t threads : {kNoTag, 3u}) {
        SCOPED_TRACE(threads == kNoTag ? "no threads" : "3 threads");
        Written clean = Write(img, {6, threads, 5000, 0});
        ASSERT_TRUE(clean.ok);
        ASSERT_GT(clean.allocations, 10);
        for (long n = 1; n <= clean.allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(clean.allocations) + " fails");
            Written w = Write(img, {6, threads, 5000, n});
            // Either the host is told, or the file is the one written without failure.
            if (!w.reported) {
                EXPECT_TRUE(w.file == clean.file);
            }
        }
    }
}

// Pillow (Debian's python3-pil) opens the compact files of every colour
// type and depth the driver writes, at the fast, default and thorough
// levels, on one thread and on four, verifies their chunks and gives the
// pixels written (tests/writing/pillow_reads.py compares them).
TEST(CompactWrite, PillowReadsEveryColourTypeAndDepth) {
    struct Format {
        uint32_t bits, samples, photometric, colourType;
    };
    const Format formats[] = {
        {1, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO, 0}, {2, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO, 0},
        {4, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO, 0}, {8, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO, 0},
        {16, 1, QORPNG_PHOTOMETRIC_BLACK_IS_ZERO, 0}, {8, 3, QORPNG_PHOTOMETRIC_RGB, 2},
        {16, 3, QORPNG_PHOTOMETRIC_RGB, 2},          {1, 1, QORPNG_PHOTOMETRIC_PALETTE, 3},
        {2, 1, QORPNG_PHOTOMETRIC_PALETTE, 3},       {4, 1, QORPNG_PHOTOMETRIC_PALETTE, 3},
        {8, 1, QORPNG_PHOTOMETRIC_PALETTE, 3},       {8, 4, QORPNG_PHOTOMETRIC_RGB_ALPHA, 6},
        {16, 4, QORPNG_PHOTOMETRIC_RGB_ALPHA, 6},
    };
    char folderName[] = "/tmp/qorpng-pillow-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::string folder = folderName;
    auto put = [&](const std::string &name, const void *bytes, size_t size) {
        std::ofstream(folder + "/" + name, std::ios::binary).write(static_cast<const char *>(bytes), size);
    };
    std::string manifest;
    int files = 0;
    for (const Format &f : formats) {
        // Big enough for every filter type to win rows, and for the 16-bit
        // formats to pass a 1 MiB segment edge.
        const uint32_t height = f.bits == 16 && f.samples > 1 ? 190 : 61;
        host::Image img = MakeImage(f.bits == 16 && f.samples > 1 ? 1000 : 157, height, f.bits, f.samples, f.photometric);
        for (auto run : {Settings{1, kNoTag, 0, 0}, Settings{6, 4, 0, 0}, Settings{9, kNoTag, 0, 0}}) {
            const std::string name = "t" + std::to_string(f.colourType) + "d" + std::to_string(f.bits) + "l" +
                                     std::to_string(run.level);
            Written w = Write(img, run);
            ASSERT_TRUE(w.ok) << name;
            put(name + ".png", w.file.data(), w.file.size());
            put(name + ".rows", img.rows.data(), img.rows.size());
            if (!img.colorMap.empty()) {
                const size_t n = img.colorMap.size() / 3;
                std::vector<uint8_t> plte;
                for (size_t k = 0; k < n; ++k)
                    for (size_t c = 0; c < 3; ++c) plte.push_back(static_cast<uint8_t>(img.colorMap[c * n + k] >> 8));
                put(name + ".plte", plte.data(), plte.size());
            }
            manifest += name + " " + std::to_string(img.width) + " " + std::to_string(img.height) + " " +
                        std::to_string(f.bits) + " " + std::to_string(f.colourType) + "\n";
            ++files;
        }
    }
    put("manifest", manifest.data(), manifest.size());
    const std::string command = "/usr/bin/python3 '" + std::string(QORPNG_SOURCE_DIR) +
                                "/tests/writing/pillow_reads.py' '" + folder + "' 2>&1";
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out, "checked " + std::to_string(files) + " files\n");
    std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
