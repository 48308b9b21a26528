/* Option objects written back as XML: the whole object through a tree of
 * path elements (serialize_to_xml), and one option as a fragment file in
 * the "conf.d" folder beside the configuration file. Secret options are
 * never written. A fragment replaces its older version atomically: an
 * exclusive temporary file beside it, flushed to disk, then renamed. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_str.h"
#include "tvplatform/tv_thread.h"

/* Bytes of a fragment's content. */
#define FRAGMENT_MAX 4096
/* Longest starting indent. */
#define INDENT_MAX 1020

/* Children are indexed by tag, so a parent holds one node per element name and options with a
   common path prefix share its nodes. Nodes and their texts live on the configuration heap and go
   with it in one step. */
typedef struct xml_out_node {
    char* text;
    char* comment;
    struct xml_out_node* child[TV_UAC_TAG_COUNT];
} xml_out_node;

/* Appends formatted text; with a null buffer only the length grows. */
typedef struct out_buf {
    char* buf;
    size_t len;
    size_t cap;
} out_buf;

/* With a buffer, len stays below cap and the text stays terminated even when it is cut. With cap
   10, len 6 and 8 new characters, vsnprintf has room for 4 bytes, stores 3 and a terminator, and
   len becomes 9. Later calls then add nothing, so a cut cannot be seen from len alone. */
