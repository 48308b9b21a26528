// A small program the configuration tests copy into fake install trees: it
// builds a Sync_config as the engine would, runs Locate_paths (and with
// --load also Load_settings) and prints what it found, one key=value a line.
// The engine's log goes to standard error.
//
// Usage: sync_config_probe [--server] [--quiet] [--user NAME] [--conf FILE] [--load]
#include <cstdio>
#include <cstring>
#include <string>

#include "raza_storage_layer.h"
#include "sync_config.h"
#include "sync_control.h"
#include "sync_params.h"
#include "tv_uac.h"
#include "tvplatform/tv_log.h"

int main(int argc, char** argv) {
    bool server = false;
    bool load = false;
    std::string user;
    Sync_instance_params params;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--server") {
            server = true;
        } else if (arg == "--quiet") {
            params.quiet = "1";
        } else if (arg == "--load") {
            load = true;
        } else if (arg == "--user" && i + 1 < argc) {
            user = argv[++i];
        } else if (arg == "--conf" && i + 1 < argc) {
            params.conf_file = argv[++i];
        }
    }
    if (tv_log_init(TV_LOG_KIND_FILE, "-") != TV_OK) return 1;
    tv_log_set_enabled(1);
    tv_log_set_level(2);
    tv_log_set_debug(1);
    Sync_debug_level = 2;
    tv_uac_initialize();

    Sync_config config(argv[0], nullptr, user.empty() ? nullptr : user.c_str(), server, Raza_storage_layer());
    std::string error_text;
    const int32_t rc = load ? config.Init(params, error_text) : config.Locate_paths(params);
    std::printf("rc=%d\n", rc);
    std::printf("error=%s\n", error_text.c_str());
    std::printf("root=%s\n", config.Root_dir().c_str());
    std::printf("bin=%s\n", config.Bin_dir().c_str());
    std::printf("etc=%s\n", config.Etc_dir().c_str());
    std::printf("var=%s\n", config.Var_dir().c_str());
    std::printf("port=%s\n", config.Port_dir().c_str());
    std::printf("sync_port=%s\n", config.Sync_port_dir().c_str());
    std::printf("log=%s\n", config.Log_dir().c_str());
    std::printf("conf=%s\n", config.Conf_file().c_str());
    std::printf("debug_level=%d\n", static_cast<int>(Sync_debug_level));
    for (const auto& entry : config.Overrides())
        std::printf("override %s=%s\n", entry.first.c_str(), entry.second.c_str());
    tv_log_flush();
    return 0;
}
