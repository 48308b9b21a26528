/* Socket set-up and addresses: connect, listen, close, shutdown, blocking
 * mode, resolving and printing addresses, and the local-machine tests. */
#include "tv_sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tv_str.h"

/* Longest host part copied out of a "host:port" text; longer hosts are used
 * as the whole text. */
#define HOST_MAX 255

/* The numbers in tv_sockaddr are not the system's: TV_AF_INET6 is 23, while Linux uses 10. An
   unknown family becomes AF_UNSPEC, which a lookup takes as "either family" and
   tv_addr_is_local_interface refuses. */
static int to_sys_family(int family) {
    switch (family) {
    case TV_AF_INET: return AF_INET;
    case TV_AF_INET6: return AF_INET6;
    default: return AF_UNSPEC;
    }
}

tv_err_t tv_sock_init(void) { return TV_OK; }

/* On success the caller owns the list in *res and must release it with freeaddrinfo; on failure
   there is nothing to free. With passive set, a null host stands for the wildcard address. */
static tv_err_t sock_lookup(const char* host, const char* service, int family, int socktype, int passive,
                            struct addrinfo** res) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = to_sys_family(family);
    /* Unlike the family this goes through unmapped, so the TV_SOCK_ values must equal the system's
       SOCK_ numbers. */
    hints.ai_socktype = socktype;
    if (passive) hints.ai_flags = AI_PASSIVE;
    /* getaddrinfo leaves the reason for a system error in errno; clearing it first keeps out an
       older value. */
    errno = 0;
    int rc = getaddrinfo(host, service, &hints, res);
    return rc ? tv_err_from_gai(rc) : TV_OK;
}

tv_err_t tv_sock_connect(const char* host, const char* service, int family, int socktype, tv_sock* out) {
    if (!out) return TV_EINVAL;
    out->fd = -1;
    struct addrinfo* res = NULL;
    tv_err_t rc = sock_lookup(host, service, family, socktype, 0, &res);
    if (rc) return rc;
    rc = TV_EHOSTNOTFOUND;
    for (struct addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            rc = tv_err_last();
            break;
        }
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            out->fd = fd;
            rc = TV_OK;
            break;
        }
        /* Read before close, which may overwrite errno. */
        rc = tv_err_last();
        close(fd);
    }
    freeaddrinfo(res);
    return rc;
}

/* After each failed bind fd goes back to -1, so a negative fd after the loop means that no address
   was bound and rc holds the last failure. */
tv_err_t tv_sock_listen(const char* host, const char* service, int family, int socktype, tv_sock* out) {
    if (!out) return TV_EINVAL;
    out->fd = -1;
    struct addrinfo* res = NULL;
    tv_err_t rc = sock_lookup(host, service, family, socktype, 1, &res);
    if (rc) return rc;
    rc = TV_EHOSTNOTFOUND;
    int fd = -1;
    for (struct addrinfo* ai = res; ai; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            rc = tv_err_last();
            continue;
        }
        int one = 1;
        /* The option only helps when set before bind: it lets a restarted server take its port
           again while old connections are still in TIME_WAIT. */
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            bind(fd, ai->ai_addr, ai->ai_addrlen) == 0)
            break;
        rc = tv_err_last();
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0) return rc;
    /* Datagram sockets have no listening state and are ready once bound. */
    if (socktype == TV_SOCK_STREAM && listen(fd, 128) != 0) {
        rc = tv_err_last();
        close(fd);
        return rc;
    }
    out->fd = fd;
    return TV_OK;
}

/* A socket that is already -1 gives TV_OK, so closing twice does no harm. */
tv_err_t tv_sock_close(tv_sock* sock) {
    if (!sock) return TV_EINVAL;
    if (sock->fd < 0) return TV_OK;
    /* Linux has released the descriptor even when close reports EINTR. Keeping the number for a
       retry could close a descriptor that another thread has just been given. */
    if (close(sock->fd) != 0 && errno != EINTR) return tv_err_last();
    sock->fd = -1;
    return TV_OK;
}

tv_err_t tv_sock_shutdown(tv_sock* sock, int how) {
    if (!sock || sock->fd < 0) return TV_EINVAL;
    /* Any value other than TV_SHUT_RD and TV_SHUT_WR shuts both directions. */
    int sys_how = how == TV_SHUT_RD ? SHUT_RD : how == TV_SHUT_WR ? SHUT_WR : SHUT_RDWR;
    if (shutdown(sock->fd, sys_how) == 0) return TV_OK;
    tv_err_t rc = tv_err_last();
    return rc == TV_ENOTCONN ? TV_OK : rc;
}

