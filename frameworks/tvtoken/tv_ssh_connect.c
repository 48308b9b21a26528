/* SSH connect: the handshake, the host-key check, authentication in its
 * fixed order and the channel for a command or a forwarded connection. */
#include <libssh2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "tv_ssh_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_str.h"

#define WINDOW_SIZE 65536
#define PACKET_SIZE 32768
#define SHA1_LEN 20
#define MEM_PREFIX_LEN 6

static void tv_ssh_connect_set_text(tv_ssh_feed_t* feed, const char* text) {
    TV_IGNORE_RESULT(tv_str_to(feed->feed.err_text, text, sizeof feed->feed.err_text),
                     "an error or display text may be cut to its buffer");
}

tv_ssh_feed_t* tv_ssh_create_feed(void) {
    tv_ssh_feed_t* feed = calloc(1, sizeof *feed);
    if (!feed) return NULL;
    tv_sock none = {-1};
    if (tv_feed_init_socket(&feed->feed, none, none) != TV_OK) {
        free(feed);
        return NULL;
    }
    feed->sock.fd = -1;
    return feed;
}

tv_ssh_feed_t* tv_ssh_init_feed(int init_lib, int with_crypto) {
    if (init_lib) libssh2_init(with_crypto ? 0 : LIBSSH2_INIT_NO_CRYPTO);
    return tv_ssh_create_feed();
}

int tv_ssh_method_listed(const char* list, const char* name) {
    if (!list || !name || !*name) return 0;
    size_t n = strlen(name);
    for (const char* p = strstr(list, name); p; p = strstr(p + 1, name)) {
        int starts = p == list || p[-1] == ',' || p[-1] == ' ';
        int ends = p[n] == '\0' || p[n] == ' ' || p[n] == ',';
        if (starts && ends) return 1;
    }
    return 0;
}

/* libssh2's trace lines, each once, without a trailing newline. */
static void trace_handler(LIBSSH2_SESSION* session, void* context, const char* data, size_t length) {
    (void)session;
    (void)context;
    while (length > 0 && (data[length - 1] == '\n' || data[length - 1] == '\r')) length--;
    tv_log_msg("%.*s", (int)length, data);
}

/* Keyboard-interactive answers from the feed's authentication context. */
static void kbdint_query(const char* name, int name_len, const char* instruction, int instruction_len, int num_prompts,
                         const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                         void** abstract) {
    tv_ssh_feed_t* feed = abstract ? (tv_ssh_feed_t*)*abstract : NULL;
    if (!feed) return;
    char answer[TV_SSH_ANSWER_SIZE];
    if (num_prompts == 1) {
        const char* text = NULL;
        if (feed->auth_password) {
            text = feed->auth_password;
        } else if (feed->auth_cb) {
            answer[0] = '\0';
            if (feed->auth_cb("Password: ", 10, answer, sizeof answer, feed->auth_arg) != 0) answer[0] = '\0';
            answer[sizeof answer - 1] = '\0';
            text = answer;
        } else {
            tv_log_err("ssh_keyboard_interactive_query: No password, no callback");
            return;
        }
        responses[0].text = strdup(text);
        responses[0].length = responses[0].text ? (unsigned)strlen(text) : 0;
        OPENSSL_cleanse(answer, sizeof answer);
        return;
    }
    for (int i = 0; i < num_prompts; i++) {
        answer[0] = '\0';
        if (feed->auth_cb) {
            char prompt[TV_SSH_ANSWER_SIZE];
            unsigned pos = 0;
            prompt[0] = '\0';
            if (i == 0) {
                if (name_len > 0) {
                    TV_IGNORE_RESULT(tv_str_ncat_at(prompt, name, name_len, sizeof prompt, &pos),
                                     "an error or display text may be cut to its buffer");
                    TV_IGNORE_RESULT(tv_str_append(prompt, "\n", sizeof prompt, &pos),
                                     "an error or display text may be cut to its buffer");
                }
                if (instruction_len > 0) {
                    TV_IGNORE_RESULT(tv_str_ncat_at(prompt, instruction, instruction_len, sizeof prompt, &pos),
                                     "an error or display text may be cut to its buffer");
                    TV_IGNORE_RESULT(tv_str_append(prompt, "\n", sizeof prompt, &pos),
                                     "an error or display text may be cut to its buffer");
                }
            }
            TV_IGNORE_RESULT(tv_str_ncat_at(prompt, prompts[i].text, (int)prompts[i].length, sizeof prompt, &pos),
                             "an error or display text may be cut to its buffer");
            if (feed->auth_cb(prompt, (int)pos, answer, sizeof answer, feed->auth_arg) != 0) answer[0] = '\0';
            answer[sizeof answer - 1] = '\0';
        }
        responses[i].text = strdup(answer);
        responses[i].length = responses[i].text ? (unsigned)strlen(answer) : 0;
    }
    OPENSSL_cleanse(answer, sizeof answer);
}

