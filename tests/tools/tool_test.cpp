// tool_test.cpp - the qorpng program's conversions end to end: every PNG
// suite file the driver reads is decoded to PAM and compared with libpng's
// pixels, encoded back to PNG and decoded again; the Netpbm forms at 1, 4, 8
// and 16 bits; several workers give the same files as one. (cli_test.cpp
// has the program's command line, streams and messages.)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "support/pngfile.h"
#include "support/testdata.h"
#include "tools/tool.h"

namespace {

using namespace tool;

const std::string kSuite = testdata::SuiteDir();

// Every test reads suite files: a missing suite stops each one at the start
// with the folder's name.
class QorpngTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> names;
        ASSERT_TRUE(testdata::SuiteNames(&names));
    }
};

// What the driver's PAM must hold for a PNG file, by libpng: samples
// unpacked, 16-bit values as they are, palettes resolved to RGB (a
// two-colour black-and-white palette becomes 1-bit grey), grey with alpha
// with its alpha, and an image with a tRNS chunk as RGBA (8 bits, or 16 for
// 16-bit grey and RGB). False when libpng cannot read the file.
bool Expected(const std::string &path, Pam *pam) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::vector<png_byte>> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, type, interlace;
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (trns) {
        png_set_expand(png);  // palette to RGB, grey to 8 bits, tRNS to alpha
        png_set_gray_to_rgb(png);
    } else if (depth < 8) {
        png_set_packing(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    rows.assign(h, std::vector<png_byte>(png_get_rowbytes(png, info)));
    std::vector<png_bytep> ptrs;
    for (auto &r : rows) ptrs.push_back(r.data());
    png_read_image(png, ptrs.data());
    png_colorp plte = nullptr;
    int entries = 0;
    if (type == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png, info, &plte, &entries);
    std::vector<png_color> palette(plte, plte + entries);  // libpng's copy dies with it
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);

    pam->width = w;
    pam->height = h;
    // The driver reads a 1-bit palette of black then white, or of white
    // (then black or grey 89), as 1-bit grey.
    enum { Start, White, Black, WhiteBlack, BlackWhite, None } state = Start;
    for (int i = 0; i < entries; ++i) {
        const png_color &c = palette[i];
        bool white = c.red == 255 && c.green == 255 && c.blue == 255;
        bool black = c.red == 0 && c.green == 0 && c.blue == 0;
        bool grey89 = c.red == 89 && c.green == 89 && c.blue == 89;
        if (state == Start && white) state = White;
        else if (state == Start && black) state = Black;
        else if (state == White && (black || grey89)) state = WhiteBlack;
        else if (state == Black && white) state = BlackWhite;
        else state = None;
    }
    bool twoColour = type == PNG_COLOR_TYPE_PALETTE && depth == 1 && !trns &&
                     (state == White || state == WhiteBlack || state == BlackWhite);
    uint32_t spp = trns || type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                   : type == PNG_COLOR_TYPE_RGB               ? 3
                   : type == PNG_COLOR_TYPE_GRAY_ALPHA        ? 2
                                                              : 1;
    pam->depth = type == PNG_COLOR_TYPE_PALETTE && !twoColour && !trns ? 3 : spp;
    pam->maxval = type == PNG_COLOR_TYPE_PALETTE ? (twoColour ? 1 : 255)
                  : trns && depth < 8            ? 255
                                                 : (1u << depth) - 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (type == PNG_COLOR_TYPE_PALETTE && !trns) {
                int i = rows[y][x];
                if (i >= entries) i = 0;
                if (twoColour) {
                    pam->samples.push_back(palette[i].red == 255 ? 1 : 0);
                } else {
                    pam->samples.push_back(palette[i].red);
                    pam->samples.push_back(palette[i].green);
                    pam->samples.push_back(palette[i].blue);
                }
                continue;
            }
            for (uint32_t c = 0; c < spp; ++c) {
                const png_byte *p = rows[y].data();
                size_t i = size_t{x} * spp + c;
                pam->samples.push_back(depth == 16 ? (p[2 * i] << 8) | p[2 * i + 1] : p[i]);
            }
        }
    return true;
}

