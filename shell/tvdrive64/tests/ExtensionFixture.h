// A test that loads a built libtvdrive64.so with dlopen, as the loader
// does, calls its exports by name, and detaches and closes it afterwards.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "com_base.h"

class ExtensionFixture : public ::testing::Test {
protected:
    using AttachFn = int (*)();
    using DetachFn = void (*)();
    using InstallFn = HRESULT (*)(BOOL, LPCWSTR);

    // Loads the library at path; a failure fails the test.
    void load(const std::string& path) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle_) << dlerror();
    }
    // Detaches the library when the test attached it, then closes it.
    void TearDown() override {
        if (!handle_) return;
        if (attached_) fn<DetachFn>("tvdrive_detach")();
        dlclose(handle_);
        handle_ = nullptr;
    }

    template <class F>
    F fn(const char* name) {
        void* symbol = dlsym(handle_, name);
        EXPECT_NE(nullptr, symbol) << name;
        return reinterpret_cast<F>(symbol);
    }
    void attach() {
        ASSERT_EQ(1, fn<AttachFn>("tvdrive_attach")());
        attached_ = true;
    }
    HRESULT install(BOOL on, const WCHAR* scope) { return fn<InstallFn>("DllInstall")(on, scope); }

    void* handle_ = nullptr;
    bool attached_ = false;
};