/* Public-key authentication with one key file or "mem://" key. */
static int pk_auth(LIBSSH2_SESSION* session, const char* user, const char* key, const char* passphrase) {
    unsigned ulen = (unsigned)strlen(user);
    if (strncmp(key, TV_SSH_MEM_KEY_PREFIX, MEM_PREFIX_LEN) == 0) {
        const char* text = key + MEM_PREFIX_LEN;
        return libssh2_userauth_publickey_frommemory(session, user, ulen, NULL, 0, text, strlen(text), passphrase);
    }
    return libssh2_userauth_publickey_fromfile_ex(session, user, ulen, NULL, key, passphrase);
}

static void try_key_files(LIBSSH2_SESSION* session, const char* user, const char* const* keys, unsigned count,
                          const char* password, tv_ssh_password_cb cb, void* arg) {
    for (unsigned i = 0; i < count; i++) {
        const char* key = keys[i];
        if (!key || !*key) continue;
        if (strncmp(key, TV_SSH_MEM_KEY_PREFIX, MEM_PREFIX_LEN) == 0)
            tv_log_msg("[tvssh] Trying public-key authentication from %.*s...", MEM_PREFIX_LEN, key);
        else
            tv_log_msg("[tvssh] Trying public-key authentication from file %s", key);
        int rc = pk_auth(session, user, key, password);
        if (rc == 0) return;
        if (tv_log_get_level() > 0) tv_log_dbg("[tvssh] SSH public key authentication failed, libssh2 err=%d", rc);
        if (rc == LIBSSH2_ERROR_FILE && !password && cb) {
            char answer[TV_SSH_ANSWER_SIZE] = "";
            if (cb("Key passphrase: ", 16, answer, sizeof answer, arg) == 0 && answer[0]) {
                answer[sizeof answer - 1] = '\0';
                tv_log_msg("[tvssh] Trying SSH public-key authentication w/pw");
                rc = pk_auth(session, user, key, answer);
                if (rc != 0 && tv_log_get_level() > 0) tv_log_dbg("[tvssh] SSH PK/pw auth fails too");
            }
            OPENSSL_cleanse(answer, sizeof answer);
            if (rc == 0) return;
        }
    }
}

static void agent_authenticate(LIBSSH2_SESSION* session, const char* user) {
    LIBSSH2_AGENT* agent = libssh2_agent_init(session);
    if (!agent) {
        tv_log_err("[tvssh] cannot connect to SSH-agent");
        return;
    }
    if (libssh2_agent_connect(agent) != 0) {
        tv_log_err("[tvssh] cannot connect to SSH-agent");
        libssh2_agent_free(agent);
        return;
    }
    if (libssh2_agent_list_identities(agent) != 0) {
        tv_log_err("[tvssh] SSH-agent identities not available");
    } else {
        struct libssh2_agent_publickey* prev = NULL;
        struct libssh2_agent_publickey* id = NULL;
        for (;;) {
            int rc = libssh2_agent_get_identity(agent, &id, prev);
            if (rc == 1) {
                tv_log_msg("[tvssh] tried all SSH-agent identities");
                break;
            }
            if (rc < 0) {
                tv_log_err("[tvssh] get SSH-agent identity failed");
                break;
            }
            rc = libssh2_agent_userauth(agent, user, id);
            if (rc == 0) {
                tv_log_msg("[tvssh] %s authenticated with SSH-agent key %s", user, id->comment ? id->comment : "");
                break;
            }
            if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED) {
                tv_log_msg("[tvssh] %s not authorized with SSH-agent key \"%s\"", user, id->comment ? id->comment : "");
                prev = id;
                continue;
            }
            char* msg = NULL;
            int len = 0;
            libssh2_session_last_error(session, &msg, &len, 0);
            tv_log_err("[tvssh] failure during public-key authentication, %.*s (%d)", len, msg ? msg : "", -rc);
            break;
        }
    }
    libssh2_agent_disconnect(agent);
    libssh2_agent_free(agent);
}

