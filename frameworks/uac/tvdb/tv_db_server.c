/* The starter of a local key-value server (see tv_db_server.h). */
#define _GNU_SOURCE
#include "tv_db_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tv_db.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_registry.h"

/* Builds the configuration of a local server in memory and feeds it to a newly started program
   over standard input. The setters check their values and keep them in static buffers, where an
   empty path means "not set"; a start fills in the base, program and data directory if they are
   missing. The start functions meet in start_lines, which checks the extra lines, locates the
   paths, composes the text and spawns the program. Settings belong before the first start, since a
   located program is kept until tv_db_server_reset. */
#define PROGRAM_NAME "tavelaredisd"
#define SERVER_NAME "redis"
#define ITEM_COUNT 8
/* Room of one composed line and of the lines kept before the items. */
#define LINE_SIZE 1200
#define PREFIX_MAX 519
#define RUN_DIR_MODE 0775

/* The index of a name here is also the index of its line in compose, which replaces lines[k] when
   an extra line begins with k_items[k] and a blank; both must keep the same order. */
static const char* const k_items[ITEM_COUNT] = {"port", "timeout",    "daemonize", "pidfile",
                                                "dir",  "dbfilename", "logfile",   "save"};

/* Folders and files of this system: a backslash is a character of a name
 * in each, never a separator. */
static char s_base[TV_PATH_MAX];
static char s_data[TV_PATH_MAX];
static char s_log[TV_PATH_MAX];
static char s_save[TV_DB_SERVER_SAVE_SIZE] = "60 10000";
static char s_program[TV_PATH_MAX];

/* The save rule goes back to its default text because no later lookup fills it in. */
void tv_db_server_reset(void) {
    s_base[0] = s_data[0] = s_log[0] = s_program[0] = '\0';
    snprintf(s_save, sizeof s_save, "%s", "60 10000");
}

/* quoted_line does not escape line breaks, so this check is what keeps a value within its own
   configuration line. */
static int has_line_break(const char* text) { return strpbrk(text, "\r\n") != NULL; }

static int is_redis(const char* type) { return type && strncmp(type, SERVER_NAME, strlen(SERVER_NAME)) == 0; }

tv_err_t tv_db_server_set_base_dir(const char* type, const char* dir) {
    if (!type || strcmp(type, SERVER_NAME) != 0 || !dir || !*dir || has_line_break(dir)) return TV_EINVAL;
    char norm[TV_PATH_MAX];
    /* Normalizing into a local buffer first leaves the old setting in place when the new one is
       refused. */
    if (tv_path_normalize_local(dir, norm, sizeof norm) != 0) return TV_EINVAL;
    memcpy(s_base, norm, sizeof norm);
    return TV_OK;
}

tv_err_t tv_db_server_set_data_dir(const char* dir) {
    if (!dir || !*dir || has_line_break(dir)) return TV_EINVAL;
    char norm[TV_PATH_MAX], run[TV_PATH_MAX];
    /* The limit leaves room for quoting: 519 characters, each escaped, make 1038, and with the
       name, blank, quotes and terminator the "dir" line needs 1045 bytes, below LINE_SIZE. */
    if (tv_path_normalize_local(dir, norm, sizeof norm) != 0 || strlen(norm) > TV_DB_SERVER_DIR_MAX) return TV_EINVAL;
    if (tv_path_join_local(norm, "run", run, sizeof run) != 0) return TV_EINVAL;
    memcpy(s_data, norm, sizeof norm);
    if (!tv_path_is_dir(run)) {
        tv_err_t rc = tv_dir_create(run, RUN_DIR_MODE, 1);
        if (rc) return rc;
    }
    return TV_OK;
}

tv_err_t tv_db_server_set_log_file(const char* dir, int port) {
    if (!dir || !*dir || has_line_break(dir)) return TV_EINVAL;
    char text[TV_PATH_MAX + 32], norm[TV_PATH_MAX];
    /* The port is fixed in the name here: "/tmp/l" and 7000 give "/tmp/l/redis.7000.log", and a
       later start on another port still logs to that file. */
    int n = snprintf(text, sizeof text, "%s/%s.%d.log", dir, SERVER_NAME, port);
    if (n < 0 || (size_t)n >= sizeof text || tv_path_normalize_local(text, norm, sizeof norm) != 0 ||
        strlen(norm) > TV_DB_SERVER_DIR_MAX)
        return TV_EINVAL;
    memcpy(s_log, norm, sizeof norm);
    return TV_OK;
}

