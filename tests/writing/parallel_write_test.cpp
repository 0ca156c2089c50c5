// parallel_write_test.cpp - the page write with worker threads (instance
// tag 0xF401) against the page write on the host's thread: the same file and
// the same writes to the target for images around the 32768-byte block
// edges, incompressible and constant ones, in pieces of every kind, for
// several thread counts; and the same bytes when threads cannot be started
// or any one allocation fails; a write failure and a failed seek with blocks
// in flight; closing early. Without the tag no thread is ever started. Session
// it in the ThreadSanitizer build too (-DQORPNG_TSAN=ON).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "base/page.h"
#include "encode/parallel_write.h"
#include "encode/workerpool.h"
#include "platform/platform.h"
#include "writing/host.h"

namespace {

constexpr uint32_t kNoTag = 0xFFFFFFFFu;  // leave tag 0xF401 out

// An image of `width` x `height` 8-bit samples (grey, or `samples` per
// pixel) whose bytes come from `fill(i)`.
template <typename Fill>
host::Image MakeImage(uint32_t width, uint32_t height, uint32_t samples, Fill fill) {
    host::Image img;
    img.width = width;
    img.height = height;
    img.bits = 8;
    img.samples = samples;
    img.photometric = samples == 1 ? QORPNG_PHOTOMETRIC_BLACK_IS_ZERO
                    : samples == 3 ? QORPNG_PHOTOMETRIC_RGB
                                   : QORPNG_PHOTOMETRIC_RGB_ALPHA;
    img.rows.resize(img.RowBytes() * height);
    for (size_t i = 0; i < img.rows.size(); ++i) img.rows[i] = fill(i);
    return img;
}

uint8_t Noise(size_t i) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint8_t>(x >> 56);
}

// Photo-like: a gradient along the row with a little noise.
host::Image Photo(uint32_t width, uint32_t height) {
    return MakeImage(width, height, 3, [width](size_t i) {
        size_t x = (i / 3) % width;
        return static_cast<uint8_t>(x * 255 / width + (Noise(i) & 7));
    });
}

// Threads in the tag (kNoTag: no tag), the image in pieces of `piece`
// bytes (0: at once); `beforeWrites` runs after the page is opened and the
// file begun (a write of 0 bytes), `beforeOpen` before the page is opened.
struct Session {
    uint32_t threads = kNoTag;
    size_t piece = 0;
    std::function<void()> beforeOpen = [] {};
    std::function<void()> beforeWrites = [] {};
};

struct Outcome {
    int32_t pageOpen = 0;
    std::vector<int32_t> writes;
    int32_t close = 0, closeError = 0;
    std::vector<uint8_t> file;
    std::vector<uint32_t> writeSizes;  // every write to the target, header chunks included
    int64_t appended = 0;              // sum of the write results
    long allocations = 0;              // counted from the last PlatAllocFailAt to the close
};

Outcome Write(const host::Image &img, const Session &run, size_t stopAfter = SIZE_MAX) {
    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("t.png");
    if (run.threads != kNoTag)
        QortTagSetValue(host::Need(host::T().DocTags(doc), QORPNG_TAG_WRITE_THREADS, QORT_TYPE_LONG),
                        run.threads);
    Outcome o;
    QorPngPage *page = nullptr;
    run.beforeOpen();
    o.pageOpen = host::T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE);
    if (o.pageOpen == 0) {
        host::SetPageTags(page, img);
        o.writes.push_back(host::T().PageWrite(page, nullptr, 0));
        run.beforeWrites();
        const size_t size = std::min(img.rows.size(), stopAfter);
        const size_t step = run.piece ? run.piece : std::max<size_t>(size, 1);
        for (size_t at = 0; at < size && o.writes.back() >= 0; at += step) {
            uint32_t n = static_cast<uint32_t>(std::min(step, size - at));
            o.writes.push_back(host::T().PageWrite(page, img.rows.data() + at, n));
            if (o.writes.back() > 0) o.appended += o.writes.back();
        }
        o.close = host::T().PageClose(page);
        o.closeError = host::T().Error(doc);
        o.allocations = PlatAllocCount();
    }
    PlatAllocFailAt(0);
    WorkerPoolFailStartAt(0);
    o.file = memio::S().files[u"t.png"].bytes;
    o.writeSizes = memio::S().writeSizes;
    host::T().DocClose(doc);
    host::T().Free(doc);
    return o;
}