// The suite files the program reads: every bit depth, not corrupt.
std::vector<std::string> ReadableSuiteFiles() {
    std::vector<std::string> all, names;
    testdata::SuiteNames(&all);  // the fixture reports a missing suite
    for (const std::string &n : all) {
        if (n.size() < 8 || n[0] == 'x') continue;
        names.push_back(n);
    }
    return names;
}

// What decoding the PNG that encode made of `a` gives: the same, but for
// the layouts the driver does not write: grey with alpha comes back as RGBA,
// 2-bit grey as 8 bits.
Pam AfterEncoding(Pam a) {
    if (a.depth == 2) {
        std::vector<uint32_t> rgba;
        for (size_t i = 0; i + 1 < a.samples.size(); i += 2)
            rgba.insert(rgba.end(), {a.samples[i], a.samples[i], a.samples[i], a.samples[i + 1]});
        a.samples = rgba;
        a.depth = 4;
        a.tupltype = "RGB_ALPHA";
    }
    if (a.maxval == 3) {
        for (uint32_t &v : a.samples) v *= 85;
        a.maxval = 255;
    }
    return a;
}

TEST_F(QorpngTool, DecodesTheSuiteLikeLibpngAndEncodesItBack) {
    auto files = ReadableSuiteFiles();
    ASSERT_GT(files.size(), 100u);
    TempDir dir;
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        const std::string src = kSuite + "/" + name;
        Pam want, got, again;
        ASSERT_TRUE(Expected(src, &want));
        Result r = Tool("decode '" + src + "' " + dir / "a.pam");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(ParsePam(Slurp(dir / "a.pam"), &got));
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.depth, want.depth);
        EXPECT_EQ(got.maxval, want.maxval);
        EXPECT_TRUE(got.samples == want.samples);

        r = Tool("encode " + dir / "a.pam " + dir / "b.png");
        ASSERT_EQ(r.status, 0) << r.err;
        r = Tool("decode " + dir / "b.png " + dir / "b.pam");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(ParsePam(Slurp(dir / "b.pam"), &again));
        const Pam back = AfterEncoding(got);
        EXPECT_EQ(again.depth, back.depth);
        EXPECT_EQ(again.maxval, back.maxval);
        EXPECT_EQ(again.tupltype, back.tupltype);
        EXPECT_TRUE(again.samples == back.samples);
    }
}

TEST_F(QorpngTool, PaletteOptionKeepsPixels) {
    TempDir dir;
    for (const char *name : {"basn3p04.png", "basn3p08.png", "basn2c08.png"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Tool("decode " + kSuite + "/" + name + " " + dir / "a.pam").status, 0);
        Result r = Tool("encode --palette " + dir / "a.pam " + dir / "p.png");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(Tool("decode " + dir / "p.png " + dir / "p.pam").status, 0);
        EXPECT_TRUE(Slurp(dir / "a.pam") == Slurp(dir / "p.pam"));
        Result info = Tool("info --json " + dir / "p.png");
        // basn2c08 has more than 256 colours and stays RGB.
        bool palette = std::string(name) != "basn2c08.png";
        EXPECT_EQ(info.out.find("\"photometric\": \"palette\"") != std::string::npos, palette)
            << info.out;
    }
}

