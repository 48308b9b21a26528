/* Error names, descriptive texts and the errno mapping table. */
/* For the resolver results EAI_NODATA and EAI_ADDRFAMILY, which glibc only
 * declares for GNU builds. */
#define _GNU_SOURCE
#include "tv_err.h"

#include <errno.h>
#include <netdb.h>
#include <string.h>

#include "tv_str.h"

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

/* The system's message source for the codes that are system and socket error
 * numbers. */
static const char* system_text(tv_err_t code) {
    switch (code) {
    case TV_EPERM: return "Operation not permitted.";
    case TV_ENOENT: return "The system cannot find the file specified.";
    case TV_ESRCH: return "The system cannot find the path specified.";
    case TV_ENFILE: return "The system cannot open the file.";
    case TV_EACCES: return "Access is denied.";
    case TV_EBADF: return "The handle is invalid.";
    case TV_ENOMEM: return "Not enough memory resources are available to process this command.";
    case TV_ENOSPC: return "Not enough storage is available to complete this operation.";
    case TV_EXDEV: return "The system cannot move the file to a different disk drive.";
    case TV_EROFS: return "The media is write protected.";
    case TV_ENOTREADY: return "The device is not ready.";
    case TV_EINVAL: return "Invalid argument.";
    case TV_EIO: return "A device attached to the system is not functioning.";
    case TV_ENOTSUP: return "The request is not supported.";
    case TV_ERANGE: return "The data area passed to a system call is too small.";
    case TV_ENOTEMPTY: return "The directory is not empty.";
    case TV_EEXIST: return "Cannot create a file when that file already exists.";
    case TV_EPATHMAX: return "The filename or extension is too long.";
    case TV_ENOTDIR: return "The directory name is invalid.";
    case TV_EINTR: return "A blocking operation was interrupted.";
    case TV_EWOULDBLOCK: return "A non-blocking socket operation could not be completed immediately.";
    case TV_EINPROGRESS: return "A blocking operation is currently executing.";
    case TV_ENOTSOCK: return "An operation was attempted on something that is not a socket.";
    case TV_EMSGSIZE: return "A message sent on a datagram socket was larger than the internal message buffer.";
    case TV_EAFNOSUPPORT: return "An address incompatible with the requested protocol was used.";
    case TV_EADDRINUSE: return "Only one usage of each socket address is normally permitted.";
    case TV_EADDRNOTAVAIL: return "The requested address is not valid in its context.";
    case TV_ENETUNREACH: return "A socket operation was attempted to an unreachable network.";
    case TV_ECONNABORTED: return "An established connection was aborted by the software in your host machine.";
    case TV_ECONNRESET: return "An existing connection was forcibly closed by the remote host.";
    case TV_ENOBUFS: return "An operation on a socket could not be performed because the system lacked sufficient buffer space.";
    case TV_EISCONN: return "A connect request was made on an already connected socket.";
    case TV_ENOTCONN: return "The socket is not connected.";
    case TV_ETIMEDOUT: return "The connection attempt timed out.";
    case TV_ECONNREFUSED: return "No connection could be made because the target machine actively refused it.";
    case TV_EHOSTUNREACH: return "A socket operation was attempted to an unreachable host.";
    case TV_ESOCKINVAL: return "An invalid argument was supplied.";
    case TV_ESOCKTNOSUPPORT: return "The support for the specified socket type does not exist in this address family.";
    case TV_ETYPENOTFOUND: return "The specified class was not found.";
    case TV_EHOSTNOTFOUND: return "No such host is known.";
    case TV_ETRYAGAIN: return "This is usually a temporary error during hostname resolution and means that the local server did not receive a response from an authoritative server.";
    case TV_ENORECOVERY: return "A non-recoverable error occurred during a database lookup.";
    case TV_ENODATA: return "The requested name is valid, but no data of the requested type was found.";
    default: return NULL;
    }
}

void tv_err_trim_line_end(char* text) {
    if (!text) return;
    size_t len = strlen(text);
    if (len <= 2) return;
    if (text[len - 2] == '\r')
        text[len - 2] = '\0';
    else if (text[len - 1] == '\n')
        text[len - 1] = '\0';
}

tv_err_t tv_err_desc_r(tv_err_t code, char* buf, size_t size) {
    if (!buf || size == 0) return TV_EINVAL;
    if (code >= TV_EOWN_BASE && code < TV_ERR_END) {
        const char* own = own_texts[code - TV_EOWN_BASE];
        if (own) return tv_str_to(buf, own, (unsigned)size);
    }
    const char* sys = system_text(code);
    if (!sys) return TV_ENOENT;
    tv_err_t rc = tv_str_to(buf, sys, (unsigned)size);
    tv_err_trim_line_end(buf);
    return rc;
}

const char* tv_err_desc(tv_err_t code, char* buf, size_t size) {
    tv_err_t rc = tv_err_desc_r(code, buf, size);
    if (rc != TV_OK && rc != TV_EBUFFER) return "Could not retrieve error message";
    return buf;
}

tv_err_t tv_err_from_errno(int e) {
    switch (e) {
    case 0: return TV_OK;
    case EPERM: return TV_EPERM;
    case ENOENT: return TV_ENOENT;
    case ESRCH: return TV_ESRCH;
    case EMFILE:
    case ENFILE: return TV_ENFILE;
    case EACCES:
    case EISDIR: return TV_EACCES;
    case EBADF: return TV_EBADF;
    case ENOMEM: return TV_ENOMEM;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return TV_ENOSPC;
    case EXDEV: return TV_EXDEV;
    case EROFS: return TV_EROFS;
    case ENXIO:
    case ENODEV:
    case EBUSY: return TV_ENOTREADY;
    case EINVAL: return TV_EINVAL;
    case EIO: return TV_EIO;
#if EOPNOTSUPP != ENOTSUP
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
    case ELOOP: return TV_EBADPATHNAME;
    case EINTR: return TV_EINTR;
#if EWOULDBLOCK != EAGAIN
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
    case EPIPE:
    case ECONNRESET: return TV_ECONNRESET;
    case ENOBUFS: return TV_ENOBUFS;
    case EISCONN: return TV_EISCONN;
    case ENOTCONN: return TV_ENOTCONN;
    case ETIMEDOUT: return TV_ETIMEDOUT;
    case ECONNREFUSED: return TV_ECONNREFUSED;
    case EHOSTDOWN:
    case EHOSTUNREACH: return TV_EHOSTUNREACH;
    default: return TV_EIO;
    }
}

tv_err_t tv_err_last(void) {
    int e = errno;
    return e ? tv_err_from_errno(e) : TV_EIO;
}

/* Name-resolution failures keep the socket library's numbers, so callers
 * compare one set of codes whatever resolver answered. */
tv_err_t tv_err_from_gai(int rc) {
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
    case EAI_ADDRFAMILY: return TV_ENODATA;
#endif
    default: return errno ? tv_err_from_errno(errno) : TV_EINTERNAL1;
    }
}