bool AllWritesSucceeded(const Outcome &o) {
    return o.pageOpen == 0 && o.close == 0 &&
           std::all_of(o.writes.begin(), o.writes.end(), [](int32_t r) { return r >= 0 && r % 8192 == 0; });
}

// The reference: no tag, the whole image in one call.
Outcome Reference(const host::Image &img) {
    Outcome o = Write(img, Session{});
    EXPECT_TRUE(AllWritesSucceeded(o));
    return o;
}

void ExpectSameAs(const Outcome &expected, const Outcome &actual) {
    EXPECT_TRUE(AllWritesSucceeded(actual));
    EXPECT_TRUE(expected.file == actual.file) << "files differ: " << expected.file.size() << " and "
                                             << actual.file.size() << " bytes";
    EXPECT_EQ(expected.writeSizes, actual.writeSizes);
    // Each call returned what it appended; with the close's they make the chunk.
    EXPECT_LE(actual.appended, static_cast<int64_t>(actual.file.size()));
}

struct ImageCase {
    const char *name;
    host::Image img;
};

std::vector<ImageCase> EdgeImages() {
    // Filtered bytes are height x (row bytes + 1).
    return {
        {"1x1: 2 filtered bytes", MakeImage(1, 1, 1, Noise)},
        {"150x217 grey: 32767", MakeImage(150, 217, 1, Noise)},
        {"255x128 grey: 32768", MakeImage(255, 128, 1, Noise)},
        {"8x3641 grey: 32769", MakeImage(8, 3641, 1, Noise)},
        {"255x256 grey: 65536", MakeImage(255, 256, 1, Noise)},
        {"4x19661 grey: 98305 (three blocks and one byte)", MakeImage(4, 19661, 1, Noise)},
        {"photo 400x300 RGB: 22 blocks", Photo(400, 300)},
        {"incompressible 300x200 RGBA", MakeImage(300, 200, 4, Noise)},
        {"constant 1000x150 grey", MakeImage(1000, 150, 1, [](size_t) { return uint8_t{0x55}; })},
    };
}

TEST(ParallelWrite, SameFileAndWritesForEveryImagePieceAndThreadCount) {
    for (const ImageCase &c : EdgeImages()) {
        SCOPED_TRACE(c.name);
        const Outcome expected = Reference(c.img);
        const size_t row = c.img.RowBytes();
        for (size_t piece : {size_t(0), size_t(1), row, size_t(4099), size_t(32769)}) {
            if (piece == 1 && c.img.rows.size() > 100000) continue;  // a byte per call: the small ones
            for (uint32_t threads : {2u, 3u, 8u, 0u}) {
                SCOPED_TRACE("pieces of " + std::to_string(piece) + ", threads " + std::to_string(threads));
                Session run;
                run.threads = threads;
                run.piece = piece;
                ExpectSameAs(expected, Write(c.img, run));
            }
        }
    }
}

// Values of the tag that mean no threads give the page write of one thread
// without a thread started; the page holds a parallel write only for 2 or
// more (0 counting the processors).
TEST(ParallelWrite, TagValues) {
    struct Case {
        uint32_t value;
        uint32_t workers;
    } cases[] = {{kNoTag, 0}, {1, 0}, {2, 2}, {7, 7}, {64, 64}, {1000, 64}};
    for (const Case &c : cases) {
        memio::S().Reset();
        QorPngDoc *doc = host::NewWriteDoc("t.png");
        if (c.value != kNoTag)
            QortTagSetValue(host::Need(host::T().DocTags(doc), QORPNG_TAG_WRITE_THREADS, QORT_TYPE_LONG), c.value);
        EXPECT_EQ(c.workers, WriteThreadsOfInstance(doc)) << c.value;
        QorPngPage *page = nullptr;
        ASSERT_EQ(0, host::T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE));
        EXPECT_EQ(c.workers != 0, page->parallel != nullptr) << c.value;
        host::T().PageClose(page);
        host::T().DocClose(doc);
        host::T().Free(doc);
    }
    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("t.png");
    QortTagSetValue(host::Need(host::T().DocTags(doc), QORPNG_TAG_WRITE_THREADS, QORT_TYPE_LONG), 0);
    const uint32_t cores = static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(cores > 1 ? std::min(cores, kPoolMaxWorkers) : 0u, WriteThreadsOfInstance(doc));
    host::T().DocClose(doc);
    host::T().Free(doc);
}

