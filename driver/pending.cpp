// pending.cpp - TEMPORARY weak fallbacks so that the driver links while its
// parts are being written side by side. Every definition here is weak and is
// replaced by the real one as soon as its own file defines it. This file is
// deleted once every part is in place.
#include <cstdint>

#include "decode/codelist.h"
#include "decode/imagedata.h"
#include "decode/inflate.h"
#include "decode/rowoutput.h"
#include "driver/page.h"
#include "encode/deflate.h"
#include "encode/pagewrite.h"
#include "io/iofns.h"
#include "io/target.h"
#include "io/url.h"
#include "png/chunkwriter.h"
#include "png/header.h"
#include "png/tags.h"

#define WEAK __attribute__((weak))

extern "C" {
// Inside this block the symbol is the bare name, without parameter types, so a strong function of
// the same name takes over even if its parameters differ. The -1 is the value of
// QORPNG_ERR_FAILED.
WEAK int32_t QorIFSetup(uint32_t *, QorFn *) { return -1; }
WEAK int32_t QorIFSetupEx(uint32_t *, QorFn *, int32_t) { return -1; }
WEAK int32_t QorPngNew(QorPngDoc **) { return -1; }
WEAK int32_t QorPngNew2(QorPngDoc **, TagList *) { return -1; }
WEAK int32_t QorPngFree(QorPngDoc *) { return -1; }
WEAK int32_t QorPngError(QorPngDoc *) { return -1; }
WEAK int32_t QorPngDocOpen(QorPngDoc *) { return -1; }
WEAK int32_t QorPngDocClose(QorPngDoc *) { return -1; }
// A pointer result has no room for an error code, so null stands for failure here.
WEAK TagList *QorPngDocTags(QorPngDoc *) { return nullptr; }
WEAK int32_t QorPngDocPageCount(QorPngDoc *) { return -1; }
WEAK int32_t QorPngDocPageCheck(QorPngDoc *, uint32_t, uint32_t *) { return -1; }
WEAK int32_t QorPngDocPageMove(QorPngDoc *, uint32_t, uint32_t) { return -1; }
WEAK int32_t QorPngDocPageDelete(QorPngDoc *, uint32_t, uint32_t) { return -1; }
WEAK int32_t QorPngPageOpen(QorPngDoc *, QorPngPage **, int32_t, uint32_t) { return -1; }
WEAK int32_t QorPngPageReset(QorPngPage *) { return -1; }
WEAK int32_t QorPngPageClose(QorPngPage *) { return -1; }
WEAK TagList *QorPngPageTags(QorPngPage *) { return nullptr; }
WEAK int32_t QorPngPageRead(QorPngPage *, void *, uint32_t) { return -1; }
WEAK int32_t QorPngPageWrite(QorPngPage *, const void *, uint32_t) { return -1; }
WEAK int32_t QorPngPageGetData(QorPngPage *, Tag *, uint32_t, uint32_t, uint32_t, void *) {
    return -1;
}
WEAK int32_t QorPngGetName(char *) { return -1; }
WEAK int32_t QorPngSetIOFns(QorPngDoc *, const QorIOFns *) { return -1; }
WEAK int32_t QorPngSetIOFnsW(QorPngDoc *, const QorIOFns *) { return -1; }
WEAK int32_t QorPngGetIOFns(QorPngDoc *, QorIOFns *) { return -1; }
WEAK int32_t QorPngGetIOFnsW(QorPngDoc *, QorIOFns *) { return -1; }
// The count is left unwritten, whereas the operation in formats.cpp sets it to 0 even when its
// version check fails.
WEAK int32_t QorPngGetFormatCount(uintptr_t, uint32_t, uint16_t *) { return -1; }
WEAK int32_t QorPngGetFormatName(uintptr_t, uint32_t, uint16_t, uintptr_t, uintptr_t) {
    return -1;
}
WEAK int32_t QorPngGetFormatNameW(uintptr_t, uint32_t, uint16_t, uintptr_t, uintptr_t) {
    return -1;
}
}

// Outside the extern "C" block parameter types become part of the symbol, unless a header gives
// the function C linkage. A strong definition with other parameter types would then be a separate
// function and leave this one in place. The -1 is also what QorPngNew2 stores as the handle of a
// document not yet open.
WEAK int64_t IOOpenRead(const QorIOFns *, const char16_t *, uint32_t, uint32_t, uint32_t,
                        uint32_t) { return -1; }
WEAK int64_t IOOpenWrite(const QorIOFns *, const char16_t *, uint32_t, uint32_t, uint32_t,
                         uint32_t) { return -1; }