/* Reads the flags first and changes one bit, so the socket's other status flags survive. */
static tv_err_t set_nonblock(tv_sock* sock, int on) {
    if (!sock || sock->fd < 0) return TV_EINVAL;
    int fl = fcntl(sock->fd, F_GETFL);
    if (fl < 0) return tv_err_last();
    fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (fcntl(sock->fd, F_SETFL, fl) < 0) return tv_err_last();
    return TV_OK;
}

tv_err_t tv_sock_set_nonblocking(tv_sock* sock) { return set_nonblock(sock, 1); }
tv_err_t tv_sock_set_blocking(tv_sock* sock) { return set_nonblock(sock, 0); }

/* ---- addresses ---- */

static tv_err_t from_sys_addr(const struct sockaddr* sa, tv_sockaddr* out) {
    /* Zeroed first, so the address field of the other family is always 0, and so is the whole
       result for a family that is refused. */
    memset(out, 0, sizeof *out);
    if (sa->sa_family == AF_INET) {
        const struct sockaddr_in* in = (const struct sockaddr_in*)sa;
        out->family = TV_AF_INET;
        out->port = in->sin_port;
        out->ipv4 = in->sin_addr.s_addr;
        return TV_OK;
    }
    if (sa->sa_family == AF_INET6) {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)sa;
        out->family = TV_AF_INET6;
        out->port = in6->sin6_port;
        memcpy(out->ipv6, &in6->sin6_addr, 16);
        return TV_OK;
    }
    return TV_EINVAL;
}

tv_err_t tv_sock_resolve(const char* text, tv_sockaddr* out) {
    if (!text) return TV_EHOSTNOTFOUND;
    if (!out) return TV_EINVAL;
    const char* host_start = text;
    size_t host_len = strlen(text);
    const char* port = NULL;
    const char* br = strstr(text, "]:");
    const char* colon = strchr(text, ':');
    if (br) {
        /* The search stops at the "]", so a bracket after it is not taken for the opening one.
           Without an opening bracket the host starts at the beginning of the text. */
        const char* open = memchr(text, '[', (size_t)(br - text));
        host_start = open ? open + 1 : text;
        host_len = (size_t)(br - host_start);
        port = br + 2;
    } else if (colon && !strchr(colon + 1, ':')) {
        host_len = (size_t)(colon - text);
        port = colon + 1;
    }
    char host[HOST_MAX + 1];
    const char* lookup_host = text;
    if (host_len < HOST_MAX) {
        memcpy(host, host_start, host_len);
        host[host_len] = '\0';
        lookup_host = host;
    }
    /* ":80" ends here, as its host part is empty. */
    if (!*lookup_host) return TV_EHOSTNOTFOUND;
    /* "host:" has an empty port, which is looked up as no service at all. */
    if (port && !*port) port = NULL;

    struct addrinfo* res = NULL;
    /* Naming one socket type keeps the lookup from listing the same address once per type. */
    tv_err_t rc = sock_lookup(lookup_host, port, TV_AF_UNSPEC, SOCK_DGRAM, 0, &res);
    if (rc) return rc;
    rc = res ? from_sys_addr(res->ai_addr, out) : TV_EHOSTNOTFOUND;
    freeaddrinfo(res);
    return rc;
}

int tv_inet6_pton(const char* text, uint8_t out[16]) {
    if (!text || !out) return 0;
    return inet_pton(AF_INET6, text, out) == 1 ? 1 : 0;
}

/* The port is left at 0. out is cleared before parsing, so its earlier content is lost even when
   the text is refused. */
tv_err_t tv_addr_parse(const char* text, tv_sockaddr* out, int* is_ipv6) {
    if (!text || !out) return TV_EINVAL;
    memset(out, 0, sizeof *out);
    if (is_ipv6) *is_ipv6 = 0;
    struct in_addr v4;
    if (inet_pton(AF_INET, text, &v4) == 1) {
        out->family = TV_AF_INET;
        out->ipv4 = v4.s_addr;
        return TV_OK;
    }
    /* The zone names an interface of this machine; the address itself is
     * what callers compare, so the zone is dropped. */
    char buf[INET6_ADDRSTRLEN + 1];
    /* "fe80::1%eth0" is cut to the 7 characters of "fe80::1". */
    const char* pct = strchr(text, '%');
    size_t len = pct ? (size_t)(pct - text) : strlen(text);
    /* buf has 47 bytes, so 46 characters and the terminator fit, more than the longest IPv6 text
       needs. */
    if (len >= sizeof buf) return TV_EINVAL;
    memcpy(buf, text, len);
    buf[len] = '\0';
    if (!tv_inet6_pton(buf, out->ipv6)) return TV_EINVAL;
    out->family = TV_AF_INET6;
    if (is_ipv6) *is_ipv6 = 1;
    return TV_OK;
}