/* The authentication sequence: key files, then the agent (only without key
 * files), then a password or keyboard-interactive prompts. */
static void authenticate(tv_ssh_feed_t* feed, const char* user, const char* const* keys, unsigned key_count,
                         const char* password, tv_ssh_password_cb cb, void* arg) {
    LIBSSH2_SESSION* session = feed->session;
    int keys_ok = 1, agent_ok = 1, password_ok = 1;
    int kbdint_rounds = 0;
    unsigned ulen = (unsigned)strlen(user);
    while (!libssh2_userauth_authenticated(session)) {
        const char* list = libssh2_userauth_list(session, user, ulen);
        if (!list) {
            if (!libssh2_userauth_authenticated(session)) tv_log_msg("[tvssh] No authentication methods may continue");
            return;
        }
        tv_log_msg("[tvssh] SSH server allows: %s", list);
        int publickey = tv_ssh_method_listed(list, "publickey");
        if (keys_ok && key_count > 0 && publickey) {
            try_key_files(session, user, keys, key_count, password, cb, arg);
            keys_ok = 0;
            continue;
        }
        if (agent_ok && key_count == 0 && publickey) {
            tv_log_msg("[tvssh] Trying SSH-agent public-key authentication");
            agent_authenticate(session, user);
            agent_ok = 0;
            continue;
        }
        int kbdint = tv_ssh_method_listed(list, "keyboard-interactive");
        if (password_ok) {
            if (!password && !cb) {
                tv_log_msg("[tvssh] No methods left to try");
                return;
            }
            if (tv_ssh_method_listed(list, "password")) {
                char answer[TV_SSH_ANSWER_SIZE] = "";
                const char* pw = password;
                if (!pw) {
                    if (cb("Password: ", 10, answer, sizeof answer, arg) != 0) {
                        OPENSSL_cleanse(answer, sizeof answer);
                        password_ok = 0;
                        continue;
                    }
                    answer[sizeof answer - 1] = '\0';
                    pw = answer;
                }
                tv_log_msg("[tvssh] Doing SSH password authentication");
                int rc = libssh2_userauth_password_ex(session, user, ulen, pw, (unsigned)strlen(pw), NULL);
                if (rc != 0 && tv_log_get_level() > 0)
                    tv_log_dbg("[tvssh] SSH password authentication failed, libssh2 err=%d", rc);
                OPENSSL_cleanse(answer, sizeof answer);
                password_ok = 0;
                continue;
            }
            if (password && kbdint) {
                tv_log_msg("[tvssh] Trying keyboard-non-interactive");
                int rc = libssh2_userauth_keyboard_interactive_ex(session, user, ulen, kbdint_query);
                if (rc != 0 && tv_log_get_level() > 0)
                    tv_log_dbg("[tvssh] SSH keyboard-non-interactive authentication failed, libssh2 err=%d", rc);
                password_ok = 0;
                continue;
            }
        }
        if (!cb || !kbdint) {
            tv_log_msg("[tvssh] No methods left to try");
            return;
        }
        if (++kbdint_rounds > TV_SSH_MAX_KBDINT_ROUNDS) {
            tv_log_msg("[tvssh] Giving up keyboard-interactive authentication after %d rounds",
                       TV_SSH_MAX_KBDINT_ROUNDS);
            return;
        }
        int rc = libssh2_userauth_keyboard_interactive_ex(session, user, ulen, kbdint_query);
        if (rc != 0 && tv_log_get_level() > 0)
            tv_log_dbg("[tvssh] SSH keyboard-interactive authentication failed, libssh2 err=%d", rc);
    }
}

