/*
 * png_read.c - a small host that reads a PNG file through the driver table.
 *
 *   png_read FILE.png
 *
 * It fills the driver table with QorIFSetupEx, creates an instance, names
 * the file in the instance's tags, opens the document and its page, prints
 * the page's attributes, pulls every row with QorPngPageRead and prints a
 * checksum of the rows (Adler-32, over the rows exactly as delivered).
 * Exit status 0 on success, 1 when the driver refuses the file.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qorpng/qorpng.h>
#include <qorpng/qort.h>

/* The table's entries, cast to their operations' types. */
static QorFn table[QORPNG_EXTENDED_SLOTS];
#define OP(type, slot) ((type)table[slot])

/* Creates tag `number` (a LONG) in `list` unless it is there; sets `value`. */
static int32_t set_long(TagList *list, uint32_t number, uint32_t value) {
    Tag *tag = QortTagListFind(list, number);
    if (!tag) {
        tag = QortTagNew(number, QORT_TYPE_LONG, 0);
        if (!tag) return QORPNG_ERR_NO_MEMORY;
        int32_t r = QortTagListAdd(list, tag);
        if (r != 0) {
            QortTagFree(tag);
            return r;
        }
    }
    return QortTagSetValue(tag, value);
}

/* The single value of tag `number` of `list`, or 0 when it has none. */
static uint32_t get_long(TagList *list, uint32_t number) {
    uint32_t value = 0;
    Tag *tag = QortTagListFind(list, number);
    if (!tag || QortTagGetValue(tag, &value) != 0) return 0;
    return value;
}

static int fail(const char *step, int32_t code) {
    fprintf(stderr, "png_read: %s failed with error %d\n", step, (int)code);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: png_read FILE.png\n");
        return 2;
    }
    uint32_t version = 0;
    QorIFSetupEx(&version, table, QORPNG_EXTENDED_SLOTS);

    /* An instance on a tag list of its own, which already holds tag 4104
     * (the name, without a value) and tag 2314 (the open mode). */
    QorPngDoc *doc = NULL;
    int32_t r = OP(QorPngNewFn, QORPNG_SLOT_NEW)(&doc);
    if (r != 0) return fail("QorPngNew", r);
    TagList *tags = OP(QorPngDocTagsFn, QORPNG_SLOT_DOC_TAGS)(doc);
    Tag *name = QortTagListFind(tags, QORPNG_TAG_TARGET_NAME);
    r = QortTagSetData(name, 0, QORT_TYPE_ASCII, (uint32_t)strlen(argv[1]) + 1, argv[1]);
    /* Every open needs 2311, 2323 and 2324 beside 4104 and 2314: the format
     * identifier, and two arguments handed to the I/O set's open (0: no
     * base URL). Mode 0: read access only, others may read and write. */
    if (r == 0) r = set_long(tags, QORPNG_TAG_FORMAT, QORPNG_FORMAT_ID);
    if (r == 0) r = set_long(tags, QORPNG_TAG_OPEN_ARG3, 0);
    if (r == 0) r = set_long(tags, QORPNG_TAG_OPEN_ARG4, 0);
    if (r == 0) r = set_long(tags, QORPNG_TAG_OPEN_MODE, 0);
    if (r != 0) {
        OP(QorPngDocFn, QORPNG_SLOT_FREE)(doc);
        return fail("setting the open tags", r);
    }

    if ((r = OP(QorPngDocFn, QORPNG_SLOT_DOC_OPEN)(doc)) != 0) {
        OP(QorPngDocFn, QORPNG_SLOT_FREE)(doc);
        return fail("QorPngDocOpen", r);
    }
    QorPngPage *page = NULL;
    r = OP(QorPngPageOpenFn, QORPNG_SLOT_PAGE_OPEN)(doc, &page, 0, QORPNG_PAGE_READ);
    if (r != 0) {
        OP(QorPngDocFn, QORPNG_SLOT_FREE)(doc);
        return fail("QorPngPageOpen", r);
    }

    TagList *attributes = OP(QorPngPageTagsFn, QORPNG_SLOT_PAGE_TAGS)(page);
    uint32_t width = get_long(attributes, QORPNG_TAG_IMAGE_WIDTH);
    uint32_t height = get_long(attributes, QORPNG_TAG_IMAGE_HEIGHT);
    uint32_t bits = get_long(attributes, QORPNG_TAG_BITS_PER_SAMPLE);
    uint32_t samples = get_long(attributes, QORPNG_TAG_SAMPLES_PER_PIXEL);
    uint32_t photometric = get_long(attributes, QORPNG_TAG_PHOTOMETRIC);
    uint32_t entries = 0;
    Tag *map = QortTagListFind(attributes, QORPNG_TAG_COLOR_MAP);
    if (map && QortTagGetCount(map, &entries) == 0) entries /= 3;
    printf("%u x %u, %u bits per sample, %u samples per pixel, photometric %u, "
           "%u palette entries\n",
           width, height, bits, samples, photometric, entries);

    /* Rows come in the host's layout: samples packed from the high bits
     * below 8 bits, 16-bit samples least significant byte first. One row
     * holds (width * bits * samples + 7) / 8 bytes. */
    size_t row_bytes = ((size_t)width * bits * samples + 7) / 8;
    unsigned char *row = malloc(row_bytes ? row_bytes : 1);
    uint32_t a = 1, b = 0;
    int status = 0;
    for (uint32_t y = 0; row && y < height; ++y) {
        /* The result is the number of bytes delivered, or -1 with the
         * reason in QorPngError. */
        int32_t got = OP(QorPngPageReadFn, QORPNG_SLOT_PAGE_READ)(page, row, (uint32_t)row_bytes);
        if (got != (int32_t)row_bytes) {
            status = fail("QorPngPageRead", got < 0 ? OP(QorPngDocFn, QORPNG_SLOT_ERROR)(doc) : got);
            break;
        }
        for (size_t i = 0; i < row_bytes; ++i) {
            a = (a + row[i]) % 65521;
            b = (b + a) % 65521;
        }
    }
    if (!row) status = fail("allocating a row", QORPNG_ERR_NO_MEMORY);
    if (status == 0) printf("rows adler32 %08x\n", (unsigned)((b << 16) | a));
    free(row);

    /* Closing the document closes its read pages too; QorPngFree would do
     * both. */
    OP(QorPngPageFn, QORPNG_SLOT_PAGE_CLOSE)(page);
    OP(QorPngDocFn, QORPNG_SLOT_DOC_CLOSE)(doc);
    OP(QorPngDocFn, QORPNG_SLOT_FREE)(doc);
    return status;
}
