/* Error names, descriptive texts and the errno mapping table. */
/* For the resolver results EAI_NODATA and EAI_ADDRFAMILY, which glibc only
 * declares for GNU builds. */
#define _GNU_SOURCE
#include "tv_err.h"

#include <errno.h>
#include <netdb.h>
#include <string.h>

#include "tv_str.h"

/* Translates system errors and resolver results into the library's codes, and codes into names and
   readable texts. Inbound, tv_err_from_errno and tv_err_from_gai fold several causes into one
   code; outbound, errno_of and gai_of pick one system value per code to fetch a text for.
   tv_err_desc_r tries own_texts first and then those tables through system_text, and tv_err_desc
   wraps it for callers that need a printable string in every case. The name switch, the tables and
   the mappings are separate lists, so a new code has to be entered in each one that concerns it. */
const char* tv_err_name(tv_err_t code) {
    switch (code) {
    case TV_OK: return "OK";
    case TV_EPERM: return "EPERM";
    case TV_ENOENT: return "ENOENT";
    case TV_ESRCH: return "ESRCH";
    case TV_ENFILE: return "ENFILE";
    case TV_EACCES: return "EACCES";
    case TV_EBADF: return "EBADF";
    case TV_ENOMEM: return "ENOMEM";
    case TV_ENOSPC: return "ENOSPC";
    case TV_EXDEV: return "EXDEV";
    case TV_EROFS: return "EROFS";
    case TV_ENOTREADY: return "ENOTREADY";
    case TV_EINVAL: return "EINVAL";
    case TV_EIO: return "EIO";
    case TV_ENOTSUP: return "ENOTSUP";
    case TV_ERANGE: return "ERANGE";
    case TV_ENOTEMPTY: return "ENOTEMPTY";
    case TV_EEXIST: return "EEXIST";
    case TV_EPATHMAX: return "EPATHMAX";
    case TV_ENOTDIR: return "ENOTDIR";
    case TV_EINTR: return "EINTR";
    case TV_EWOULDBLOCK: return "EWOULDBLOCK";
    case TV_EINPROGRESS: return "EINPROGRESS";
    case TV_ENOTSOCK: return "ENOTSOCK";
    case TV_EMSGSIZE: return "EMSGSIZE";
    case TV_EAFNOSUPPORT: return "EAFNOSUPPORT";
    case TV_EADDRINUSE: return "EADDRINUSE";
    case TV_EADDRNOTAVAIL: return "EADDRNOTAVAIL";
    case TV_ENETUNREACH: return "ENETUNREACH";
    case TV_ECONNABORTED: return "ECONNABORTED";
    case TV_ECONNRESET: return "ECONNRESET";
    case TV_ENOBUFS: return "ENOBUFS";
    case TV_EISCONN: return "EISCONN";
    case TV_ENOTCONN: return "ENOTCONN";
    case TV_ETIMEDOUT: return "ETIMEDOUT";
    case TV_ECONNREFUSED: return "ECONNREFUSED";
    case TV_EHOSTUNREACH: return "EHOSTUNREACH";
    case TV_ESOCKINVAL: return "ESOCKINVAL";
    case TV_ESOCKTNOSUPPORT: return "ESOCKTNOSUPPORT";
    case TV_ETYPENOTFOUND: return "ETYPENOTFOUND";
    case TV_EHOSTNOTFOUND: return "EHOSTNOTFOUND";
    case TV_ETRYAGAIN: return "ETRYAGAIN";
    case TV_ENORECOVERY: return "ENORECOVERY";
    case TV_ENODATA: return "ENODATA";
    case TV_EDOCROOT: return "EDOCROOT";
    case TV_ETOKENIZER: return "ETOKENIZER";
    case TV_EBASENAME: return "EBASENAME";
    case TV_EPATHMATCH: return "EPATHMATCH";
    case TV_EILLUTFSTR: return "EILLUTFSTR";
    case TV_EBUFFER: return "EBUFFER";
    case TV_EDIREND: return "EDIREND";
    case TV_ELIBERR: return "ELIBERR";
    case TV_ELIBMODERR: return "ELIBMODERR";
    case TV_EUUID: return "EUUID";
    case TV_EXMLPARSER: return "EXMLPARSER";
    case TV_ELOCALE: return "ELOCALE";
    case TV_EMD5SUM: return "EMD5SUM";
    case TV_EHASHSUM: return "EHASHSUM";
    case TV_ELOG: return "ELOG";
    case TV_EUNAME: return "EUNAME";
    case TV_EUACPARSE: return "EUACPARSE";
    case TV_ENOXFER: return "ENOXFER";
    case TV_EUNIMPL: return "EUNIMPL";
    case TV_EINTERNAL1: return "EINTERNAL1";
    case TV_EEND: return "EEND";
    case TV_ESTORAGEINACCESSIBLE: return "ESTORAGEINACCESSIBLE";
    case TV_EBADPATHNAME: return "EBADPATHNAME";
    case TV_ECONNINSECURE: return "ECONNINSECURE";
    case TV_EFILENOTVALID: return "EFILENOTVALID";
    case TV_ENOTENABLED: return "ENOTENABLED";
    case TV_ENOTPRESENT: return "ENOTPRESENT";
    case TV_ELOCKED: return "ELOCKED";
    case TV_ELOCKINVAL: return "ELOCKINVAL";
    case TV_ELOCKSKEW: return "ELOCKSKEW";
    case TV_EWRONGCHANNEL: return "EWRONGCHANNEL";
    case TV_EABORTSESSION: return "EABORTSESSION";
    case TV_EBADTOKEN: return "EBADTOKEN";
    case TV_EILLEGALCHAR: return "EILLEGALCHAR";
    case TV_EDOCROOTMISSINGRESTR: return "EDOCROOTMISSINGRESTR";
    case TV_EDOCROOTFAILEDRESTR: return "EDOCROOTFAILEDRESTR";
    case TV_EEXPIRED: return "EEXPIRED";
    case TV_EUPLOADINPROGRESS: return "EUPLOADINPROGRESS";
    case TV_ERR_END: return "ERR_END";
    /* A number outside the list still gives a constant string, so the result can go straight into
       a log format without a null check. */
    default: return "TV_UNKNOWN_ERRNO";
    }
}

