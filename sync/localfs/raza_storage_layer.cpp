// The engine configuration's storage-provider layer over raza (see
// raza_storage_layer.h).
#include "raza_storage_layer.h"

#include <cstdlib>

#include "raza.h"

namespace {

class Raza_layer final : public Sync_storage_layer {
public:
    int32_t Create_direct(raza_ctx** provider) const override {
        // No initialisation record: the provider's docroot stays empty, so
        // the engine's own docroot checks are the only ones that apply.
        return raza_provider_create(provider, raza_file_provider_init, nullptr, nullptr);
    }

    int32_t Init_manager(const std::string& bin_dir, raza_mgr** manager) const override {
        *manager = nullptr;
        // A C record of the C layer, allocated as that layer allocates.
        auto* made = static_cast<raza_mgr*>(std::calloc(1, sizeof(raza_mgr)));
        if (!made) return TV_ENOMEM;
        const tv_err_t rc = raza_mgr_init2(made, bin_dir.c_str(), nullptr, nullptr);
        if (rc != TV_OK) {
            raza_mgr_free(made);
            std::free(made);
            return rc;
        }
        *manager = made;
        return TV_OK;
    }

    void Free_manager(raza_mgr* manager) const override {
        raza_mgr_free(manager);
        std::free(manager);
    }

    int32_t Provider_name(const std::string& docroot, std::string& name) const override {
        char* text = nullptr;
        const tv_err_t rc = raza_docroot2name(&text, docroot.c_str());
        if (rc == TV_OK) name = text;
        std::free(text);
        return rc;
    }

    int32_t Lookup(raza_mgr* manager, const std::string& docroot, tv_uac_user_options* options,
                   tv_uac_conf_set* conf_set, raza_ctx** provider) const override {
        raza_lookup_options lookup{};
        lookup.options = options;
        lookup.conf_set = conf_set;
        return raza_mgr_lookup(manager, provider, docroot.c_str(), &lookup, nullptr);
    }

    void Free_provider(raza_ctx* provider) const override { raza_provider_free(&provider); }
};

}  // namespace

const Sync_storage_layer& Raza_storage_layer() {
    static const Raza_layer layer;
    return layer;
}