static int trace_mask(void) {
    int level = tv_log_get_level();
    int mask = LIBSSH2_TRACE_ERROR;
    if (level >= 1) mask |= LIBSSH2_TRACE_AUTH;
    if (level >= 2) mask |= LIBSSH2_TRACE_KEX;
    return mask;
}

static tv_err_t connect_common(tv_ssh_feed_t* feed, tv_sock sock, const tv_ssh_connect_options* o) {
    if (!o || o->mode < TV_SSH_MODE_COMMAND || o->mode > TV_SSH_MODE_TEST_LOGIN) return TV_EINTERNAL1;
    if (!feed) return TV_ENOMEM;
    if (o->key_count > TV_SSH_MAX_KEY_FILES) {
        tv_log_err("[tvssh] Exceeded maximum supported number of SSH private key files (%d)", TV_SSH_MAX_KEY_FILES);
        tv_ssh_connect_set_text(feed, "Too many SSH private key files");
        return TV_EINVAL;
    }
    /* Without a buffer the host key could not be checked nor kept. */
    if (!o->fingerprint) {
        tv_log_err("[tvssh] No host-key fingerprint buffer given; refusing to connect unchecked");
        tv_ssh_connect_set_text(feed, "SSH host-key check needs a fingerprint buffer");
        return TV_EINVAL;
    }
    if (!o->user || (o->key_count > 0 && !o->key_files)) {
        tv_ssh_connect_set_text(feed, "SSH connection needs a user name");
        return TV_EINVAL;
    }
    feed->sock = sock;
    feed->feed.rd = sock;
    feed->feed.wr = sock;
    feed->feed.read_fn = tv_ssh_feed_read;
    feed->feed.write_fn = tv_ssh_feed_write;
    feed->feed.err_text[0] = '\0';
    feed->host_fingerprint[0] = '\0';

    feed->session = libssh2_session_init_ex(NULL, NULL, NULL, feed);
    if (!feed->session) {
        tv_log_err("[tvssh] memory allocation failure during ssh session initialization");
        tv_ssh_connect_set_text(feed, "failed to initialize ssh library");
        return TV_ENOMEM;
    }
    libssh2_trace_sethandler(feed->session, NULL, trace_handler);
    libssh2_trace(feed->session, trace_mask());
    libssh2_session_set_blocking(feed->session, 1);

    int rc = libssh2_session_handshake(feed->session, sock.fd);
    if (rc != 0) {
        tv_log_err("[tvssh] SSH connection startup failed, err = %d", rc);
        return tv_ssh_disconnect(feed, TV_ECONNREFUSED, "SSH connection startup failed");
    }

    const char* hash = libssh2_hostkey_hash(feed->session, LIBSSH2_HOSTKEY_HASH_SHA1);
    char hex[TV_SSH_FINGERPRINT_SIZE] = "";
    if (!hash) {
        tv_log_err("[tvssh] no host-key fingerprint from the server");
        return tv_ssh_disconnect(feed, TV_ECONNINSECURE, "SSH host-key authentication failed - no fingerprint");
    }
    for (int i = 0; i < SHA1_LEN; i++) snprintf(hex + 2 * i, 3, "%02x", (unsigned char)hash[i]);
    tv_log_msg("[tvssh] remote host-key fingerprint %40s", hex);
    memcpy(feed->host_fingerprint, hex, sizeof hex);
    if (o->fingerprint[0]) {
        if (strcmp(o->fingerprint, hex) != 0) {
            tv_log_msg("[tvssh] check-against host-key fingerprint %40s", o->fingerprint);
            return tv_ssh_disconnect(feed, TV_ECONNINSECURE,
                                     "SSH host-key authentication failed - fingerprint mismatch");
        }
    } else {
        memcpy(o->fingerprint, hex, sizeof hex);
    }

    if (!libssh2_userauth_authenticated(feed->session)) {
        feed->auth_password = o->password;
        feed->auth_cb = o->password_cb;
        feed->auth_arg = o->cb_arg;
        authenticate(feed, o->user, o->key_files, o->key_count, o->password, o->password_cb, o->cb_arg);
        feed->auth_password = NULL;
        feed->auth_cb = NULL;
        feed->auth_arg = NULL;
    }
    if (!libssh2_userauth_authenticated(feed->session))
        return tv_ssh_disconnect(feed, TV_EPERM, "SSH authentication failed");

    if (o->mode == TV_SSH_MODE_TEST_LOGIN) {
        tv_log_msg("[tvssh] test login succeeded, exiting.");
        return tv_ssh_disconnect(feed, TV_OK, NULL);
    }
    tv_log_msg("[tvssh] authentication succeeded, proceeding.");

    if (o->mode == TV_SSH_MODE_COMMAND) {
        feed->channel =
            libssh2_channel_open_ex(feed->session, "session", sizeof "session" - 1, WINDOW_SIZE, PACKET_SIZE, NULL, 0);
        if (!feed->channel) {
            tv_log_err("[tvssh] SSH session open failed");
            return tv_ssh_disconnect(feed, TV_EIO, "Failed to negotiate ssh session");
        }
        libssh2_channel_handle_extended_data2(feed->channel, LIBSSH2_CHANNEL_EXTENDED_DATA_NORMAL);
        const char* command = o->command ? o->command : "";
        rc = libssh2_channel_process_startup(feed->channel, "exec", sizeof "exec" - 1, command,
                                             (unsigned)strlen(command));
        if (rc != 0) {
            tv_log_err("Failed to start remote command, libssh2 result %d", rc);
            return tv_ssh_disconnect(feed, TV_EIO, "Failed to start remote command");
        }
    } else {
        feed->channel = libssh2_channel_direct_tcpip_ex(feed->session, o->forward_host ? o->forward_host : "",
                                                        o->forward_port, "127.0.0.1", 22);
        if (!feed->channel) {
            tv_log_err("[tvssh] Remote failed to forward TCP/IP.");
            return tv_ssh_disconnect(feed, TV_EIO, "SSH failed to forward.");
        }
    }
    feed->stream_id = 0;
    if (o->keepalive > 0) libssh2_keepalive_config(feed->session, 1, (unsigned)o->keepalive);
    return TV_OK;
}