/* Texts of the library's own codes, indexed by code - 0x7000. Codes without a
 * text of their own (the gaps and ERR_END) are looked up like system codes. */
static const char* const own_texts[] = {
    "Invalid doc root path",
    "Invalid command or token separator mismatch",
    "Base file/directory name not found in path",
    "File/directory path mismatch",
    "Illegal UTF string",
    "Insufficient buffer space",
    "End or directory reached",
    "Library open/close failed",
    "Library module loading failed",
    "Could not create UUID string",
    "Could not parse xml file for configs",
    "Could not read locale info",
    "Could not compute md5sum",
    "Could not compute SHA hash",
    "Could not log message",
    "Invalid user name",
    "Parse error inside UAC",
    "No transmitting xfer found",
    "Unimplemented function",
    "Internal error",
    "Reached end",
    "Storage inaccessible",
    "Bad pathname",
    NULL,
    NULL,
    "Connection insecure",
    "File not valid",
    "Not enabled",
    "Not present",
    "Already locked",
    "Invalid lock",
    "Lock time skew detected",
    "Incorrect channel accessed",
    "User aborted session",
    "Bad token",
    "Illegal character(s) in path name",
    "Missing docroot restriction",
    "Failed docroot restriction check",
    "Expired",
    "File upload already in progress",
};

/* The system error number behind each code that stands for one. Where several
 * numbers map to one code (see tv_err_from_errno) the one named like the code,
 * or else the most common cause, speaks for all. */
