/* The XML layer: its counted start and stop, the decoration that indexes
 * every element's children by vocabulary index, and the search paths with
 * their text tests, walked depth first over a list of starting elements,
 * with the fitness-weighted choice between matches. */
#include <ctype.h>
#include <libxml/parser.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "tv_uac_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_num.h"
#include "tvplatform/tv_str.h"
#include "tvplatform/tv_user.h"

/* Longest text a flagged comparison copies; a longer one fails the test. */
#define COMPARE_TEXT_MAX 4095
/* Search handles are recycled, never returned while the layer runs. */
#define POOL_KEEP 64

/* One step of a search path: what to look for below parent_node, the text test to apply, and where
   the search stands. The cursor lets a later call go on from the last match instead of starting
   again. */
typedef struct search_level {
    int counter; /* -1 before the level is entered, else matches passed over */
    int tag;     /* vocabulary index; 0 goes to the parent */
    xmlNodePtr parent_node;
    /* Operator of the text test; 0 means that any text matches. */
    int op;
    int flags;
    /* The caller's string, kept by pointer, so it must outlive the handle when no prepared copy is
       made. */
    const char* arg;
    int fitness;
    xmlNodePtr cursor; /* the candidate chosen at this level */
    char* ready_arg;   /* the argument prepared once for a flagged test */
    int arg_unusable;  /* the argument is too long: no candidate matches */
    char message[TV_UAC_FITNESS_MSG];
} search_level;

/* A suspended depth-first search. The levels act as an explicit stack in place of recursion, which
   is what allows the search to return one match and resume later. A handle serves one search at a
   time and has no lock of its own. */
struct parse_xml_search {
    /* Number of entries of level in use; those beyond may hold leftovers from an earlier search,
       since handles are recycled uncleared. */
    int levels;
    int current;
    /* List of starting elements ending in NULL. It is borrowed and must stay valid until the
       handle is freed; current is the position in it. */
    xmlNodePtr* nodes;
    xmlNodePtr last;
    const char* attribute;
    int attribute_count;
    /* Variables for the fitness calculation; without them each candidate weighs 0. */
    const tv_tree* vars;
    tv_uac_fitness_function* registry;
    int entered;   /* a starting element is being searched */
    size_t visits; /* candidates examined, for the figures */
    parse_xml_search* next_free;
    search_level level[TV_UAC_SEARCH_LEVELS];
};

/* The layer's count and the pool of free handles, under one lock. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
/* Starts minus stops; the free handles are released when it returns to 0. */
static int g_xml_count;
static parse_xml_search* g_free;
static size_t g_free_count;
/* Handles handed out and not yet freed; pooled ones do not count. */
static size_t g_in_use;
/* Sum over finished searches: a handle adds its visits when it is freed, so a running search does
   not show here yet. */
static unsigned long long g_visits;

/* Each call must be paired with one to parse_xml_deinitialize. Only the first prepares the XML
   library. */
tv_err_t parse_xml_initialize(void) {
    pthread_mutex_lock(&g_lock);
    if (g_xml_count++ == 0) xmlInitParser();
    pthread_mutex_unlock(&g_lock);
    return TV_OK;
}

/* An unmatched stop is logged but still returns TV_OK, and the count stays at 0 instead of going
   negative. */
tv_err_t parse_xml_deinitialize(void) {
    pthread_mutex_lock(&g_lock);
    if (g_xml_count == 0) {
        pthread_mutex_unlock(&g_lock);
        tv_log_err("Unmatched call to parse_xml_deinitialize()");
        return TV_OK;
    }
    if (--g_xml_count == 0) {
        /* The parser's global state is left to the process's end: other
         * parts of the program use the same XML library. */
        while (g_free) {
            parse_xml_search* next = g_free->next_free;
            free(g_free);
            g_free = next;
        }
        g_free_count = 0;
    }
    pthread_mutex_unlock(&g_lock);
    return TV_OK;
}

/* Takes a pooled handle or allocates one. Either way its contents are undefined, and open_search
   has to set them before use. */
static parse_xml_search* handle_take(void) {
    pthread_mutex_lock(&g_lock);
    parse_xml_search* h = g_free;
    if (h) {
        g_free = h->next_free;
        g_free_count--;
    }
    /* Counted before the allocation, which runs outside the lock; a failed malloc takes the count
       back below. */
    g_in_use++;
    pthread_mutex_unlock(&g_lock);
    if (!h) h = malloc(sizeof *h);
    if (!h) {
        pthread_mutex_lock(&g_lock);
        g_in_use--;
        pthread_mutex_unlock(&g_lock);
        tv_log_err("Unable to allocate XML search handle");
    }
    return h;
}