tv_err_t tv_db_server_set_save(const char* rule) {
    if (!rule || !*rule || strlen(rule) >= TV_DB_SERVER_SAVE_SIZE || has_line_break(rule)) return TV_EINVAL;
    snprintf(s_save, sizeof s_save, "%s", rule);
    return TV_OK;
}

/* The base directory, taken from the install folder when none is set. */
static tv_err_t ensure_base(void) {
    if (s_base[0]) return TV_OK;
    char dir[TV_PATH_MAX];
    size_t len = sizeof dir;
    tv_err_t rc = tv_registry_install_dir(dir, &len);
    if (rc) return rc;
    if (has_line_break(dir) || tv_path_normalize_local(dir, s_base, sizeof s_base) != 0) {
        /* A failed normalization may have left text in s_base; emptied, it is not taken for a
           valid base by the next call. */
        s_base[0] = '\0';
        return TV_EINVAL;
    }
    return TV_OK;
}

tv_err_t tv_db_server_pid_path(char* buf, size_t size, int port) {
    if (!buf || !size) return TV_EINVAL;
    tv_err_t rc = ensure_base();
    if (rc) return rc;
    if (!tv_path_is_dir(s_base)) return TV_ENOENT;
    /* Port 0 stands for the default, so base "/opt/a" gives "/opt/a/var/run/redis.31415.pid". The
       pattern must match the one in compose, or callers would look for the wrong file. */
    int n =
        snprintf(buf, size, "%s/var/%s/%s.%d.pid", s_base, "run", SERVER_NAME, port ? port : TV_DB_SERVER_DEFAULT_PORT);
    return n < 0 || (size_t)n >= size ? TV_EINVAL : TV_OK;
}

static tv_err_t locate_program(void) {
    /* s_program is set only after ensure_base has succeeded, so compose can rely on s_base
       whenever this returns TV_OK. */
    if (s_program[0]) return TV_OK;
    /* no bare-name fallback: only the install tree's own program is run */
    tv_err_t rc = ensure_base();
    if (rc) return rc;
    static const char* const dirs[] = {"sbin", "bin"};
    for (int i = 0; i < 2; i++) {
        char path[TV_PATH_MAX + 32], norm[TV_PATH_MAX];
        snprintf(path, sizeof path, "/%s/%s/%s", s_base, dirs[i], PROGRAM_NAME);
        if (tv_path_normalize_local(path, norm, sizeof norm) == 0 && access(norm, X_OK) == 0) {
            memcpy(s_program, norm, sizeof norm);
            return TV_OK;
        }
    }
    return TV_ENOENT;
}

static tv_err_t locate_data_dir(void) {
    if (s_data[0]) return TV_OK;
    tv_err_t rc = ensure_base();
    if (rc) return rc;
    char dir[TV_PATH_MAX + 8];
    snprintf(dir, sizeof dir, "%s/var/", s_base);
    return tv_db_server_set_data_dir(dir);
}

/* "<name> "<value>"" in the server's quoting: backslash and double quote
 * escaped. */
static tv_err_t quoted_line(char* out, size_t size, const char* name, const char* value) {
    size_t n = (size_t)snprintf(out, size, "%s \"", name);
    for (const char* p = value; *p; p++) {
        /* Room for an escaped character, the closing quote and the terminator, four bytes from n
           to n + 3. The value a"b comes out as a\"b. */
        if (n + 3 >= size) return TV_EBUFFER;
        if (*p == '"' || *p == '\\') out[n++] = '\\';
        out[n++] = *p;
    }
    if (n + 2 > size) return TV_EBUFFER;
    out[n++] = '"';
    out[n] = '\0';
    return TV_OK;
}

static int valid_address(const char* text) {
    /* Sized for IPv6, which also holds the 4 bytes of IPv4. Host names do not parse, so
       "localhost" is refused. */
    unsigned char addr[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, text, addr) == 1 || inet_pton(AF_INET6, text, addr) == 1;
}

/* Checks one extra line: no line break; a "bind" line must name addresses. */
static int extra_ok(const char* line) {
    if (has_line_break(line)) return 0;
    if (strncmp(line, "bind ", 5) == 0) {
        char copy[LINE_SIZE];
        if (snprintf(copy, sizeof copy, "%s", line + 5) >= (int)sizeof copy) return 0;
        int any = 0;
        for (char *save = NULL, *tok = strtok_r(copy, " ", &save); tok; tok = strtok_r(NULL, " ", &save)) {
            if (!valid_address(tok)) return 0;
            any = 1;
        }
        return any;
    }
    return 1;
}