// Threads of this process now.
int ThreadCount() {
    int n = 0;
    DIR *dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

TEST(ParallelWrite, ThreadsRunOnlyWhenAskedAndEndWithThePage) {
    const host::Image img = Photo(400, 300);
    // A thread started and ended first: a sanitizer's runtime starts a
    // thread of its own with the process's first one, which then stays.
    std::thread([] {}).join();
    const int before = ThreadCount();
    ASSERT_GT(before, 0);
    int most = 0;
    for (uint32_t threads : {kNoTag, 1u}) {
        memio::S().Reset();
        QorPngDoc *doc = host::NewWriteDoc("t.png");
        if (threads != kNoTag)
            QortTagSetValue(host::Need(host::T().DocTags(doc), QORPNG_TAG_WRITE_THREADS, QORT_TYPE_LONG), threads);
        QorPngPage *page = nullptr;
        ASSERT_EQ(0, host::T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE));
        host::SetPageTags(page, img);
        for (size_t at = 0; at < img.rows.size(); at += img.RowBytes()) {
            ASSERT_GE(host::T().PageWrite(page, img.rows.data() + at, static_cast<uint32_t>(img.RowBytes())), 0);
            most = std::max(most, ThreadCount());
        }
        EXPECT_EQ(0, host::T().PageClose(page));
        host::T().DocClose(doc);
        host::T().Free(doc);
    }
    EXPECT_EQ(before, most);  // this thread alone
    // Four threads, started while blocks queue up, gone after the close.
    most = 0;
    memio::S().Reset();
    QorPngDoc *doc = host::NewWriteDoc("t.png");
    QortTagSetValue(host::Need(host::T().DocTags(doc), QORPNG_TAG_WRITE_THREADS, QORT_TYPE_LONG), 4);
    QorPngPage *page = nullptr;
    ASSERT_EQ(0, host::T().PageOpen(doc, &page, 0, QORPNG_PAGE_WRITE));
    host::SetPageTags(page, img);
    EXPECT_EQ(before, ThreadCount());  // none before the first block
    for (size_t at = 0; at < img.rows.size(); at += img.RowBytes()) {
        ASSERT_GE(host::T().PageWrite(page, img.rows.data() + at, static_cast<uint32_t>(img.RowBytes())), 0);
        most = std::max(most, ThreadCount());
    }
    EXPECT_GT(most, before);
    EXPECT_LE(most, before + 4);
    EXPECT_EQ(0, host::T().PageClose(page));
    EXPECT_EQ(before, ThreadCount());
    host::T().DocClose(doc);
    host::T().Free(doc);
}

TEST(ParallelWrite, ThreadsThatCannotBeStartedLeaveTheBytesAsTheyAre) {
    const host::Image img = Photo(300, 200);
    const Outcome expected = Reference(img);
    // The first start refused: every block on the host's thread; a later
    // one refused: the workers there are.
    for (long refused : {1L, 2L, 3L}) {
        SCOPED_TRACE("start " + std::to_string(refused) + " refused");
        Session run;
        run.threads = 4;
        run.piece = img.RowBytes();
        run.beforeWrites = [refused] { WorkerPoolFailStartAt(refused); };
        ExpectSameAs(expected, Write(img, run));
    }
}

