/* Reading one configuration file (or XML text) into a parsed document: the
 * root and version acceptance of a set, the refusal of anything that could
 * pull in outside content, the legacy layout moves, and the element
 * vocabulary lookups. */
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tv_uac_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_num.h"

/* Index numbers above this one would name attributes, which have no names. */
#define ATTRIBUTE_INDEX_BASE 65536

/* Maps the older spellings of three elements to the names the vocabulary uses; a name that needs
   no change comes back as the same pointer, and NULL stays NULL. The result is either a literal or
   the caller's own string, so it must not be freed. The comparison is case sensitive. */
const char* tv_uac_tag_alias(const char* name) {
    if (!name) return name;
    if (strcmp(name, "exclude") == 0) return "filter";
    if (strcmp(name, "excludes") == 0) return "filters";
    if (strcmp(name, "spandb") == 0) return "spankv";
    return name;
}

/* Binary search by name. The alias step comes first, so "exclude" yields the index of "filter".
   NULL and unknown names give TV_UAC_TAG_NONE. */
int tv_uac_tag_index(const char* name) {
    if (!name) return TV_UAC_TAG_NONE;
    name = tv_uac_tag_alias(name);
    int lo = 0, hi = TV_UAC_TAG_COUNT - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        /* The sorted table holds positions in tv_uac_tags, not names. It must follow strcmp order
           of the names; an entry out of order would make the halving miss names that exist. */
        const tv_uac_tag* tag = &tv_uac_tags[tv_uac_tags_sorted[mid]];
        int c = strcmp(name, tag->name);
        if (c == 0) return tag->index;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return TV_UAC_TAG_NONE;
}

/* The reverse lookup, from index to name. A bad index is logged and answered with NULL, so callers
   have to test the result before using it as a string. */
const char* tv_uac_tag_name(int index) {
    if (index > ATTRIBUTE_INDEX_BASE) {
        tv_log_err("UAC XML Attribute indexer: Invalid attribute index: %d", index);
        return NULL;
    }
    if (index < 0 || index >= TV_UAC_TAG_COUNT) {
        tv_log_err("UAC XML Tag indexer: Invalid index: %d", index);
        return NULL;
    }
    /* The direct lookup relies on each entry standing at the position equal to its own index. An
       entry inserted in the middle without renumbering is caught here. */
    if (tv_uac_tags[index].index != index) {
        tv_log_err("UAC XML Tag indexer: Master hash table corrupted!");
        return NULL;
    }
    return tv_uac_tags[index].name;
}

xmlNodePtr tv_uac_root_element(xmlDocPtr doc) { return doc ? xmlDocGetRootElement(doc) : NULL; }

void tv_uac_free_tree(xmlDocPtr doc) {
    if (doc) xmlFreeDoc(doc);
}

/* The string belongs to the tree and is valid only as long as the node is. */
const char* tv_uac_node_name(xmlNodePtr node) { return node ? (const char*)node->name : NULL; }

static int is_text(xmlNodePtr node) { return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE; }

/* Returns the node's own text, or the first text or CDATA child, without descending into child
   elements. For an element holding "a", a child element and "c" the result is "a". The pointer
   leads into the tree and is not a copy; an element without direct text gives NULL. */
const char* tv_uac_xml_node_text(xmlNodePtr node) {
    if (!node) return NULL;
    if (is_text(node)) return (const char*)node->content;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (is_text(c)) return (const char*)c->content;
    return NULL;
}

/* Whether the first element of a file may enter the set (see the header). */
static int accept_root(xmlTextReaderPtr reader, tv_uac_conf_set* set) {
    const char* name = (const char*)xmlTextReaderConstName(reader);
    if (!name || strcasecmp(name, "CONF") != 0) return 0;
    /* A root without attributes is accepted only while the set has no version yet (-1). Once a
       file has fixed version 4, say, a bare root is refused. */
    if (xmlTextReaderHasAttributes(reader) != 1) return set->version == -1;
    xmlChar* version = xmlTextReaderGetAttribute(reader, BAD_CAST "version");
    int accepted;
    if (set->version == -1) {
        /* The first root that carries a version fixes it for the set. A root with other attributes
           but no version is still accepted here and leaves the set at -1. */
        if (version) set->version = tv_atoi((const char*)version);
        accepted = 1;
    } else {
        /* With a version already fixed, the root must state the same number: against a set at 4,
           "4" enters, while "5" or a missing version is refused. */
        accepted = version && tv_atoi((const char*)version) == set->version;
    }
    /* The reader hands out attribute values as allocated copies, which the caller has to release
       with xmlFree. */
    if (version) xmlFree(version);
    return accepted;
}