/* Runs program with {program, "-"} in a new session, detached (a second
 * fork leaves no child of ours behind), and writes text to its standard
 * input. */
static tv_err_t spawn(const char* program, const char* text) {
    int feed[2], status[2];
    /* A socket pair rather than a pipe, as send with MSG_NOSIGNAL then reports a vanished reader
       as an error instead of raising SIGPIPE in this process. */
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, feed) != 0) return TV_EIO;
    /* Close-on-exec makes this pipe carry the result of execv: success closes the write end and
       the parent reads end of file, failure sends errno. */
    if (pipe2(status, O_CLOEXEC) != 0) {
        close(feed[0]);
        close(feed[1]);
        return TV_EIO;
    }
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t mid = fork();
    if (mid == 0) {
        /* The middle process exits at once, so the waitpid below returns quickly and the orphaned
           server is never ours to reap. */
        if (fork() != 0) _exit(0);
        setsid();
        /* The signal mask and ignored signals survive execv; without this reset the server would
           inherit those of the calling thread. */
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, NULL);
        signal(SIGPIPE, SIG_DFL);
        dup2(feed[1], STDIN_FILENO);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
        }
        char* const argv[] = {(char*)program, (char*)"-", NULL};
        execv(program, argv);
        int err = errno;
        ssize_t w = write(status[1], &err, sizeof err);
        (void)w;
        _exit(127);
    }
    /* Saved before the close calls below can change errno. */
    int spawn_errno = mid < 0 ? errno : 0;
    close(feed[1]);
    /* If the parent kept this end open, the read below would never see end of file after a
       successful execv. */
    close(status[1]);
    if (null_fd >= 0) close(null_fd);
    if (mid > 0) {
        int st = 0;
        while (waitpid(mid, &st, 0) < 0 && errno == EINTR) {
        }
        int err = 0;
        ssize_t n;
        while ((n = read(status[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        if (n == (ssize_t)sizeof err) spawn_errno = err ? err : EIO;
    }
    close(status[0]);
    tv_err_t rc = TV_OK;
    if (spawn_errno) {
        rc = spawn_errno == ENOENT ? TV_ENOENT : spawn_errno == EACCES ? TV_EACCES : TV_EIO;
    } else {
        size_t len = strlen(text), at = 0;
        while (at < len) {
            ssize_t n = send(feed[0], text + at, len - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                rc = TV_EIO;
                break;
            }
            at += (size_t)n;
        }
    }
    /* Closing gives the server end of file, which ends its configuration. TV_OK means that the
       program was executed and the text handed over, not that it accepts connections yet. */
    close(feed[0]);
    return rc;
}

/* Composes the configuration text of one start. */
static tv_err_t compose(int port, const char** extra, int nextra, char* out, size_t size) {
    char lines[ITEM_COUNT][LINE_SIZE];
    char pid[TV_PATH_MAX + 64];
    char file[64];
    snprintf(lines[0], LINE_SIZE, "port %d", port);
    snprintf(lines[1], LINE_SIZE, "timeout 0");
    snprintf(lines[2], LINE_SIZE, "daemonize yes");
    snprintf(pid, sizeof pid, "%s/var/%s/%s.%d.pid", s_base, "run", SERVER_NAME, port);
    snprintf(file, sizeof file, "%s.%d.rdb", SERVER_NAME, port);
    tv_err_t rc = quoted_line(lines[3], LINE_SIZE, "pidfile", pid);
    if (!rc) rc = quoted_line(lines[4], LINE_SIZE, "dir", s_data);
    if (!rc) rc = quoted_line(lines[5], LINE_SIZE, "dbfilename", file);
    if (!rc) rc = quoted_line(lines[6], LINE_SIZE, "logfile", s_log);
    snprintf(lines[7], LINE_SIZE, "save %s", s_save);
    if (rc) return rc;
    char prefix[PREFIX_MAX + 1] = "";
    size_t prefix_len = 0;
    for (int i = 0; i < nextra; i++) {
        int replaced = 0;
        for (int k = 0; k < ITEM_COUNT && !replaced; k++) {
            size_t n = strlen(k_items[k]);
            /* The blank after the name is required: "port 7000" replaces lines[0], while "portable
               x" goes to the prefix. Of several lines for one item the last wins. */
            if (strncmp(extra[i], k_items[k], n) == 0 && extra[i][n] == ' ') {
                if (strlen(extra[i]) >= LINE_SIZE) return TV_EBUFFER;
                snprintf(lines[k], LINE_SIZE, "%s", extra[i]);
                replaced = 1;
            }
        }
        if (!replaced) {
            size_t n = strlen(extra[i]);
            /* The newline counts too: two lines of 259 characters need 520 bytes and are refused. */
            if (prefix_len + n + 1 > PREFIX_MAX) return TV_EBUFFER;
            memcpy(prefix + prefix_len, extra[i], n);
            prefix_len += n;
            prefix[prefix_len++] = '\n';
            prefix[prefix_len] = '\0';
        }
    }
    size_t len = 0;
    int n = snprintf(out, size, "%s", prefix);
    len = (size_t)n;
    for (int k = 0; k < ITEM_COUNT; k++) {
        n = snprintf(out + len, size - len, "%s\n", lines[k]);
        /* A cut-off configuration is reported here and never reaches spawn. */
        if (n < 0 || (size_t)n >= size - len) return TV_EBUFFER;
        len += (size_t)n;
    }
    return TV_OK;
}

static tv_err_t start_lines(const char* type, int port, const char** extra, int nextra) {
    if (nextra > TV_DB_SERVER_EXTRA_MAX || !type) return TV_EINVAL;
    if (!is_redis(type)) return TV_ENOTSUP;
    /* The lines are checked before any lookup, so a refused one leaves settings and disk
       untouched. */
    for (int i = 0; i < nextra; i++)
        if (!extra_ok(extra[i])) {
            tv_log_err(
                "refused a configuration line of the key-value server: it breaks a line or names no "
                "address");
            return TV_EINVAL;
        }
    tv_err_t rc = locate_program();
    if (!rc) rc = locate_data_dir();
    if (rc) return rc;
    char text[TV_DB_SERVER_CONFIG_MAX + 1];
    rc = compose(port, extra, nextra, text, sizeof text);
    return rc ? rc : spawn(s_program, text);
}

tv_err_t tv_db_server_start(const char* type, int port, const void* reserved, ...) {
    (void)reserved;
    const char* extra[TV_DB_SERVER_EXTRA_MAX + 1];
    int n = 0;
    va_list ap;
    va_start(ap, reserved);
    for (const char* line = va_arg(ap, const char*); line; line = va_arg(ap, const char*)) {
        /* extra has one slot more than allowed: a 128th line is stored and later ones are only
           counted, so start_lines sees nextra above 127 and refuses the start. */
        if (n > TV_DB_SERVER_EXTRA_MAX) {
            n++;
            continue;
        }
        extra[n++] = line;
    }
    va_end(ap);
    return start_lines(type, port, extra, n);
}

tv_err_t tv_db_server_parse_spec(const char* spec, const char* bind, const void* reserved) {
    (void)reserved;
    if (!spec) return TV_EINVAL;
    /* Each buffer can take the whole spec with its terminator, so a part copied out of it fits. */
    size_t len = strlen(spec) + 1;
    char* type = (char*)malloc(len);
    char* host = (char*)malloc(len);
    int port = 0, timeout = 0;
    tv_err_t rc = type && host ? tv_db_parse_spec(spec, type, host, &port, &timeout) : TV_ENOMEM;
    if (rc == TV_EINVAL || rc == TV_ERANGE) {
        tv_log_err("invalid start spec: %s", spec);
        rc = TV_EINVAL;
    }
    if (!rc) {
        if (bind) {
            char line[LINE_SIZE];
            const char* extra[1] = {line};
            if (snprintf(line, sizeof line, "bind %s", bind) >= (int)sizeof line)
                rc = start_lines(type, port, NULL, 0);
            else
                rc = start_lines(type, port, extra, 1);
        } else {
            rc = start_lines(type, port, NULL, 0);
        }
    }
    free(type);
    free(host);
    return rc;
}

/* No bind line is added, so the listening address is left to the server. */
tv_err_t tv_db_server_start_spec(const char* spec, const void* reserved) {
    return tv_db_server_parse_spec(spec, NULL, reserved);
}
