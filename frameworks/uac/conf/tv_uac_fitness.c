/* Fitness rules: the formula language (numbers, "!", parentheses, function
 * calls and seven levels of operators over signed 32-bit values), the
 * registry of fitness functions, an element's fitness from its rule
 * attributes, and the built-in functions that match cookies, domains,
 * addresses and class lists. */
#include <arpa/inet.h>
#include <ctype.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "tv_uac_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_num.h"
#include "tvplatform/tv_str.h"

/* Limits that keep a hostile formula from exhausting the stack or memory. */
#define MAX_NESTING 64
#define MAX_PARAM 1023
#define MAX_FUNCTION_NAME 255
#define MAX_ALTERNATIVES 511
#define MAX_ADDRESS 127

static pthread_mutex_t g_registry_lock = PTHREAD_MUTEX_INITIALIZER;
static tv_uac_fitness_function* g_registry;

void tv_uac_fitness_lock(void) { pthread_mutex_lock(&g_registry_lock); }
void tv_uac_fitness_unlock(void) { pthread_mutex_unlock(&g_registry_lock); }

tv_uac_fitness_function* tv_uac_get_fitness_functions(void) {
    tv_uac_fitness_lock();
    tv_uac_fitness_function* head = g_registry;
    tv_uac_fitness_unlock();
    return head;
}

void tv_uac_fitness_message(char* msg, const char* format, ...) {
    char text[TV_UAC_FITNESS_MSG];
    va_list ap;
    va_start(ap, format);
    tv_vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    tv_log_err("UAC failed to apply fitness rule: %s", text);
    if (msg) memcpy(msg, text, strlen(text) + 1);
}

/* A missing variable is an ordinary outcome: said at debug level only. */
static void missing_value(char* msg, const char* text) {
    if (msg)
        TV_IGNORE_RESULT(tv_str_to(msg, text, TV_UAC_FITNESS_MSG), "an error or display text may be cut to its buffer");
    tv_log_dbg("UAC failed to apply fitness rule: %s", text);
}

tv_uac_fitness_fn tv_uac_register_fitness_function(tv_uac_fitness_function** registry, tv_uac_fitness_fn fn,
                                                   const char* name) {
    if (!name) return NULL;
    tv_uac_fitness_lock();
    tv_uac_fitness_function** link = registry ? registry : &g_registry;
    size_t full = strlen(name);
    int len = full > 63 ? 63 : (int)full;
    while (*link && (*link)->length >= len) {
        if ((*link)->length == len && strncmp((*link)->name, name, (size_t)len) == 0) {
            tv_uac_fitness_fn old = (*link)->fn;
            (*link)->fn = fn;
            tv_uac_fitness_unlock();
            if (tv_log_get_level() >= 2) tv_log_dbg("Replacing function %s", name);
            return old;
        }
        link = &(*link)->next;
    }
    tv_uac_fitness_function* e = calloc(1, sizeof *e);
    if (!e) {
        tv_uac_fitness_unlock();
        tv_log_err("Unable to allocate memory for function storage");
        return NULL;
    }
    e->length = len;
    memcpy(e->name, name, (size_t)len);
    e->fn = fn;
    e->next = *link;
    *link = e;
    tv_uac_fitness_unlock();
    return NULL;
}

void tv_uac_free_fitness_functions(tv_uac_fitness_function** registry) {
    if (!registry) return;
    tv_uac_fitness_lock();
    tv_uac_fitness_function* e = *registry;
    *registry = NULL;
    tv_uac_fitness_unlock();
    while (e) {
        tv_uac_fitness_function* next = e->next;
        free(e);
        e = next;
    }
}

void tv_uac_fitness_register_builtins(void) {
    tv_uac_register_fitness_function(NULL, tv_uac_fitness_alternatives, "cookie");
    tv_uac_register_fitness_function(NULL, tv_uac_fitness_alternatives, "raza_provider");
    tv_uac_register_fitness_function(NULL, tv_uac_fitness_domain, "peer_domain");
    tv_uac_register_fitness_function(NULL, tv_uac_fitness_address, "peer_ip");
    tv_uac_register_fitness_function(NULL, tv_uac_fitness_classes, "classes");
}

void tv_uac_fitness_free_process(void) { tv_uac_free_fitness_functions(&g_registry); }