/* Ends a search and recycles its handle. The prepared arguments belong to the handle and are freed
   here, which is why levels must cover only entries whose ready_arg has been set. */
tv_err_t parse_xml_free_search_handle(parse_xml_search* h) {
    if (!h) return TV_EINVAL;
    for (int i = 0; i < h->levels; i++) {
        free(h->level[i].ready_arg);
        h->level[i].ready_arg = NULL;
    }
    pthread_mutex_lock(&g_lock);
    g_in_use--;
    g_visits += h->visits;
    if (g_free_count < POOL_KEEP) {
        h->next_free = g_free;
        g_free = h;
        g_free_count++;
        /* Clearing the pointer turns the free below into a no-op for a pooled handle. With 64
           already pooled, the next handle keeps its pointer and is really freed. */
        h = NULL;
    }
    pthread_mutex_unlock(&g_lock);
    free(h);
    return TV_OK;
}

unsigned long long parse_xml_search_visits(void) {
    pthread_mutex_lock(&g_lock);
    unsigned long long n = g_visits;
    pthread_mutex_unlock(&g_lock);
    return n;
}

size_t parse_xml_search_handles_in_use(void) {
    pthread_mutex_lock(&g_lock);
    size_t n = g_in_use;
    pthread_mutex_unlock(&g_lock);
    return n;
}

/* ---- decoration ---- */