// The Netpbm forms by extension, at each bit depth.
TEST_F(QorpngTool, NetpbmFormsAtEveryDepth) {
    struct Case {
        const char *file, *out, *magic;
        uint32_t maxval;
    } cases[] = {
        {"basn0g01.png", "a.pbm", "P4\n32 32\n", 1},
        {"basn0g04.png", "a.pgm", "P5\n32 32\n15\n", 15},
        {"basn0g08.png", "a.pgm", "P5\n32 32\n255\n", 255},
        {"basn0g16.png", "a.pgm", "P5\n32 32\n65535\n", 65535},
        {"basn2c16.png", "a.ppm", "P6\n32 32\n65535\n", 65535},
        {"basn3p08.png", "a.ppm", "P6\n32 32\n255\n", 255},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Result r = Tool("decode " + kSuite + "/" + c.file + " " + dir / c.out);
        ASSERT_EQ(r.status, 0) << r.err;
        auto bytes = Slurp(dir / c.out);
        ASSERT_GE(bytes.size(), std::strlen(c.magic));
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::strlen(c.magic)), c.magic);
        // Back to PNG and to PAM: the same pixels as the direct PAM.
        ASSERT_EQ(Tool("encode " + dir / c.out + " " + dir / "b.png").status, 0);
        ASSERT_EQ(Tool("decode " + dir / "b.png " + dir / "b.pam").status, 0);
        ASSERT_EQ(Tool("decode " + kSuite + "/" + c.file + " " + dir / "a.pam").status, 0);
        Pam direct, via;
        ASSERT_TRUE(ParsePam(Slurp(dir / "a.pam"), &direct));
        ASSERT_TRUE(ParsePam(Slurp(dir / "b.pam"), &via));
        EXPECT_EQ(via.maxval, c.maxval);
        // A PPM of a palette image and its PAM hold the same RGB samples.
        EXPECT_TRUE(direct.samples == via.samples);
    }
    // 16-bit samples are big-endian in the file: the first grey sample of
    // basn0g16 is 0 and the second 0x1000... check against libpng.
    Pam want, got;
    ASSERT_TRUE(Expected(kSuite + "/basn0g16.png", &want));
    ASSERT_EQ(Tool("decode " + kSuite + "/basn0g16.png " + dir / "g.pam").status, 0);
    ASSERT_TRUE(ParsePam(Slurp(dir / "g.pam"), &got));
    EXPECT_TRUE(got.samples == want.samples);
    // PBM cannot hold colour.
    Result r = Tool("decode " + kSuite + "/basn2c08.png " + dir / "c.pbm");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PBM"), std::string::npos) << r.err;
}

TEST_F(QorpngTool, InfoReportsTheAttributes) {
    Result r = Tool("info --json " + kSuite + "/cdfn2c08.png " + kSuite + "/basn3p04.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"width\": 8, \"height\": 32"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"photometric\": \"palette\""), std::string::npos);
    EXPECT_NE(r.out.find("\"paletteSize\": 15"), std::string::npos) << r.out;
    // Through a RAM file the same attributes come out.
    Result ram = Tool("info --json --via-ram " + kSuite + "/cdfn2c08.png " + kSuite + "/basn3p04.png");
    ASSERT_EQ(ram.status, 0) << ram.err;
    EXPECT_EQ(ram.out, r.out);
}

TEST_F(QorpngTool, ManyWorkersGiveTheSameFiles) {
    auto files = ReadableSuiteFiles();
    std::string inputs;
    for (const auto &f : files) inputs += " " + kSuite + "/" + f;
    TempDir one, eight, png1, png8;
    ASSERT_EQ(Tool("decode -j 1 -o " + one.path() + inputs).status, 0);
    ASSERT_EQ(Tool("decode -j 8 -o " + eight.path() + inputs).status, 0);
    std::string pams1, pams8;
    for (const auto &f : files) {
        std::string base = f.substr(0, f.size() - 4);
        EXPECT_TRUE(Slurp(one / (base + ".pam")) == Slurp(eight / (base + ".pam"))) << f;
        pams1 += " " + one / (base + ".pam");
        pams8 += " " + eight / (base + ".pam");
    }
    ASSERT_EQ(Tool("encode -j 1 -o " + png1.path() + pams1).status, 0);
    ASSERT_EQ(Tool("encode -j 8 -o " + png8.path() + pams8).status, 0);
    for (const auto &f : files) {
        std::string base = f.substr(0, f.size() - 4);
        auto a = Slurp(png1 / (base + ".png"));
        EXPECT_FALSE(a.empty()) << f;
        EXPECT_TRUE(a == Slurp(png8 / (base + ".png"))) << f;
    }
}

