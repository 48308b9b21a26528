// Provider contexts for the tests: options objects, a log collector and
// small file helpers on real folders.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "raza.h"
#include "tv_uac.h"
#include "tv_uac_options.h"

// Lines the provider log function handed to the application, per test.
inline std::vector<std::pair<int, std::string>>& Provider_lines() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
}

inline void Collect_line(raza_ctx*, int level, const char* text) { Provider_lines().emplace_back(level, text); }

inline int Count_lines(const std::string& needle) {
    int n = 0;
    for (const auto& l : Provider_lines())
        if (l.second.find(needle) != std::string::npos) ++n;
    return n;
}

// A user options object with every option at its default; released with the
// holder.
class Options {
public:
    Options() {
        tv_uac_initialize();
        obj_ = tv_uac_get_user_options(nullptr, nullptr, nullptr, nullptr);
    }
    ~Options() {
        if (obj_) tv_uac_object_free(&obj_->base, 1);
        tv_uac_deinitialize();
    }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    tv_err_t Set(const char* name, const char* text) { return tv_uac_set_member(&obj_->base, name, text, nullptr); }
    // A string list option from its items.
    tv_err_t Set_list(const char* name, const std::vector<std::string>& items) {
        std::string text;
        for (const auto& i : items) text += "<opt>" + i + "</opt>";
        return Set(name, text.c_str());
    }
    void* Get() { return &obj_->base; }

private:
    tv_uac_user_options* obj_ = nullptr;
};

// A context of the init function with a collecting log; null on failure.
inline raza_ctx* Make_ctx(raza_init_fn init, const char* docroot, void* options = nullptr, const char* config = nullptr,
                          const char* suffix = nullptr) {
    raza_init_params p{};
    p.exec_path = "/usr/bin/prog";
    p.docroot = docroot;
    p.partial_suffix = suffix;
    p.log_fn = Collect_line;
    p.log_level = 3;
    p.options = options;
    raza_ctx* ctx = nullptr;
    return raza_provider_create(&ctx, init, &p, config) == TV_OK ? ctx : nullptr;
}

inline void Write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

inline std::string Read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
    struct stat s;
    return lstat(path.c_str(), &s) == 0;
}
