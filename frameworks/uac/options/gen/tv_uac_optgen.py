#!/usr/bin/env python3
"""Generates the tables of one option class from its data file.

Usage: tv_uac_optgen.py --vocab <tv_uac_vocab_table.c> --out-dir <dir> <file.opts>

Writes <dir>/<stem>_gen.h and <dir>/<stem>_gen.c, where <stem> is the data
file's name without its extension. The header holds the object's struct,
the option indexes and numbers and the reader declarations; the source holds
the element paths (vocabulary indexes resolved here, so an unknown element
name fails the build), the descriptor and description tables, the converted
defaults (built once, under pthread_once), one reader per option whose
default needs converting, the function that reads every option of an object
in table order, the shared steps of the class's constructor and the class's
defaults object.

Data file format
----------------
Plain text, one statement per line; "#" starts a comment when it is the
first character of a line or follows white space; blank lines are ignored.

Header statements (before the first option row):

    class    <name>          class name, e.g. user
    struct   <c name>        the object's struct, e.g. tv_uac_user_options
    prefix   <c prefix>      names of the generated functions and tables,
                             e.g. tv_uac_user (tv_uac_user_read_<option>, ...)
    classvar <c name>        the class record (tv_uac_class), defined by hand
                             in the class's own source
    number   <n>             option number of the first row (rows count up)
    field    <declaration>   a member of the struct placed after the common
                             head and before the option values, in order,
                             e.g.  field char user_name[256]
    defaults_hook <c name>   optional: void fn(tv_uac_object*) run once on the
                             defaults object before it is published (the
                             class's post_create for the defaults)

Option rows, in member order, six or seven columns separated by "|":

    <name> | <type> | <path> | <default> | <values> | <flags> [| <description>]

    name         the option's name (a C identifier; the struct member)
    type         lookup boolean int64_t u_int64_t int32_t u_int32_t octal_32
                 double time bps char_ptr trimmed_char_ptr blankable_char_ptr
                 cron string_list range
    path         element names separated by "/" relative to the entry; ".."
                 is the parent element; "-" for an option read from no
                 element (it keeps its default)
    default      "-" for none (a null text, zero, an empty list); "" for an
                 empty text; otherwise the default text as the type's text
                 parser reads it (surrounding double quotes are removed, so
                 "use client setting" keeps its spaces)
    values       "-" for none; the value list; for string_list the element
                 name of the items
    flags        "-" or a comma list: secret (never shown in the clear),
                 reader (force a cached-default reader), noreader (read with
                 the type's reader and the plain default)
    description  optional; the option's description text as stored (quotes
                 kept); "0" when absent

Readers: an option of type lookup, int64_t, u_int64_t, int32_t, octal_32,
double, time, bps or range, or a u_int32_t with a value list, gets a reader
<prefix>_read_<name>(nodes, found, warnings, alternates, vars) that returns
the option's reader called with the converted default; the flags reader and
noreader change that choice. Every other option is read with its type's
reader and the plain default.

Repetition (between rows):

    repeat <first> <last> name:<from>=<to> [path:<from>=<to> ...]

copies the rows from <first> to <last> (option names, inclusive) at this
place, with <from> replaced by <to> in each name (substring) and each path
element equal to <from> replaced by <to>.

A string_list default must be "-" (an empty list).
"""

import argparse
import os
import re
import sys

