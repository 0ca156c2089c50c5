/*
 * qorpng.h - the public interface of the qorpng PNG file driver.
 *
 * A host loads libqorpng.so, asks QorIFSetupEx for the driver table, creates
 * an instance, names the target in the instance's tag list (tag 4104), opens
 * the document and its single page, reads the page's attributes as TIFF
 * numbered tags and pulls decoded rows from it or pushes rows into it.
 *
 * The header reads top to bottom: table slots, records, tags, error codes,
 * operations. It compiles as C99 and as C++.
 */
#ifndef QORPNG_QORPNG_H
#define QORPNG_QORPNG_H

#include <stddef.h>
#include <stdint.h>

/* Marks the exported operations here, where they are declared; their
 * definitions in the library take the mark from these declarations. */
#if defined(QORPNG_BUILD)
#define QORPNG_API __attribute__((visibility("default")))
#else
#define QORPNG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Driver table
 * ------------------------------------------------------------------------ */

/* The interface version that both entry points report. */
#define QORPNG_INTERFACE_VERSION 99

/* PNG's format identifier: the value of tag 2311 for a PNG target. */
#define QORPNG_FORMAT_ID 0x130000u

/* Slot numbers of the driver table. Slots 0 to 22 form the basic table that
 * QorIFSetup fills; slots 23 to 25 exist only in the extended table of
 * QorIFSetupEx. */
enum {
    QORPNG_SLOT_NEW = 0,
    QORPNG_SLOT_NEW2 = 1,
    QORPNG_SLOT_FREE = 2,
    QORPNG_SLOT_ERROR = 3,
    QORPNG_SLOT_DOC_OPEN = 4,
    QORPNG_SLOT_DOC_CLOSE = 5,
    QORPNG_SLOT_DOC_TAGS = 6,
    QORPNG_SLOT_DOC_PAGE_COUNT = 7,
    QORPNG_SLOT_DOC_PAGE_CHECK = 8,
    QORPNG_SLOT_DOC_PAGE_MOVE = 9,
    QORPNG_SLOT_DOC_PAGE_DELETE = 10,
    QORPNG_SLOT_PAGE_OPEN = 11,
    QORPNG_SLOT_PAGE_RESET = 12,
    QORPNG_SLOT_PAGE_CLOSE = 13,
    QORPNG_SLOT_PAGE_TAGS = 14,
    QORPNG_SLOT_PAGE_READ = 15,
    QORPNG_SLOT_PAGE_WRITE = 16,
    QORPNG_SLOT_PAGE_GET_DATA = 17,
    QORPNG_SLOT_GET_NAME = 18,
    QORPNG_SLOT_SET_IOFNS = 19,
    QORPNG_SLOT_GET_IOFNS = 20,
    QORPNG_SLOT_GET_FORMAT_COUNT = 21,
    QORPNG_SLOT_GET_FORMAT_NAME = 22,
    QORPNG_SLOT_GET_IOFNS_W = 23,
    QORPNG_SLOT_GET_FORMAT_NAME_W = 24,
    QORPNG_SLOT_SET_IOFNS_W = 25,
    QORPNG_BASIC_SLOTS = 23,
    QORPNG_EXTENDED_SLOTS = 26
};

/* One entry of the driver table; cast it to the operation's own type. */
typedef void (*QorFn)(void);

/* ------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------ */

/* Handles of the host's tag library (libdevodadu, see qort.h). */
typedef struct TagList TagList;
typedef struct Tag Tag;

/* A driver instance and its one open document; opaque to the host. */
typedef struct QorPngDoc QorPngDoc;

/* An open page; opaque to the host. */
typedef struct QorPngPage QorPngPage;

/* QorIOFns.version values. */
#define QORIO_VERSION_NARROW 3 /* names are UTF-8 strings (the "ANSI" code page) */
#define QORIO_VERSION_WIDE 4   /* names are UTF-16 strings (char16_t)            */

/* The set of I/O functions through which every byte of a target passes.
 *
 * A name is a NUL-terminated string whose width the set's version gives:
 * const char* for version 3 (and any value other than 4), const char16_t*
 * for version 4. A handle is a signed 64-bit value chosen by the set; open
 * results below zero are error codes. A read returns the count read (0 at
 * the end) or a negative value; a write returns 0 when every byte was
 * written; a seek returns the new absolute position, which the driver
 * compares with the position it asked for. Origins: 0 start, 1 current,
 * 2 end. The driver calls openRead, openWrite, close, read, write and seek
 * of a host's set without testing them: all six must be filled. */
typedef struct QorIOFns {
    uint16_t version;
    uint8_t padding[6];
    int64_t (*openWrite)(const void *name, uint32_t formatId, uint32_t arg3,
                         uint32_t arg4, uint32_t flags);
    int32_t (*remove)(const void *name, uint16_t value);
    int64_t (*openRead)(const void *name, uint32_t formatId, uint32_t arg3,
                        uint32_t baseUrlRef, uint32_t flags);
    int32_t (*close)(int64_t handle);
    int32_t (*write)(int64_t handle, const void *bytes, uint32_t count);
    int32_t (*read)(int64_t handle, void *dest, uint32_t count);
    int64_t (*seek)(int64_t handle, int64_t offset, uint32_t origin);
    void *reserved1;
    void *reserved2;
    void *reserved3;
    void *reserved4;
    uint64_t reservedTail;
} QorIOFns;