static const struct {
    /* The look-up stops at the first row with a matching code, so a second row for the same code
       would have no effect. */
    tv_err_t code;
    /* The way back loses detail: EDQUOT becomes TV_ENOSPC in tv_err_from_errno, and the text is
       then fetched for ENOSPC, so a quota failure reads like a full disk. */
    int sys;
} errno_of[] = {
    {TV_EPERM, EPERM},
    {TV_ENOENT, ENOENT},
    {TV_ESRCH, ESRCH},
    {TV_ENFILE, ENFILE},
    {TV_EACCES, EACCES},
    {TV_EBADF, EBADF},
    {TV_ENOMEM, ENOMEM},
    {TV_ENOSPC, ENOSPC},
    {TV_EXDEV, EXDEV},
    {TV_EROFS, EROFS},
    {TV_ENOTREADY, EBUSY},
    {TV_EINVAL, EINVAL},
    {TV_EIO, EIO},
    {TV_ENOTSUP, ENOTSUP},
    {TV_ERANGE, ERANGE},
    {TV_ENOTEMPTY, ENOTEMPTY},
    {TV_EEXIST, EEXIST},
    {TV_EPATHMAX, ENAMETOOLONG},
    {TV_ENOTDIR, ENOTDIR},
    {TV_EINTR, EINTR},
    {TV_EWOULDBLOCK, EWOULDBLOCK},
    {TV_EINPROGRESS, EINPROGRESS},
    {TV_ENOTSOCK, ENOTSOCK},
    {TV_EMSGSIZE, EMSGSIZE},
    {TV_EAFNOSUPPORT, EAFNOSUPPORT},
    {TV_EADDRINUSE, EADDRINUSE},
    {TV_EADDRNOTAVAIL, EADDRNOTAVAIL},
    {TV_ENETUNREACH, ENETUNREACH},
    {TV_ECONNABORTED, ECONNABORTED},
    {TV_ECONNRESET, ECONNRESET},
    {TV_ENOBUFS, ENOBUFS},
    {TV_EISCONN, EISCONN},
    {TV_ENOTCONN, ENOTCONN},
    {TV_ETIMEDOUT, ETIMEDOUT},
    {TV_ECONNREFUSED, ECONNREFUSED},
    {TV_EHOSTUNREACH, EHOSTUNREACH},
};

/* The resolver result behind each name-resolution code (see tv_err_from_gai). */
static const struct {
    /* Only codes that exist for name resolution alone have a row. EAI_MEMORY and EAI_FAMILY become
       TV_ENOMEM and TV_EAFNOSUPPORT, which errno_of already describes. */
    tv_err_t code;
    int gai;
} gai_of[] = {
    {TV_ESOCKINVAL, EAI_BADFLAGS},  {TV_ESOCKTNOSUPPORT, EAI_SOCKTYPE}, {TV_ETYPENOTFOUND, EAI_SERVICE},
    {TV_EHOSTNOTFOUND, EAI_NONAME}, {TV_ETRYAGAIN, EAI_AGAIN},          {TV_ENORECOVERY, EAI_FAIL},
#ifdef EAI_NODATA
    {TV_ENODATA, EAI_NODATA},
#else
    {TV_ENODATA, EAI_NONAME},
#endif
};

/* Copies the system's own text for a code that stands for a system error or a
 * resolver result; ENOENT when the code is neither. Both sources are safe to
 * call from several threads: strerror_r writes only into the given buffer and
 * gai_strerror answers from a constant table. */
static tv_err_t system_text(tv_err_t code, char* buf, size_t size) {
    /* TV_OK has no row in either table, so asking for its text ends in TV_ENOENT, and tv_err_desc
       answers with its fallback sentence. */
    for (size_t i = 0; i < sizeof errno_of / sizeof errno_of[0]; i++) {
        if (errno_of[i].code != code) continue;
        char text[256];
        /* The GNU form: the result is either text or a constant string. */
        const char* msg = strerror_r(errno_of[i].sys, text, sizeof text);
        /* msg must be the source here, not text: when strerror_r answers with a constant string it
           may leave text unwritten. */
        return tv_str_to(buf, msg, (unsigned)size);
    }
    for (size_t i = 0; i < sizeof gai_of / sizeof gai_of[0]; i++)
        if (gai_of[i].code == code) return tv_str_to(buf, gai_strerror(gai_of[i].gai), (unsigned)size);
    /* This reports that the look-up found nothing. It is distinct from describing the code
       TV_ENOENT itself, which has a row and gets its text copied. */
    return TV_ENOENT;
}