static void out_printf(out_buf* o, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void out_printf(out_buf* o, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    if (o->buf) {
        int n = vsnprintf(o->buf + o->len, o->cap - o->len, format, ap);
        if (n > 0) o->len += (size_t)n < o->cap - o->len ? (size_t)n : o->cap - o->len - 1;
    } else {
        int n = vsnprintf(NULL, 0, format, ap);
        if (n > 0) o->len += (size_t)n;
    }
    va_end(ap);
}

/* Joins a, which may be null, and b into a new heap text. The old a is not freed singly; it stays
   until the heap is destroyed. */
static char* heap_concat(tv_uac_heap* heap, const char* a, const char* b) {
    size_t la = a ? strlen(a) : 0, lb = strlen(b);
    char* s = tv_uac_heap_alloc(heap, la + lb + 1, 1);
    if (!s) return NULL;
    if (la) memcpy(s, a, la);
    memcpy(s + la, b, lb + 1);
    return s;
}

/* 0, or 8 when the heap is exhausted. */
static tv_err_t xml_out_insert(tv_uac_heap* heap, xml_out_node** root, const int* path, const char* value,
                               const char* comment) {
    xml_out_node** slot = root;
    /* The node is created before the end mark is tested, so the first round makes the root and a
       path of two elements makes up to three nodes. */
    for (const int* p = path;; p++) {
        if (!*slot) {
            *slot = tv_uac_heap_zalloc(heap, sizeof(xml_out_node), 0);
            if (!*slot) return TV_ENOMEM;
        }
        if (*p == TV_UAC_PATH_END) break;
        slot = &(*slot)->child[*p];
    }
    xml_out_node* leaf = *slot;
    /* A second value for the same path is appended without a separator: "1" and then "2" leave
       "12". A comment, in contrast, replaces the earlier one. */
    char* joined = heap_concat(heap, leaf->text, value);
    if (!joined) return TV_ENOMEM;
    leaf->text = joined;
    if (comment && *comment) {
        leaf->comment = heap_concat(heap, NULL, comment);
        if (!leaf->comment) return TV_ENOMEM;
    }
    return TV_OK;
}

static int has_children(const xml_out_node* n) {
    for (int i = 0; i < TV_UAC_TAG_COUNT; i++)
        if (n->child[i]) return 1;
    return 0;
}

/* Writes only the inside of node; the tags around it come from the caller's loop, one recursion
   level up. wrote_comment tells that caller the comment already stands inside the element, so it
   is not repeated after the closing tag. */
static void xml_out_render(const xml_out_node* node, out_buf* o, const char* indent, const char* step, const int* order,
                           int* wrote_comment) {
    *wrote_comment = 0;
    if (node->text) out_printf(o, "%s", node->text);
    if (node->comment && has_children(node)) {
        out_printf(o, "%s<!-- %s -->\n\n", step, node->comment);
        *wrote_comment = 1;
    }
    char child_indent[INDENT_MAX + 1];
    /* Each level adds one step to the indent; snprintf cuts it at INDENT_MAX, so deep nesting
       loses indentation, not memory bounds. */
    snprintf(child_indent, sizeof child_indent, "%s%s", step, indent);
    /* The same order list is used at every level, so siblings appear in the order in which their
       tags were first met in any option's path, not by tag number. */
    for (const int* t = order; *t != TV_UAC_PATH_END; t++) {
        const xml_out_node* c = node->child[*t];
        if (!c) continue;
        const char* name = tv_uac_tag_name(*t);
        /* An element with text keeps its value directly after the opening tag, since a line break
           there would become part of the value. */
        out_printf(o, "%s<%s>%s", indent, name, c->text ? "" : "\n");
        int c_wrote = 0;
        xml_out_render(c, o, child_indent, step, order, &c_wrote);
        if (!c->text || c_wrote)
            out_printf(o, "%s</%s>", indent, name);
        else
            out_printf(o, "</%s>", name);
        if (!c_wrote && c->comment) out_printf(o, " <!-- %s -->", c->comment);
        out_printf(o, "\n");
    }
}

/* Renders the tree twice with the same arguments, first to count and then to write, so both passes
   must produce identical text. A header moves the tree one step deeper than prefix. The caller
   frees the result. */
static char* xml_out_text(const xml_out_node* tree, const char* prefix, const char* step, const char* header,
                          const char* footer, const int* order) {
    char indent[INDENT_MAX + 1];
    if (header && *header)
        snprintf(indent, sizeof indent, "%s%s", step, prefix);
    else
        snprintf(indent, sizeof indent, "%s", prefix);
    /* First pass: the length; second pass: the text into exactly that. */
    out_buf count = {NULL, 0, 0};
    int wrote = 0;
    if (header && *header) out_printf(&count, "%s%s\n", prefix, header);
    xml_out_render(tree, &count, indent, step, order, &wrote);
    if (footer && *footer) out_printf(&count, "%s%s\n", prefix, footer);
    char* result = TV_UAC_MALLOC(count.len + 1, "Config object XML serialization buffer.  Serialization will fail");
    if (!result) return NULL;
    result[0] = '\0';
    out_buf o = {result, 0, count.len + 1};
    if (header && *header) out_printf(&o, "%s%s\n", prefix, header);
    xml_out_render(tree, &o, indent, step, order, &wrote);
    if (footer && *footer) out_printf(&o, "%s%s\n", prefix, footer);
    return result;
}

static int path_has_up(const int* path) {
    for (const int* p = path; *p != TV_UAC_PATH_END; p++)
        if (*p == TV_UAC_TAG_UP) return 1;
    return 0;
}

/* Finds the descriptor by exact name in the object's own class; null when the class has no such
   option. */
static const tv_uac_option_def* def_of(const tv_uac_object* obj, const char* name) {
    for (size_t i = 0; i < obj->cls->option_count; i++)
        if (strcmp(obj->cls->options[i].name, name) == 0) return &obj->cls->options[i];
    return NULL;
}

/* Selects options from the generic form, collects their values in a tree so that shared path
   elements are written once, then renders it. The caller frees the result; an object with nothing
   to write gives an empty text, while null means the work could not be done. */
char* tv_uac_base_serialize_to_xml(tv_uac_object* obj, const char* prefix, const char* indent, int all,
                                   tv_uac_serialize_filter filter) {
    if (!obj || !obj->cls) return NULL;
    if (!prefix) prefix = "";
    if (!indent) indent = "";
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(obj, &count);
    if (!form) return NULL;
    tv_uac_heap* heap = NULL;
    tv_uac_heap_create(&heap, NULL, NULL);
    if (!heap) return NULL;
    int order[TV_UAC_TAG_COUNT + 1];
    unsigned char in_order[TV_UAC_TAG_COUNT] = {0};
    int n_order = 0;
    xml_out_node* root = NULL;
    /* Both buffers are reused for each option, which is why they are emptied before a filter runs:
       it may leave either of them untouched. */
    char* value = TV_UAC_MALLOC(TV_UAC_TEXT_MAX, "Serialization value buffer");
    char* comment = TV_UAC_MALLOC(TV_UAC_TEXT_MAX, "Serialization comment buffer");
    for (size_t i = 0; value && comment && i < count; i++) {
        tv_uac_option_desc* d = &form[i];
        if (!d->is_set && !all) continue;
        if (tv_wildcard_match("*_INTERNAL", d->name) == 0) continue;
        const tv_uac_option_def* def = def_of(obj, d->name);
        if (tv_uac_option_is_secret(def)) continue; /* secrets are never written out */
        const int* path = tv_uac_member_path(obj, d->name);
        /* An empty path would put the value on the root, which has no element name of its own. */
        if (!path || path[0] == TV_UAC_PATH_END) continue;
        int plen = 0;
        /* Tags are noted before the checks below, so an option that is then left out still fixes
           the place of its elements. in_order admits a tag once, which keeps order within
           TV_UAC_TAG_COUNT entries plus the end mark. plen is the path length handed to the
           filter. */
        for (const int* p = path; *p != TV_UAC_PATH_END; p++, plen++)
            if (*p >= 0 && *p < TV_UAC_TAG_COUNT && !in_order[*p]) {
                in_order[*p] = 1;
                order[n_order++] = *p;
            }
        /* The output tree is built from parent to child only, so a path with an upward step has no
           place in it. */
        if (path_has_up(path)) continue;
        comment[0] = '\0';
        if (filter) {
            value[0] = '\0';
            /* A filter result of -1 leaves the option out; with any other result, what the filter
               put into value and comment is used. */
            if (filter(d, value, comment, prefix, indent, plen) == -1) continue;
        } else {
            tv_uac_option_text(d, value, 1);
        }
        if (xml_out_insert(heap, &root, path, value, comment) != TV_OK)
            tv_log_err("Serialization of %s left out: configuration heap exhausted", d->name);
    }
    order[n_order] = TV_UAC_PATH_END;
    char* out;
    if (root && has_children(root))
        out = xml_out_text(root, prefix, indent, "", "", order);
    else
        out = TV_UAC_STRDUP("", "Empty XML Tree");
    free(value);
    free(comment);
    /* The tree's texts belong to this heap, so it may go only after rendering; out is a separate
       allocation. */
    tv_uac_heap_destroy(&heap);
    return out;
}

/* ---- conf.d fragments --------------------------------------------------------- */

static tv_err_t write_all(int fd, const char* data, size_t len) {
    /* write may take only part of the data or be interrupted by a signal; the loop goes on from
       where it stopped. */
    while (len) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tv_err_from_errno(errno);
        }
        data += n;
        len -= (size_t)n;
    }
    return TV_OK;
}