#if defined(__cplusplus)
#define QORPNG_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QORPNG_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
QORPNG_STATIC_ASSERT(sizeof(QorIOFns) == 104, "QorIOFns is 104 bytes");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, version) == 0, "version at 0");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, openWrite) == 8, "openWrite at 8");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, remove) == 16, "remove at 16");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, openRead) == 24, "openRead at 24");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, close) == 32, "close at 32");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, write) == 40, "write at 40");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, read) == 48, "read at 48");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, seek) == 56, "seek at 56");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, reserved1) == 64, "reserved1 at 64");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, reserved4) == 88, "reserved4 at 88");
QORPNG_STATIC_ASSERT(offsetof(QorIOFns, reservedTail) == 96, "reservedTail at 96");

/* ------------------------------------------------------------------------
 * Tags (TIFF tag numbers and the driver's private ones)
 * ------------------------------------------------------------------------ */

/* Field types of the tag library. */
#define QORT_TYPE_ASCII 2    /* narrow string, one byte per item            */
#define QORT_TYPE_SHORT 3    /* unsigned 16-bit                             */
#define QORT_TYPE_LONG 4     /* unsigned 32-bit                             */
#define QORT_TYPE_RATIONAL 5 /* two unsigned 32-bit: numerator, denominator */
#define QORT_TYPE_UNDEFINED 7 /* read as a wide string: 16-bit characters   */

/* Tag flags. */
#define QORT_FLAG_WIDE 0x10u    /* the string value is UTF-16              */
#define QORT_FLAG_CHANGED 0x4u  /* cleared by the driver on a page just read */

/* Page tags. */
#define QORPNG_TAG_IMAGE_WIDTH 256u
#define QORPNG_TAG_IMAGE_HEIGHT 257u
#define QORPNG_TAG_BITS_PER_SAMPLE 258u
#define QORPNG_TAG_COMPRESSION 259u
#define QORPNG_TAG_PHOTOMETRIC 262u
#define QORPNG_TAG_ORIENTATION 274u
#define QORPNG_TAG_SAMPLES_PER_PIXEL 277u
#define QORPNG_TAG_X_RESOLUTION 282u
#define QORPNG_TAG_Y_RESOLUTION 283u
#define QORPNG_TAG_PLANAR_CONFIG 284u
#define QORPNG_TAG_COLOR_MAP 320u
/* Created on every page: 0 on a read page, no value on a write page; the
 * driver never reads it. */
#define QORPNG_TAG_PAGE_RESERVED 2319u

/* Save-format attributes: value 1 in every save format, for the host. */
#define QORPNG_TAG_SAVE_RESERVED_1 1687u
#define QORPNG_TAG_SAVE_RESERVED_2 1688u

/* Instance (document) tags. */
#define QORPNG_TAG_FORMAT 2311u      /* format identifier, QORPNG_FORMAT_ID   */
#define QORPNG_TAG_OPEN_MODE 2314u   /* open flags, below                     */
#define QORPNG_TAG_OPEN_ARG3 2323u   /* third argument of the I/O set's open  */
#define QORPNG_TAG_OPEN_ARG4 2324u   /* fourth argument: the base URL reference */
#define QORPNG_TAG_REFUSE_OPEN 2329u /* absent or 0; else the open fails, -4453 */
#define QORPNG_TAG_TARGET_NAME 4104u /* path, URL or "mem:" name              */

/* The names these tags had before, for hosts written against them. */
#define QORPNG_TAG_2319 QORPNG_TAG_PAGE_RESERVED
#define QORPNG_TAG_ATTR_1687 QORPNG_TAG_SAVE_RESERVED_1
#define QORPNG_TAG_ATTR_1688 QORPNG_TAG_SAVE_RESERVED_2
#define QORPNG_TAG_2329 QORPNG_TAG_REFUSE_OPEN

