/*
 * qorl.h - the host's string library (libqorlocz.so, "qorlocz.dll").
 *
 * The driver hands every text it shows or reports through this library,
 * so that the host can replace it with its own wording (a translation, for
 * example). The driver links these operations directly (the host toolkit
 * imports them by ordinal: QorlFindString 64, QorlCopyString 67,
 * QorlGetString 70, QorlGetStringLength 71).
 *
 * Working of this stand-in: by default every text comes back unchanged.
 * A host registers a substitute for an English text with QorlSetSubstitute;
 * from then on the four operations give the substitute for it. Substitute
 * texts handed out stay valid for the life of the process, also after they
 * were replaced or cleared, so that a caller on another thread never holds
 * a freed text. Every operation is thread-safe.
 */
#ifndef QORPNG_QORL_H
#define QORPNG_QORL_H

#include <stdint.h>

#if defined(QORL_BUILD)
#define QORL_API __attribute__((visibility("default")))
#else
#define QORL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The length in bytes, without the terminator, of the host's form of
 * `text` (0 for a null text). */
QORL_API int32_t QorlGetStringLength(const char *text);

/* Places the host's form of `text` in `buffer`, at most `size` bytes with
 * the terminator (a longer text is cut and still terminated), and returns
 * `buffer`. With a null buffer or a size below 1 nothing is copied and the
 * host's form itself is returned. */
QORL_API const char *QorlGetString(char *buffer, const char *text, int32_t size);

/* The host's substitute for `text`, or null when it has none; in both cases
 * *length (when not null) is set to the bytes to copy with the terminator:
 * of the substitute, or of `text` itself. */
QORL_API const char *QorlFindString(const char *text, int32_t *length);

/* Copies `length` bytes of a substitute that QorlFindString found into
 * `buffer` (stopping after its terminator; the last byte copied is always
 * a terminator) and returns `buffer`. */
QORL_API const char *QorlCopyString(char *buffer, const char *found, int32_t length);

/* Registers `substitute` as the host's form of `english` (both copied); a
 * null substitute removes the registration. Returns 0, or -1 for a null
 * English text or when memory cannot be had. */
QORL_API int32_t QorlSetSubstitute(const char *english, const char *substitute);

/* Removes every substitute: all texts come back unchanged again. */
QORL_API void QorlClearSubstitutes(void);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_QORL_H */
