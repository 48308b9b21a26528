/* Configuration file sets: finding "tavela.conf" from the executable's
 * folder, loading it with every file of its "conf.d" folder, adding and
 * releasing files, and turning a set into node sets (a user's entries with
 * its groups and the defaults, or the matches of a search path). */
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "tv_uac_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_progdir.h"
#include "tvplatform/tv_str.h"

#define CONF_NAME "tavela.conf"
#define CONFD_NAME "conf.d"
/* A user's node set starts with room for this many elements and grows. */
#define USER_TABLE_START 64
/* Longest user name that the search tests can take. */
#define NAME_MAX_TEXT 1024

/* Looks for the file first and for the folder second. When only the folder exists, out still gets
   a file name beside it: a conf.d found at /opt/app/etc/conf.d gives /opt/app/etc/tavela.conf.
   That file need not exist; tv_uac_load_conf copes with its absence and then finds the folder next
   to it. */
tv_err_t tv_uac_find_conf(const char* exe_path, char* out, size_t size) {
    if (!exe_path || !out || size == 0) return TV_EINVAL;
    if (tv_path_resolve_in_dir(CONF_NAME, exe_path, out, size) >= 0) return TV_OK;
    if (tv_path_resolve_in_dir(CONFD_NAME, exe_path, out, size) < 0) return TV_ENOENT;
    char* slash = strrchr(out, '/');
    /* Cuts the text right behind the last slash, so the slash is kept, and pos is where the file
       name is appended. */
    unsigned pos = slash ? (unsigned)(slash + 1 - out) : 0;
    out[pos] = '\0';
    return tv_str_append(out, CONF_NAME, (unsigned)size, &pos);
}

/* Works on a copy, so the caller's path is left unchanged. A null argument or a path that does not
   fit into TV_PATH_MAX gives -1. */
int tv_uac_normalize_path(const char* path, char* out, size_t size) {
    char work[TV_PATH_MAX];
    if (!path || !out) return -1;
    if (tv_str_to(work, path, sizeof work) != TV_OK) return -1;
    if (tv_path_fix_separators(work, sizeof work) != TV_OK) return -1;
    return tv_path_normalize(work, out, size);
}

/* Looks at every slot and not just at count, because it is called while count is still 0. It does
   not undo decoration, so it suits only trees that have not been decorated yet. */
static void release_documents(tv_uac_conf_set* set) {
    for (int i = 0; i < TV_UAC_MAX_FILES; i++) {
        if (set->documents[i]) xmlFreeDoc(set->documents[i]);
        set->documents[i] = NULL;
        set->roots[i] = NULL;
    }
}

/* Declared early because the two call each other: tv_uac_load_conf starts the walk, and the walk
   loads its first file through tv_uac_load_conf when there is no set. */
static void walk_confd(const char* folder, tv_uac_conf_set** set, int depth);

/* Only the very first character counts: text with a space before its "<" is taken for a path. */
static int is_xml_text(const char* path) { return path && path[0] == '<'; }

/* Loads a path, an XML text or, for null, the file found from the executable. The result is null
   when neither the file nor the conf.d folder gave a document; otherwise the caller owns it and
   hands it to tv_uac_release_conf_file_set. */
