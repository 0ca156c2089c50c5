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
 * InternetOpenUrlW and stores it in the cache before the handle is given
 * back: the transfer goes to a temporary file in the cache directory that is
 * renamed over the entry only when it is complete, so a transfer that fails
 * part-way leaves no entry behind. Either way the URL handle reads the cache
 * entry, so InternetSetFilePointer can position it freely.
 *
 * Cache. The directory is $QORPNG_INET_CACHE when that is set, else
 * $XDG_CACHE_HOME/qorpng-inet, else $HOME/.cache/qorpng-inet (read when a
 * session opens; created on the first store). An entry's file name is a
 * 64-bit hash of the URL in hex with ".entry" behind; the entry begins with
 * a header line that holds the URL itself, checked at every open, so two
 * URLs with the same hash never read each other's bytes.
 *
 * Transfers. Only the schemes http, https and ftp are allowed, also on
 * redirects, so a URL cannot make the client read a local file. Redirects
 * are followed (at most 10). An HTTP status of 400 or above fails the open.
 * TLS certificates are verified, against the system's authorities or, when
 * $QORPNG_INET_CA_BUNDLE names a PEM file, against the certificates in it
 * (read when a session opens). ftp is passive. Connecting may take at most
 * 15 s, and a transfer that moves less than 1 byte per second for 30 s is
 * dropped, so a dead server cannot hang the caller. Proxies come from
 * libcurl's usual environment variables (http_proxy, https_proxy, ftp_proxy,
 * all_proxy, no_proxy) for access type 0.
 *
 * The library stays loaded once loaded (it is linked "nodelete"): unloading
 * libcurl and its TLS library in the middle of a process is not safe.
 */
#ifndef QORPNG_HOSTLIBS_WININET_H
#define QORPNG_HOSTLIBS_WININET_H

#include <stdint.h>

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
#define INET_ERROR_TIMEOUT 12002u          /* connect or low-speed time-out    */
#define INET_ERROR_INVALID_URL 12005u      /* the URL cannot be parsed         */
#define INET_ERROR_UNRECOGNIZED_SCHEME 12006u /* not http, https or ftp        */
#define INET_ERROR_NAME_NOT_RESOLVED 12007u
#define INET_ERROR_CONNECTION_ABORTED 12030u /* the transfer broke off         */
#define INET_ERROR_CANNOT_CONNECT 12029u
#define INET_ERROR_HTTP_STATUS 12152u      /* status 400 or above              */
#define INET_ERROR_SECURE_FAILURE 12175u   /* TLS or certificate failure       */
#define INET_ERROR_CACHE_WRITE 12158u     /* the cache entry cannot be stored  */

/* InternetSetFilePointer's failure result. */
#define INET_INVALID_SET_FILE_POINTER 0xFFFFFFFFu

/* Resolves `relative` against `base` with the reference rules of RFC 3986
 * (an empty or null base: `relative` must itself be an absolute URL and
 * comes back unchanged). *length holds the buffer's room in characters; on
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
 * whole into the cache first). headers, headersLength, flags and context are
 * accepted and not used. Null on failure: not cached (offline, last error 2),
 * a failed transfer or HTTP status (12xxx), a scheme other than http, https
 * or ftp (12006). */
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

/* Closes a session or URL handle. URL handles do not depend on their
 * session: each may be closed first. Returns 1, or 0 for a null handle or
 * one that is not open (last error 6). */
QORINET_API int InternetCloseHandle(HINTERNET handle);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_HOSTLIBS_WININET_H */