// encode writes compact files (level 6 unless --level says otherwise),
// --exact the driver's own stream (filter None on every row); every form is
// a sound PNG with the input's pixels, and the compact ones are smaller.
TEST_F(QorpngTool, EncodeWritesCompactFilesUnlessExact) {
    TempDir dir;
    // 200 x 120 RGB: gradients with a little noise, which Sub, Up and Paeth
    // predict far better than None does.
    const uint32_t w = 200, h = 120;
    std::string ppm = "P6\n200 120\n255\n";
    uint32_t x = 3;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t i = 0; i < w; ++i) {
            x = x * 1103515245u + 12345u;
            ppm += static_cast<char>(i + y + (x >> 30));
            ppm += static_cast<char>(2 * y + (x >> 29 & 1));
            ppm += static_cast<char>(i * y / 64);
        }
    WriteText(dir / "in.ppm", ppm);
    struct Case {
        const char *options, *file;
    } cases[] = {{"", "default.png"}, {"--level 6", "six.png"}, {"--level=1", "one.png"},
                 {"--level 9", "nine.png"}, {"--exact", "exact.png"}};
    std::vector<pngfile::Bytes> files;
    std::vector<std::vector<uint8_t>> filters;  // each file's filter type per row
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        Result r = Tool("encode " + std::string(c.options) + " " + dir / "in.ppm " + dir / c.file);
        ASSERT_EQ(r.status, 0) << r.err;
        files.push_back(Slurp(dir / c.file));
        pngfile::Walk walk = pngfile::WalkChunks(files.back());
        ASSERT_TRUE(walk.signatureOk && walk.complete && walk.AllCrcOk()) << walk.Order();
        pngfile::Bytes raw;
        ASSERT_TRUE(pngfile::Inflate(walk.idat, &raw));
        ASSERT_EQ(raw.size(), size_t{h} * (1 + 3 * w));
        filters.emplace_back();
        for (uint32_t y = 0; y < h; ++y) filters.back().push_back(raw[size_t{y} * (1 + 3 * w)]);
        // The pixels come back as they went in.
        ASSERT_EQ(Tool("decode " + dir / c.file + " " + dir / "back.ppm").status, 0);
        EXPECT_TRUE(SlurpText(dir / "back.ppm") == ppm);
    }
    const pngfile::Bytes &compact = files[0], &six = files[1], &one = files[2], &nine = files[3],
                         &exact = files[4];
    EXPECT_TRUE(compact == six);
    EXPECT_TRUE(std::all_of(filters[4].begin(), filters[4].end(), [](uint8_t t) { return t == 0; }));
    EXPECT_TRUE(std::any_of(filters[0].begin(), filters[0].end(), [](uint8_t t) { return t != 0; }));
    EXPECT_LT(compact.size(), exact.size() * 3 / 4);
    EXPECT_LT(one.size(), exact.size());
    EXPECT_LE(nine.size(), one.size());
}