tv_uac_conf_set* tv_uac_load_conf(const char* path, int flags) {
    char found[TV_PATH_MAX];
    if (!path) {
        char exe[TV_PATH_MAX];
        if (tv_get_module_path_cached(exe, sizeof exe) < 0) {
            tv_log_err("Unable to determine executable path");
            return NULL;
        }
        if (tv_uac_find_conf(exe, found, sizeof found) != TV_OK) {
            tv_log_msg("Unable to find either tavela.conf or a conf.d folder");
            return NULL;
        }
        /* found is declared at the top of the function because path points into it from here to
           the end. */
        path = found;
    }
    /* Each set lies in a heap of its own, so destroying the heap also frees the set. The documents
       come from libxml2 and are not covered by that; they need xmlFreeDoc before. */
    tv_uac_heap* heap = NULL;
    tv_uac_heap_create(&heap, NULL, NULL);
    tv_uac_conf_set* set = heap ? tv_uac_heap_zalloc(heap, sizeof *set, 8) : NULL;
    if (!set) {
        tv_uac_heap_destroy(&heap);
        return NULL;
    }
    set->heap = heap;
    set->version = -1;
    set->count = 0;
    tv_err_t rc = tv_uac_read_conf_file(path, set, &set->documents[0]);
    if (rc != TV_OK) {
        tv_uac_heap_destroy(&heap);
        set = NULL;
        /* Only an absent file lets the loading go on, with no set yet, so that the fragments in
           conf.d can still make one. Any other error ends it here, and conf.d is not read. */
        if (rc != TV_ENOENT) return NULL;
        tv_log_err("conf file %s not found.  Using default settings.", path);
    } else {
        set->roots[0] = xmlDocGetRootElement(set->documents[0]);
        if (!set->roots[0]) {
            release_documents(set);
            tv_uac_heap_destroy(&heap);
            set = NULL;
        } else {
            set->tracker = parse_xml_tracker_new(heap);
            /* A failed decoration is logged but the set is kept: the document still counts and is
               released in the usual way. */
            if (!set->tracker || parse_xml_decorate_tree(set->roots[0], &set->tracker, heap) != TV_OK)
                tv_log_err("Unable to decorate XML tree.  Config information will not be available");
            set->count = 1;
        }
    }
    if (!(flags & TV_UAC_LOAD_NO_CONFD) && !is_xml_text(path)) {
        /* The walk gets the address of set because it may have to create the set from the first
           fragment. XML text has no folder and never gets here. */
        char folder[TV_PATH_MAX], confd[TV_PATH_MAX];
        /* The file's own folder: a backslash is a character of its name. */
        if (tv_path_parent_local(path, folder, sizeof folder) >= 0 &&
            tv_path_join_local(folder, CONFD_NAME, confd, sizeof confd) == 0)
            walk_confd(confd, &set, 0);
    }
    if (!set) tv_log_err("conf file %s not found.  Using default settings.", is_xml_text(path) ? "(text)" : path);
    return set;
}

tv_uac_conf_set* tv_uac_load_conf_file_set(const char* path_or_xml_text, int flags) {
    (void)flags;
    return tv_uac_load_conf(path_or_xml_text, 0);
}

/* Depth first; symbolic links to folders are not followed, so a link
 * cannot make the walk endless. Each path is as long as its names make it:
 * a fragment deep in the folder is read, never passed over. */
static void walk_confd(const char* folder, tv_uac_conf_set** set, int depth) {
    /* A folder that is absent or cannot be opened is no error, as conf.d is optional. */
    DIR* dir = opendir(folder);
    if (!dir) return;
    struct dirent* e;
    /* readdir promises no sorted order, so which fragment gets which slot depends on the file
       system. */
    while ((e = readdir(dir)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        /* The two extra bytes are the slash and the terminator: "conf.d" and "a.xml" need 6 + 5 +
           2 = 13. */
        const size_t size = strlen(folder) + strlen(e->d_name) + 2;
        char* path = malloc(size);
        if (!path || tv_path_concat(folder, e->d_name, path, size) != TV_OK) {
            tv_log_err("conf.d entry %s/%s not read: out of memory", folder, e->d_name);
            free(path);
            continue;
        }
        struct stat st;
        /* lstat describes a link itself, and that is how links to folders are told apart from real
           folders. Only for a link is stat called afterwards, to accept one that leads to a
           regular file. */
        if (lstat(path, &st) != 0) {
            free(path);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            walk_confd(path, set, depth + 1);
        } else if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && stat(path, &st) == 0 && S_ISREG(st.st_mode))) {
            /* Without a set yet, this file becomes the first document. TV_UAC_LOAD_NO_CONFD keeps
               that load from starting a walk of its own. If it fails, the set stays null and the
               next file gets the same chance. */
            if (*set)
                tv_uac_load_additional_conf_file(path, *set, 0);
            else
                *set = tv_uac_load_conf(path, TV_UAC_LOAD_NO_CONFD);
        }
        free(path);
    }
    closedir(dir);
}

/* Returns 1 when the file was added and 0 in every other case: no set, no free slot, a file that
   cannot be read or a document without a root. The set is then as it was. */