WEAK int32_t IORemove(const QorIOFns *, const char16_t *, uint16_t) { return -1; }
WEAK int32_t IOClose(const QorIOFns *, int64_t) { return -1; }
WEAK int32_t IORead(const QorIOFns *, int64_t, void *, uint32_t) { return -1; }
WEAK int32_t IOWrite(const QorIOFns *, int64_t, const void *, uint32_t) { return -1; }
WEAK int64_t IOSeek(const QorIOFns *, int64_t, int64_t, uint32_t) { return -1; }
// Leaves the set as it was, and being void cannot tell QorPngNew2, which still marks the set as
// the default.
WEAK void DefaultWideSet(QorIOFns *) {}
WEAK void DefaultNarrowSet(QorIOFns *) {}
WEAK int64_t OpenTargetForRead(const QorIOFns *, TagList *) { return -1; }
WEAK int64_t OpenTargetForWrite(const QorIOFns *, TagList *, int64_t) { return -1; }

WEAK int32_t CheckSignature(QorPngDoc *) { return -1; }
WEAK int32_t ReadHeaderChunks(QorPngDoc *, QorPngPage *) { return -1; }
WEAK int32_t BuildReadTags(QorPngDoc *, QorPngPage *) { return -1; }
WEAK int32_t BuildWriteTags(QorPngPage *) { return -1; }
// Hands the running value back unchanged, whatever the data.
WEAK uint32_t Crc32Update(uint32_t crc, const uint8_t *, int32_t) { return crc; }
WEAK int32_t WriteAndTrack(QorPngDoc *, const uint8_t *, uint32_t) { return -1; }
WEAK int32_t WriteFileHeader(QorPngDoc *, QorPngPage *) { return -1; }
// Any nonzero result makes QorPngPageWrite keep QORPNG_ERR_WRITE in the page, so its later writes
// fail too.
WEAK int32_t BeginImageData(QorPngDoc *, QorPngPage *) { return -1; }
WEAK int32_t AppendImageData(QorPngPage *, const uint8_t *, uint32_t) { return -1; }
WEAK int32_t EndImageData(QorPngPage *) { return -1; }

WEAK uint32_t SamplesForColorType(uint8_t) { return 1; }
// The FreePage in page.cpp sits in an unnamed namespace and has internal linkage, so it does not
// replace this one; the same holds for FinishWrittenPage below.
WEAK void FreePage(QorPngPage *) {}
WEAK int32_t ImageDataRead(QorPngPage *, uint8_t *, uint32_t) { return -1; }
WEAK void InterlaceStateFree(InterlaceState *) {}
WEAK int32_t FinishWrittenPage(QorPngPage *) { return -1; }
WEAK int32_t CompressAndAppend(QorPngPage *, const uint8_t *, uint32_t, bool) { return -1; }

// A namespace-scope const is internal by default; extern gives it a symbol that other files can
// link to.
WEAK extern const uint32_t kInflateStateSize = 33184;
WEAK void InflateSetInput(InflateState *, const uint8_t *, uint32_t) {}
WEAK void InflateSetOutput(InflateState *, uint8_t *, int32_t) {}
WEAK uint8_t *InflateOutputNext(const InflateState *) { return nullptr; }
WEAK int32_t Inflate(InflateState *) { return -1; }
WEAK void InflateReleaseCodes(InflateState *) {}
// AllocateWorkingState sizes the deflater's zeroed block from this constant.
WEAK extern const uint32_t kDeflateStateSize = 200;
WEAK void DeflateSetInput(DeflateState *, const uint8_t *, uint32_t) {}
WEAK void DeflateSetOutput(DeflateState *, uint8_t *, uint32_t) {}
WEAK uint8_t *DeflateOutputNext(const DeflateState *) { return nullptr; }
// This is the code page.cpp reports for a failed allocation.
WEAK int32_t DeflateStep(DeflateState *) { return -4500; }
WEAK void DeflateRelease(DeflateState *) {}
WEAK CodeList *CodeListCreate(int32_t) { return nullptr; }
WEAK void CodeListFree(CodeList *) {}
WEAK int32_t CodeListInsert(CodeList *, uint32_t, uint8_t) { return -4501; }
WEAK int32_t CodeTableBuild(CodeList *) { return -4500; }
WEAK int32_t CodeDecode(const CodeList *, uint32_t, uint32_t, uint32_t *, uint32_t *) {
    return -22;
}

WEAK bool UrlAttemptOpen(QorIOHandle *, const char16_t *, uint32_t) { return false; }
WEAK int32_t UrlRead(QorIOHandle *, void *, uint32_t) { return -1; }
// This is 0xFFFFFFFF held in 64 bits, so it is positive: a test for a negative result misses it,
// unlike the -1 of IOSeek.
WEAK int64_t UrlSeek(QorIOHandle *, int64_t, uint32_t) { return 4294967295LL; }
WEAK void UrlReleaseHandles(QorIOHandle *) {}