/* ---- Base URL reference (tag 2324) ---------------------------------------
 * Tag 2324 is 32 bits wide and reaches the I/O set's openRead unchanged as
 * its base URL reference. 0 means no base URL. For the driver's default
 * sets any other value is an atom of the platform layer's atom table:
 * link libqorplatform.so (installed with the driver), include
 * <qorpng/atom.h> and call PlatAtomAddW(u"http://host/dir/") (or
 * PlatAtomAddA with a UTF-8 string); put the returned atom into tag 2324 and
 * keep it until the document is closed, then PlatAtomDelete it. The table
 * stores each text once, so the wide and the narrow default set read the
 * same base from the same atom, each in its own width: nothing is converted
 * at the interface. An atom that is unknown (deleted, or never made) counts
 * as no base URL. Texts hold at most 1023 characters.
 *
 * With a base URL, every name opened by the default openRead is combined
 * with it (RFC 3986 relative references: "a.png" against
 * "http://host/dir/" is "http://host/dir/a.png"); names beginning with
 * "http:", "https:" or "ftp:" (any case) are URLs on their own, their
 * spaces and non-ASCII characters percent-encoded as in a relative name.
 * Such a URL name that cannot be fetched (no such resource, a certificate
 * not trusted, no server, no Internet client) fails with -4515 and is never
 * opened as a local file. A relative name whose combined URL cannot be
 * fetched, or is longer than 259 characters, is tried as a local path.
 * URL targets are read-only and are read through the Internet client
 * (libwininet.so, installed with the driver) and its cache: only complete
 * 200 answers (ftp: complete transfers) are kept, never "no-store" ones; an
 * answer that is not kept is read from its own download, fetched again at
 * every open. The client, not the driver, has settings of its own, read
 * from the environment when a URL is opened (hostlibs/wininet/wininet.h has
 * the details):
 *   QORPNG_INET_CACHE      the cache directory; else
 *                          $XDG_CACHE_HOME/qorpng-inet, else
 *                          ~/.cache/qorpng-inet. Absolute paths only; made
 *                          private (0700) and used only while it is the
 *                          user's own and writable by nobody else; without
 *                          one there is no cache.
 *   QORPNG_INET_CA_BUNDLE  extra certificate authorities (a PEM file).
 *   QORPNG_INET_TIMEOUT    the longest a download may take, in seconds
 *                          (default 600).
 *   QORPNG_INET_MAX_SIZE   the largest resource, in bytes with an optional
 *                          K, M, G or T (default 1G).
 *   QORPNG_INET_KEEP_FREE  the free space a download must leave on the
 *                          disk it writes to (default 64M).
 *   QORPNG_INET_MAX_AGE    seconds after which an entry is revalidated
 *                          with the server (default: never, an entry once
 *                          cached is read from the cache).
 *   QORPNG_INET_CACHE_CREDENTIALS  "1": keep answers fetched with a user or
 *                          password in the URL (default: not kept; entries
 *                          never hold them).
 *   http_proxy, https_proxy, ftp_proxy, all_proxy, no_proxy  proxies.
 * An https URL is never followed to a redirect without TLS. A resource once
 * in the cache is read from there by every later open; removing its entry
 * from the directory makes the next open fetch it again.
 * ------------------------------------------------------------------------ */

/* Photometric interpretations (tag 262). */
#define QORPNG_PHOTOMETRIC_WHITE_IS_ZERO 0u
#define QORPNG_PHOTOMETRIC_BLACK_IS_ZERO 1u
#define QORPNG_PHOTOMETRIC_RGB 2u
#define QORPNG_PHOTOMETRIC_PALETTE 3u
#define QORPNG_PHOTOMETRIC_RGB_ALPHA 64u

/* Open mode (tag 2314). Bits 0 and 1 select access for the default
 * openRead (0 read, 1 write, 2 or 3 read and write), bits 4 to 7 the share
 * mode (0 read and write, 16 none, 32 read, 48 write). Share modes hold
 * between the opens of the process as on Windows (a conflicting open fails:
 * openRead with QORPNG_ERR_OPEN_READ, openWrite with QORPNG_ERR_CREATE_FILE,
 * and a file is not replaced under an open that denies writing) and reach
 * other processes as advisory locks held while the file is open (Linux
 * open-file-description locks, where the file system has them); the
 * default openWrite lets others read and write. Read-only, hidden and
 * system attributes of a created file
 * (openWrite flags bits 0, 1, 2) become a file mode without write bits for
 * read-only, and are otherwise not expressed. */
#define QORPNG_OPEN_ALLOW_CREATE 0x10000u /* create the target when it cannot be read */
#define QORPNG_OPEN_SKIP_READ 0x20000u    /* do not try to open it for reading        */
#define QORPNG_OPEN_DEFAULT 2u            /* what QorPngNew presets                   */

/* openWrite flags of the default set. */
#define QORIO_CREATE_READONLY 0x1u
#define QORIO_CREATE_HIDDEN 0x2u
#define QORIO_CREATE_SYSTEM 0x4u
#define QORIO_CREATE_NEW_ONLY 0x8000u

/* Page open modes (low 3 bits of the flags of QorPngPageOpen). */
#define QORPNG_PAGE_READ 0u
#define QORPNG_PAGE_WRITE 1u

/* ------------------------------------------------------------------------
 * Driver options (beyond the host contract)
 *
 * Instance tags (type LONG, in the instance's tag list) that turn on what a
 * host gets only when it asks. Without them the driver behaves exactly as
 * the host contract says.
 * ------------------------------------------------------------------------ */