// check: one line per file, OK or the first problem, exit status 1 when any
// file has one.
TEST_F(QorpngTool, CheckReportsEveryFileOnOneLine) {
    TempDir dir;
    // basn0g08 with the last byte of its zlib stream (the Adler-32) changed
    // and its IDAT CRC made right again, so that only the Adler-32 shows it.
    std::vector<uint8_t> adler = Slurp(kSuite + "/basn0g08.png");
    size_t idat = 8;
    while (std::memcmp(&adler[idat + 4], "IDAT", 4) != 0)
        idat += 12 + ((adler[idat] << 24) | (adler[idat + 1] << 16) | (adler[idat + 2] << 8) | adler[idat + 3]);
    const uint32_t len = (adler[idat] << 24) | (adler[idat + 1] << 16) | (adler[idat + 2] << 8) | adler[idat + 3];
    adler[idat + 8 + len - 1] ^= 0x01;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &adler[idat + 4], 4 + len));
    for (int i = 0; i < 4; ++i) adler[idat + 8 + len + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    WriteText(dir / "adler.png", std::string(adler.begin(), adler.end()));
    // basn6a16 cut inside its only IDAT chunk, after 18 rows' worth of data.
    std::vector<uint8_t> whole = Slurp(kSuite + "/basn6a16.png");
    ASSERT_EQ(whole.size(), 3435u);
    WriteText(dir / "cut.png", std::string(whole.begin(), whole.begin() + 2000));

    struct Case {
        std::string file, line;
    } cases[] = {
        {kSuite + "/basn2c08.png", "OK: " + kSuite + "/basn2c08.png (32x32, 8-bit rgb, 3 samples per pixel)"},
        {kSuite + "/basn0g02.png", "OK: " + kSuite + "/basn0g02.png (32x32, 2-bit min-is-black, 1 sample per pixel)"},
        {kSuite + "/basi4a16.png", "OK: " + kSuite + "/basi4a16.png (32x32, 16-bit min-is-black, 2 samples per pixel)"},
        {kSuite + "/xhdn0g08.png", "ERROR: " + kSuite + "/xhdn0g08.png: CRC error in a chunk before the image data"},
        {kSuite + "/xcsn0g01.png", "ERROR: " + kSuite + "/xcsn0g01.png: CRC error in an IDAT chunk"},
        {dir / "adler.png", "ERROR: " + dir / "adler.png: Adler-32 error in the image data"},
        {dir / "cut.png", "ERROR: " + dir / "cut.png: row 18: reading the rows failed: error -4522 (no more image data)"},
        {kSuite + "/xs2n0g01.png",
         "ERROR: " + kSuite + "/xs2n0g01.png: opening failed: error -4453 (not a valid or supported PNG file or format)"},
        {dir / "missing.png",
         "ERROR: " + dir / "missing.png: opening failed: error -4515 (cannot be opened for reading): No such file or directory"},
    };
    std::string all, expected, problems;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Result r = Tool("check " + c.file);
        EXPECT_EQ(r.out, c.line + "\n");
        EXPECT_EQ(r.status, c.line.compare(0, 3, "OK:") == 0 ? 0 : 1);
        EXPECT_EQ(r.err, "");
        all += " " + c.file;
        expected += c.line + "\n";
        if (c.line.compare(0, 3, "OK:") != 0) problems += c.line + "\n";
    }
    // Many files: the same lines in order; with -q only the problems.
    Result r = Tool("check" + all);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
    r = Tool("check -q" + all);
    EXPECT_EQ(r.out, problems);
    // Every sound file of the suite is OK.
    std::string sound;
    for (const std::string &f : ReadableSuiteFiles()) sound += " " + kSuite + "/" + f;
    r = Tool("check -q" + sound);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// check walks the order and placement of the chunks and the end of the