/* An IPv4 address is TV_OK with the flag 0; text that is no address at all is TV_EINVAL, also with
   the flag 0. */
tv_err_t tv_addr_is_ipv6_literal(const char* text, int* flag) {
    if (!flag) return TV_EINVAL;
    *flag = 0;
    tv_sockaddr a;
    tv_err_t rc = tv_addr_parse(text, &a, flag);
    return rc;
}

tv_err_t tv_sock_addr_to_host_ex(const tv_sockaddr* addr, char* out, size_t size, int* is_ipv6) {
    if (!addr || !out) return TV_EINVAL;
    if (addr->family != TV_AF_INET && addr->family != TV_AF_INET6) return TV_EINVAL;
    /* 65 bytes exceed the longest IPv6 text, so inet_ntop cannot run out of room. */
    if (size < TV_SOCK_HOST_BUF) return TV_ERANGE;
    const char* r = addr->family == TV_AF_INET ? inet_ntop(AF_INET, &addr->ipv4, out, (socklen_t)size)
                                               : inet_ntop(AF_INET6, addr->ipv6, out, (socklen_t)size);
    if (!r) return tv_err_last();
    if (is_ipv6) *is_ipv6 = addr->family == TV_AF_INET6;
    return TV_OK;
}

tv_err_t tv_sock_addr_to_host(const tv_sockaddr* addr, char* out, size_t size) {
    return tv_sock_addr_to_host_ex(addr, out, size, NULL);
}

/* Callers need ntohs for a readable number: port 80 reads as 20480 on a little-endian machine. */
uint16_t tv_sock_addr_port(const tv_sockaddr* addr) {
    if (!addr || (addr->family != TV_AF_INET && addr->family != TV_AF_INET6)) return 0;
    return addr->port;
}

int tv_addr_is_loopback(const tv_sockaddr* addr) {
    if (!addr) return 0;
    if (addr->family == TV_AF_INET) return (ntohl(addr->ipv4) >> 24) == 127;
    if (addr->family == TV_AF_INET6) {
        static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return memcmp(addr->ipv6, one, 16) == 0;
    }
    return 0;
}

/* Loopback is answered before the interfaces are listed. The port plays no part in the comparison. */
tv_err_t tv_addr_is_local_interface(const tv_sockaddr* addr, int* flag) {
    if (!addr || !flag) return TV_EINVAL;
    *flag = 0;
    if (tv_addr_is_loopback(addr)) {
        *flag = 1;
        return TV_OK;
    }
    int fam = to_sys_family(addr->family);
    if (fam == AF_UNSPEC) return TV_EINVAL;
    struct ifaddrs* list = NULL;
    if (getifaddrs(&list) != 0) return tv_err_last();
    for (struct ifaddrs* it = list; it && !*flag; it = it->ifa_next) {
        /* getifaddrs also lists interfaces without an address, whose ifa_addr is null. */
        if (!it->ifa_addr || it->ifa_addr->sa_family != fam) continue;
        tv_sockaddr a;
        if (from_sys_addr(it->ifa_addr, &a) != TV_OK) continue;
        if (fam == AF_INET ? a.ipv4 == addr->ipv4 : memcmp(a.ipv6, addr->ipv6, 16) == 0) *flag = 1;
    }
    freeifaddrs(list);
    return TV_OK;
}

/* The three fixed names are compared exactly, including case; anything else, such as
   "localhost:80", is resolved and only its first address is tested. A failed lookup returns its
   code with the flag at 0. */
tv_err_t tv_host_is_local(const char* host, int* flag) {
    if (!host || !flag) return TV_EINVAL;
    *flag = 0;
    if (!strcmp(host, "localhost") || !strcmp(host, "127.0.0.1") || !strcmp(host, "::1")) {
        *flag = 1;
        return TV_OK;
    }
    tv_sockaddr a;
    tv_err_t rc = tv_sock_resolve(host, &a);
    if (rc) return rc;
    return tv_addr_is_local_interface(&a, flag);
}