/* Writes content to path through an exclusive temporary file (never
 * following a link), flushed to disk and renamed over the old file. */
static tv_err_t replace_file(const char* path, const char* temp, const char* folder, const char* content) {
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        /* A leftover of an interrupted write by a thread of the same
         * number: remove the name (not what it may point to) and retry. */
        unlink(temp);
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) return tv_err_from_errno(errno);
    tv_err_t rc = write_all(fd, content, strlen(content));
    /* The data is flushed before the rename, so that after a crash the final name does not stand
       for content that never reached the disk. */
    if (rc == TV_OK && fsync(fd) != 0) rc = tv_err_from_errno(errno);
    /* A close error counts, but does not hide an earlier one. */
    if (close(fd) != 0 && rc == TV_OK) rc = tv_err_from_errno(errno);
    /* The temporary file lies in the same folder, so the rename stays within one file system and
       readers see either the old or the new content. */
    if (rc == TV_OK && rename(temp, path) != 0) rc = tv_err_from_errno(errno);
    if (rc != TV_OK) {
        unlink(temp);
        return rc;
    }
    /* The new file is already in place here, so failing to open or flush the folder does not turn
       the result into an error. */
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir); /* the rename itself reaches the disk */
        close(dir);
    }
    return TV_OK;
}

/* The element a class's options sit under in a fragment: user options go
 * under "default", which every user's node set reads. */
static const char* fragment_section(const tv_uac_object* obj) {
    return strcmp(obj->cls->class_name, "user") == 0 ? "default" : obj->cls->class_name;
}

/* 1 when an element of the set already answers the section and path. */
static int set_defines(tv_uac_conf_set* set, const char* section, const int* path) {
    /* The path loop stops at TV_UAC_SEARCH_LEVELS entries, section included, which leaves room for
       the end mark. */
    int full[TV_UAC_SEARCH_LEVELS + 2];
    int n = 0;
    full[n++] = tv_uac_tag_index(section);
    if (full[0] < 0) return 0;
    for (const int* p = path; *p != TV_UAC_PATH_END && n < TV_UAC_SEARCH_LEVELS; p++) full[n++] = *p;
    full[n] = TV_UAC_PATH_END;
    parse_xml_search* h = NULL;
    xmlNodePtr hit = parse_xml_get_first_matching_node_array(set->roots, &h, full, NULL, NULL, NULL);
    if (h) parse_xml_free_search_handle(h);
    return hit != NULL;
}

/* The object is changed first, then the file is written, then the set is extended. An error from a
   later step does not undo the earlier ones. TV_EEXIST comes after a completed write and load: it
   reports that the set already had an element for this option. With a null set only the object and
   the file change. */
