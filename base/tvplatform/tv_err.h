/* Result codes of the plain runtime and the two look-ups that name them.
 *
 * Every tv_ function returns a tv_err_t: 0 for success, otherwise one of the
 * codes below. The numbers are part of the interface: callers above the
 * runtime compare against them and pass them on unchanged, so they never
 * depend on the platform's own errno values. A failed POSIX call is turned
 * into one of these codes by tv_err_from_errno(), the one mapping table. */
#ifndef TV_ERR_H
#define TV_ERR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t tv_err_t;

/* Marks a function whose result must not be dropped: a lost tv_err_t is a
 * failure reported as success. C++17 gets the standard attribute, C the
 * compiler's own (gcc and clang both know it). Put it first in the
 * declaration. */
#if defined(__cplusplus) && __cplusplus >= 201703L
#define TV_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define TV_NODISCARD __attribute__((warn_unused_result))
#else
#define TV_NODISCARD
#endif

/* The one way to drop a checked result on purpose, with the reason beside it:
 *     TV_IGNORE_RESULT(tv_file_close(f), "read-only handle, nothing to flush");
 * A plain (void) cast does not silence gcc's warn_unused_result, and hides the
 * reason; this does both in C and C++. The reason must be a string literal. */
#define TV_IGNORE_RESULT(call, why) ((void)sizeof("" why), (void)!(call))

enum {
    TV_OK = 0,
    TV_EPERM = 1,
    TV_ENOENT = 2,
    TV_ESRCH = 3,
    TV_ENFILE = 4,
    TV_EACCES = 5,
    TV_EBADF = 6,
    TV_ENOMEM = 8,
    TV_ENOSPC = 14,
    TV_EXDEV = 17,
    TV_EROFS = 19,
    TV_ENOTREADY = 21,
    TV_EINVAL = 22,
    TV_EIO = 31,
    TV_ENOTSUP = 50,
    TV_ERANGE = 122,
    TV_ENOTEMPTY = 145,
    TV_EEXIST = 183,
    TV_EPATHMAX = 206,
    TV_ENOTDIR = 267,
    TV_EINTR = 10004,
    TV_EWOULDBLOCK = 10035,
    TV_EINPROGRESS = 10036,
    TV_ENOTSOCK = 10038,
    TV_EMSGSIZE = 10040,
    TV_EAFNOSUPPORT = 10047,
    TV_EADDRINUSE = 10048,
    TV_EADDRNOTAVAIL = 10049,
    TV_ENETUNREACH = 10051,
    TV_ECONNABORTED = 10053,
    TV_ECONNRESET = 10054,
    TV_ENOBUFS = 10055,
    TV_EISCONN = 10056,
    TV_ENOTCONN = 10057,
    TV_ETIMEDOUT = 10060,
    TV_ECONNREFUSED = 10061,
    TV_EHOSTUNREACH = 10065,
    TV_ESOCKINVAL = 10022,      /* name resolution: bad hints */
    TV_ESOCKTNOSUPPORT = 10044, /* name resolution: socket type not supported */
    TV_ETYPENOTFOUND = 10109,   /* name resolution: service not found */
    TV_EHOSTNOTFOUND = 11001,   /* name resolution: host not found */
    TV_ETRYAGAIN = 11002,       /* name resolution: temporary failure */
    TV_ENORECOVERY = 11003,     /* name resolution: non-recoverable failure */
    TV_ENODATA = 11004,         /* name resolution: name without address */

    TV_EOWN_BASE = 0x7000,
    TV_EDOCROOT = 28672,
    TV_ETOKENIZER = 28673,
    TV_EBASENAME = 28674,
    TV_EPATHMATCH = 28675,
    TV_EILLUTFSTR = 28676,
    TV_EBUFFER = 28677,
    TV_EDIREND = 28678,
    TV_ELIBERR = 28679,
    TV_ELIBMODERR = 28680,
    TV_EUUID = 28681,
    TV_EXMLPARSER = 28682,
    TV_ELOCALE = 28683,
    TV_EMD5SUM = 28684,
    TV_EHASHSUM = 28685,
    TV_ELOG = 28686,
    TV_EUNAME = 28687,
    TV_EUACPARSE = 28688,
    TV_ENOXFER = 28689,
    TV_EUNIMPL = 28690,
    TV_EINTERNAL1 = 28691,
    TV_EEND = 28692,
    TV_ESTORAGEINACCESSIBLE = 28693,
    TV_EBADPATHNAME = 28694,
    TV_ECONNINSECURE = 28697,
    TV_EFILENOTVALID = 28698,
    TV_ENOTENABLED = 28699,
    TV_ENOTPRESENT = 28700,
    TV_ELOCKED = 28701,
    TV_ELOCKINVAL = 28702,
    TV_ELOCKSKEW = 28703,
    TV_EWRONGCHANNEL = 28704,
    TV_EABORTSESSION = 28705,
    TV_EBADTOKEN = 28706,
    TV_EILLEGALCHAR = 28707,
    TV_EDOCROOTMISSINGRESTR = 28708,
    TV_EDOCROOTFAILEDRESTR = 28709,
    TV_EEXPIRED = 28710,
    TV_EUPLOADINPROGRESS = 28711,
    TV_ERR_END = 28712
};

/* The symbolic name of a code ("ENOENT"), or "TV_UNKNOWN_ERRNO". Static text. */
const char* tv_err_name(tv_err_t code);

/* Fills buf with the code's descriptive text (cut to size) and returns buf;
 * returns the static text "Could not retrieve error message" when no text can
 * be produced, leaving buf unchanged. A code that stands for a system error or
 * a resolver result reads the system's own text (strerror_r, gai_strerror, so
 * it follows the message locale); the library's own codes have texts of their
 * own. Safe to call from several threads. */
const char* tv_err_desc(tv_err_t code, char* buf, size_t size);

/* The worker under tv_err_desc: TV_OK, TV_EINVAL for a null buffer or size 0,
 * TV_EBUFFER when the text was cut, or TV_ENOENT when no text exists for the
 * code. */
TV_NODISCARD tv_err_t tv_err_desc_r(tv_err_t code, char* buf, size_t size);

/* Maps a POSIX errno value to this library's code. 0 maps to TV_OK; a value
 * the table does not know becomes TV_EIO. */
TV_NODISCARD tv_err_t tv_err_from_errno(int e);

/* The code of the last failed system call on this thread: tv_err_from_errno(errno),
 * or TV_EIO when errno is 0. */
TV_NODISCARD tv_err_t tv_err_last(void);

/* Maps a getaddrinfo() result (EAI_*) to this library's code. */
TV_NODISCARD tv_err_t tv_err_from_gai(int rc);

/* Removes one line end from a message text longer than two characters: when the
 * second-to-last character is '\r' the text is cut there, otherwise a final
 * '\n' is cut. Used on texts from the system's message source. */
void tv_err_trim_line_end(char* text);

#ifdef __cplusplus
}
#endif

#endif