/* Write threads. Absent or 1: a page is written on the host's thread alone
 * and the driver starts no thread. N (2 or more, at most 64): the deflate
 * blocks of a page are compressed by up to N worker threads while the host
 * goes on handing rows in (and by the host's thread itself when it would
 * otherwise wait for a block that no worker has started); 0: as many as
 * there are online processors. Read when a page is opened for writing.
 *
 * The file is byte for byte the one written without threads, whatever the
 * image, the pieces the host cuts it into and N, and the host's I/O set sees
 * the same writes (8192 bytes each, the last one shorter) in the same order,
 * every one of them from the host's thread. What changes is when they come:
 * a block of 32768 filtered bytes reaches the file only after a worker has
 * compressed it and every block before it, so QorPngPageWrite, which returns
 * the bytes it appended to the image data during that call, returns them
 * later than without threads, and QorPngPageClose appends what is left. A
 * write failure is reported by the call that meets it, as without threads.
 *
 * Threads start one at a time as blocks queue up (an image of less than
 * 32768 filtered bytes starts none) and end when the page is closed or
 * freed, which waits for blocks being compressed. They are named
 * "qorpng-deflate", start with every signal blocked, call nothing of the
 * host's and touch nothing but the blocks they are given.
 *
 * Memory: at most 2 blocks per thread are in flight besides the one being
 * filled, each slot 97 KiB (its input and the most its bits can take), and
 * each thread has its own tables of about 200 KiB: about 0.4 MiB per thread
 * on top of the page. Measured on a 4096 x 4096 RGB write: peak heap 258
 * KiB on the host's thread alone, 1.7 MiB with 4 threads, 3.2 MiB with 8;
 * the resident memory the write adds at its peak (thread stacks included)
 * 0.6, 1.3 and 1.9 MiB.
 * When a thread cannot be started or memory for one cannot be had, the page
 * goes on with the threads it has, or compresses on the host's thread, to
 * the same bytes. */
#define QORPNG_TAG_WRITE_THREADS 0xF401u

/* Compact writing. Absent or 0: a page is written with filter type 0 on
 * every row and the driver's exact deflate stream, as the host contract
 * says. 1 (fastest) to 9 (smallest; values above 9 are taken as 9), 6 a
 * good default: each row gets the filter type (None, Sub, Up, Average or
 * Paeth) that an adaptive heuristic expects to compress best (palette
 * images and depths below 8 keep None), and the image data are compressed
 * by a stronger encoder with matches across the whole 32 KiB window, block
 * splitting and code lengths by cost, up to a near-optimal parse at levels
 * 8 and 9. Read when a page is opened for writing.
 *
 * The file is a valid PNG for any decoder, and the same whatever the
 * number of write threads (tag 0xF401, which compact writing uses too) and
 * however the host cuts its rows. The filtered rows are compressed in
 * segments of 1 MiB, each with the 32 KiB before it as its dictionary;
 * with threads the segments are compressed at once, up to 2 per thread
 * besides the one being filled (some 1 MiB each, and at level 9 some 30 MiB
 * of working memory per thread while it compresses). The image data then
 * reach the file a segment at a time, so QorPngPageWrite returns 0 more
 * often and QorPngPageClose appends what is left. */
#define QORPNG_TAG_COMPACT_LEVEL 0xF402u

/* Page memory limit: the most memory, in MiB, that one page may allocate:
 * its buffers and codec state, its rows and, for an interlaced image, the
 * decoded image it holds until its rows are delivered. A page whose image
 * would need more is refused before any of that is allocated:
 * QorPngPageOpen for reading, or the first QorPngPageWrite, fails with
 * QORPNG_ERR_PAGE_MEMORY. Read when a page is opened. Unlike the other
 * options this one has a default, so that a file of a few bytes cannot make
 * a page claim gigabytes: absent or 0 means QORPNG_PAGE_MEMORY_DEFAULT_MIB
 * (1 GiB), 0xFFFFFFFF no practical limit. Whatever the limit, what a read
 * page allocates follows the image data its stream delivers, not the size
 * its header claims. */
#define QORPNG_TAG_PAGE_MEMORY_LIMIT 0xF400u
#define QORPNG_PAGE_MEMORY_DEFAULT_MIB 1024u

/* Verified reading. Absent or 0: chunk CRCs are read past unchecked and the
 * Adler-32 that ends the image data's zlib stream is not looked at. Any other
 * value: a read page checks every chunk it reads or walks past against its
 * CRC, and the inflated image data against the stream's Adler-32. Read when a
 * page is opened for reading.
 *
 * - The chunks before the image data (IHDR, PLTE, pHYs and every chunk the
 *   reader skips) are checked before their contents are used: a mismatch
 *   fails QorPngPageOpen with QORPNG_ERR_CHUNK_CRC.
 * - Each IDAT chunk is checked once its last byte has been read, before that
 *   last piece of it (at most 8192 bytes) is decoded; a CRC that the file
 *   cuts off counts as a mismatch. A mismatch ends the image data there, as
 *   a file that ends does: the rows complete before it are delivered (pieces
 *   of a chunk longer than 8192 bytes decoded before its end was reached may
 *   have given some of them), then QorPngPageRead fails: -1, and QorPngError
 *   gives QORPNG_ERR_CHUNK_CRC.
 * - The read that completes the image's last row (for an interlaced image,
 *   the first read, which decodes the whole image) first decodes the rest of
 *   the stream, compares its Adler-32 with the stream's own and reads the
 *   IDAT chunks that remain, and fails itself on a mismatch, so that a host
 *   that reads exactly the image's rows learns of it and the rows of that
 *   read (all of an interlaced image's) are not delivered: -1 with
 *   QORPNG_ERR_ADLER32 (also when the stream ends before its Adler-32) or
 *   QORPNG_ERR_CHUNK_CRC.
 * The rows that earlier reads delivered stay as they were; after a mismatch
 * every read of the page fails with it until QorPngPageReset. The chunk that
 * follows the image data (normally IEND) is not read. */
#define QORPNG_TAG_VERIFY 0xF403u