int tv_uac_load_additional_conf_file(const char* path, tv_uac_conf_set* set, int flags) {
    (void)flags;
    if (!set) {
        tv_log_err("tv_uac_load_additional_conf_file: Conf set is NULL.  Nothing to do!");
        return 0;
    }
    /* A null document marks a free slot, and the lowest one is taken. The used slots thus stay
       together from 0 to count - 1, which the release and tv_uac_conf_document rely on. */
    int slot = 0;
    while (slot < TV_UAC_MAX_FILES && set->documents[slot]) slot++;
    if (slot == TV_UAC_MAX_FILES) return 0;
    if (tv_uac_read_conf_file(path, set, &set->documents[slot]) != TV_OK) return 0;
    xmlNodePtr root = xmlDocGetRootElement(set->documents[slot]);
    if (!root) {
        /* A refused fragment gives its slot back instead of keeping an
         * unreleased document in it. */
        xmlFreeDoc(set->documents[slot]);
        set->documents[slot] = NULL;
        return 0;
    }
    set->roots[slot] = root;
    /* All documents of a set share its tracker and its heap, so the decorations of every file end
       together with the set. */
    if (parse_xml_decorate_tree(root, &set->tracker, set->heap) != TV_OK)
        tv_log_err("Unable to decorate XML tree.  Config information will not be available");
    set->count++;
    return 1;
}

/* Decoration is taken off a tree before its document is freed, as it hangs on the elements. An
   error there is returned at once, and the heap with the remaining documents is kept. */
tv_err_t tv_uac_release_conf_file_set(tv_uac_conf_set* set) {
    if (!set) return TV_OK;
    for (int i = 0; i < set->count; i++) {
        tv_err_t rc = parse_xml_undecorate_tree(set->roots[i]);
        if (rc != TV_OK) return rc;
        xmlFreeDoc(set->documents[i]);
        set->documents[i] = NULL;
        set->roots[i] = NULL;
    }
    /* The set lies inside the heap being destroyed, so the pointer passed by address has to be a
       local copy and not the field of the set. */
    tv_uac_heap* heap = set->heap;
    tv_uac_heap_destroy(&heap);
    return TV_OK;
}

int tv_uac_conf_version(const tv_uac_conf_set* set) { return set ? set->version : 0; }

int tv_uac_conf_set_count(const tv_uac_conf_set* set) { return set ? set->count : 0; }

/* The document still belongs to the set and must not be freed by the caller. An index outside 0 to
   count - 1 gives null. */
xmlDocPtr tv_uac_conf_document(const tv_uac_conf_set* set, int i) {
    if (!set || i < 0 || i >= set->count) return NULL;
    return set->documents[i];
}

/* ---- node sets ---- */

typedef struct node_table {
    xmlNodePtr* items;
    size_t count;
    /* Slots allocated in items; one of them is always held back for the closing null. */
    size_t cap;
    /* Set once the table could not grow. Later additions are then ignored, and the caller returns
       no node set at all in place of an incomplete one. */
    int failed;
} node_table;

/* Compares element addresses, not names, so two entries of the same name both have their place in
   the table. */
static int table_has(const node_table* t, xmlNodePtr n) {
    for (size_t i = 0; i < t->count; i++)
        if (t->items[i] == n) return 1;
    return 0;
}

/* Appends n, keeping room for the terminator; the table grows as needed. */
static void table_add(node_table* t, xmlNodePtr n) {
    if (t->failed) return;
    /* Grows one step early: with cap 64 and 63 elements the table doubles to 128 before the 64th
       is stored, so the terminator can be written later without a check. */
    if (t->count + 1 >= t->cap) {
        size_t cap = t->cap * 2;
        /* The result goes into a separate variable, because after a failure the old block is still
           valid and has to be freed by the caller. */
        xmlNodePtr* grown = realloc(t->items, cap * sizeof *grown);
        if (!grown) {
            tv_log_err("malloc failed.  file: %s  line: %d  bytes: %u%s", tv_uac_source_name(__FILE__), __LINE__,
                       (unsigned)(cap * sizeof *grown), " (User config XML node table.  User information not loaded)");
            t->failed = 1;
            return;
        }
        t->items = grown;
        t->cap = cap;
    }
    t->items[t->count++] = n;
}

/* One search over the roots with a path of entries; collects every match
 * (or only the first) that is not in the table yet. Returns how many were
 * added. */
static size_t collect(xmlNodePtr* roots, const int* codes, const char* const* args, int count, node_table* t,
                      int first_only);

/* The realm prefix of a user or group path: aaa / realms / realm, and with a
 * named realm its name test and the step back up. */
