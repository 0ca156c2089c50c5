/*
 * atom.h - a process-wide, thread-safe table of atoms (libqorplatform.so):
 * small numbers that stand for strings, as the Windows global atoms do.
 *
 * The driver's open takes the base URL as a 32-bit value, too narrow for an
 * address; a host passes an atom instead. An atom is a non-zero number;
 * adding the same text again gives the same atom and raises its reference
 * count, and PlatAtomDelete lowers it (the atom goes when it reaches 0).
 * Texts are compared exactly (case-sensitively: URL paths are), are 1 to
 * PLAT_ATOM_MAX_CHARS UTF-16 units long and are stored once: the narrow
 * forms convert from and to UTF-8, so PlatAtomAddA(u8"x") and
 * PlatAtomAddW(u"x") give the same atom.
 */
#ifndef QORPNG_PLATFORM_ATOM_H
#define QORPNG_PLATFORM_ATOM_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

/* The header stands alone: hosts get it installed as <qorpng/atom.h> and
 * link libqorplatform.so, without the rest of the platform layer. */
#ifndef QORPLAT_API
#if defined(QORPLAT_BUILD)
#define QORPLAT_API __attribute__((visibility("default")))
#else
#define QORPLAT_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Longest text an atom holds, in UTF-16 units (without the terminator). */
#define PLAT_ATOM_MAX_CHARS 1023u

/* Adds a reference to the atom of the text, creating it when new. Returns
 * the atom, or 0 (last error 87) for a null, empty or too long text or one
 * that is not valid UTF-16/UTF-8, 0 (last error 8) when memory runs out. */
QORPLAT_API uint32_t PlatAtomAddW(const char16_t *text);
QORPLAT_API uint32_t PlatAtomAddA(const char *text);
/* Copies the atom's text with its terminator into buffer (size units or
 * bytes of room). Returns the length without the terminator, or 0 when the
 * atom is unknown (last error 6) or the text does not fit (last error 122;
 * nothing useful is written). */
QORPLAT_API uint32_t PlatAtomGetW(uint32_t atom, char16_t *buffer, uint32_t size);
QORPLAT_API uint32_t PlatAtomGetA(uint32_t atom, char *buffer, uint32_t size);
/* Drops one reference; the atom is gone when none remain, and its number
 * is never given out again. Returns 1, or 0 when the atom was unknown
 * (last error 6). */
QORPLAT_API int PlatAtomDelete(uint32_t atom);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_PLATFORM_ATOM_H */