TYPES = {
    # name: (code, C type, reader function, reader takes a value list)
    "lookup": ("TV_UAC_LOOKUP", "int32_t", "tv_uac_get_int_option"),
    "boolean": ("TV_UAC_BOOLEAN", "int32_t", "tv_uac_get_boolean_option"),
    "int64_t": ("TV_UAC_INT64", "int64_t", "tv_uac_get_int64_option"),
    "u_int64_t": ("TV_UAC_UINT64", "uint64_t", "tv_uac_get_uint64_option"),
    "int32_t": ("TV_UAC_INT32", "int32_t", "tv_uac_get_int32_option"),
    "u_int32_t": ("TV_UAC_UINT32", "uint32_t", "tv_uac_get_uint32_option"),
    "octal_32": ("TV_UAC_OCTAL32", "uint32_t", "tv_uac_get_octal_option"),
    "double": ("TV_UAC_DOUBLE", "double", "tv_uac_get_double_option"),
    "time": ("TV_UAC_TIME", "tv_uac_time", "tv_uac_get_time_option"),
    "bps": ("TV_UAC_BPS", "uint64_t", "tv_uac_get_bps_option"),
    "char_ptr": ("TV_UAC_CHAR_PTR", "char*", "tv_uac_get_char_ptr_option"),
    "trimmed_char_ptr": ("TV_UAC_TRIMMED_CHAR_PTR", "char*", "tv_uac_get_string_option"),
    "blankable_char_ptr": ("TV_UAC_BLANKABLE_CHAR_PTR", "char*", "tv_uac_get_blankable_string_option"),
    "cron": ("TV_UAC_CRON", "tv_uac_cron*", "tv_uac_get_cron_option"),
    "string_list": ("TV_UAC_STRING_LIST", "char*", "tv_uac_get_string_list_option"),
    "range": ("TV_UAC_RANGE", "tv_uac_range", "tv_uac_get_range_option"),
}
READER_TYPES = {"lookup", "int64_t", "u_int64_t", "int32_t", "octal_32", "double", "time", "bps", "range"}
STRING_TYPES = {"char_ptr", "trimmed_char_ptr", "blankable_char_ptr"}
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class GenError(Exception):
    pass


class Row:
    def __init__(self, name, type_, path, default, values, flags, description, line):
        self.name = name
        self.type = type_
        self.path = path  # list of element names, ".." for up; None for no element
        self.default = default  # None, or the text
        self.values = values  # None or text
        self.flags = flags
        self.description = description
        self.line = line

    @property
    def has_reader(self):
        if "noreader" in self.flags:
            return False
        if "reader" in self.flags:
            return True
        return self.type in READER_TYPES or (self.type == "u_int32_t" and self.values is not None)


def read_vocab(path):
    tags = {}
    with open(path, encoding="utf-8") as f:
        for m in re.finditer(r'\{"([^"]+)",\s*(\d+),\s*\d+\}', f.read()):
            tags.setdefault(m.group(1), int(m.group(2)))
    if not tags:
        raise GenError(f"{path}: no vocabulary entries found")
    return tags


def strip_comment(line):
    if line.lstrip().startswith("#"):
        return ""
    m = re.search(r"\s#", line)
    # A "#" inside a quoted default or value list is not a comment.
    if m and line[: m.start()].count('"') % 2 == 0:
        line = line[: m.start()]
    return line.strip()


def unquote(text):
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return text[1:-1]
    return text


