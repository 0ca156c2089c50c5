// bench_write_threads.cpp - the "write-threads" section: whole images
// written through the driver's table with 1, 2, 4 and 8 write threads
// (instance tag 0xF401), against zlib and libdeflate at level 6 compressing
// the same rows behind filter bytes 0 into a zlib stream (what the driver
// compresses, without the PNG chunks around it). All contenders of an image
// run in alternating rounds and each one's median counts (MeasureAlternating),
// so a burst of load on the shared machine hits them alike; the note gives
// the load average when the image was measured. Every threaded file is
// checked to be the one-thread file byte for byte. QORPNG_BENCH_ONLY=TEXT
// keeps the images whose name contains TEXT.
//
// Rows: 1 thread against zlib-6 and libdeflate-6; 2, 4 and 8 threads
// against 1 thread; 8 threads against zlib-6. Then, for the 16-megapixel
// photo, the peak resident memory that a write adds with 1, 4 and 8
// threads, each measured in a child process of its own (which first gives
// the heap's free memory back to the system) writing to a target that keeps
// nothing, so that only the driver's memory and its threads count; beside
// it the driver's peak heap.
#include <libdeflate.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/peers.h"
#include "platform/platform.h"
#include "support/memio.h"
#include <qorpng/qorpng.h>

namespace {

const uint32_t kThreadCounts[] = {1, 2, 4, 8};

std::vector<uint8_t> &StoredFile() { return memio::S().files[u"bench.png"].bytes; }

size_t ZlibCompress(const std::vector<uint8_t> &input, std::vector<uint8_t> &out) {
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    out.resize(size);
    if (compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), 6) != Z_OK) return 0;
    return size;
}

size_t LibdeflateCompress(libdeflate_compressor *c, const std::vector<uint8_t> &input, std::vector<uint8_t> &out) {
    out.resize(libdeflate_zlib_compress_bound(c, input.size()));
    return libdeflate_zlib_compress(c, input.data(), input.size(), out.data(), out.size());
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

// ---- Peak resident memory of one write ---------------------------------------
// A target that keeps nothing: writes are counted away, seeks land where
// asked.
int32_t DropWrite(int64_t, const void *, uint32_t) { return 0; }
int64_t ExactSeek(int64_t, int64_t offset, uint32_t) { return offset; }

long StatusKiB(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// In a child of its own: the resident memory a write with `threads` adds
// (peak minus what was resident before), and the driver's peak heap, in KiB;
// -1 when it could not be measured.
void PeakOfWrite(const BenchImage &im, uint32_t threads, long *rssKiB, long *heapKiB) {
    *rssKiB = *heapKiB = -1;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        QorIOFns set = memio::Set();
        set.write = DropWrite;
        set.seek = ExactSeek;
        volatile uint32_t sum = 0;  // the rows resident before the count starts
        for (size_t i = 0; i < im.rows.size(); i += 4096) sum = sum + im.rows[i];
        // Free memory that earlier writes left in the heap's arenas goes back
        // to the system, so that what this write uses is counted as new; then
        // the peak starts again from what is resident now (clear_refs 5).
        malloc_trim(0);
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        long result[2] = {-1, -1};
        const long before = StatusKiB("VmRSS:");
        const size_t heapBefore = PlatHeapBytesInUse();
        PlatHeapResetPeak();
        if (WriteOurs(im, threads, &set)) {
            result[0] = StatusKiB("VmHWM:") - before;
            result[1] = static_cast<long>((PlatHeapPeakBytes() - heapBefore) / 1024);
        }
        ssize_t ignored = write(fds[1], result, sizeof result);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    long result[2];
    if (child > 0 && read(fds[0], result, sizeof result) == static_cast<ssize_t>(sizeof result)) {
        *rssKiB = result[0];
        *heapKiB = result[1];
    }
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
}

void WriteThreadsSection(const std::vector<BenchImage> &images, std::vector<BenchRow> &rows) {
    memio::S().Reset();
    memio::S().noReadOpen = true;
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(6);
    const char *only = std::getenv("QORPNG_BENCH_ONLY");
    for (const BenchImage &im : images) {
        if (only && im.name.find(only) == std::string::npos) continue;
        if (im.colorType == 4 || im.interlaced || im.name.find("-avg") != std::string::npos ||
            im.name.find("-paeth") != std::string::npos)
            continue;  // grey with alpha cannot be written; the other kinds repeat the photos
        const std::string load = LoadAverage();
        const std::vector<uint8_t> input = im.FilterZeroRows();
        const double mb = static_cast<double>(im.rows.size()) / 1e6;

        // The files, each checked against the one-thread file.
        if (!WriteOurs(im, 1, nullptr)) continue;
        const std::vector<uint8_t> single = StoredFile();
        bool same = true;
        for (uint32_t t : kThreadCounts)
            same = same && WriteOurs(im, t, nullptr) && StoredFile() == single;

        std::vector<uint8_t> zout, dout;
        const size_t zsize = ZlibCompress(input, zout);
        const size_t dsize = LibdeflateCompress(compressor, input, dout);
        std::vector<std::function<void()>> contenders;
        for (uint32_t t : kThreadCounts) contenders.push_back([&im, t] { WriteOurs(im, t, nullptr); });
        contenders.push_back([&] { ZlibCompress(input, zout); });
        contenders.push_back([&] { LibdeflateCompress(compressor, input, dout); });
        const std::vector<double> s = MeasureAlternating(contenders, 5, 0.2);
        const double ours1 = mb / s[0], zlib6 = mb / s[4], deflate6 = mb / s[5];

        char sizes[200];
        std::snprintf(sizes, sizeof sizes, "file %zu B, zlib-6 %zu B, libdeflate-6 %zu B; load %s%s", single.size(),
                      zsize, dsize, load.c_str(), same ? "" : "; THREADED FILE DIFFERS");
        auto add = [&](const char *ours, double oursMBs, const char *theirs, double theirsMBs) {
            BenchRow row;
            row.section = "write-threads";
            row.image = im.name;
            row.ours = ours;
            row.oursMBs = oursMBs;
            row.theirs = theirs;
            row.theirsMBs = theirsMBs;
            row.note = sizes;
            rows.push_back(row);
        };
        add("qorpng-1t", ours1, "zlib-6", zlib6);
        add("qorpng-1t", ours1, "libdeflate-6", deflate6);
        add("qorpng-2t", mb / s[1], "qorpng-1t", ours1);
        add("qorpng-4t", mb / s[2], "qorpng-1t", ours1);
        add("qorpng-8t", mb / s[3], "qorpng-1t", ours1);
        add("qorpng-8t", mb / s[3], "zlib-6", zlib6);
        add("qorpng-8t", mb / s[3], "libdeflate-6", deflate6);

        if (im.name == "photo-rgb-4096") {
            for (uint32_t t : {1u, 4u, 8u}) {
                long rss = 0, heap = 0;
                PeakOfWrite(im, t, &rss, &heap);
                BenchRow row;
                row.section = "write-threads";
                row.image = im.name + " memory";
                row.ours = "qorpng-" + std::to_string(t) + "t";
                char note[160];
                std::snprintf(note, sizeof note, "peak resident memory of the write +%ld KiB, peak heap %ld KiB", rss,
                              heap);
                row.note = note;
                rows.push_back(row);
            }
        }
    }
    libdeflate_free_compressor(compressor);
    memio::S().Reset();
}

const bool kRegistered = RegisterBenchSection("write-threads", WriteThreadsSection);

}  // namespace
