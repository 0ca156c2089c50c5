// samplegen.cpp - makes the project's sample image: a 512x512 RGB picture
// with smooth gradients, flat panels, thin lines and blocky text-like marks,
// written as a PAM file (the qorpng program turns it into samples/sample.png).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
    const char *usage = "usage: samplegen OUT.pam\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // Anything else that looks like an option is a mistake, not a file name.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    const int w = 512, h = 512;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 12345;
    auto rnd = [&]() { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 3];
            double fx = x / double(w), fy = y / double(h);
            p[0] = static_cast<uint8_t>(255 * fx);
            p[1] = static_cast<uint8_t>(255 * fy);
            p[2] = static_cast<uint8_t>(127 + 127 * std::sin(6.28 * (fx + fy)));
            if (x > 300 && x < 490 && y > 40 && y < 200) p[0] = p[1] = p[2] = 240;  // panel
            if ((x + y) % 64 == 0) p[0] = p[1] = p[2] = 0;                         // lines
        }
    // Text-like marks: rows of small dark glyph blocks on the panel.
    for (int line = 0; line < 8; ++line)
        for (int glyph = 0; glyph < 22; ++glyph) {
            uint32_t bits = rnd() << 8 | rnd();
            for (int gy = 0; gy < 5; ++gy)
                for (int gx = 0; gx < 3; ++gx)
                    if (bits >> (gy * 3 + gx) & 1)
                        for (int dy = 0; dy < 3; ++dy)
                            for (int dx = 0; dx < 2; ++dx) {
                                int x = 306 + glyph * 8 + gx * 2 + dx, y = 48 + line * 19 + gy * 3 + dy;
                                uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 3];
                                p[0] = 20, p[1] = 30, p[2] = 60;
                            }
        }
    FILE *f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", w, h);
    bool ok = std::fwrite(px.data(), 1, px.size(), f) == px.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