/* Streams the input through a reader while keeping the nodes, so that the root can be judged
   before its content is taken in. A refused root is not an error: the result is TV_OK with a
   document that has no root. Without a set, neither the acceptance test nor the legacy moves run.
   The caller owns *out; with a NULL out the input is only checked and the document freed. */
tv_err_t tv_uac_read_conf_file(const char* path_or_text, tv_uac_conf_set* set, xmlDocPtr* out) {
    /* Cleared before anything can fail, so each error return leaves the caller with NULL. */
    if (out) *out = NULL;
    if (!path_or_text) {
        tv_log_err("Error allocating LibXML reader for %s.  Does the file exist?", "(null)");
        return TV_ENOENT;
    }
    /* Configuration files are outside input: entities stay unexpanded, the
     * network is never used, and a document carrying a DTD is refused below. */
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    /* Only the very first character decides: text with a leading blank or line break would be
       taken for a path. */
    int from_text = path_or_text[0] == '<';
    xmlTextReaderPtr reader = from_text ? xmlReaderForMemory(path_or_text, (int)strlen(path_or_text), "", NULL, options)
                                        : xmlReaderForFile(path_or_text, NULL, options);
    if (!reader) {
        tv_log_err("Error allocating LibXML reader for %s.  Does the file exist?", path_or_text);
        return TV_ENOENT;
    }
    int seen_element = 0, refused = 0, root_is_conf = 0, malformed = 0;
    int rc = xmlTextReaderRead(reader);
    while (rc == 1) {
        int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
            malformed = 1; /* a DTD could declare entities or fetch content */
            break;
        }
        /* Only the first element, the root, is judged; a nested element named CONF is ordinary
           content. */
        if (type == XML_READER_TYPE_ELEMENT && !seen_element) {
            seen_element = 1;
            const char* name = (const char*)xmlTextReaderConstName(reader);
            root_is_conf = name && strcasecmp(name, "CONF") == 0;
            if (set && !accept_root(reader, set)) {
                refused = 1;
                /* Next steps over the whole subtree, so the children of a refused root are not
                   visited or preserved. */
                rc = xmlTextReaderNext(reader);
                continue;
            }
        }
        /* The reader discards nodes as it moves past them. Marking each one as preserved is what
           leaves a complete tree behind after the loop. */
        xmlTextReaderPreserve(reader);
        rc = xmlTextReaderRead(reader);
    }
    /* Asking for the current document passes its ownership to this function, so freeing the reader
       no longer frees the tree. That is why the failure path below releases the two separately. */
    xmlDocPtr doc = xmlTextReaderCurrentDoc(reader);
    /* The loop ends with 0 at the end of input and below 0 on a parse error. The break on a DTD
       leaves rc at 1, so that case reaches this test through malformed. */
    if (rc < 0 || malformed || !doc || doc->intSubset || doc->extSubset) {
        tv_log_err("Error reading configuration file %s.  Malformed XML?", from_text ? "(text)" : path_or_text);
        xmlFreeTextReader(reader);
        if (doc) xmlFreeDoc(doc);
        return TV_EXMLPARSER;
    }
    xmlFreeTextReader(reader);
    if (refused) {
        /* The reader may still hold the skipped root; the document ends up
         * without one either way. */
        xmlNodePtr root = xmlDocGetRootElement(doc);
        if (root) {
            /* xmlFreeNode does not detach the node, so without the unlink the document would keep
               a pointer to freed memory. */
            xmlUnlinkNode(root);
            xmlFreeNode(root);
        }
    } else if (set && root_is_conf) {
        parse_xml_migrate_legacy(doc);
    }
    if (out)
        *out = doc;
    else
        xmlFreeDoc(doc);
    return TV_OK;
}

/* Folds each failure into NULL; a caller that needs the error code uses tv_uac_read_conf_file. The
   returned document is the caller's to free. */
xmlDocPtr tv_uac_read_conf_tree(const char* path_or_text, tv_uac_conf_set* set) {
    xmlDocPtr doc = NULL;
    return tv_uac_read_conf_file(path_or_text, set, &doc) == TV_OK ? doc : NULL;
}

