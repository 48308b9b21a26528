#include "sync_access_key.h"

#include <cstdlib>
#include <cstring>

#include "tvplatform/tv_mask.h"
#include "tvplatform/tv_url.h"

namespace {

// The buffer the node database writes a storage location into.
constexpr size_t k_uri_size = 4096;

const char* Access_key_text(const char* s) { return s ? s : ""; }

std::string Masked(const char* text) {
    if (!text) return std::string();
    char* masked = tv_mask_secrets(text, std::strlen(text), 0, nullptr);
    if (!masked) return std::string();
    std::string out(masked);
    std::free(masked);
    return out;
}

}  // namespace

void Sync_access_key::Init(Sync_access_key& rec) {
    std::memset(&rec.key, 0, sizeof rec.key);
    rec.docroot.clear();
}

void Sync_access_key::Clear(Sync_access_key& rec) {
    kiv_db_access_key_clear(&rec.key);
    rec.docroot.clear();
}

int Sync_access_key::Storage_uri(const Sync_access_key& rec, std::string& out) {
    std::string buf(k_uri_size, '\0');
    tv_err_t rc = kiv_db_access_key_storage_uri(&rec.key, &buf[0], buf.size());
    if (rc) return rc;
    buf.resize(std::strlen(buf.c_str()));
    // A plain path becomes a file URL: "file:///" before a drive path,
    // "file://" before an absolute one (whose own "/" starts the URL's path).
    if (tv_url_has_scheme(buf.c_str()))
        out = buf;
    else
        out = (buf.compare(0, 1, "/") == 0 ? "file://" : "file:///") + buf;
    return 0;
}

void Sync_access_key::Set_file_nid(Sync_access_key& rec, const std::string& text) {
    std::free(rec.key.file_id);
    rec.key.file_id = text.empty() ? nullptr : strdup(text.c_str());
}

void Sync_access_key::Set_docroot(Sync_access_key& rec, const std::string& text) { rec.docroot = text; }

std::string Sync_access_key::Dump(const Sync_access_key& rec) {
    const kiv_db_access_key& k = rec.key;
    const int storage_type = k.storage.type ? k.storage.type : k.type;
    std::string out = "[";
    out += "id=" + std::string(Access_key_text(k.id));
    out += " nid=" + std::string(Access_key_text(k.access_key));
    out += " secret=";
    if (k.secret) out += "XXX";
    out += " token_verification_key=";
    if (k.token_verification_key) out += "XXX";
    out += " file_nid=" + std::string(Access_key_text(k.file_id));
    out += " tenant_nid=" + std::string(Access_key_text(k.tenant_id));
    out += " node_user=" + std::string(Access_key_text(k.node_user));
    out += " system_user=" + std::string(Access_key_text(k.system_user));
    out += " storage_enabled=" + std::string(k.storage_enabled ? "y" : "n");
    out += " storage=";
    if (storage_type != KIV_DB_STORAGE_NONE) out += "XXX";
    out += " uri=" + Masked(k.uri);
    out += " master=" + std::string(k.master ? "y" : "n");
    out += " master_aknid=" + std::string(Access_key_text(k.master_aknid));
    out += " sub_access_key_sub_path=" + std::string(Access_key_text(k.path));
    out += "]";
    return out;
}