void tv_err_trim_line_end(char* text) {
    if (!text) return;
    size_t len = strlen(text);
    /* Texts of one or two characters are left as they are, even a bare line end; the check also
       keeps the index len - 2 below from wrapping on an empty string. */
    if (len <= 2) return;
    /* A "\r" in the last place but one ends the text there, so "abc\r\n" loses both characters in
       one step. "abc\n" has "c" in that place and loses just its last character. */
    if (text[len - 2] == '\r')
        text[len - 2] = '\0';
    else if (text[len - 1] == '\n')
        text[len - 1] = '\0';
}

tv_err_t tv_err_desc_r(tv_err_t code, char* buf, size_t size) {
    if (!buf || size == 0) return TV_EINVAL;
    /* TV_ERR_END is excluded, which bounds the index into own_texts: code 0x7005 reads entry 5,
       "Insufficient buffer space". A code added before TV_ERR_END needs its entry at the matching
       position, or a NULL there, since entries are found by position alone. */
    if (code >= TV_EOWN_BASE && code < TV_ERR_END) {
        const char* own = own_texts[code - TV_EOWN_BASE];
        /* A NULL entry falls through to system_text instead of being passed on as a string. */
        if (own) return tv_str_to(buf, own, (unsigned)size);
    }
    tv_err_t rc = system_text(code, buf, size);
    /* Nothing has been written to buf in this case, so trimming it would read whatever the
       caller's memory held before. */
    if (rc == TV_ENOENT) return rc;
    tv_err_trim_line_end(buf);
    /* The result of the copy survives the trimming, so a caller still learns that the text was
       cut. */
    return rc;
}

/* The result is either buf or a constant string, and is not null even for a null buf. Callers must
   print the returned pointer: after a failed look-up buf may hold nothing usable. */
const char* tv_err_desc(tv_err_t code, char* buf, size_t size) {
    tv_err_t rc = tv_err_desc_r(code, buf, size);
    /* TV_EBUFFER is let through because buf then holds the beginning of the text, which tells a
       reader more than the fallback would. */
    if (rc != TV_OK && rc != TV_EBUFFER) return "Could not retrieve error message";
    return buf;
}