/* Full-fidelity reading: a set of bits, each of which changes one thing a
 * read page delivers. Absent or 0: none of them (grey with alpha loses its
 * alpha, tRNS chunks are skipped, 2-bit images fail with -15001). Read when a
 * page is opened for reading; the page tags describe the rows delivered.
 * QORPNG_FIDELITY_ALL turns on all of them. */
#define QORPNG_TAG_FIDELITY 0xF404u

/* Grey with alpha (colour type 4, 8 or 16 bits) keeps its alpha: two samples
 * per pixel, grey then alpha (at 16 bits each least significant byte first),
 * with tag 277 = 2 and tag 338 (ExtraSamples) = 2, unassociated alpha.
 * Interlaced or not alike. */
#define QORPNG_FIDELITY_GREY_ALPHA 0x1u
/* A tRNS chunk is published as page tags; the rows are not changed by it. A
 * palette image gets QORPNG_TAG_PALETTE_ALPHA, a grey or RGB image
 * QORPNG_TAG_TRANSPARENT_COLOR (below). A tRNS chunk that PNG does not allow
 * for the image is skipped as without the option: one for grey with alpha or
 * RGB with alpha, of the wrong length for grey (2 bytes) or RGB (6 bytes),
 * for a palette one that comes before PLTE, is empty or is longer than the
 * palette, and any tRNS after the first. A 1-bit palette image with a tRNS
 * chunk stays a palette image (photometric 3) where a black and white
 * palette would otherwise make it grey. */
#define QORPNG_FIDELITY_TRNS_TAGS 0x2u
/* A palette, grey or RGB image with a tRNS chunk (one the bit above would
 * publish) is delivered as RGB with alpha: photometric 64, 4 samples per
 * pixel, 8 bits per sample, or 16 for 16-bit grey and RGB (each sample least
 * significant byte first). Palette indices become their colours; grey of 1,
 * 2 or 4 bits is scaled to 8 bits (v * 255 / (2^depth - 1)) and repeated as
 * red, green and blue. Alpha is 0 for a pixel whose stored samples equal the
 * transparent colour, else the largest value; a palette entry takes its
 * alpha from the tRNS chunk (entries past its end and indices past the
 * palette's are opaque, the latter black). Tag 320 keeps the file's palette.
 * An image without a tRNS chunk is delivered as without the option. */
#define QORPNG_FIDELITY_TRNS_RGBA 0x4u
/* 2-bit grey and palette images are read, packed as the 1- and 4-bit depths
 * are: four pixels to a byte, the leftmost in the highest bits, each row
 * padded to a whole byte; tag 258 = 2. */
#define QORPNG_FIDELITY_DEPTH2 0x8u
#define QORPNG_FIDELITY_ALL 0xFu

/* Page tags of full-fidelity reading. */
/* TIFF ExtraSamples, SHORT: 2 = the last sample is unassociated alpha. */
#define QORPNG_TAG_EXTRA_SAMPLES 338u
#define QORPNG_EXTRA_SAMPLES_ALPHA 2u
/* SHORT, one value per palette entry that the tRNS chunk gives (entries
 * after them are opaque): the entry's alpha as 16 bits, a * 257, the scale
 * of the colour map (tag 320); 0 is fully transparent. */
#define QORPNG_TAG_PALETTE_ALPHA 0xF410u
/* SHORT, 1 value (grey) or 3 (red, green, blue): the samples, at the image's
 * bit depth, of the one colour that is fully transparent (every other pixel
 * is opaque). Only the low bit-depth bits of the file's numbers count. */
#define QORPNG_TAG_TRANSPARENT_COLOR 0xF411u

/* ------------------------------------------------------------------------
 * Error codes
 * ------------------------------------------------------------------------ */

#define QORPNG_OK 0
#define QORPNG_ERR_FAILED (-1)            /* generic; page op failed, see QorPngError */
#define QORPNG_ERR_NO_PAGE (-4401)        /* no finished page to read              */
#define QORPNG_ERR_SHORT_HEADER (-4415)   /* target ended inside a header field    */
#define QORPNG_ERR_BAD_FORMAT (-4453)     /* not a valid or supported file/format  */
#define QORPNG_ERR_NO_MEMORY (-4500)      /* out of memory                         */
#define QORPNG_ERR_INVALID_ARG (-4501)    /* invalid argument                      */
#define QORPNG_ERR_MISSING_TAG (-4502)    /* a tag needed to open the target       */
#define QORPNG_ERR_WRITE_FILE (-4505)     /* writing a local file failed           */
#define QORPNG_ERR_CLOSE_FILE (-4507)     /* closing a local file failed           */
#define QORPNG_ERR_CREATE_FILE (-4508)    /* cannot create for writing             */
#define QORPNG_ERR_DISK_FULL (-4509)      /* disk full, or a short write           */
#define QORPNG_ERR_INVALID_HANDLE (-4510) /* invalid handle                        */
#define QORPNG_ERR_WRITE (-4512)          /* writing to the target failed          */
#define QORPNG_ERR_ACCESS (-4513)         /* access denied; a write to a URL       */
#define QORPNG_ERR_NOT_FOUND (-4514)      /* file or path not found                */
#define QORPNG_ERR_OPEN_READ (-4515)      /* cannot open for reading               */
#define QORPNG_ERR_SEEK (-4517)           /* a seek failed or fell short           */
#define QORPNG_ERR_NO_FUNCTION (-4518)    /* a needed function is not available    */
#define QORPNG_ERR_NO_MORE_DATA (-4522)   /* no more image data                    */
#define QORPNG_ERR_SYSTEM (-4523)         /* other system failure                  */
#define QORPNG_ERR_DELETE_FILE (-4524)    /* deleting a local file failed          */
#define QORPNG_ERR_LOCK (-4542)           /* lock violation                        */
#define QORPNG_ERR_SHARING (-4543)        /* sharing buffer exceeded               */
#define QORPNG_ERR_READ_FILE (-4546)      /* reading a local file failed           */
#define QORPNG_ERR_HOST_VERSION (-4594)   /* host tag library too old              */
#define QORPNG_ERR_PAGE_INDEX (-4607)     /* page index out of range               */
#define QORPNG_ERR_BIT_DEPTH (-15001)     /* unsupported bit depth                 */