// Any one allocation failing after the file has begun: a block slot (the
// ring goes on smaller; without the first, the page writes on its own
// thread), a worker's scratch (that worker is not started), a worker's
// block tables (the host's thread compresses the block again): the same
// bytes every time, never a failure. Before the page opens, one failing
// allocation may fail the open or the first write, as without threads, but
// never yields a different file.
TEST(ParallelWrite, EveryAllocationFailingInTurn) {
    const host::Image img = Photo(200, 200);  // 120200 filtered bytes: four blocks
    const Outcome expected = Reference(img);
    Session clean;
    clean.threads = 3;
    clean.piece = 5000;
    // How many allocations a clean write makes from the first row on (their
    // order among the threads varies, their number does not).
    clean.beforeWrites = [] { PlatAllocFailAt(0); };
    const Outcome counted = Write(img, clean);
    ExpectSameAs(expected, counted);
    const long allocations = counted.allocations;
    ASSERT_GT(allocations, 10);
    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " fails");
        Session run = clean;
        run.beforeWrites = [n] { PlatAllocFailAt(n); };
        ExpectSameAs(expected, Write(img, run));
    }
    for (long n = 1; n <= 40; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " from the page open on fails");
        Session run = clean;
        run.beforeOpen = [n] { PlatAllocFailAt(n); };
        Outcome o = Write(img, run);
        if (AllWritesSucceeded(o)) {
            EXPECT_TRUE(expected.file == o.file);
        } else {
            const bool reported = o.pageOpen != 0 || o.close != 0 ||
                                  std::any_of(o.writes.begin(), o.writes.end(), [](int32_t r) { return r < 0; });
            EXPECT_TRUE(reported);
        }
    }
}

// A target write failing while blocks are being compressed: the call that
// meets it fails (for image data with -4512 recorded, as without threads),
// nothing more goes in, the close fails with what the close without threads
// records, and the page's memory is all given back.
TEST(ParallelWrite, WriteFailureWithBlocksInFlight) {
    const host::Image img = Photo(400, 300);
    const Outcome expected = Reference(img);
    const long writes = static_cast<long>(expected.writeSizes.size());
    ASSERT_GT(writes, 20);
    for (long failAt : {6L, 7L, 8L, 12L, writes / 2, writes - 5, writes - 4, writes - 3, writes - 1, writes}) {
        SCOPED_TRACE("write " + std::to_string(failAt) + " of " + std::to_string(writes) + " fails");
        Session run;
        run.piece = img.RowBytes();
        run.beforeOpen = [failAt] { memio::S().Arm(failAt, 0); };
        const Outcome single = Write(img, run);
        const size_t heapBefore = PlatHeapBytesInUse();
        run.threads = 4;
        const Outcome o = Write(img, run);
        EXPECT_EQ(heapBefore, PlatHeapBytesInUse());
        const auto failed = std::find_if(o.writes.begin(), o.writes.end(), [](int32_t r) { return r < 0; });
        if (failed != o.writes.end()) {
            EXPECT_EQ(QORPNG_ERR_FAILED, *failed);
            EXPECT_TRUE(failed + 1 == o.writes.end());  // the host stopped there
        }
        EXPECT_NE(0, single.close);
        EXPECT_NE(0, o.close);
        EXPECT_EQ(single.closeError, o.closeError);
        // What reached the target before the failure is the same.
        EXPECT_EQ(single.writeSizes, o.writeSizes);
    }
}

// A seek failing at the start of a write leaves the blocks in flight where
// they are; the close then finds a file it cannot end and frees the page,
// waiting for the workers and giving every block back.
TEST(ParallelWrite, PageFreedWithBlocksInFlight) {
    const host::Image img = Photo(400, 300);
    for (long failAt : {3L, 10L, 40L}) {
        SCOPED_TRACE("seek " + std::to_string(failAt) + " fails");
        const size_t heapBefore = PlatHeapBytesInUse();
        Session run;
        run.threads = 8;
        run.piece = img.RowBytes();
        run.beforeWrites = [failAt] { memio::S().Arm(0, failAt); };
        Outcome o = Write(img, run);
        ASSERT_LT(o.writes.back(), 0);
        EXPECT_NE(0, o.close);
        EXPECT_EQ(heapBefore, PlatHeapBytesInUse());
    }
}

// A page closed before all its rows: the stream ends with what was given,
// with the same file and the same result as without threads.
TEST(ParallelWrite, ClosingEarly) {
    const host::Image img = Photo(400, 300);
    for (size_t given : {size_t(1), size_t(32767), size_t(32768 * 5 - 3), img.rows.size() / 2}) {
        SCOPED_TRACE(std::to_string(given) + " bytes given");
        Session single;
        single.piece = 1000;
        const Outcome expected = Write(img, single, given);
        Session run = single;
        run.threads = 4;
        const Outcome o = Write(img, run, given);
        EXPECT_EQ(expected.close, o.close);
        EXPECT_EQ(expected.closeError, o.closeError);
        EXPECT_TRUE(expected.file == o.file);
        EXPECT_EQ(expected.writeSizes, o.writeSizes);
    }
}

}  // namespace