/* ---- legacy layout moves ---- */

typedef struct legacy_move {
    /* Both paths hold element names starting below the root, padded with NULL. A target whose
       first name is NULL means that the source is deleted. */
    const char* source[4];
    const char* target[5];
} legacy_move;

/* The order matters. The single settings are moved first and the old containers are dropped last;
   with the two deletions at the top, server/watchd would vanish before scan_period had reached
   server/watch/watchd. */
static const legacy_move k_moves[] = {
    {{"default", "watchfolderd", "remote_tmpdir_conf"}, {"server", "watch", "watchfolderd", "remote_tmpdir_conf"}},
    {{"default", "watchfolderd", "purge_drops_max_age"}, {"server", "watch", "watchfolderd", "purge_drops_max_age"}},
    {{"default", "watchfolderd", "purge_drops_max_files"},
     {"server", "watch", "watchfolderd", "purge_drops_max_files"}},
    {{"default", "watchfolderd", "raw_options"}, {"server", "watch", "watchfolderd", "raw_options"}},
    {{"server", "watchd", "log_level"}, {"server", "watch", "log_level"}},
    {{"server", "watchd", "log_directory"}, {"server", "watch", "log_directory"}},
    {{"server", "watchd", "max_directories"}, {"server", "watch", "max_directories"}},
    {{"server", "watchd", "db_spec"}, {"server", "watch", "db_spec"}},
    {{"server", "watchd", "max_snapshots"}, {"server", "watch", "watchd", "max_snapshots"}},
    {{"server", "watchd", "snapshot_min_interval"}, {"server", "watch", "watchd", "snapshot_min_interval"}},
    {{"server", "watchd", "snapshot_min_changes"}, {"server", "watch", "watchd", "snapshot_min_changes"}},
    {{"server", "watchd", "scan_period"}, {"server", "watch", "watchd", "scan_period"}},
    {{"server", "watchd"}, {NULL}},
    {{"default", "watchfolderd"}, {NULL}},
};

/* Case-sensitive search among direct children only. A NULL parent counts as having no children. */
static xmlNodePtr first_child_named(xmlNodePtr parent, const char* name) {
    for (xmlNodePtr c = parent ? parent->children : NULL; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && strcmp((const char*)c->name, name) == 0) return c;
    return NULL;
}

/* Carries out one move and returns 1 if the tree changed, 0 if the source path does not exist. */
static int apply_move(xmlNodePtr root, const legacy_move* move) {
    xmlNodePtr source = root;
    for (int i = 0; i < 4 && move->source[i] && source; i++) source = first_child_named(source, move->source[i]);
    if (!source) return 0;
    if (move->target[0]) {
        xmlNodePtr target = root;
        for (int i = 0; i < 5 && move->target[i] && target; i++) {
            xmlNodePtr next = first_child_named(target, move->target[i]);
            /* Missing elements on the way to the target are created, so a file need not contain
               the new layout at all. */
            if (!next) next = xmlNewChild(target, NULL, BAD_CAST move->target[i], NULL);
            target = next;
        }
        if (!target) return 0; /* out of memory: leave the old layout in place */
        /* The legacy value replaces whatever the new element held. */
        while (target->children) {
            xmlNodePtr old = target->children;
            xmlUnlinkNode(old);
            xmlFreeNode(old);
        }
        /* The list head is read afresh each time, because unlinking changes it and xmlAddChild may
           merge and free a text node. Taking from the front and appending keeps the children in
           order. */
        while (source->children) {
            xmlNodePtr child = source->children;
            xmlUnlinkNode(child);
            xmlAddChild(target, child);
        }
    }
    xmlUnlinkNode(source);
    xmlFreeNode(source);
    return 1;
}

/* Repeats the whole table until a pass changes nothing. Each move follows the first element of
   each name, so a second server/watchd is reached only in the next pass, and its values then
   replace those of the first. The loop ends because each applied move removes its source and no
   target path lies inside a source path. */
tv_err_t parse_xml_migrate_legacy(xmlDocPtr doc) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root) return TV_OK;
    int moved;
    do {
        moved = 0;
        for (size_t i = 0; i < sizeof k_moves / sizeof k_moves[0]; i++) moved |= apply_move(root, &k_moves[i]);
    } while (moved);
    return TV_OK;
}