/* Codes beyond the host contract. */
#define QORPNG_ERR_INTERNAL (-4700)       /* a state the driver never enters: a fault of the driver itself */
#define QORPNG_ERR_PAGE_MEMORY (-4701)    /* the page would pass its memory limit (tag 0xF400) */
#define QORPNG_ERR_ROW_COUNT (-4702)      /* bytes beyond the last row written, or rows missing
                                             when a write page closed */
#define QORPNG_ERR_CHUNK_CRC (-4703)      /* verified reading: a chunk does not match its CRC */
#define QORPNG_ERR_ADLER32 (-4704)        /* verified reading: the image data do not match their Adler-32 */

/* The message text of a code: a short English phrase without a full stop,
 * for example "out of memory" for QORPNG_ERR_NO_MEMORY, "no error" for 0,
 * "tag library error" for the host tag library's codes (-6001 to -6999) and
 * "unknown error" for any other code. The text is constant and lives as
 * long as the library; the pointer is never null. */
QORPNG_API const char *QorPngErrorText(int32_t code);
typedef const char *(*QorPngErrorTextFn)(int32_t);

/* ------------------------------------------------------------------------
 * Operations
 * ------------------------------------------------------------------------ */

/* Every operation returns a signed 32-bit result unless it says otherwise:
 * 0 (or a count) for success, a negative code for failure. None of them
 * tests its pointers for null. An instance and everything opened on it are
 * used by one thread at a time; different instances may be used on
 * different threads at once. docs/host-guide.md walks through a whole read
 * and write. */

/* ---- Entry points ---- */

/* Writes the 23 operations of the basic table (slots 0 to 22) into `table`
 * and 99 (QORPNG_INTERFACE_VERSION) into *version. Returns 0. */
QORPNG_API int32_t QorIFSetup(uint32_t *version, QorFn *table);
/* The same, then slot 23 when `slots` (the entries `table` holds) is at
 * least 24, slot 24 when at least 25 and slot 25 when at least 26; entries
 * beyond those written are left as they were. Returns 0. */
QORPNG_API int32_t QorIFSetupEx(uint32_t *version, QorFn *table, int32_t slots);

/* ---- Instance ---- */

/* Creates an instance on a tag list of its own, which holds tag 4104 (the
 * target's name, without a value) and tag 2314 (open mode 2) and is freed
 * with the instance; the host adds tags 2311, 2323 and 2324 (through
 * QorPngDocTags) before it opens a document. Returns 0 and the instance in
 * *out; -4500, -1 when the tag library makes no tag, or the tag library's
 * code, *out untouched. */
QORPNG_API int32_t QorPngNew(QorPngDoc **out);
/* Creates an instance on the host's tag list `tags`, which the instance uses
 * until it is freed and never frees. Tag 2311 is looked up now: only when
 * the list holds it at this point does a document opened for reading set
 * it to QORPNG_FORMAT_ID. Returns 0 and *out; -4500, *out untouched. */
QORPNG_API int32_t QorPngNew2(QorPngDoc **out, TagList *tags);
/* Closes the read pages and the document (through the I/O set installed at
 * this moment), frees the own tag list of a QorPngNew instance and the
 * instance. Write pages are the host's: close them first. Returns 0. */
QORPNG_API int32_t QorPngFree(QorPngDoc *doc);
/* The code the last failing operation recorded on the instance (0 when none
 * has); reading it does not reset it. Page reads, writes and closes return
 * -1 and record the specific code here. */
QORPNG_API int32_t QorPngError(QorPngDoc *doc);

/* ---- Document ---- */

/* Opens the target that the instance's tags name: 4104 (name), 2311
 * (format), 2323 and 2324 (third and fourth open arguments) and 2314 (open
 * mode) must all be present (-4502 otherwise); 2329 present and not 0 gives
 * -4453. The target is opened for reading unless the mode has
 * QORPNG_OPEN_SKIP_READ; when that fails (or is skipped) and the mode has
 * QORPNG_OPEN_ALLOW_CREATE, it is created for writing, which needs 2311 =
 * QORPNG_FORMAT_ID (-4453 otherwise); without that bit the reading error is
 * the result. A read target must begin with the PNG signature: -4453 when it
 * does not, -4415 when it is shorter, -4517 when the seek to 0 fails. A
 * document still open is closed first. Returns 0, or the code (recorded). */