tv_err_t tv_err_from_errno(int e) {
    /* Labels that share a return are distinctions callers lose; code that must tell such causes
       apart has to look at errno itself before converting. */
    switch (e) {
    case 0: return TV_OK;
    case EPERM: return TV_EPERM;
    case ENOENT: return TV_ENOENT;
    case ESRCH: return TV_ESRCH;
    /* The per-process and the system-wide limit on open files give the same code. */
    case EMFILE:
    case ENFILE: return TV_ENFILE;
    case EACCES:
    /* Opening a directory for writing fails with EISDIR, and so looks to callers like a refused
       permission. */
    case EISDIR: return TV_EACCES;
    case EBADF: return TV_EBADF;
    case ENOMEM: return TV_ENOMEM;
    case ENOSPC:
    case EDQUOT:
    /* A file over the size limit counts as lack of space, as does an exhausted quota. */
    case EFBIG: return TV_ENOSPC;
    case EXDEV: return TV_EXDEV;
    case EROFS: return TV_EROFS;
    case ENXIO:
    case ENODEV:
    case EBUSY: return TV_ENOTREADY;
    case EINVAL: return TV_EINVAL;
    case EIO: return TV_EIO;
#if EOPNOTSUPP != ENOTSUP
    /* Linux gives both names the same number, and two equal case labels do not compile, so this
       label exists only where the numbers differ. */
    case EOPNOTSUPP:
#endif
    case ENOTSUP:
    case ENOSYS: return TV_ENOTSUP;
    case ERANGE:
    case E2BIG:
    case EOVERFLOW: return TV_ERANGE;
    case ENOTEMPTY: return TV_ENOTEMPTY;
    case EEXIST: return TV_EEXIST;
    case ENAMETOOLONG: return TV_EPATHMAX;
    case ENOTDIR: return TV_ENOTDIR;
    /* Too many symbolic links in a path, or a link refused by O_NOFOLLOW, gives a code without a
       row in errno_of, so its description does not come from strerror_r. */
    case ELOOP: return TV_EBADPATHNAME;
    case EINTR: return TV_EINTR;
#if EWOULDBLOCK != EAGAIN
    /* Guarded for the same reason as EOPNOTSUPP above: on Linux EWOULDBLOCK and EAGAIN are one
       number. */
    case EWOULDBLOCK:
#endif
    case EAGAIN: return TV_EWOULDBLOCK;
    case EALREADY:
    case EINPROGRESS: return TV_EINPROGRESS;
    case ENOTSOCK: return TV_ENOTSOCK;
    case EMSGSIZE: return TV_EMSGSIZE;
    case EAFNOSUPPORT: return TV_EAFNOSUPPORT;
    case EADDRINUSE: return TV_EADDRINUSE;
    case EADDRNOTAVAIL: return TV_EADDRNOTAVAIL;
    case ENETUNREACH:
    case ENETDOWN: return TV_ENETUNREACH;
    case ECONNABORTED: return TV_ECONNABORTED;
    /* Writing to a connection the peer has closed is reported like a reset, so callers handle a
       lost peer through one code. */
    case EPIPE:
    case ECONNRESET: return TV_ECONNRESET;
    case ENOBUFS: return TV_ENOBUFS;
    case EISCONN: return TV_EISCONN;
    case ENOTCONN: return TV_ENOTCONN;
    case ETIMEDOUT: return TV_ETIMEDOUT;
    case ECONNREFUSED: return TV_ECONNREFUSED;
    case EHOSTDOWN:
    case EHOSTUNREACH: return TV_EHOSTUNREACH;
    /* An unlisted number becomes a general I/O error, so an unfamiliar failure cannot pass for
       success. */
    default: return TV_EIO;
    }
}

tv_err_t tv_err_last(void) {
    /* errno is read at once, so call this directly after the failing call; a clean-up such as
       close or closedir in between may overwrite the cause. */
    int e = errno;
    /* Callers come here knowing that something failed. With errno at 0 tv_err_from_errno would
       answer TV_OK and hide the failure, hence TV_EIO. */
    return e ? tv_err_from_errno(e) : TV_EIO;
}

/* Name-resolution failures keep the socket library's numbers, so callers
 * compare one set of codes whatever resolver answered. */
tv_err_t tv_err_from_gai(int rc) {
    /* rc is the return value of getaddrinfo or a similar call, not an errno number; the two ranges
       have separate meanings and need separate mappings. */
    switch (rc) {
    case 0: return TV_OK;
    case EAI_MEMORY: return TV_ENOMEM;
    case EAI_BADFLAGS: return TV_ESOCKINVAL;
    case EAI_FAMILY: return TV_EAFNOSUPPORT;
    case EAI_SOCKTYPE: return TV_ESOCKTNOSUPPORT;
    case EAI_SERVICE: return TV_ETYPENOTFOUND;
    case EAI_NONAME: return TV_EHOSTNOTFOUND;
    case EAI_AGAIN: return TV_ETRYAGAIN;
    case EAI_FAIL: return TV_ENORECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return TV_ENODATA;
#endif
#ifdef EAI_ADDRFAMILY
    /* A host without addresses in the requested family is treated like a host without any address
       data. */
    case EAI_ADDRFAMILY: return TV_ENODATA;
#endif
    /* EAI_SYSTEM arrives here, and for it the real cause is in errno, so convert before any other
       call can change errno. With errno at 0 the result is still an error, TV_EINTERNAL1. */
    default: return errno ? tv_err_from_errno(errno) : TV_EINTERNAL1;
    }
}
