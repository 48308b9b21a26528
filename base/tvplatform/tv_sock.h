/* Sockets for the plain layers: connecting and listening by host and service,
 * IPv4/IPv6 address parsing and printing, local-machine tests, blocking mode,
 * shutdown, scatter/gather I/O and a buffered loop that moves an exact number
 * of bytes with a time-out.
 *
 * Failures are the runtime's socket codes (TV_ETIMEDOUT, TV_ENOTCONN,
 * TV_EHOSTNOTFOUND, ...), never platform errno values. Address
 * families in tv_sockaddr use the wire-stable numbers 2 (IPv4) and 23 (IPv6)
 * whatever the platform calls them. */
#ifndef TV_SOCK_H
#define TV_SOCK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TV_AF_UNSPEC = 0, TV_AF_INET = 2, TV_AF_INET6 = 23 };
enum { TV_SOCK_STREAM = 1, TV_SOCK_DGRAM = 2 };
enum { TV_SHUT_RD = 0, TV_SHUT_WR = 1, TV_SHUT_RDWR = 2 };
enum { TV_BUF_IO_READ = 1, TV_BUF_IO_WRITE = 2 };

/* Smallest buffer size tv_sock_addr_to_host accepts (the size must exceed 64). */
#define TV_SOCK_HOST_BUF 65

typedef struct tv_sockaddr {
    uint16_t family; /* TV_AF_INET or TV_AF_INET6 */
    uint16_t port;   /* network byte order */
    uint32_t ipv4;   /* network byte order */
    uint8_t ipv6[16];
} tv_sockaddr;

/* One system socket; -1 means none. */
typedef struct tv_sock {
    int fd;
} tv_sock;

typedef struct iovec tv_iovec;

/* Start-up of the socket library; nothing to do on this platform. */
TV_NODISCARD tv_err_t tv_sock_init(void);

/* Resolves host and service with family/type as hints and connects to the
 * first address that accepts; out is -1 until one does. */
TV_NODISCARD tv_err_t tv_sock_connect(const char* host, const char* service, int family, int socktype, tv_sock* out);

/* Binds the first passive address (SO_REUSEADDR on) and listens (backlog 128). */
TV_NODISCARD tv_err_t tv_sock_listen(const char* host, const char* service, int family, int socktype, tv_sock* out);

/* Closes and sets -1; on failure the socket is kept. */
TV_NODISCARD tv_err_t tv_sock_close(tv_sock* sock);

/* Shuts a direction down; "not connected" counts as success. */
TV_NODISCARD tv_err_t tv_sock_shutdown(tv_sock* sock, int how);

TV_NODISCARD tv_err_t tv_sock_set_nonblocking(tv_sock* sock);
TV_NODISCARD tv_err_t tv_sock_set_blocking(tv_sock* sock);

/* One scatter receive / gather send; *count gets the bytes moved. A send
 * never raises SIGPIPE: a closed peer is reported as a code. */
TV_NODISCARD tv_err_t tv_sock_recvv(tv_sock* sock, tv_iovec* bufs, size_t nbufs, size_t* count);
TV_NODISCARD tv_err_t tv_sock_sendv(tv_sock* sock, const tv_iovec* bufs, size_t nbufs, size_t* count);

/* Moves exactly len bytes unless the peer closes first (then TV_OK with the
 * short *count). timeout_sec > 0 never blocks in the transfer: after "would
 * block" it waits in 10 ms polls, timeout_sec * 100 in all, and gives
 * TV_ETIMEDOUT when they run out; 0 never waits (for blocking sockets).
 * direction is TV_BUF_IO_READ (rbuf) or TV_BUF_IO_WRITE (wbuf). */
TV_NODISCARD tv_err_t tv_buf_io(int direction, tv_sock* sock, void* rbuf, const void* wbuf, size_t len, size_t* count,
                                int timeout_sec);
TV_NODISCARD tv_err_t tv_buf_read(tv_sock* sock, void* buf, size_t len, size_t* count);
TV_NODISCARD tv_err_t tv_buf_write(tv_sock* sock, const void* data, size_t len, size_t* count);

/* Resolves "host:port", "[v6]:port" or a bare host (several ":" make the
 * whole text a host) to its first datagram address. TV_EHOSTNOTFOUND for a
 * null text or an empty host. */
TV_NODISCARD tv_err_t tv_sock_resolve(const char* text, tv_sockaddr* out);

/* Parses a numeric IPv4 address, else a numeric IPv6 address (a "%zone"
 * suffix is ignored). TV_EINVAL when the text is neither. is_ipv6 may be null. */
TV_NODISCARD tv_err_t tv_addr_parse(const char* text, tv_sockaddr* out, int* is_ipv6);

/* *flag = 1 when the text is a numeric IPv6 address. */
TV_NODISCARD tv_err_t tv_addr_is_ipv6_literal(const char* text, int* flag);

/* 1 and the 16 bytes when text is an IPv6 address, else 0. */
int tv_inet6_pton(const char* text, uint8_t out[16]);

/* Numeric host text of the address. TV_EINVAL for another family, TV_ERANGE when size is
 * 64 or less. */
TV_NODISCARD tv_err_t tv_sock_addr_to_host(const tv_sockaddr* addr, char* out, size_t size);
TV_NODISCARD tv_err_t tv_sock_addr_to_host_ex(const tv_sockaddr* addr, char* out, size_t size, int* is_ipv6);

/* The port as stored (network order), 0 for an unknown family. */
uint16_t tv_sock_addr_port(const tv_sockaddr* addr);

/* 1 for 127.0.0.0/8 and ::1, else 0. */
int tv_addr_is_loopback(const tv_sockaddr* addr);

/* *flag = 1 when the address is loopback or one of this machine's unicast
 * interface addresses. */
TV_NODISCARD tv_err_t tv_addr_is_local_interface(const tv_sockaddr* addr, int* flag);

/* *flag = 1 when the host names this machine; "localhost", "127.0.0.1" and
 * "::1" are answered without a lookup. */
TV_NODISCARD tv_err_t tv_host_is_local(const char* host, int* flag);

#ifdef __cplusplus
}
#endif

#endif