static int realm_prefix(int* codes, const char** args, const char* realm) {
    /* codes and args run in parallel: the text at an index belongs to the code at that index. "*"
       gives three entries; a named realm gives seven, in the order flag, operator, tag to test and
       step back up. */
    int n = 0;
    codes[n++] = TV_UAC_TAG_AAA;
    codes[n++] = tv_uac_tag_index("realms");
    codes[n++] = tv_uac_tag_index("realm");
    if (strcmp(realm, "*") != 0) {
        codes[n++] = TV_UAC_FLAG_TRIM_USER;
        codes[n] = TV_UAC_OP_PATTERN_ARG;
        args[n++] = realm;
        codes[n++] = TV_UAC_TAG_NAME;
        codes[n++] = TV_UAC_TAG_UP;
    }
    return n;
}

static size_t find_entries(xmlNodePtr* roots, const char* realm, const char* list, const char* item, int flags, int op,
                           const char* arg, node_table* t, int first_only) {
    /* The longest path has 14 entries, seven from the prefix and seven added here, so 24 leaves
       room. */
    int codes[24];
    const char* args[24] = {0};
    int n = realm_prefix(codes, args, realm);
    codes[n++] = tv_uac_tag_index(list);
    codes[n++] = tv_uac_tag_index(item);
    codes[n++] = flags;
    codes[n] = op;
    args[n++] = arg;
    codes[n++] = TV_UAC_TAG_NAME;
    /* The step up makes the match the user or group entry itself and not its name element. */
    codes[n++] = TV_UAC_TAG_UP;
    codes[n++] = TV_UAC_PATH_END;
    return collect(roots, codes, args, n, t, first_only);
}

/* The wildcard form of "any domain, a back-slash, then exactly this name":
 * the name's own "*", "?" and "\" are escaped so they match only themselves. */
static int domain_pattern(const char* name, char* out, size_t size) {
    /* For the name a*b the result reads star, two backslashes, a, backslash, star, b. Every write
       first makes sure that a byte is left for the terminator; a pattern that does not fit gives
       -1, and the caller leaves out that search. */
    size_t n = 0;
    const char* head = "*\\\\";
    for (const char* h = head; *h; h++) {
        if (n + 1 >= size) return -1;
        out[n++] = *h;
    }
    for (const char* c = name; *c; c++) {
        if (*c == '*' || *c == '?' || *c == '\\') {
            if (n + 1 >= size) return -1;
            out[n++] = '\\';
        }
        if (n + 1 >= size) return -1;
        out[n++] = *c;
    }
    out[n] = '\0';
    return 0;
}

/* Builds the array in a fixed order: the user's entries, the groups they lead to, then the
   defaults. A null name gives the defaults alone. The caller frees the array, while its elements
   stay with the set; null means that nothing was found or memory ran out. */
tv_uac_node_set tv_uac_get_user_or_group(tv_uac_conf_set* set, const char* name, const char* realm, int reserved,
                                         int group_mode) {
    (void)reserved;
    (void)group_mode; /* only users are asked for */
    node_table t = {NULL, 0, USER_TABLE_START, 0};
    t.items = TV_UAC_MALLOC(t.cap * sizeof *t.items, "User config XML node table.  User information not loaded");
    if (!t.items) return NULL;
    if (!set) {
        free(t.items);
        return NULL;
    }
    /* A null realm means any realm, and the tests below only have to know "*". */
    if (!realm) realm = "*";
    xmlNodePtr* roots = set->roots;
    if (name) {
        size_t found = find_entries(roots, realm, "users", "user", TV_UAC_FLAG_TRIM_USER, TV_UAC_OP_EXACT, name, &t, 0);
        /* Tried only when the exact name was not found. In a named realm a name that already has a
           backslash is not given a second domain. The buffer holds the longest case: 1024
           characters that are all escaped need 3 + 2048 + 1 bytes, which is its size of 2052. */
        if (!found && (strcmp(realm, "*") == 0 || !strchr(name, '\\'))) {
            char pattern[NAME_MAX_TEXT * 2 + 4];
            if (domain_pattern(name, pattern, sizeof pattern) == 0)
                found = find_entries(roots, realm, "users", "user", TV_UAC_FLAG_LOWER, TV_UAC_OP_PATTERN_ARG, pattern,
                                     &t, 0);
        }
        /* The last attempt turns the roles round: the name in the file is the pattern, so an entry
           called web* takes the user web7. Only the first such entry is used. */
        if (!found)
            found = find_entries(roots, realm, "users", "user", TV_UAC_FLAG_TRIM_USER, TV_UAC_OP_PATTERN_ELEMENT, name,
                                 &t, 1);
        /* Groups: the names of each entry found (users first, then each
         * group as it is appended) serve as patterns for group names. */
        for (size_t i = 0; i < t.count && !t.failed; i++) {
            parse_xml_tracker* rec = t.items[i]->_private;
            /* first_child covers only the tags from first_tag to last_tag, so the range must be
               tested before the subtraction. With tags 10 to 14 recorded, tag 12 is at index 2. An
               entry without a record or without a name is passed over. */
            if (!rec || TV_UAC_TAG_NAME < rec->first_tag || TV_UAC_TAG_NAME > rec->last_tag) continue;
            for (xmlNodePtr n = rec->first_child[TV_UAC_TAG_NAME - rec->first_tag]; n;
                 n = ((parse_xml_tracker*)n->_private)->next_same_tag) {
                const char* text = ((parse_xml_tracker*)n->_private)->text;
                /* An empty name is no pattern to search with and is skipped. */
                if (!text || !*text) continue;
                find_entries(roots, realm, "groups", "group", TV_UAC_FLAG_TRIM_USER, TV_UAC_OP_PATTERN_ARG, text, &t,
                             0);
            }
        }
    }
    const int defaults[] = {TV_UAC_TAG_DEFAULT, TV_UAC_PATH_END};
    /* The path has no texts to compare, hence the null args; its length of 2 includes the end
       mark. */
    collect(roots, defaults, NULL, 2, &t, 0);
    if (t.failed || t.count == 0) {
        free(t.items);
        return NULL;
    }
    /* table_add always keeps this slot free. */
    t.items[t.count] = NULL;
    return t.items;
}

