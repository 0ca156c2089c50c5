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
// without its alpha. False when libpng cannot read the file.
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
    if (depth < 8) png_set_packing(png);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_strip_alpha(png);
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
    bool twoColour = type == PNG_COLOR_TYPE_PALETTE && depth == 1 &&
                     (state == White || state == WhiteBlack || state == BlackWhite);
    uint32_t spp = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    pam->depth = type == PNG_COLOR_TYPE_PALETTE && !twoColour ? 3 : spp;
    pam->maxval = type == PNG_COLOR_TYPE_PALETTE ? (twoColour ? 1 : 255) : (1u << depth) - 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (type == PNG_COLOR_TYPE_PALETTE) {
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

// The suite files the driver reads: bit depths 1, 4, 8 and 16, not corrupt.
std::vector<std::string> ReadableSuiteFiles() {
    std::vector<std::string> all, names;
    testdata::SuiteNames(&all);  // the fixture reports a missing suite
    for (const std::string &n : all) {
        // The suite's names carry the bit depth in characters 6 and 7.
        if (n.size() < 8 || n[0] == 'x' || n.substr(6, 2) == "02") continue;
        names.push_back(n);
    }
    return names;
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
        EXPECT_TRUE(Slurp(dir / "a.pam") == Slurp(dir / "b.pam"));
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