QORPNG_API int32_t QorPngDocOpen(QorPngDoc *doc);
/* Closes the read pages (the most recent first) and the target. A write
 * page left open is not finished: close it before. Returns 0, also when no
 * document is open. */
QORPNG_API int32_t QorPngDocClose(QorPngDoc *doc);
/* The instance's tag list (the own one of QorPngNew, or the host's). */
QORPNG_API TagList *QorPngDocTags(QorPngDoc *doc);
/* The number of pages: 1 for a document opened for reading or one whose
 * written page has been closed, 0 for a document created for writing whose
 * page is not finished yet. */
QORPNG_API int32_t QorPngDocPageCount(QorPngDoc *doc);
/* Writes 1 to *info when `info` is not null and returns the page count;
 * `page` is not examined. */
QORPNG_API int32_t QorPngDocPageCheck(QorPngDoc *doc, uint32_t page, uint32_t *info);
/* A PNG file has one page: both do nothing and return 0 (one operation
 * under two names). */
QORPNG_API int32_t QorPngDocPageMove(QorPngDoc *doc, uint32_t page, uint32_t arg);
QORPNG_API int32_t QorPngDocPageDelete(QorPngDoc *doc, uint32_t page, uint32_t arg);

/* ---- Page ---- */

/* Opens the document's page. flags & 7 is the mode: QORPNG_PAGE_READ (0)
 * reads the header chunks and publishes the page's tags (256, 257, 258,
 * 259, 262, 274, 277, 2319, with 282/283 when the file gives a resolution
 * and 320 for a palette); any other mode opens a page for writing with
 * those tags created empty for the host to fill. `pageIndex` 0 or 1 (-4607
 * above 1, not recorded); a read at index 1 or more of a written document
 * without a finished page gives -4401 (not recorded). Once a written page
 * has been closed, the next open reads the new file back, whatever the mode.
 * Returns 0 and the page in *out; or a code (recorded), *out untouched: the
 * header reader's (-4415, -4453, -15001), -4517, -4500, -4701 for a read
 * page that would pass its memory limit (tag 0xF400), -4510 when no
 * document is open. Read pages are closed with the document; write pages
 * only by QorPngPageClose. */
QORPNG_API int32_t QorPngPageOpen(QorPngDoc *doc, QorPngPage **out, int32_t pageIndex,
                                  uint32_t flags);
/* A read page starts again at its first row (the next QorPngPageRead
 * delivers the image from the top); a write page forgets the bytes of a row
 * it has not completed. Returns 0. */
QORPNG_API int32_t QorPngPageReset(QorPngPage *page);
/* Closes the page and frees it in every case. Closing a write page finishes
 * the file: the end of the compressed stream, the IDAT CRC, IEND and the
 * IDAT length. Returns 0; -1 with the code recorded when the stream cannot
 * be ended (after a failed write, whose code it is, or for a page that was
 * given no row) or when fewer than height rows were written (-4702: the
 * file is ended as it stands); -4512 (not recorded) when writing the file's
 * end fails. A read page gives 0. */
QORPNG_API int32_t QorPngPageClose(QorPngPage *page);
/* The page's own tag list: read a read page's attributes from it, set a
 * write page's before its first QorPngPageWrite. Freed with the page. */
QORPNG_API TagList *QorPngPageTags(QorPngPage *page);
/* Delivers the next `count` bytes of the image's rows, top row first, into
 * `buffer`, which holds at least `count` bytes. The rows form one stream
 * that a call may cut anywhere (16-bit images: keep `count` even), each row
 * (width * bits * samples + 7) / 8 bytes in the host's layout: 16-bit samples
 * least significant byte first, samples below 8 bits packed from the high
 * bits of each byte, palette images as indices, grey with alpha without its
 * alpha (the tags say one sample). Returns the bytes delivered, which is
 * `count` unless the image ends first (a short count ends the image); -1
 * with the code in QorPngError: -4522 once every row has been delivered or
 * when the file ends before the image data do, -4453 for damaged image data,
 * -4500. An interlaced image is decoded whole by the first call. */
QORPNG_API int32_t QorPngPageRead(QorPngPage *page, void *buffer, uint32_t count);
/* Takes the next `count` bytes of rows from `data`, cut anywhere, in PNG's
 * own layout (16-bit samples most significant byte first, samples below 8
 * bits packed from the high bits, each row on a new byte). The first call
 * writes the signature and the header chunks from the page's tags (256,
 * 257, 258, 262, 277; 320 for a palette; 282 and 283 for the resolution);
 * a call with `count` 0 only does that. Returns the compressed bytes this
 * call appended to the file's image data: 0 while the encoder still holds
 * them, else a multiple of 8192 (the rest comes with QorPngPageClose), so
 * the sum of the results is not the number of bytes taken. -1 with the code
 * in QorPngError on failure: tags the driver cannot write (-4453: 2 samples
 * per pixel, a height of 0) or a row past the memory limit (-4701), after
 * which other tags may be set and the call made again; bytes beyond the
 * last row (-4702; the rows before them are taken); a failed write (-4512),
 * which is final: every later call and the close fail with it; -4500;
 * -4501 for a read page. -4512 unrecorded when the image-data chunk cannot
 * be begun. */
