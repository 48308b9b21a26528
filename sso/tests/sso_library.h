// The built sign-on library as its callers load it: a fresh copy per test,
// with the browser module beside it when a test gives one (as installed),
// opened with dlopen, its exports looked up by name.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "sso_records.h"

namespace ssotest {

// A fresh copy of the library, loaded on its own; module: the built browser
// module to put beside it, or "" for a folder without one.
class Library {
public:
    Library(const std::string& built, const std::string& folder, const std::string& module = std::string()) {
        path_ = folder + "/liblogonview.so";
        std::filesystem::copy_file(built, path_);
        if (!module.empty())
            std::filesystem::copy_file(module, folder + "/" + std::filesystem::path(module).filename().string());
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~Library() {
        if (handle_) dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    template <class F>
    F get(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    SsoRecordExport record(const char* name) const { return get<SsoRecordExport>(name); }

private:
    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace ssotest
