/* Registry text values and the install folder, over the platform's registry. */
#include "tv_registry.h"

#include <errno.h>
#include <string.h>

#include "plat_registry.h"
#include "tv_log.h"
#include "tv_str.h"
#include "tv_sysinfo.h"

static void log_failure(const char* what, const char* subject, tv_err_t code) {
    char desc[256];
    tv_log_err("%s %s failed, errno:%d, err desc:%s", what, subject, code, tv_err_desc(code, desc, sizeof desc));
}

tv_err_t tv_registry_get_string(tv_reg_root root, const char* subkey, const char* name, char* buf, size_t* len) {
    if (!subkey || !len || (buf && *len == 0)) return TV_EINVAL;
    if (!name) name = "";
    plat_reg_root proot = (plat_reg_root)root;
    plat_reg_view view = PLAT_REG_VIEW_64;
    int e = plat_reg_key_exists(proot, view, subkey);
    if (e == ENOENT && tv_is_wow64()) {
        view = PLAT_REG_VIEW_32;
        e = plat_reg_key_exists(proot, view, subkey);
    }
    if (e == ENOENT) {
        if (tv_log_get_level() > 1) tv_log_dbg("Registry subkey %s not found", subkey);
        return TV_ENOENT;
    }
    if (e) {
        tv_err_t rc = tv_err_from_errno(e);
        log_failure("RegOpenKeyEx()", subkey, rc);
        return rc;
    }

    plat_reg_kind kind = PLAT_REG_NONE;
    size_t got = *len;
    e = plat_reg_query(proot, view, subkey, name, &kind, buf, &got);
    if (e == ENOENT) {
        if (tv_log_get_level() >= 2) tv_log_dbg("Registry value %s not found", name);
        return TV_ENOENT;
    }
    tv_err_t rc = TV_OK;
    if (e == ERANGE || (e == 0 && !buf)) {
        /* The store keeps UTF-8, so its byte count is already the size needed. */
        *len = got;
        if (tv_log_get_level() > 1) tv_log_dbg("Buffer length of %lu required", (unsigned long)got);
        rc = buf ? TV_EBUFFER : TV_OK;
    } else if (e) {
        rc = tv_err_from_errno(e);
        log_failure("RegQueryValueEx()", name, rc);
        return rc;
    }
    if (kind != PLAT_REG_SZ && kind != PLAT_REG_EXPAND_SZ) {
        tv_log_err("RegQueryValueEx() returned unexpected type: %ul", (unsigned)kind);
        if (buf) buf[0] = '\0'; /* do not leave a number's bytes behind as text */
        return TV_EINVAL;
    }
    if (rc || !buf) return rc;
    *len = strlen(buf) + 1;
    return TV_OK;
}

tv_err_t tv_registry_install_dir(char* buf, size_t* len) {
    static const char* const keys[] = {"SOFTWARE\\Tavela\\DREX", "SOFTWARE\\Tavela\\Relay Server",
                                       "SOFTWARE\\Tavela\\Pairway"};
    if (!len) return TV_EINVAL;
    size_t size = *len;
    tv_err_t rc = TV_ENOENT;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        *len = size;
        rc = tv_registry_get_string(TV_REG_LOCAL_MACHINE, keys[i], "InstallDir", buf, len);
        /* A value that does not fit was found all the same: the caller retries with *len. */
        int found = rc == TV_OK || rc == TV_EBUFFER;
        tv_log_msg("Key \"%s\" %sfound in registry", keys[i], found ? "" : "not ");
        if (found) return rc;
    }
    *len = size;
    return rc;
}