static int is_text_node(xmlNodePtr n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

/* Size of a record with one child slot for each vocabulary index, as used for scratch levels and
   the top tracker. */
static size_t full_size(void) { return sizeof(parse_xml_tracker) + TV_UAC_TAG_COUNT * sizeof(xmlNodePtr); }

/* A top tracker covers the full index range, so a chain can be looked up with the index itself as
   the slot. The memory comes from the heap and is zeroed, so its chains start empty. */
parse_xml_tracker* parse_xml_tracker_new(tv_uac_heap* heap) {
    parse_xml_tracker* t = tv_uac_heap_zalloc(heap, full_size(), 8);
    if (!t) {
        tv_log_err("Unable to allocate XML tracker");
        return NULL;
    }
    t->first_tag = 0;
    t->last_tag = TV_UAC_TAG_COUNT - 1;
    return t;
}

/* Scratch records of one decoration, one per depth, with the last element
 * of each chain so that appending is not a walk. */
typedef struct scratch_level {
    /* Full-width record in which the children are collected before being compacted. */
    parse_xml_tracker* full;
    xmlNodePtr last[TV_UAC_TAG_COUNT];
    int lo, hi; /* slots touched */
} scratch_level;

typedef struct decorate_ctx {
    tv_uac_heap* heap;
    scratch_level** levels;
    int depth_cap;
} decorate_ctx;

/* Returns the scratch level for a depth, making it on first use. The table doubles from 16 to 32,
   64 and so on. Each level is allocated on its own, so growing the table does not move the ones
   that callers further up still point to. */
static scratch_level* scratch_at(decorate_ctx* ctx, int depth) {
    if (depth >= ctx->depth_cap) {
        int cap = ctx->depth_cap ? ctx->depth_cap * 2 : 16;
        scratch_level** grown = realloc(ctx->levels, (size_t)cap * sizeof *grown);
        if (!grown) return NULL;
        /* realloc leaves the added part undefined; NULL there marks a level not made yet. */
        memset(grown + ctx->depth_cap, 0, (size_t)(cap - ctx->depth_cap) * sizeof *grown);
        ctx->levels = grown;
        ctx->depth_cap = cap;
    }
    if (!ctx->levels[depth]) {
        scratch_level* s = calloc(1, sizeof *s);
        if (s) s->full = calloc(1, full_size());
        if (!s || !s->full) {
            if (s) free(s);
            return NULL;
        }
        /* The empty range, with lo above hi, makes the loops over touched slots run zero times. */
        s->lo = TV_UAC_TAG_COUNT;
        s->hi = -1;
        ctx->levels[depth] = s;
    }
    return ctx->levels[depth];
}

/* Appends an element to the chain of equal names below one parent, which keeps document order.
   Slots are relative to first_tag. With remembered tails an append takes constant time; without
   them the chain is walked. */
static void chain_append(parse_xml_tracker* parent, xmlNodePtr* last, int tag, xmlNodePtr node) {
    int slot = tag - parent->first_tag;
    if (!parent->first_child[slot]) {
        parent->first_child[slot] = node;
    } else {
        xmlNodePtr tail = last ? last[tag] : NULL;
        if (!tail) { /* no remembered tail: walk the chain */
            tail = parent->first_child[slot];
            while (((parse_xml_tracker*)tail->_private)->next_same_tag)
                tail = ((parse_xml_tracker*)tail->_private)->next_same_tag;
        }
        ((parse_xml_tracker*)tail->_private)->next_same_tag = node;
    }
    if (last) last[tag] = node;
}

static tv_err_t decorate_siblings(decorate_ctx* ctx, xmlNodePtr first, parse_xml_tracker* parent, xmlNodePtr* last,
                                  int depth);

/* Decorates one element after its children: they are gathered in the scratch record of this depth,
   then a record of just the needed size is cut from the heap and the element joins its parent's
   chain. On failure the element is neither linked nor given a record. */
static tv_err_t decorate_element(decorate_ctx* ctx, xmlNodePtr node, int tag, parse_xml_tracker* parent,
                                 xmlNodePtr* parent_last, int depth) {
    scratch_level* s = scratch_at(ctx, depth);
    if (!s) return TV_ENOMEM;
    parse_xml_tracker* full = s->full;
    full->element = node;
    full->parent = node->parent;
    full->first_tag = 0;
    full->last_tag = TV_UAC_TAG_COUNT - 1;
    full->text = NULL;
    full->next_same_tag = NULL;
    /* The children run at depth + 1, where decorate_siblings looks up level depth + 1 - 1, this
       same scratch level, to note the slots it fills. */
    tv_err_t rc = decorate_siblings(ctx, node->children, full, s->last, depth + 1);
    /* Compact into the set's heap: only the used range of indexes stays. */
    int lo = 0, hi = -1;
    if (rc == TV_OK) {
        for (int i = (s->lo < 1 ? 1 : s->lo); i <= s->hi; i++)
            if (full->first_child[i]) {
                if (hi < 0) lo = i;
                hi = i;
            }
    }
    parse_xml_tracker* rec = NULL;
    if (rc == TV_OK) {
        /* With children of indexes 12 and 15 only, lo is 12, hi is 15 and four slots are kept, the
           two in the middle being NULL. An element without known children gets no slots. */
        size_t slots = hi >= lo ? (size_t)(hi - lo + 1) : 0;
        rec = tv_uac_heap_alloc(ctx->heap, sizeof(parse_xml_tracker) + slots * sizeof(xmlNodePtr), 8);
        if (!rec) rc = TV_ENOMEM;
    }
    if (rec) {
        rec->element = node;
        rec->next_same_tag = NULL;
        rec->text = full->text;
        rec->parent = node->parent;
        /* The range 1 to 0 contains no index, so lookups on a childless element fail the range
           test and never touch first_child. */
        rec->first_tag = hi >= lo ? lo : 1;
        rec->last_tag = hi >= lo ? hi : 0;
        if (hi >= lo) memcpy(rec->first_child, &full->first_child[lo], (size_t)(hi - lo + 1) * sizeof(xmlNodePtr));
    }
    /* Leave the scratch level clean for the next element at this depth. */
    for (int i = s->lo; i <= s->hi; i++) {
        full->first_child[i] = NULL;
        s->last[i] = NULL;
    }
    /* The reset also runs after an error, and only over the touched slots, which spares clearing
       the full width for each element. */
    s->lo = TV_UAC_TAG_COUNT;
    s->hi = -1;
    if (rc != TV_OK) return rc;
    /* The record must be in place before the element is chained: the next append of the same name
       writes through the tail's _private. */
    node->_private = rec;
    chain_append(parent, parent_last, tag, node);
    return TV_OK;
}

/* Walks one list of siblings, setting the parent's text and decorating each known element. At
   depth 0 there is no scratch level, as the parent is then the top tracker. */
static tv_err_t decorate_siblings(decorate_ctx* ctx, xmlNodePtr first, parse_xml_tracker* parent, xmlNodePtr* last,
                                  int depth) {
    scratch_level* mine = depth > 0 ? ctx->levels[depth - 1] : NULL;
    for (xmlNodePtr n = first; n; n = n->next) {
        if (is_text_node(n)) {
            /* The text is a pointer into the tree, and a later text node replaces an earlier one.
               Changing the node's content afterwards would leave the record stale. */
            parent->text = (const char*)n->content;
            continue;
        }
        if (n->type != XML_ELEMENT_NODE) continue;
        int tag = tv_uac_tag_index((const char*)n->name);
        if (tag < 1) continue; /* unknown names stay undecorated and unfound */
        if (mine) {
            if (tag < mine->lo) mine->lo = tag;
            if (tag > mine->hi) mine->hi = tag;
        }
        tv_err_t rc = decorate_element(ctx, n, tag, parent, last, depth);
        if (rc != TV_OK) return rc;
    }
    return TV_OK;
}

/* Clears the links on the node, its following siblings and everything below them. The records
   themselves stay in the heap they were cut from. */
tv_err_t parse_xml_undecorate_tree(xmlNodePtr node) {
    for (xmlNodePtr n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        n->_private = NULL;
        parse_xml_undecorate_tree(n->children);
    }
    return TV_OK;
}

/* Builds the index that the searches depend on; an element without it is not found by any path.
   Passing an existing tracker adds the root to its chains, while a NULL one makes a new tracker
   and hands it back on success only. The records come from the heap, so the tree must not be
   searched after that heap is gone. */
tv_err_t parse_xml_decorate_tree(xmlNodePtr root, parse_xml_tracker** tracker, tv_uac_heap* heap) {
    if (!root) return TV_EINVAL;
    parse_xml_tracker* top = tracker ? *tracker : NULL;
    int made = 0; /* a root is chained only once it is fully decorated */
    if (!top) {
        top = parse_xml_tracker_new(heap);
        if (!top) return TV_ENOMEM;
        made = 1;
    }
    /* Provisional link; decorate_element replaces it with the root's own record if the root's name
       is in the vocabulary. */
    root->_private = top;
    decorate_ctx ctx = {heap, NULL, 0};
    tv_err_t rc = decorate_siblings(&ctx, root, top, NULL, 0);
    /* Scratch memory is released on success and failure alike; the lasting records have already
       been copied out of it. */
    for (int i = 0; i < ctx.depth_cap; i++) {
        if (!ctx.levels[i]) continue;
        free(ctx.levels[i]->full);
        free(ctx.levels[i]);
    }
    free(ctx.levels);
    if (rc != TV_OK) {
        tv_log_dbg("_update_err() changed error to %d", (int)rc);
        /* An incomplete index would give wrong search results, so a failure removes all links from
           the tree. */
        parse_xml_undecorate_tree(root);
        return rc;
    }
    if (tracker && made) *tracker = top;
    return TV_OK;
}

/* ---- text tests ---- */

static void trim_in_place(char* s) {
    size_t len = strlen(s), start = 0;
    while (start < len && isspace((unsigned char)s[start])) start++;
    while (len > start && isspace((unsigned char)s[len - 1])) len--;
    /* The regions may overlap, hence memmove. For two blanks, "ab" and one blank, start is 2 and
       len 4, so two characters move to the front and the terminator goes to position 2. */
    memmove(s, s + start, len - start);
    s[len - start] = '\0';
}

/* Changes ASCII letters only, independent of the locale; bytes of other characters pass through
   untouched. */
static void lower_in_place(char* s) {
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z') *s = (char)(*s - 'A' + 'a');
}

/* A whole-text integer with the library's syntax; 0 when it is not one. */
static int parse_whole_number(const char* text, int64_t* value) {
    const char* end = NULL;
    /* White space after the number is allowed, but any other remainder makes the text count as no
       number. */
    if (!text || tv_str_to_number(text, value, &end) != TV_OK || !end) return 0;
    while (*end && isspace((unsigned char)*end)) end++;
    return *end == '\0';
}

/* One side of a flagged comparison, copied and prepared; 0 when it is too
 * long to take part. */
static int prepare_side(const char* in, char* out, int op, int flags, int is_arg) {
    /* Checked before the copy: 4095 characters plus the terminator just fill the 4096-byte buffers
       of the callers. */
    size_t len = strlen(in);
    if (len > COMPARE_TEXT_MAX) return 0;
    memcpy(out, in, len + 1);
    /* Normalising implies trimming, so blanks around a name do not take part in it. */
    if (flags & (TV_UAC_CMP_TRIM | TV_UAC_CMP_NORMALIZE)) trim_in_place(out);
    /* A pattern is never rewritten as a user name. */
    if ((flags & TV_UAC_CMP_NORMALIZE) && op != (is_arg ? TV_UAC_OP_PATTERN_ARG : TV_UAC_OP_PATTERN_ELEMENT))
        TV_IGNORE_RESULT(tv_user_name_normalize_default(out, COMPARE_TEXT_MAX + 1),
                         "a name that cannot be normalised is compared as given");
    /* Lowering comes last, so it also covers whatever the normalisation produced. */
    if (flags & TV_UAC_CMP_LOWER) lower_in_place(out);
    return 1;
}

/* Compares two prepared sides. The wildcard function reports a match as 0, and the two pattern
   operators differ only in which side supplies the pattern. */
static int compare_ready(const char* text, const char* arg, int op) {
    switch (op) {
    case TV_UAC_OP_EXACT: return strcmp(text, arg) == 0;
    case TV_UAC_OP_PATTERN_ARG: return tv_wildcard_match(arg, text) == 0;
    case TV_UAC_OP_PATTERN_ELEMENT: return tv_wildcard_match(text, arg) == 0;
    default: {
        int64_t a = 0, b = 0;
        /* The sides are treated differently: element text that is no number never matches, while
           an argument that is no number counts as 0 and so matches the text "0". */
        if (!parse_whole_number(text, &a)) return 0;
        if (!parse_whole_number(arg, &b)) b = 0;
        return a == b;
    }
    }
}

static int has_operator(int op) { return op >= TV_UAC_OP_NUMBER && op <= TV_UAC_OP_PATTERN_ELEMENT; }

/* Without an operator any text passes, even a missing one; otherwise NULL on either side counts as
   the empty string. The flags apply to both sides, and a side over the length limit fails the
   test. Without flags nothing is copied and no limit applies. */
int parse_xml_compare_text(const char* text, const char* arg, int op, int flags) {
    if (!has_operator(op)) return 1;
    if (!text) text = "";
    if (!arg) arg = "";
    if (!flags) return compare_ready(text, arg, op);
    char text_copy[COMPARE_TEXT_MAX + 1], arg_copy[COMPARE_TEXT_MAX + 1];
    if (!prepare_side(text, text_copy, op, flags, 0) || !prepare_side(arg, arg_copy, op, flags, 1)) return 0;
    return compare_ready(text_copy, arg_copy, op);
}

/* ---- searching ---- */

/* One entry of a path as read: an index or operator and its argument. */
typedef struct path_entry {
    int code;
    const char* arg;
} path_entry;

static int flag_bits(int code) {
    switch (code) {
    case TV_UAC_FLAG_TRIM_USER: return TV_UAC_CMP_TRIM | TV_UAC_CMP_NORMALIZE;
    case TV_UAC_FLAG_TRIM: return TV_UAC_CMP_TRIM;
    case TV_UAC_FLAG_LOWER: return TV_UAC_CMP_LOWER;
    default: return 0;
    }
}

/* Fills the levels from the path; 0, or -1 after the message. */
static int open_levels(parse_xml_search* h, const path_entry* path, int count) {
    /* Operator, argument and flags gather here until an index arrives, which takes them and resets
       them. In a path of lower flag, exact operator with "admin", index A, index B, only A is
       tested. */
    int levels = 0, op = 0, flags = 0;
    h->levels = 0;
    const char* arg = NULL;
    for (int i = 0; i < count; i++) {
        int code = path[i].code;
        if (code < TV_UAC_TAG_NONE || code >= TV_UAC_TAG_COUNT) {
            tv_log_err("parse_xml_get_first_matching_node_args: Invalid option in XML search path!");
            return -1;
        }
        if (code <= TV_UAC_FLAG_LOWER && code >= TV_UAC_FLAG_TRIM_USER) {
            flags |= flag_bits(code);
            continue;
        }
        if (code <= TV_UAC_OP_PATTERN_ELEMENT && code >= TV_UAC_OP_NUMBER) {
            op = code;
            arg = path[i].arg;
            continue;
        }
        if (code == TV_UAC_PATH_END) break;
        if (levels == TV_UAC_SEARCH_LEVELS) {
            tv_log_err("parse_xml_get_first_matching_node_args: search path depth exceeds %u levels!",
                       (unsigned)TV_UAC_SEARCH_LEVELS);
            return -1;
        }
        search_level* l = &h->level[levels++];
        /* Raised as soon as a level is begun, with ready_arg cleared right after. If a later entry
           fails, freeing the handle then releases exactly the arguments made so far and does not
           read leftovers of a recycled handle. */
        h->levels = levels;
        l->ready_arg = NULL;
        l->arg_unusable = 0;
        /* The argument is the same for each candidate, so it is prepared once here; only the
           element's text is prepared per candidate. */
        if (flags && has_operator(op)) {
            const char* a = arg ? arg : "";
            l->ready_arg = malloc(strlen(a) > COMPARE_TEXT_MAX ? 1 : strlen(a) + 1);
            if (!l->ready_arg) {
                tv_log_err("Unable to allocate XML search handle");
                return -1;
            }
            if (!prepare_side(a, l->ready_arg, op, flags, 1)) l->arg_unusable = 1;
        }
        l->counter = -1;
        l->tag = code; /* -9: a name outside the vocabulary, which nothing matches */
        l->parent_node = NULL;
        l->cursor = NULL;
        l->op = op;
        l->flags = flags;
        l->arg = arg;
        l->fitness = 0;
        l->message[0] = '\0';
        op = 0;
        flags = 0;
        arg = NULL;
    }
    h->levels = levels;
    return 0;
}

/* Finds where a level begins: the decorated parent element for the upward step, otherwise the head
   of the chain for the wanted index. The range test keeps the slot inside the compacted record and
   also turns away TV_UAC_TAG_NONE. The upward step ends at the root, whose parent is the document
   and not an element. */
static xmlNodePtr first_candidate(const search_level* l) {
    xmlNodePtr p = l->parent_node;
    if (l->tag == TV_UAC_TAG_UP) {
        xmlNodePtr up = p->parent;
        return up && up->type == XML_ELEMENT_NODE && up->_private ? up : NULL;
    }
    parse_xml_tracker* rec = p->_private;
    if (!rec || l->tag < rec->first_tag || l->tag > rec->last_tag) return NULL;
    return rec->first_child[l->tag - rec->first_tag];
}

static xmlNodePtr next_candidate(const search_level* l, xmlNodePtr after) {
    if (l->tag == TV_UAC_TAG_UP) return NULL; /* the parent is the only one */
    parse_xml_tracker* rec = after->_private;
    return rec ? rec->next_same_tag : NULL;
}

/* Counts the candidate, weighs it if a total is wanted, then applies the level's text test. The
   weight is stored in the level, where search_next adds it up. */
static int candidate_matches(parse_xml_search* h, search_level* l, xmlNodePtr c, int want_fitness) {
    h->visits++;
    if (want_fitness && h->vars) {
        l->message[0] = '\0';
        l->fitness = tv_uac_element_fitness(c, tv_uac_tree_lookup, h->vars, h->registry, l->message, NULL);
    } else {
        l->fitness = 0;
    }
    parse_xml_tracker* rec = c->_private;
    /* No prepared argument means that there is no operator or no flag, so the general comparison
       can work on the original strings. */
    if (!l->ready_arg) return parse_xml_compare_text(rec ? rec->text : NULL, l->arg, l->op, l->flags);
    if (l->arg_unusable) return 0;
    char text[COMPARE_TEXT_MAX + 1];
    if (!prepare_side(rec && rec->text ? rec->text : "", text, l->op, l->flags, 0)) return 0;
    return compare_ready(text, l->ready_arg, l->op);
}

/* Advances to the next match and returns it, or NULL when the starting elements are used up;
   further calls then keep returning NULL. The total is the sum of the weights along the path.
   Upper levels keep the weight from when they were entered, so a caller who wants totals has to
   pass the pointer from the first call on. */
static xmlNodePtr search_next(parse_xml_search* h, int* total) {
    /* An empty path matches the starting elements themselves, one per call, with a total of 0. */
    if (h->levels == 0) {
        xmlNodePtr n = h->nodes ? h->nodes[h->current] : NULL;
        if (n) h->current++;
        h->last = n;
        if (total) *total = 0;
        return n;
    }
    int lvl;
    for (;;) {
        if (!h->entered) {
            xmlNodePtr start = h->nodes ? h->nodes[h->current] : NULL;
            if (!start) {
                h->last = NULL;
                return NULL;
            }
            if (!start->_private) { /* an undecorated element is passed over */
                h->current++;
                continue;
            }
            h->entered = 1;
            h->level[0].parent_node = start;
            h->level[0].cursor = NULL;
            h->level[0].counter = -1;
            lvl = 0;
        } else {
            /* When resuming, the deepest level still holds the last match as its cursor, so the
               search moves on from there. */
            lvl = h->levels - 1;
        }
        while (lvl >= 0) {
            search_level* l = &h->level[lvl];
            xmlNodePtr c = l->cursor ? next_candidate(l, l->cursor) : first_candidate(l);
            while (c && !candidate_matches(h, l, c, total != NULL)) c = next_candidate(l, c);
            if (!c) {
                l->cursor = NULL;
                l->counter = -1;
                /* A level without further candidates hands back to the one above, which tries its
                   next candidate. Dropping below level 0 ends the loop and with it this starting
                   element. */
                lvl--;
                continue;
            }
            l->cursor = c;
            l->counter++;
            if (lvl == h->levels - 1) {
                if (total) {
                    int sum = 0;
                    for (int i = 0; i < h->levels; i++) sum += h->level[i].fitness;
                    *total = sum;
                }
                h->last = c;
                return c;
            }
            search_level* below = &h->level[lvl + 1];
            below->parent_node = c;
            /* Without this reset the level below would continue a chain that belongs to the
               previous parent. */
            below->cursor = NULL;
            below->counter = -1;
            lvl++;
        }
        h->entered = 0;
        h->current++;
    }
}

/* Sets up a handle and runs it to the first match. The handle reaches the caller only together
   with a match, and then has to be freed by the caller; if nothing matches or no handle is wanted,
   it is freed here and *out stays NULL. */
static xmlNodePtr open_search(xmlNodePtr* nodes, parse_xml_search** out, const path_entry* path, int count,
                              const tv_tree* vars, tv_uac_fitness_function* registry, int* total) {
    if (out) *out = NULL;
    parse_xml_search* h = handle_take();
    if (!h) return NULL;
    /* Must be 0 before open_levels can fail, since freeing walks this many levels of a possibly
       uncleared handle. */
    h->levels = 0;
    h->current = 0;
    h->nodes = nodes;
    h->last = NULL;
    h->attribute = NULL;
    h->attribute_count = 0;
    h->vars = vars;
    h->registry = registry;
    h->entered = 0;
    h->visits = 0;
    if (open_levels(h, path, count) != 0) {
        parse_xml_free_search_handle(h);
        return NULL;
    }
    xmlNodePtr found = search_next(h, total);
    if (out && found)
        *out = h;
    else
        parse_xml_free_search_handle(h);
    return found;
}

/* Reads a variable-argument path; the count of entries, or -1 when it is
 * longer than any valid path could be. */
static int read_va_path(va_list ap, path_entry* path, int cap) {
    int n = 0;
    for (;;) {
        int code = va_arg(ap, int);
        const char* arg = NULL;
        /* Operators are the only entries followed by a second argument. Reading it here keeps the
           list in step; skipping it would take the string for the next code. */
        if (code <= TV_UAC_OP_PATTERN_ELEMENT && code >= TV_UAC_OP_NUMBER) arg = va_arg(ap, const char*);
        if (n == cap) return -1;
        path[n].code = code;
        path[n].arg = arg;
        n++;
        /* The count includes the end marker or the invalid entry, so open_levels sees the latter
           and reports it. */
        if (code == TV_UAC_PATH_END) return n;
        /* Anything else invalid stops the reading at once: what follows it
         * could not be read safely. */
        if (code < TV_UAC_TAG_NONE || code >= TV_UAC_TAG_COUNT) return n;
    }
}

/* Every level may carry three flags and an operator before its index. */
#define PATH_CAP (TV_UAC_SEARCH_LEVELS * 5 + 8)

/* Reads from a copy of ap, so the caller's list is not advanced. Strings given to operators are
   held by pointer and, with a handle returned, must stay valid until it is freed. */
xmlNodePtr parse_xml_get_first_matching_node_args(xmlNodePtr* nodes, parse_xml_search** handle, va_list ap,
                                                  const tv_tree* vars, tv_uac_fitness_function* registry, int* total) {
    path_entry path[PATH_CAP];
    va_list copy;
    va_copy(copy, ap);
    int n = read_va_path(copy, path, PATH_CAP);
    va_end(copy);
    if (handle) *handle = NULL;
    if (n < 0) {
        tv_log_err("parse_xml_get_first_matching_node_args: search path depth exceeds %u levels!",
                   (unsigned)TV_UAC_SEARCH_LEVELS);
        return NULL;
    }
    return open_search(nodes, handle, path, n, vars, registry, total);
}

/* The path is a list of int codes that must finish with TV_UAC_PATH_END, each operator being
   followed by a string. No weights are calculated in this form. */
xmlNodePtr parse_xml_get_first_matching_node(xmlNodePtr* nodes, parse_xml_search** handle, ...) {
    va_list ap;
    va_start(ap, handle);
    xmlNodePtr n = parse_xml_get_first_matching_node_args(nodes, handle, ap, NULL, NULL, NULL);
    va_end(ap);
    return n;
}

/* Takes the path as an int array closed by TV_UAC_PATH_END. A NULL path has no entries and so
   yields the starting elements. */
xmlNodePtr parse_xml_get_first_matching_node_array(xmlNodePtr* nodes, parse_xml_search** handle, const int* path,
                                                   const tv_tree* vars, tv_uac_fitness_function* registry, int* total) {
    if (handle) *handle = NULL;
    path_entry entries[TV_UAC_SEARCH_LEVELS + 2];
    int n = 0;
    for (; path; n++) {
        int code = path[n];
        if (code == TV_UAC_PATH_END) break;
        /* The array form knows no operators: only indexes. */
        if (code < 0 && code != TV_UAC_TAG_NONE) code = TV_UAC_TAG_NONE - 1;
        if (n == TV_UAC_SEARCH_LEVELS + 1) {
            tv_log_err("parse_xml_get_first_matching_node_args: search path depth exceeds %u levels!",
                       (unsigned)TV_UAC_SEARCH_LEVELS);
            return NULL;
        }
        entries[n].code = code;
        entries[n].arg = NULL;
        if (code < TV_UAC_TAG_NONE || code >= TV_UAC_TAG_COUNT) {
            n++;
            break;
        }
    }
    return open_search(nodes, handle, entries, n, vars, registry, total);
}

/* Reaching the end does not release the handle; the caller still has to free it. */
xmlNodePtr parse_xml_get_next_matching_node(parse_xml_search* handle, int* total) {
    return handle ? search_next(handle, total) : NULL;
}

/* Runs through all matches and keeps the one with the highest total. The comparison is strict, so
   the earliest wins a tie: totals of 0, 5 and 5 select the second match. Starting from -1 lets a
   total of 0 win but excludes negative ones. With NULL variables all totals are 0 and the first
   match is returned. */
xmlNodePtr parse_xml_get_best_matching_node(xmlNodePtr* nodes, const int* path, const tv_tree* vars,
                                            tv_uac_fitness_function* registry) {
    parse_xml_search* h = NULL;
    int total = 0;
    xmlNodePtr best = NULL;
    int best_total = -1;
    for (xmlNodePtr n = parse_xml_get_first_matching_node_array(nodes, &h, path, vars, registry, &total); n;
         n = parse_xml_get_next_matching_node(h, &total)) {
        if (total > best_total) {
            best = n;
            best_total = total;
        }
    }
    /* The handle is NULL when there was no first match, as open_search has already released it. */
    if (h) parse_xml_free_search_handle(h);
    return best;
}

/* Text of the first match, or NULL if nothing matches or the element has no direct text. The
   search ends within the call, and the string still belongs to the tree. */
const char* tv_uac_find_text(xmlNodePtr* nodes, ...) {
    va_list ap;
    va_start(ap, nodes);
    xmlNodePtr n = parse_xml_get_first_matching_node_args(nodes, NULL, ap, NULL, NULL, NULL);
    va_end(ap);
    return tv_uac_xml_node_text(n);
}

/* Takes the path as two parallel arrays, so operators and flags can be used without a variable
   argument list. The count bounds the path, so an end marker is optional. The arrays are needed
   only during the call, but the strings in args have to outlive a returned handle. */
xmlNodePtr parse_xml_first_match_entries(xmlNodePtr* nodes, parse_xml_search** handle, const int* codes,
                                         const char* const* args, int count) {
    path_entry path[PATH_CAP];
    if (count > PATH_CAP) count = PATH_CAP;
    for (int i = 0; i < count; i++) {
        path[i].code = codes[i];
        path[i].arg = args ? args[i] : NULL;
    }
    return open_search(nodes, handle, path, count, NULL, NULL, NULL);
}