QORPNG_API int32_t QorPngPageWrite(QorPngPage *page, const void *data, uint32_t count);
/* QortTagGetData(tag, first, fieldType, count, buffer), returned unchanged;
 * the page is not used. */
QORPNG_API int32_t QorPngPageGetData(QorPngPage *page, Tag *tag, uint32_t first,
                                     uint32_t fieldType, uint32_t count, void *buffer);

/* ---- I/O set ---- */

/* Copies the 104 bytes of *fns into the instance: from now on every open,
 * read, write, seek and close of the instance goes through it (the six
 * slots openRead, openWrite, close, read, write and seek must be filled).
 * Either version; nothing is checked. Returns 0. QorPngSetIOFnsW is the same
 * operation. */
QORPNG_API int32_t QorPngSetIOFns(QorPngDoc *doc, const QorIOFns *fns);
QORPNG_API int32_t QorPngSetIOFnsW(QorPngDoc *doc, const QorIOFns *fns);
/* Fills *fns (104 bytes): the narrow default set (version 3) while the
 * instance still has its wide default set, else the installed set as it
 * is. Returns 0. */
QORPNG_API int32_t QorPngGetIOFns(QorPngDoc *doc, QorIOFns *fns);
/* Fills *fns with the instance's set as it is (the wide default set,
 * version 4, until the host installs one). Returns 0. */
QORPNG_API int32_t QorPngGetIOFnsW(QorPngDoc *doc, QorIOFns *fns);

/* ---- Name and save formats ---- */

/* Copies the driver's name, "Portable Network Graphics Format (*.PNG)" (or
 * the host string library's form of it), with its NUL into `out`, which
 * must hold QorlGetStringLength of that text plus 1 bytes: 41 bytes for the
 * English name. Returns 0; -4500 when the driver cannot have the memory for
 * its copy (nothing written). */
QORPNG_API int32_t QorPngGetName(char *out);
/* The number of save formats (7) in *count, through the host tag library's
 * QortGetFormatCount with `arg1` and `arg2` passed on. When the host tag
 * library is older than 51.180 a message box says so, *count is 0 and the
 * result is 0. Otherwise the tag library's result. */
QORPNG_API int32_t QorPngGetFormatCount(uintptr_t arg1, uint32_t arg2, uint16_t *count);
/* Describes save format `index` (0 "Binary" to 6 "32 bit Color") through the
 * host tag library's QortGetFormatName: the five arguments are passed on
 * unchanged (there: the name buffer and its size, the index, a
 * QortSaveFormat and a QortFormatAttributes to fill, see qort.h). -4594
 * after the message box of a too old tag library; otherwise the tag
 * library's result. The W form gives the name in UTF-16 through the tag
 * library's GetFormatNameProcExW (-4518 when it has none). */
QORPNG_API int32_t QorPngGetFormatName(uintptr_t arg1, uint32_t arg2, uint16_t index,
                                       uintptr_t arg4, uintptr_t arg5);
QORPNG_API int32_t QorPngGetFormatNameW(uintptr_t arg1, uint32_t arg2, uint16_t index,
                                        uintptr_t arg4, uintptr_t arg5);

/* Function types of the table's entries, for hosts that call through it. */
typedef int32_t (*QorPngNewFn)(QorPngDoc **);
typedef int32_t (*QorPngNew2Fn)(QorPngDoc **, TagList *);
typedef int32_t (*QorPngDocFn)(QorPngDoc *);
typedef TagList *(*QorPngDocTagsFn)(QorPngDoc *);
typedef int32_t (*QorPngDocPageCheckFn)(QorPngDoc *, uint32_t, uint32_t *);
typedef int32_t (*QorPngDocPageMoveFn)(QorPngDoc *, uint32_t, uint32_t);
typedef int32_t (*QorPngPageOpenFn)(QorPngDoc *, QorPngPage **, int32_t, uint32_t);
typedef int32_t (*QorPngPageFn)(QorPngPage *);
typedef TagList *(*QorPngPageTagsFn)(QorPngPage *);
typedef int32_t (*QorPngPageReadFn)(QorPngPage *, void *, uint32_t);
typedef int32_t (*QorPngPageWriteFn)(QorPngPage *, const void *, uint32_t);
typedef int32_t (*QorPngPageGetDataFn)(QorPngPage *, Tag *, uint32_t, uint32_t, uint32_t,
                                       void *);
typedef int32_t (*QorPngGetNameFn)(char *);
typedef int32_t (*QorPngSetIOFnsFn)(QorPngDoc *, const QorIOFns *);
typedef int32_t (*QorPngGetIOFnsFn)(QorPngDoc *, QorIOFns *);
typedef int32_t (*QorPngGetFormatCountFn)(uintptr_t, uint32_t, uint16_t *);
typedef int32_t (*QorPngGetFormatNameFn)(uintptr_t, uint32_t, uint16_t, uintptr_t, uintptr_t);
typedef int32_t (*QorIFSetupFn)(uint32_t *, QorFn *);
typedef int32_t (*QorIFSetupExFn)(uint32_t *, QorFn *, int32_t);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_QORPNG_H */
