// The storage-provider layer as the engine configuration uses it: the direct
// provider of a plain docroot, the provider manager, a docroot's provider
// name and the look-up of a URI docroot's provider. The layer itself sits a
// stage above this floor (sync_localfs), so the configuration is handed an
// implementation when it is built and calls it through this interface.
//
// Thread rule: the operations keep no state of their own; a manager and a
// provider are created and freed on the configuration's thread.
#pragma once

#include <cstdint>
#include <string>

struct raza_ctx;
struct raza_mgr;
struct tv_uac_conf_set;
struct tv_uac_user_options;

class Sync_storage_layer {
public:
    virtual ~Sync_storage_layer() = default;

    // A provider over the local file system with no docroot of its own:
    // every path is used as given. 0 or the layer's code.
    [[nodiscard]] virtual int32_t Create_direct(raza_ctx** provider) const = 0;
    // A manager of the built-in providers for the program directory; freed
    // with Free_manager. 0 or the layer's code (then *manager stays null).
    [[nodiscard]] virtual int32_t Init_manager(const std::string& bin_dir, raza_mgr** manager) const = 0;
    virtual void Free_manager(raza_mgr* manager) const = 0;
    // The provider name of a docroot: a URI's scheme, "file" for a plain path.
    [[nodiscard]] virtual int32_t Provider_name(const std::string& docroot, std::string& name) const = 0;
    // The provider of a URI docroot, working with the user's option set and
    // the loaded configuration (either may be null).
    [[nodiscard]] virtual int32_t Lookup(raza_mgr* manager, const std::string& docroot, tv_uac_user_options* options,
                                         tv_uac_conf_set* conf_set, raza_ctx** provider) const = 0;
    virtual void Free_provider(raza_ctx* provider) const = 0;
};