tv_uac_node_set tv_uac_get_user(tv_uac_conf_set* set, const char* name, const char* realm, int reserved) {
    return tv_uac_get_user_or_group(set, name, realm, reserved, 0);
}

static size_t collect(xmlNodePtr* roots, const int* codes, const char* const* args, int count, node_table* t,
                      int first_only) {
    size_t added = 0;
    parse_xml_search* h = NULL;
    /* The first call creates the search handle and the next calls continue from it. The handle is
       freed after the loop, also when the loop ended early. */
    for (xmlNodePtr n = parse_xml_first_match_entries(roots, &h, codes, args, count); n;
         n = parse_xml_get_next_matching_node(h, NULL)) {
        if (!table_has(t, n)) {
            table_add(t, n);
            added++;
        }
        /* Stops after the first match even if the table had it already; the result is then 0. */
        if (first_only) break;
    }
    if (h) parse_xml_free_search_handle(h);
    return added;
}

/* The arguments after set form one path, closed by the end mark. The result is a null-terminated
   array that the caller frees, or null when nothing matched; the elements stay with the set. */
tv_uac_node_set tv_uac_alloc_root_node(tv_uac_conf_set* set, ...) {
    if (!set) return NULL;
    /* One slot more than the number of matches kept, for the closing null. Matches beyond
       TV_UAC_MAX_FILES are not collected. */
    xmlNodePtr* table = TV_UAC_MALLOC((TV_UAC_MAX_FILES + 1) * sizeof *table, "UAC Root node.  Config file unusable");
    if (!table) return NULL;
    va_list ap;
    va_start(ap, set);
    parse_xml_search* h = NULL;
    size_t n = 0;
    for (xmlNodePtr m = parse_xml_get_first_matching_node_args(set->roots, &h, ap, NULL, NULL, NULL);
         m && n < TV_UAC_MAX_FILES; m = parse_xml_get_next_matching_node(h, NULL))
        table[n++] = m;
    va_end(ap);
    if (h) parse_xml_free_search_handle(h);
    if (n == 0) {
        free(table);
        return NULL;
    }
    table[n] = NULL;
    return table;
}

/* Returns the first match and leaves the search open in *handle for tv_uac_conf_find_next. The
   handle is cleared first, so it is null and not undefined when there is no set. */
xmlNodePtr tv_uac_conf_find_first(tv_uac_conf_set* set, parse_xml_search** handle, ...) {
    if (handle) *handle = NULL;
    if (!set) return NULL;
    va_list ap;
    va_start(ap, handle);
    xmlNodePtr n = parse_xml_get_first_matching_node_args(set->roots, handle, ap, NULL, NULL, NULL);
    va_end(ap);
    return n;
}

xmlNodePtr tv_uac_conf_find_next(parse_xml_search* handle) { return parse_xml_get_next_matching_node(handle, NULL); }