tv_err_t tv_uac_base_write_to_conf_d(tv_uac_object* obj, struct tv_uac_conf_set** set, tv_uac_warning** warnings,
                                     const char* name, const char* text, const char* conf_path) {
    if (!obj || !obj->cls || !name || !conf_path) return TV_EINVAL;
    const int* path = tv_uac_member_path(obj, name);
    if (!path) return TV_EINVAL;
    const tv_uac_option_def* def = def_of(obj, name);
    /* Refused before the member is set, so the object keeps its old secret. */
    if (tv_uac_option_is_secret(def)) {
        tv_uac_report_error(warnings, TV_EINVAL, "%s holds a secret and is not written to conf.d", name);
        return TV_EINVAL;
    }
    tv_err_t rc = tv_uac_set_member(obj, name, text, warnings);
    if (rc != TV_OK) return rc;

    char folder[TV_PATH_MAX], final_path[TV_PATH_MAX], temp[TV_PATH_MAX];
    /* The ".." removes the file name: "/a/node.conf" leads to "/a/conf.d". */
    if (!tv_path_build_canonical_path(folder, sizeof folder, &rc, "%s/../conf.d", conf_path)) return rc;
    TV_IGNORE_RESULT(tv_dir_create(folder, 0755, 1),
                     "a failure shows when the folder is enumerated, with its own message"); /* a failure shows in the
                                                                                                file creation */
    if (!tv_path_build_canonical_path(final_path, sizeof final_path, &rc, "%s/%s_%s.conf", folder, obj->cls->class_name,
                                      name) ||
        !tv_path_build_canonical_path(temp, sizeof temp, &rc, "%s_%u", final_path, (unsigned)tv_thread_self_id()))
        return rc;

    /* The value as the object now holds it, escaped for XML. */
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(obj, &count);
    const tv_uac_option_desc* desc = NULL;
    for (size_t i = 0; form && i < count; i++)
        if (strcmp(form[i].name, name) == 0) desc = &form[i];
    if (!desc) return TV_EINVAL;
    char* value = TV_UAC_MALLOC(TV_UAC_TEXT_MAX, "conf.d value buffer");
    if (!value) return TV_ENOMEM;
    /* rc is looked at only after value has been freed below, so the failure path needs no free of
       its own. */
    rc = tv_uac_option_text(desc, value, 1);
    char content[FRAGMENT_MAX];
    out_buf o = {content, 0, sizeof content};
    const char* section = fragment_section(obj);
    out_printf(&o, "<CONF version=\"2\">\n   <%s>\n      ", section);
    /* Elements are opened from the outermost inwards; last then walks back from the end mark to
       close them in reverse. A path of a and b gives open a, open b, value, close b, close a. */
    for (const int* p = path; *p != TV_UAC_PATH_END; p++) out_printf(&o, "<%s>", tv_uac_tag_name(*p));
    out_printf(&o, "%s", value);
    const int* last = path;
    while (*last != TV_UAC_PATH_END) last++;
    while (last > path) out_printf(&o, "</%s>", tv_uac_tag_name(*--last));
    out_printf(&o, "\n   </%s>\n</CONF>\n", section);
    /* Measured without a buffer: a cut text must not be written. */
    out_buf measure = {NULL, 0, 0};
    /* These formats must add up to the same length as those above; a change to the fragment's
       layout has to be made in both. */
    out_printf(&measure, "<CONF version=\"2\">\n   <%s>\n      ", section);
    for (const int* p = path; *p != TV_UAC_PATH_END; p++)
        out_printf(&measure, "<%s></%s>", tv_uac_tag_name(*p), tv_uac_tag_name(*p));
    out_printf(&measure, "%s\n   </%s>\n</CONF>\n", value, section);
    free(value);
    if (rc != TV_OK) return rc;
    /* The terminator needs a byte too: 4095 characters fit, 4096 give TV_EBUFFER. The old fragment
       is still untouched at this point. */
    if (measure.len >= sizeof content) return TV_EBUFFER;

    rc = replace_file(final_path, temp, folder, content);
    if (rc != TV_OK || !set) return rc;
    if (!*set) {
        *set = tv_uac_load_conf_file_set(conf_path, 0);
        return TV_OK;
    }
    /* Asked before the fragment is loaded, since afterwards its own element could be the one
       found. */
    int shadowed = set_defines(*set, section, path);
    /* The fragment is already on disk here; a full set only means that it is not loaded into this
       one. */
    if (tv_uac_conf_set_count(*set) >= TV_UAC_MAX_FILES) return TV_ENOSPC;
    if (!tv_uac_load_additional_conf_file(final_path, *set, 0)) return TV_EXMLPARSER;
    return shadowed ? TV_EEXIST : TV_OK;
}