// file: small files each with one fault, one line each naming it, exit
// status 1; the same files without the fault are OK.
TEST_F(QorpngTool, CheckReportsStructureProblems) {
    using pngfile::Bytes;
    using pngfile::PngFile;
    TempDir dir;
    const Bytes stream = pngfile::ZlibCompress(Bytes(2 * 5, 0));  // 2 rows of 4 grey bytes
    const Bytes front(stream.begin(), stream.begin() + 4), back(stream.begin() + 4, stream.end());
    const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    const std::vector<std::vector<uint8_t>> palette = {{0, 0, 0}, {255, 0, 0}};
    auto grey = [] { return PngFile().Signature().Ihdr(4, 2, 8, 0); };
    auto withCrc = [](Bytes file, size_t fromEnd) {  // the CRC `fromEnd` bytes before the end broken
        file[file.size() - fromEnd] ^= 0x10;
        return file;
    };
    const Bytes sound = grey().Chunk("IDAT", stream).Chunk("tEXt", text).Iend().bytes;
    Bytes longText = text;  // read in several pieces
    longText.resize(20000, 'x');
    const Bytes longAfter = grey().Chunk("IDAT", stream).Chunk("tEXt", longText).Iend().bytes;
    struct Case {
        const char *name;
        Bytes file;
        std::string problem;  // "" for a sound file
    } cases[] = {
        {"sound.png", sound, ""},
        {"ancillary.png", grey().Chunk("abCd", {1, 2}).Chunk("IDAT", stream).Iend().bytes, ""},
        {"split.png", grey().Chunk("IDAT", front).Chunk("IDAT", back).Iend().bytes, ""},
        {"long-text.png", longAfter, ""},
        {"long-text-crc.png", withCrc(longAfter, 13), "CRC error in chunk tEXt"},
        {"text-first.png", PngFile().Signature().Chunk("tEXt", text).Ihdr(4, 2, 8, 0).Chunk("IDAT", stream).Iend().bytes,
         "first chunk is tEXt, not IHDR"},
        {"no-ihdr.png", PngFile().Signature().Chunk("IDAT", stream).Iend().bytes, "first chunk is IDAT, not IHDR"},
        {"two-ihdr.png", grey().Ihdr(4, 2, 8, 0).Chunk("IDAT", stream).Iend().bytes, "more than one IHDR chunk"},
        {"no-idat.png", grey().Iend().bytes, "no IDAT chunk"},
        {"apart.png", grey().Chunk("IDAT", front).Chunk("tEXt", text).Chunk("IDAT", back).Iend().bytes,
         "IDAT chunks not consecutive (tEXt between them)"},
        {"plte-late.png",
         PngFile().Signature().Ihdr(4, 2, 8, 3).Plte(palette).Chunk("IDAT", stream).Plte(palette).Iend().bytes,
         "PLTE chunk after the image data"},
        {"plte-twice.png",
         PngFile().Signature().Ihdr(4, 2, 8, 3).Plte(palette).Plte(palette).Chunk("IDAT", stream).Iend().bytes,
         "more than one PLTE chunk"},
        {"plte-grey.png", grey().Plte(palette).Chunk("IDAT", stream).Iend().bytes, "PLTE chunk in a grey image"},
        {"no-plte.png", PngFile().Signature().Ihdr(4, 2, 8, 3).Chunk("IDAT", stream).Iend().bytes,
         "no PLTE chunk before the image data of a palette image"},
        {"critical.png", grey().Chunk("ABCD", {1}).Chunk("IDAT", stream).Iend().bytes, "unknown critical chunk ABCD"},
        {"bad-type.png", grey().Chunk("ID\x01T", {1}).Chunk("IDAT", stream).Iend().bytes,
         "invalid chunk type 0x49440154 after IHDR"},
        {"no-iend.png", grey().Chunk("IDAT", stream).bytes, "no IEND chunk"},
        {"cut-iend.png", Bytes(sound.begin(), sound.end() - 3), "file ends inside chunk IEND"},
        {"cut-header.png", Bytes(sound.begin(), sound.end() - 7), "file ends inside the chunk after tEXt"},
        {"after-iend.png", PngFile().Add(sound).Chunk("tEXt", text).bytes, "chunk tEXt after IEND"},
        {"junk.png", PngFile().Add(sound).Add({'x', 'y', 'z'}).bytes, "3 bytes after IEND"},
        {"iend-crc.png", withCrc(sound, 1), "CRC error in chunk IEND"},
        {"text-crc.png", withCrc(grey().Chunk("IDAT", stream).Chunk("tEXt", text).Iend().bytes, 13),
         "CRC error in chunk tEXt"},
    };
    std::string all, expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(dir / c.name, std::string(c.file.begin(), c.file.end()));
        Result r = Tool("check " + dir / c.name);
        const std::string line = c.problem.empty() ? "OK: " + dir / c.name + " (4x2, 8-bit min-is-black, 1 sample per pixel)"
                                                   : "ERROR: " + dir / c.name + ": " + c.problem;
        EXPECT_EQ(r.out, line + "\n");
        EXPECT_EQ(r.status, c.problem.empty() ? 0 : 1);
        all += " " + dir / c.name;
        expected += line + "\n";
    }
    Result r = Tool("check" + all);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
    // Standard input is walked too.
    r = Tool("check -", dir / "apart.png");
    EXPECT_EQ(r.out, "ERROR: standard input: IDAT chunks not consecutive (tEXt between them)\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

TEST(QorpngFormats, ListsTheSaveFormatsWithTheirAttributes) {
    Result r = Tool("formats");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("driver: Portable Network Graphics Format (*.PNG)"), std::string::npos);
    EXPECT_NE(r.out.find("save formats: 7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Binary         code 0x00000000  compression=1 tag1687=1 tag1688=1 "
                         "samples/pixel=1 bits/sample=1 photometric=1\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("32 bit Color   code 0x07600000  compression=1 tag1687=1 tag1688=1 "
                         "samples/pixel=4 bits/sample=8 photometric=64 planar=1\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Tool("formats extra").status, 2);
}

}  // namespace