def parse(path):
    spec = {"fields": [], "rows": [], "defaults_hook": None}
    by_name = {}
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for no, raw in enumerate(lines, 1):
        line = strip_comment(raw.rstrip("\n"))
        if not line:
            continue
        where = f"{path}:{no}"
        if "|" in line:
            cols = [c.strip() for c in line.split("|")]
            if len(cols) not in (6, 7):
                raise GenError(f"{where}: an option row has six or seven columns")
            name, type_, p, default, values, flags = cols[:6]
            description = cols[6] if len(cols) == 7 else None
            if not IDENT.match(name):
                raise GenError(f"{where}: bad option name {name!r}")
            if name in by_name:
                raise GenError(f"{where}: option {name} given twice")
            if type_ not in TYPES:
                raise GenError(f"{where}: unknown type {type_!r}")
            elems = None if p == "-" else [e.strip() for e in p.split("/")]
            if default == "-":
                default = None
            else:
                default = unquote(default)
            values = None if values == "-" else values
            flag_set = set() if flags == "-" else {x.strip() for x in flags.split(",")}
            unknown = flag_set - {"secret", "reader", "noreader"}
            if unknown:
                raise GenError(f"{where}: unknown flags {sorted(unknown)}")
            if type_ == "string_list" and default is not None:
                raise GenError(f"{where}: a string_list default must be '-'")
            row = Row(name, type_, elems, default, values, flag_set, description, where)
            spec["rows"].append(row)
            by_name[name] = row
            continue
        word, _, rest = line.partition(" ")
        rest = rest.strip()
        if word in ("class", "struct", "prefix", "classvar", "defaults_hook"):
            if not rest or (word != "class" and not IDENT.match(rest)):
                raise GenError(f"{where}: {word} needs a name")
            spec[word] = rest
        elif word == "number":
            spec["number"] = int(rest, 0)
        elif word == "field":
            if spec["rows"]:
                raise GenError(f"{where}: fields come before the option rows")
            spec["fields"].append(rest.rstrip(";"))
        elif word == "repeat":
            parts = rest.split()
            if len(parts) < 3:
                raise GenError(f"{where}: repeat <first> <last> name:<from>=<to> ...")
            first, last = parts[0], parts[1]
            names = [r.name for r in spec["rows"]]
            if first not in names or last not in names:
                raise GenError(f"{where}: repeat names rows that are not above it")
            i, j = names.index(first), names.index(last)
            if j < i:
                raise GenError(f"{where}: repeat range is reversed")
            name_subs, path_subs = [], []
            for sub in parts[2:]:
                kind, _, pair = sub.partition(":")
                a, eq, b = pair.partition("=")
                if not eq or kind not in ("name", "path"):
                    raise GenError(f"{where}: bad replacement {sub!r}")
                (name_subs if kind == "name" else path_subs).append((a, b))
            for src in spec["rows"][i : j + 1]:
                name = src.name
                for a, b in name_subs:
                    name = name.replace(a, b)
                elems = None
                if src.path is not None:
                    elems = []
                    for e in src.path:
                        for a, b in path_subs:
                            if e == a:
                                e = b
                        elems.append(e)
                if name in by_name:
                    raise GenError(f"{where}: repeat makes {name} twice")
                row = Row(name, src.type, elems, src.default, src.values, set(src.flags), src.description, where)
                spec["rows"].append(row)
                by_name[name] = row
        else:
            raise GenError(f"{where}: unknown statement {word!r}")
    for key in ("class", "struct", "prefix", "classvar", "number"):
        if key not in spec:
            raise GenError(f"{path}: the header lacks '{key}'")
    if not spec["rows"]:
        raise GenError(f"{path}: no option rows")
    return spec


