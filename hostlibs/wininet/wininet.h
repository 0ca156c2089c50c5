/*
 * wininet.h - the Internet client (libwininet.so): http, https and ftp
 * resources fetched with libcurl and read back out of a cache directory.
 *
 * The driver loads this library on demand by the module name "WININET" and
 * looks its six operations up by name; it never links against it. Strings
 * are UTF-16 (char16_t). A failing operation sets the calling thread's last
 * error (platform.h, Windows numbers; the Internet ones below); running out
 * of memory fails it with error 8, never with an exception.
 *
 * Sessions. InternetOpenW gives a session. An offline session (flag
 * INET_FLAG_OFFLINE) opens only resources already in the cache and never
 * touches the network. An online session fetches the resource whole at
 * InternetOpenUrlW before the handle is given back, into a temporary file
 * in the cache directory that becomes the entry only when the answer is
 * complete and may be kept; an answer that is good but may not be kept
 * (below) is served from that file alone, which vanishes when the handle is
 * closed. A failed transfer leaves nothing behind. Either way the URL handle
 * reads a file, so InternetSetFilePointer can position it freely.
 *
 * What is kept. Only a complete 200 answer (ftp: a complete transfer): the
 * headers ended, the transfer ended cleanly, and the byte count equals the
 * length announced, when one was. Never an answer with "Cache-Control:
 * no-store", and never one fetched with a user name or password in the URL
 * unless $QORPNG_INET_CACHE_CREDENTIALS is "1" (the entry then still holds
 * the URL without them). Any other status fails the open, 304 included
 * unless it answers the client's own revalidation.
 *
 * Cache. The directory is $QORPNG_INET_CACHE, else
 * $XDG_CACHE_HOME/qorpng-inet, else $HOME/.cache/qorpng-inet; only absolute
 * paths count. It is created private to the user (0700) at the first
 * download, and used only while it is owned by the user and writable by
 * nobody else. Without such a directory there is no cache: every online
 * open downloads into an unnamed file in $TMPDIR (absolute) or /tmp, and
 * offline opens find nothing. An entry's file name is a 64-bit hash of the
 * URL in hex with ".entry" behind; the entry holds the resource, then a
 * trailer with the URL (without user and password), the length and the
 * answer's validators (ETag, Last-Modified). An entry is served only when
 * it is a regular file of the user's own (never through a symbolic link,
 * never a FIFO), whole, and of this URL, so two URLs with the same hash
 * never read each other's bytes. Entries are read from the cache however
 * old they are; with $QORPNG_INET_MAX_AGE (seconds, 0 included) an entry
 * last fetched or revalidated longer ago than that is not served offline,
 * and the next online open of it asks the server with its validators: a 304
 * answer renews the entry, a 200 replaces it. Temporary files of downloads
 * killed part-way (".partial-" names) are swept by the next download once
 * nobody has written them for five minutes.
 *
 * Transfers. Only the schemes http, https and ftp are allowed, also on
 * redirects, so a URL cannot make the client read a local file; an https
 * URL redirects only to https. Redirects are followed (at most 10). TLS
 * certificates are verified, against the system's authorities or, when
 * $QORPNG_INET_CA_BUNDLE names a PEM file, against the certificates in it.
 * ftp is passive. Connecting may take at most 15 s, a transfer that moves
 * less than 1 byte per second for 30 s is dropped, and a whole download may
 * take at most $QORPNG_INET_TIMEOUT seconds (default 600), so a dead or
 * trickling server cannot hang the caller. A resource may hold at most
 * $QORPNG_INET_MAX_SIZE bytes (default 1 GiB; a number with an optional K,
 * M, G or T suffix, binary multiples): a longer announced length is refused
 * before any byte is written, a body that grows past it is cut off and
 * discarded (last error 223). A download also stops (last error 112) when
 * it would leave less than $QORPNG_INET_KEEP_FREE bytes free on the file
 * system it writes to (default 64 MiB; same form). Proxies come from
 * libcurl's usual environment variables (http_proxy, https_proxy,
 * ftp_proxy, all_proxy, no_proxy) for access type 0. Settings are read
 * when a session opens; a value that is not a number of the form given
 * leaves the default.
 *
 * The library stays loaded once loaded (it is linked "nodelete"): unloading
 * libcurl and its TLS library in the middle of a process is not safe.
 */
#ifndef QORPNG_HOSTLIBS_WININET_H
#define QORPNG_HOSTLIBS_WININET_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#if defined(QORINET_BUILD)
#define QORINET_API __attribute__((visibility("default")))
#else
#define QORINET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A session or URL handle; null for none. */
typedef void *HINTERNET;

/* InternetOpenW access types. */
#define INET_OPEN_TYPE_PRECONFIG 0u /* proxies as the environment configures them */
#define INET_OPEN_TYPE_DIRECT 1u    /* no proxy at all                            */
#define INET_OPEN_TYPE_PROXY 3u     /* the proxy given (and its bypass list)      */
/* InternetOpenW flags. */
#define INET_FLAG_OFFLINE 0x1000000u /* 16777216: read from the cache only */