tv_err_t tv_ssh_connect_ex(tv_ssh_feed_t* feed, tv_sock sock, const tv_ssh_connect_options* options) {
    return connect_common(feed, sock, options);
}

tv_err_t tv_ssh_connect_multi_pkfiles(tv_ssh_feed_t* feed, tv_sock sock, char* fingerprint, const char* user,
                                      const char* password, const char* const* key_files, uint16_t key_count,
                                      tv_ssh_password_cb cb, void* cb_arg, const char* command, int keepalive,
                                      int test_login) {
    tv_ssh_connect_options o;
    memset(&o, 0, sizeof o);
    o.fingerprint = fingerprint;
    o.user = user;
    o.password = password;
    o.key_files = key_files;
    o.key_count = key_count;
    o.password_cb = cb;
    o.cb_arg = cb_arg;
    o.mode = test_login ? TV_SSH_MODE_TEST_LOGIN : TV_SSH_MODE_COMMAND;
    o.command = command;
    o.keepalive = keepalive;
    return connect_common(feed, sock, &o);
}

tv_err_t tv_ssh_connect(tv_ssh_feed_t* feed, tv_sock sock, char* fingerprint, const char* user, const char* password,
                        const char* key_file, tv_ssh_password_cb cb, void* cb_arg, const char* command, int keepalive,
                        int test_login) {
    const char* keys[1] = {key_file};
    uint16_t count = key_file && *key_file ? 1 : 0;
    return tv_ssh_connect_multi_pkfiles(feed, sock, fingerprint, user, password, keys, count, cb, cb_arg, command,
                                        keepalive, test_login);
}