def c_string(text):
    out = []
    for ch in text:
        if ch in '\\"':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 32 or ord(ch) > 126:
            out.append("\\%03o" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def c_opt(text):
    return "NULL" if text is None else c_string(text)


def generate(spec, vocab, stem):
    prefix = spec["prefix"]
    up = prefix.upper()
    struct = spec["struct"]
    rows = spec["rows"]
    guard = stem.upper() + "_GEN_H"
    n = len(rows)

    def tag(elem, row):
        if elem == "..":
            return "TV_UAC_TAG_UP"
        if elem not in vocab:
            raise GenError(f"{row.line}: element {elem!r} is not in the vocabulary")
        return str(vocab[elem])

    item_index = {}
    for r in rows:
        if r.type == "string_list":
            item = r.values or "item"
            if item not in vocab:
                raise GenError(f"{r.line}: item element {item!r} is not in the vocabulary")
            item_index[r.name] = vocab[item]

    # ---- header -----------------------------------------------------------
    h = []
    h.append(f"/* Generated by tv_uac_optgen.py from {stem}.opts: do not edit. */")
    h.append(f"#ifndef {guard}")
    h.append(f"#define {guard}")
    h.append("")
    h.append('#include "tv_uac_options.h"')
    h.append("")
    h.append("#ifdef __cplusplus")
    h.append('extern "C" {')
    h.append("#endif")
    h.append("")
    h.append(f"/* The object of the class \"{spec['class']}\": the common head, the class's own")
    h.append(" * fields, the option values in member order, the description table. */")
    h.append(f"typedef struct {struct} {{")
    h.append("    tv_uac_object base;")
    for fdecl in spec["fields"]:
        h.append(f"    {fdecl};")
    for r in rows:
        h.append(f"    {TYPES[r.type][1]} {r.name};")
    h.append("    const char* const* descriptions;")
    h.append(f"}} {struct};")
    h.append("")
    h.append(f"/* Options of the class, their positions and numbers. */")
    h.append(f"#define {up}_OPTION_COUNT {n}")
    h.append(f"#define {up}_FIRST_NUMBER {spec['number']}")
    h.append("enum {")
    for i, r in enumerate(rows):
        h.append(f"    {up}_I_{r.name.upper()} = {i},")
    h.append("};")
    h.append("")
    h.append(f"extern const tv_uac_option_def {prefix}_defs[{n}];")
    h.append(f"extern const char* const {prefix}_descriptions[{n}];")
    h.append(f"extern tv_uac_class {spec['classvar']};")
    h.append("")
    h.append("/* The converted defaults of every option, built once (thread-safe). */")
    h.append(f"const {struct}* {prefix}_cached_defaults(void);")
    h.append("/* Readers of the options whose default text is converted: each returns the")
    h.append(" * option read from the node set with the converted default. */")
    for r in rows:
        if r.has_reader:
            h.append(f"{TYPES[r.type][1]} {prefix}_read_{r.name}(xmlNodePtr* nodes, xmlNodePtr* found, "
                     "tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars);")
    h.append("/* Reads every option of obj from nodes (null: the defaults) in member order,")
    h.append(" * recording found elements and, when asked, the alternates. */")
    h.append(f"void {prefix}_read_options({struct}* obj, xmlNodePtr* nodes, int want_alternates);")
    h.append("/* The shared first steps of the constructor: obj (or a new zeroed object,")
    h.append(" * null when it cannot be had), its head, the global variables merged with")
    h.append(" * vars, first_node, every option read, the description table and the class.")
    h.append(" * The caller runs post_create and on_member_changed. */")
    h.append(f"{struct}* {prefix}_create_common({struct}* obj, xmlNodePtr* nodes, int want_alternates, "
             "const tv_tree* vars);")
    h.append("/* The class's defaults object, built once (thread-safe), never released. */")
    h.append(f"tv_uac_object* {prefix}_get_defaults(void);")
    h.append("")
    h.append("#ifdef __cplusplus")
    h.append("}")
    h.append("#endif")
    h.append("")
    h.append("#endif")

    # ---- source -----------------------------------------------------------
    c = []
    c.append(f"/* Generated by tv_uac_optgen.py from {stem}.opts: do not edit. */")
    c.append("#include <pthread.h>")
    c.append("#include <stddef.h>")
    c.append("#include <stdlib.h>")
    c.append("#include <string.h>")
    c.append("")
    c.append(f'#include "{stem}_gen.h"')
    c.append('#include "options/tv_uac_opt_priv.h"')
    c.append('#include "tv_uac.h"')
    c.append('#include "tvplatform/tv_log.h"')
    c.append("")
    # paths
    for i, r in enumerate(rows):
        if r.path is None:
            continue
        idx = ", ".join(tag(e, r) for e in r.path)
        c.append(f"static const int k_path_{i}[] = {{{idx}, TV_UAC_PATH_END}}; /* {'/'.join(r.path)} */")
    c.append("")
    # default texts for strings: writable storage, shared, never freed
    for i, r in enumerate(rows):
        if r.type in STRING_TYPES and r.default is not None:
            c.append(f"static char k_text_{i}[] = {c_string(r.default)};")
    c.append("")
    c.append(f"const char* const {prefix}_descriptions[{n}] = {{")
    for r in rows:
        c.append(f"    {c_string(r.description) if r.description else chr(34) + '0' + chr(34)},")
    c.append("};")
    c.append("")
    c.append(f"const tv_uac_option_def {prefix}_defs[{n}] = {{")
    for i, r in enumerate(rows):
        path = f"k_path_{i}" if r.path is not None else "NULL"
        item = item_index.get(r.name, 0)
        secret = 1 if "secret" in r.flags else 0
        desc = c_string(r.description) if r.description else "NULL"
        c.append(f"    {{{c_string(r.name)}, {TYPES[r.type][0]}, {path}, {c_opt(r.default)}, {c_opt(r.values)}, "
                 f"{item}, {spec['number'] + i}, {secret}, offsetof({struct}, {r.name}), {desc}}},")
    c.append("};")
    c.append("")
    # cached defaults
    c.append(f"static {struct} g_cached;")
    c.append("static pthread_once_t g_cached_once = PTHREAD_ONCE_INIT;")
    c.append("")
    c.append("static void build_cached(void) {")
    for i, r in enumerate(rows):
        if r.default is None:
            continue
        if r.type in STRING_TYPES:
            c.append(f"    g_cached.{r.name} = k_text_{i};")
        elif r.type == "cron":
            c.append(f"    g_cached.{r.name} = tv_uac_cron_alloc();")
            c.append(f"    if (g_cached.{r.name})")
            c.append(f"        tv_uac_set_cron_from_string(g_cached.{r.name}, {c_string(r.default)}, 0, NULL);")
        else:
            c.append(f"    tv_uac_parse_text_into({TYPES[r.type][0]}, {c_string(r.default)}, {c_string(r.name)}, "
                     f"{c_opt(r.values)}, 0, &g_cached.{r.name}, NULL);")
    c.append("}")
    c.append("")
    c.append(f"const {struct}* {prefix}_cached_defaults(void) {{")
    c.append("    pthread_once(&g_cached_once, build_cached);")
    c.append("    return &g_cached;")
    c.append("}")
    c.append("")

    def read_call(i, r, default_expr, nodes, found, warnings, alternates, vars_):
        fn = TYPES[r.type][2]
        path = f"k_path_{i}"
        if r.type == "string_list":
            fourth = str(item_index[r.name])
        else:
            fourth = c_opt(r.values)
        return f"{fn}({default_expr}, {path}, {nodes}, {fourth}, {found}, {warnings}, {alternates}, {vars_})"

    for i, r in enumerate(rows):
        if not r.has_reader:
            continue
        ctype = TYPES[r.type][1]
        c.append(f"{ctype} {prefix}_read_{r.name}(xmlNodePtr* nodes, xmlNodePtr* found, tv_uac_warning** warnings,")
        c.append("                xmlNodePtr** alternates, const tv_tree* vars) {")
        if r.path is None:
            c.append("    (void)nodes;")
            c.append("    (void)warnings;")
            c.append("    (void)vars;")
            c.append("    if (found) *found = NULL;")
            c.append("    if (alternates) *alternates = NULL;")
            c.append(f"    return {prefix}_cached_defaults()->{r.name};")
        else:
            c.append(f"    return {read_call(i, r, f'{prefix}_cached_defaults()->{r.name}', 'nodes', 'found', 'warnings', 'alternates', 'vars')};")
        c.append("}")
        c.append("")

    c.append(f"void {prefix}_read_options({struct}* obj, xmlNodePtr* nodes, int want_alternates) {{")
    c.append(f"    const {struct}* d = {prefix}_cached_defaults();")
    c.append("    tv_uac_option_state* st = obj->base.state;")
    c.append("    tv_uac_warning** w = &obj->base.warnings;")
    c.append("    const tv_tree* v = obj->base.vars;")
    c.append("    xmlNodePtr el = NULL;")
    c.append("    (void)el;")
    for i, r in enumerate(rows):
        found = f"&st[{i}].found"
        alt = f"want_alternates ? &st[{i}].alternates : NULL"
        if r.path is None:
            c.append(f"    obj->{r.name} = d->{r.name}; /* read from no element */")
            continue
        if r.has_reader:
            call = f"{prefix}_read_{r.name}(nodes, {found}, w, {alt}, v)"
        else:
            call = read_call(i, r, f"d->{r.name}", "nodes", found, "w", alt, "v")
        if "secret" in r.flags:
            c.append("    /* A secret's text never reaches a warning in the clear. */")
            c.append(f"    el = tv_uac_find_option_node(k_path_{i}, nodes, NULL, NULL, v);")
            c.append("    if (el) tv_uac_mask_begin(tv_uac_xml_node_text(el));")
            c.append(f"    obj->{r.name} = {call};")
            c.append("    if (el) tv_uac_mask_end();")
        else:
            c.append(f"    obj->{r.name} = {call};")
    c.append(f"    for (size_t i = 0; i < {up}_OPTION_COUNT; i++) st[i].is_set = st[i].found != NULL;")
    c.append("}")
    c.append("")
    # create_common
    c.append(f"{struct}* {prefix}_create_common({struct}* obj, xmlNodePtr* nodes, int want_alternates, "
             "const tv_tree* vars) {")
    c.append(f"    tv_uac_class* cls = &{spec['classvar']};")
    c.append("    tv_uac_class_init(cls);")
    c.append(f"    {prefix}_get_defaults(); /* published before any object of the class exists */")
    c.append("    int own = obj == NULL;")
    c.append("    if (obj)")
    c.append("        memset(obj, 0, sizeof *obj);")
    c.append("    else")
    c.append(f"        obj = TV_UAC_CALLOC(sizeof *obj, \"Config object will not be created\");")
    c.append("    if (!obj) return NULL;")
    c.append("    tv_uac_object_init(&obj->base);")
    c.append(f"    obj->base.state = TV_UAC_CALLOC(({up}_OPTION_COUNT + 1) * sizeof *obj->base.state,")
    c.append("                                    \"Config object will not be created\");")
    c.append("    if (!obj->base.state) {")
    c.append("        if (own) free(obj);")
    c.append("        return NULL;")
    c.append("    }")
    c.append("    tv_err_t rc = tv_uac_copy_global_vars(&obj->base.vars);")
    c.append("    if (rc == TV_OK && vars) rc = tv_strtree_merge(obj->base.vars, vars);")
    c.append("    if (rc != TV_OK) {")
    c.append("        tv_log_err(\"Creating a local_class object: Unable to copy var tree\");")
    c.append("        tv_uac_report_error(&obj->base.warnings, rc, \"Unable to copy var tree\");")
    c.append("    }")
    c.append("    obj->base.first_node = nodes ? nodes[0] : NULL;")
    c.append(f"    {prefix}_read_options(obj, nodes, want_alternates);")
    c.append(f"    obj->descriptions = {prefix}_descriptions;")
    c.append("    obj->base.cls = cls;")
    c.append("    return obj;")
    c.append("}")
    c.append("")
    # defaults object
    c.append(f"static {struct}* g_defaults;")
    c.append("static pthread_once_t g_defaults_once = PTHREAD_ONCE_INIT;")
    c.append("")
    if spec["defaults_hook"]:
        c.append(f"void {spec['defaults_hook']}(tv_uac_object* defaults);")
        c.append("")
    c.append("static void build_defaults(void) {")
    c.append(f"    tv_uac_class* cls = &{spec['classvar']};")
    c.append("    tv_uac_class_init(cls);")
    c.append(f"    {struct}* d = TV_UAC_CALLOC(sizeof *d, \"Defaults object.  Defaults will not be available\");")
    c.append("    if (!d) return;")
    c.append("    tv_uac_object_init(&d->base);")
    c.append(f"    d->base.state = TV_UAC_CALLOC(({up}_OPTION_COUNT + 1) * sizeof *d->base.state,")
    c.append("                                  \"Defaults object.  Defaults will not be available\");")
    c.append("    if (!d->base.state) {")
    c.append("        free(d);")
    c.append("        return;")
    c.append("    }")
    c.append(f"    const {struct}* cached = {prefix}_cached_defaults();")
    for r in rows:
        c.append(f"    d->{r.name} = cached->{r.name};")
    c.append(f"    d->descriptions = {prefix}_descriptions;")
    c.append("    d->base.cls = cls;")
    c.append("    d->base.is_defaults = 1;")
    c.append("    /* Values that equal the defaults' are never freed: publish them before")
    c.append("     * the hook creates anything. */")
    c.append("    __atomic_store_n(&cls->defaults, &d->base, __ATOMIC_RELEASE);")
    if spec["defaults_hook"]:
        c.append(f"    {spec['defaults_hook']}(&d->base);")
    c.append("    g_defaults = d;")
    c.append("}")
    c.append("")
    c.append(f"tv_uac_object* {prefix}_get_defaults(void) {{")
    c.append("    pthread_once(&g_defaults_once, build_defaults);")
    c.append("    return g_defaults ? &g_defaults->base : NULL;")
    c.append("}")
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


def write_out(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    ap = argparse.ArgumentParser(description="Generate an option class's tables from its data file.")
    ap.add_argument("--vocab", required=True, help="the vocabulary table source (tv_uac_vocab_table.c)")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("datafile")
    args = ap.parse_args(argv)
    stem = os.path.splitext(os.path.basename(args.datafile))[0]
    try:
        vocab = read_vocab(args.vocab)
        spec = parse(args.datafile)
        header, source = generate(spec, vocab, stem)
    except GenError as e:
        print(f"tv_uac_optgen: {e}", file=sys.stderr)
        return 1
    os.makedirs(args.out_dir, exist_ok=True)
    write_out(os.path.join(args.out_dir, stem + "_gen.h"), header)
    write_out(os.path.join(args.out_dir, stem + "_gen.c"), source)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