/* Last-error values of the Internet operations (besides the platform's). */
#define INET_ERROR_TIMEOUT 12002u          /* connect, low-speed or whole-download time-out */
#define INET_ERROR_INVALID_URL 12005u      /* the URL cannot be parsed         */
#define INET_ERROR_UNRECOGNIZED_SCHEME 12006u /* not http, https or ftp        */
#define INET_ERROR_NAME_NOT_RESOLVED 12007u
#define INET_ERROR_CONNECTION_ABORTED 12030u /* the transfer broke off or the answer is incomplete */
#define INET_ERROR_CANNOT_CONNECT 12029u
#define INET_ERROR_HTTP_STATUS 12152u      /* a status other than 200           */
#define INET_ERROR_SECURE_FAILURE 12175u   /* TLS or certificate failure       */
#define INET_ERROR_CACHE_WRITE 12158u     /* the cache entry cannot be stored  */
#define INET_ERROR_INTERNAL 12004u        /* libcurl refused a transfer option */
#define INET_ERROR_FILE_TOO_LARGE 223u    /* longer than the maximum entry size */
#define INET_ERROR_REDIRECT_FAILED 12156u /* a redirect to a scheme not followed (https to http, file:) */

/* InternetSetFilePointer's failure result. */
#define INET_INVALID_SET_FILE_POINTER 0xFFFFFFFFu

/* Resolves `relative` against `base` with the reference rules of RFC 3986
 * (an empty or null base: `relative` must itself be an absolute URL and
 * comes back unchanged, unless it holds spaces or non-ASCII characters:
 * those are percent-encoded as in a relative reference, a space after the
 * '?' becoming '+'). *length holds the buffer's room in characters; on
 * success the buffer holds the result with its terminator, *length its
 * length without it, and the result is 1. Returns 0 when the URL cannot be
 * parsed (last error 12005) or the buffer is too small (last error 122,
 * *length then holds the room needed with the terminator). flags: 0. */
QORINET_API int InternetCombineUrlW(const char16_t *base, const char16_t *relative,
                                    char16_t *buffer, uint32_t *length, uint32_t flags);

/* A session: agent name for the User-Agent header, an access type, for type
 * 3 a proxy ("host:port") and an optional bypass list ("host,host"), and
 * flags (INET_FLAG_OFFLINE, or 0 for online). Null on failure. */
QORINET_API HINTERNET InternetOpenW(const char16_t *agent, uint32_t accessType,
                                    const char16_t *proxy, const char16_t *bypass,
                                    uint32_t flags);

/* Opens a URL through a session (offline: from the cache; online: fetched
 * whole first). headers, headersLength, flags and context are accepted and
 * not used. Null on failure: not cached (offline, last error 2), a failed
 * transfer or HTTP status (12xxx), a scheme other than http, https or ftp
 * (12006), a redirect not followed (12156), too large (223), too little free
 * space (112). */
QORINET_API HINTERNET InternetOpenUrlW(HINTERNET session, const char16_t *url,
                                       const char16_t *headers, uint32_t headersLength,
                                       uint32_t flags, uintptr_t context);

/* Reads up to count bytes at the URL handle's position into buffer and
 * stores the count read in *read (0 at the end). Returns 1, or 0 on failure
 * (a null or session handle: last error 6). */
QORINET_API int InternetReadFile(HINTERNET url, void *buffer, uint32_t count, uint32_t *read);

/* Moves a URL handle's position: distance (with *distanceHigh as its high
 * 32 bits when given, else sign-extended) from the start (0), the current
 * position (1) or the end (2). The position must stay within the resource,
 * 0 to its size. Returns the low 32 bits of the new position (the high ones
 * go to *distanceHigh when given), or INET_INVALID_SET_FILE_POINTER (last
 * error 131 for a target outside the resource, 87 for a bad method, 6 for a
 * bad handle). context: not used. */
QORINET_API uint32_t InternetSetFilePointer(HINTERNET url, int32_t distance,
                                            int32_t *distanceHigh, uint32_t method,
                                            uintptr_t context);

/* What the server said about the calling thread's last InternetOpenUrlW
 * that failed online: the status line of an HTTP answer that was not 200
 * ("HTTP/1.1 404 Not Found"), else libcurl's description of the failed
 * transfer (a refused connection, a certificate problem, an ftp server's
 * refusal); empty when it has nothing to say (after a successful open, an
 * offline one, or a failure before any transfer). *length holds the buffer's
 * room in 16-bit units: on success the buffer holds the text with its
 * terminator, *length its length without it, and the result is 1; with a
 * null or too small buffer the result is 0 (last error 122) and *length the
 * room needed with the terminator. *error, when not null, gets 0. Returns 0
 * with last error 87 for a null length. */
QORINET_API int InternetGetLastResponseInfoW(uint32_t *error, char16_t *buffer, uint32_t *length);

/* Closes a session or URL handle. URL handles do not depend on their
 * session: each may be closed first. Returns 1, or 0 for a null handle or
 * one that is not open (last error 6). */
QORINET_API int InternetCloseHandle(HINTERNET handle);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_HOSTLIBS_WININET_H */