tv_uac_fitness_function* tv_uac_find_fitness_function(const char* attribute, tv_uac_fitness_function* registry) {
    if (!attribute) return NULL;
    tv_uac_fitness_lock();
    tv_uac_fitness_function* found = NULL;
    /* Longest names come first, so the first prefix is the longest. */
    for (tv_uac_fitness_function* e = registry; e && !found; e = e->next)
        if (strncmp(attribute, e->name, (size_t)e->length) == 0) found = e;
    tv_uac_fitness_unlock();
    return found;
}

static char* heap_trimmed(tv_uac_heap* heap, const char* text) {
    if (!text) return NULL;
    while (*text && isspace((unsigned char)*text)) text++;
    size_t len = strlen(text);
    while (len && isspace((unsigned char)text[len - 1])) len--;
    char* copy = tv_uac_heap_alloc(heap, len + 1, 1);
    if (copy) {
        memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

tv_err_t tv_uac_call_fitness_function(const char* name, const char* param, const char* value, int* result,
                                      tv_uac_fitness_function* registry, tv_uac_fitness_fn override, char* msg,
                                      tv_uac_heap* heap) {
    tv_uac_heap* own = NULL;
    if (!heap) {
        tv_uac_heap_create(&own, NULL, NULL);
        heap = own;
    }
    char* p = heap_trimmed(heap, param);
    char* v = heap_trimmed(heap, value);
    tv_err_t rc;
    if ((param && !p) || (value && !v)) {
        tv_uac_fitness_message(msg, "Unable to allocate workspace");
        rc = TV_ENOMEM;
    } else {
        tv_uac_fitness_fn fn = override;
        if (!fn) {
            tv_uac_fitness_lock();
            size_t len = name ? strlen(name) : 0;
            for (tv_uac_fitness_function* e = registry; e && name; e = e->next)
                if ((size_t)e->length == len && strcmp(e->name, name) == 0) {
                    fn = e->fn;
                    break;
                }
            tv_uac_fitness_unlock();
        }
        if (!fn) {
            tv_uac_fitness_message(msg, "Function %s() not found", name ? name : "");
            rc = TV_ENOENT;
        } else {
            int r = 0;
            rc = fn(p, v, &r, msg);
            if (result) *result = r;
        }
    }
    if (own) tv_uac_heap_destroy(&own);
    return rc;
}

/* ---- the formula evaluator ---- */

typedef struct formula_ctx {
    tv_uac_var_lookup_fn lookup;
    const tv_tree* vars;
    tv_uac_fitness_function* registry;
    char* msg;
    tv_uac_heap* heap;
} formula_ctx;

static int precedence(char op) {
    switch (op) {
    case '*':
    case '/':
    case '%': return 6;
    case '+':
    case '-': return 5;
    case '<':
    case '>': return 4;
    case '=':
    case '#': return 3;
    case '&': return 2;
    case '^': return 1;
    case '|': return 0;
    default: return -1;
    }
}

static int32_t wrap32(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

static tv_err_t apply(formula_ctx* ctx, int32_t a, char op, int32_t b, int32_t* out) {
    switch (op) {
    case '*': *out = wrap32((int64_t)a * b); break;
    case '/':
        if (b == 0) {
            tv_uac_fitness_message(ctx->msg, "Divide by zero detected");
            return TV_ERANGE;
        }
        *out = wrap32((int64_t)a / b);
        break;
    case '%':
        if (b == 0) {
            tv_log_msg("Formula parser: Modulo by zero detected");
            return TV_ERANGE;
        }
        *out = wrap32((int64_t)a % b);
        break;
    case '+': *out = wrap32((int64_t)a + b); break;
    case '-': *out = wrap32((int64_t)a - b); break;
    case '<': *out = a < b; break;
    case '>': *out = a > b; break;
    case '=': *out = a == b; break;
    case '#': *out = a != b; break;
    case '&': *out = a && b; break;
    case '^': *out = (a != 0) ^ (b != 0); break;
    default: /* '|' */ *out = a || b; break;
    }
    return TV_OK;
}

static const char* skip_space(const char* p, const char* end) {
    while (p < end && isspace((unsigned char)*p)) p++;
    return p;
}

static int is_delimiter(char c) { return c && strchr("()[]{}<>\"#$'", c) != NULL; }

static tv_err_t eval_range(formula_ctx* ctx, const char* p, const char* end, int32_t* value, int depth);

static tv_err_t read_call(formula_ctx* ctx, const char** pp, const char* end, int32_t* operand) {
    const char* p = *pp;
    const char* name_start = p;
    while (p < end && !isspace((unsigned char)*p) && !iscntrl((unsigned char)*p) && *p != '=' && !is_delimiter(*p)) p++;
    size_t name_len = (size_t)(p - name_start);
    char name[MAX_FUNCTION_NAME + 1];
    if (name_len > MAX_FUNCTION_NAME) {
        tv_uac_fitness_message(ctx->msg, "Function name longer than %d characters", MAX_FUNCTION_NAME);
        return TV_EINVAL;
    }
    memcpy(name, name_start, name_len);
    name[name_len] = '\0';
    p = skip_space(p, end);
    int equals = 0;
    if (p < end && *p == '=') {
        equals = 1;
        p = skip_space(p + 1, end);
    }
    if (p >= end) {
        tv_uac_fitness_message(ctx->msg, "Function %s has no parameter", name);
        return TV_EINVAL;
    }
    char open = *p, close;
    switch (open) {
    case '(': close = ')'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '<': close = '>'; break;
    case '"':
    case '#':
    case '$':
    case '\'':
        if (!equals) {
            tv_uac_fitness_message(ctx->msg,
                                   "Inappropriate function parameter delimiter: %c.  Should be (), {}, [] or <>", open);
            return TV_EINVAL;
        }
        close = open;
        break;
    default: tv_uac_fitness_message(ctx->msg, "Unrecognized function parameter delimiter: %c", open); return TV_EINVAL;
    }
    const char* param = ++p;
    int nest = 1;
    while (p < end) {
        if (*p == close && --nest == 0) break;
        if (*p == open && open != close) nest++;
        p++;
    }
    if (p >= end) {
        tv_uac_fitness_message(ctx->msg, "Unterminated parameter for function %s", name);
        return TV_EINVAL;
    }
    size_t param_len = (size_t)(p - param);
    if (param_len > MAX_PARAM) {
        tv_uac_fitness_message(ctx->msg, "Parameter for function %s longer than %d characters", name, MAX_PARAM);
        return TV_EINVAL;
    }
    char text[MAX_PARAM + 1];
    memcpy(text, param, param_len);
    text[param_len] = '\0';
    const char* variable = ctx->lookup ? ctx->lookup(ctx->vars, name) : NULL;
    int result = 0;
    tv_err_t rc = tv_uac_call_fitness_function(name, text, variable, &result, ctx->registry, NULL, ctx->msg, ctx->heap);
    if (rc != TV_OK) return rc;
    *operand = result;
    *pp = p + 1;
    return TV_OK;
}

static tv_err_t read_operand(formula_ctx* ctx, const char** pp, const char* end, int32_t* operand, int depth) {
    const char* p = skip_space(*pp, end);
    int nots = 0;
    while (p < end && *p == '!') {
        nots++;
        p = skip_space(p + 1, end);
    }
    if (p >= end) {
        tv_uac_fitness_message(ctx->msg, "Formula ends with operator \"%c\".  Missing value.", '!');
        return TV_EINVAL;
    }
    char c = *p;
    tv_err_t rc = TV_OK;
    int32_t v = 0;
    if (c == '%' || c == '+' || c == '-' || isdigit((unsigned char)c)) {
        if (c == '+') p++;
        /* A sub-formula ends at its ")", which no number can hold, so the
         * reading never passes the end of the range. */
        const char* used = NULL;
        rc = tv_str_to_int32(p, &v, &used);
        if (rc != TV_OK || !used || used == p || used > end) {
            tv_uac_fitness_message(ctx->msg, "Invalid numeric: %.*s", (int)(end - p), p);
            return rc != TV_OK ? rc : TV_EINVAL;
        }
        p = used;
    } else if (c == '(') {
        if (depth >= MAX_NESTING) {
            tv_uac_fitness_message(ctx->msg, "Formula nested deeper than %d parentheses", MAX_NESTING);
            return TV_EINVAL;
        }
        const char* inner = p + 1;
        const char* q = inner;
        int nest = 1;
        while (q < end) {
            if (*q == '(') nest++;
            if (*q == ')' && --nest == 0) break;
            q++;
        }
        if (q >= end) {
            tv_uac_fitness_message(ctx->msg, "Unmatched parenthesis");
            return TV_EINVAL;
        }
        rc = eval_range(ctx, inner, q, &v, depth + 1);
        if (rc != TV_OK) return rc;
        p = q + 1;
    } else if (isalpha((unsigned char)c)) {
        rc = read_call(ctx, &p, end, &v);
        if (rc != TV_OK) return rc;
    } else {
        tv_uac_fitness_message(ctx->msg, "Unrecognized character in formula: %c", c);
        return TV_EINVAL;
    }
    if (nots) v = (nots % 2) ? !v : !!v;
    *operand = v;
    *pp = p;
    return TV_OK;
}

static tv_err_t eval_range(formula_ctx* ctx, const char* p, const char* end, int32_t* value, int depth) {
    p = skip_space(p, end);
    if (p >= end) {
        tv_uac_fitness_message(ctx->msg, "Empty formula");
        return TV_EINVAL;
    }
    size_t cap = 8, count = 0;
    int32_t* vals = tv_uac_heap_alloc(ctx->heap, cap * sizeof *vals, 8);
    char* ops = tv_uac_heap_alloc(ctx->heap, cap, 1);
    if (!vals || !ops) {
        tv_uac_fitness_message(ctx->msg, "Unable to allocate workspace on the stack");
        return TV_ENOMEM;
    }
    for (;;) {
        int32_t v;
        tv_err_t rc = read_operand(ctx, &p, end, &v, depth);
        if (rc != TV_OK) return rc;
        if (count == cap) {
            size_t grown = cap * 2;
            int32_t* nv = tv_uac_heap_alloc(ctx->heap, grown * sizeof *nv, 8);
            char* no = tv_uac_heap_alloc(ctx->heap, grown, 1);
            if (!nv || !no) {
                tv_uac_fitness_message(ctx->msg, "Unable to allocate workspace");
                return TV_ENOMEM;
            }
            memcpy(nv, vals, count * sizeof *nv);
            memcpy(no, ops, count);
            vals = nv;
            ops = no;
            cap = grown;
        }
        vals[count] = v;
        p = skip_space(p, end);
        if (p >= end) {
            count++;
            break;
        }
        char op = *p;
        if (precedence(op) < 0) {
            tv_uac_fitness_message(ctx->msg, "Unrecognized operator: \"%c\" (0x%02X)", op, (unsigned)(unsigned char)op);
            return TV_EINVAL;
        }
        ops[count++] = op;
        p = skip_space(p + 1, end);
        if (p >= end) {
            tv_uac_fitness_message(ctx->msg, "Formula ends with operator \"%c\".  Missing value.", op);
            return TV_EINVAL;
        }
    }
    /* count operands, count-1 operators between them */
    for (int prec = 6; prec >= 0; prec--) {
        size_t i = 0;
        while (i + 1 < count) {
            if (precedence(ops[i]) != prec) {
                i++;
                continue;
            }
            int32_t r;
            tv_err_t rc = apply(ctx, vals[i], ops[i], vals[i + 1], &r);
            if (rc != TV_OK) return rc;
            vals[i] = r;
            memmove(&vals[i + 1], &vals[i + 2], (count - i - 2) * sizeof *vals);
            memmove(&ops[i], &ops[i + 1], count - i - 2);
            count--;
        }
    }
    *value = vals[0];
    return TV_OK;
}

tv_err_t tv_uac_eval_formula(const char* formula, int* value, tv_uac_var_lookup_fn lookup, const tv_tree* vars,
                             tv_uac_fitness_function* registry, char* msg) {
    if (value) *value = 0;
    if (!formula) {
        tv_log_dbg("NULL formula");
        return TV_OK;
    }
    formula_ctx ctx = {lookup, vars, registry, msg, NULL};
    tv_uac_heap_create(&ctx.heap, NULL, NULL);
    if (!ctx.heap) {
        tv_uac_fitness_message(msg, "Unable to allocate workspace on the stack");
        return TV_ENOMEM;
    }
    int32_t v = 0;
    tv_err_t rc = eval_range(&ctx, formula, formula + strlen(formula), &v, 0);
    tv_uac_heap_destroy(&ctx.heap);
    if (rc == TV_OK && value) *value = v;
    return rc;
}

const char* tv_uac_tree_lookup(const tv_tree* vars, const char* name) {
    const char* text = NULL;
    if (!vars || !name || tv_strtree_get(vars, name, &text) != TV_OK) return NULL;
    return text;
}

int tv_uac_element_fitness(xmlNodePtr element, tv_uac_var_lookup_fn lookup, const tv_tree* vars,
                           tv_uac_fitness_function* registry, char* msg, const char* formula_attribute) {
    if (!element || element->type != XML_ELEMENT_NODE) return 0;
    const char* rule_name = formula_attribute ? formula_attribute : "fitness";
    int64_t sum = 0;
    int evaluated = 0;
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        const char* name = (const char*)a->name;
        xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
        const char* text = value ? (const char*)value : "";
        char* formula = NULL;
        tv_uac_fitness_function* f = NULL;
        if (strcmp(name, rule_name) == 0) {
            formula = strdup(text);
        } else if ((f = tv_uac_find_fitness_function(name, registry)) != NULL) {
            size_t n = strlen(f->name) + strlen(text) + 3;
            formula = malloc(n);
            if (formula) tv_snprintf(formula, n, "%s(%s)", f->name, text);
        } else if (strcmp(name, "state") != 0 && (lookup ? lookup(vars, name) : tv_uac_tree_lookup(vars, name))) {
            size_t n = strlen(name) + strlen(text) + 3;
            formula = malloc(n);
            if (formula) tv_snprintf(formula, n, "%s(%s)", name, text);
        } else {
            if (value) xmlFree(value);
            continue;
        }
        if (value) xmlFree(value);
        int v = 0;
        tv_err_t rc = formula ? tv_uac_eval_formula(formula, &v, lookup, vars, registry, msg) : TV_ENOMEM;
        free(formula);
        if (rc != TV_OK) return -1;
        sum += 2 * (int64_t)v;
        evaluated = 1;
    }
    if (evaluated) sum -= 1;
    if (sum > INT_MAX) sum = INT_MAX;
    if (sum < INT_MIN) sum = INT_MIN;
    return (int)sum;
}

/* ---- the registered functions ---- */

tv_err_t tv_uac_fitness_alternatives(const char* param, const char* value, int* result, char* msg) {
    *result = 0;
    if (!value) {
        missing_value(msg, "No cookie supplied to compare to");
        return TV_ENOENT;
    }
    if (!param) param = "";
    char list[MAX_ALTERNATIVES + 1];
    if (strlen(param) > MAX_ALTERNATIVES) {
        tv_uac_fitness_message(msg, "Alternatives longer than %d characters", MAX_ALTERNATIVES);
        return TV_ERANGE;
    }
    strcpy(list, param);
    char* ctx = NULL;
    for (char* item = tv_strtok(list, "|", &ctx); item; item = tv_strtok(NULL, "|", &ctx))
        if (tv_wildcard_match(item, value) == 0) {
            *result = 1;
            break;
        }
    return TV_OK;
}

tv_err_t tv_uac_fitness_domain(const char* param, const char* value, int* result, char* msg) {
    *result = 0;
    if (!value) {
        missing_value(msg, "No domain supplied to compare to");
        return TV_ENOENT;
    }
    *result = tv_wildcard_match(param ? param : "", value) == 0;
    return TV_OK;
}

tv_err_t tv_uac_fitness_classes(const char* param, const char* value, int* result, char* msg) {
    (void)msg;
    *result = 0;
    if (!value) return TV_OK;
    size_t n = param ? strlen(param) + 1 : 1;
    char* list = param ? strdup(param) : NULL;
    if (!list) {
        tv_log_err("Error duplicating fitness string (%u bytes)", (unsigned)n);
        return TV_ENOMEM;
    }
    char* ctx = NULL;
    for (char* item = tv_strtok(list, ";", &ctx); item; item = tv_strtok(NULL, ";", &ctx))
        if (tv_wildcard_match(item, value) == 0) {
            *result = 1;
            break;
        }
    free(list);
    return TV_OK;
}

enum { PORT_NONE = -1, PORT_ANY = -2 };

/* Splits "address[:port]" or "[v6][:port]" into the address text and port. */
static tv_err_t split_port(const char* text, char* addr, int* port, char* msg) {
    *port = PORT_NONE;
    const char* port_text = NULL;
    if (text[0] == '[') {
        const char* close = strchr(text, ']');
        if (!close) {
            tv_uac_fitness_message(msg, "Badly formatted IPV6 address");
            return TV_EINVAL;
        }
        memcpy(addr, text + 1, (size_t)(close - text - 1));
        addr[close - text - 1] = '\0';
        if (close[1] == ':')
            port_text = close + 2;
        else if (close[1] != '\0') {
            tv_uac_fitness_message(msg, "Badly formatted IPV6 address");
            return TV_EINVAL;
        }
    } else {
        strcpy(addr, text);
        char* colon = strchr(addr, ':');
        if (colon && !strchr(colon + 1, ':')) {
            *colon = '\0';
            port_text = colon + 1 - addr + text;
        }
    }
    if (port_text) {
        if (strcmp(port_text, "*") == 0) {
            *port = PORT_ANY;
        } else {
            int32_t p = -1;
            const char* end = NULL;
            if (tv_str_to_int32(port_text, &p, &end) != TV_OK || !end || *end || p < 0 || p > 65535) {
                tv_uac_fitness_message(msg, "Invalid port: %d", (int)p);
                return TV_EINVAL;
            }
            *port = p;
        }
    }
    return TV_OK;
}

static int read_address(const char* text, unsigned char* bytes, int* family) {
    if (inet_pton(AF_INET, text, bytes) == 1) {
        *family = AF_INET;
        return 1;
    }
    if (inet_pton(AF_INET6, text, bytes) == 1) {
        *family = AF_INET6;
        return 1;
    }
    return 0;
}

static int prefix_equal(const unsigned char* a, const unsigned char* b, int bits) {
    int whole = bits / 8, rest = bits % 8;
    if (memcmp(a, b, (size_t)whole) != 0) return 0;
    if (!rest) return 1;
    unsigned char mask = (unsigned char)(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

tv_err_t tv_uac_fitness_address(const char* param, const char* value, int* result, char* msg) {
    *result = 0;
    if (!value) {
        missing_value(msg, "No IP address supplied to compare to");
        return TV_ENOENT;
    }
    if (!param || !*param) {
        missing_value(msg, "No IP address present in xml to compare to");
        return TV_ENOENT;
    }
    if (strlen(param) > MAX_ADDRESS || strlen(value) > MAX_ADDRESS) {
        tv_uac_fitness_message(msg, "IP address longer than %d characters", MAX_ADDRESS);
        return TV_ERANGE;
    }
    char conf_addr[MAX_ADDRESS + 1], peer_addr[MAX_ADDRESS + 1];
    int conf_port, peer_port;
    tv_err_t rc = split_port(value, peer_addr, &peer_port, msg);
    if (rc == TV_OK) rc = split_port(param, conf_addr, &conf_port, msg);
    if (rc != TV_OK) return rc;
    if (conf_port != PORT_ANY && peer_port != PORT_ANY && conf_port != peer_port) return TV_OK;
    int prefix = -1;
    char* slash = strchr(conf_addr, '/');
    if (slash) {
        *slash = '\0';
        int32_t bits = -1;
        const char* end = NULL;
        if (tv_str_to_int32(slash + 1, &bits, &end) != TV_OK || !end || *end) bits = -1;
        prefix = bits < 0 ? 0 : bits; /* an unreadable length is refused below */
    }
    unsigned char conf_bytes[16], peer_bytes[16];
    int conf_family, peer_family;
    if (!read_address(conf_addr, conf_bytes, &conf_family)) {
        tv_uac_fitness_message(msg, "Invalid ip address in conf file: %s", conf_addr);
        return TV_EINVAL;
    }
    if (!read_address(peer_addr, peer_bytes, &peer_family)) {
        tv_uac_fitness_message(msg, "Invalid ip address passed: %s", peer_addr);
        return TV_EINVAL;
    }
    if (conf_family != peer_family) {
        if (tv_log_get_level() >= 2)
            tv_log_dbg(conf_family == AF_INET6
                           ? "Conf file IP address is ipv6, passed ip address is ipv4.  Trivial reject."
                           : "Conf file IP address is ipv4, passed ip address is ipv6.  Trivial reject.");
        return TV_OK;
    }
    if (conf_family == AF_INET6) {
        if (prefix < 0) prefix = 128;
        if (prefix < 1 || prefix > 128) {
            tv_uac_fitness_message(msg, "Invalid ipv6 subnet mask size: %d", prefix);
            return TV_EINVAL;
        }
        *result = prefix_equal(conf_bytes, peer_bytes, prefix);
        return TV_OK;
    }
    if (prefix < 0) {
        *result = memcmp(conf_bytes, peer_bytes, 4) == 0;
        return TV_OK;
    }
    if (prefix < 1 || prefix > 32) {
        tv_uac_fitness_message(msg, "Invalid ipv4 subnet mask size: %d", prefix);
        return TV_EINVAL;
    }
    *result = prefix_equal(conf_bytes, peer_bytes, prefix);
    return TV_OK;
}
