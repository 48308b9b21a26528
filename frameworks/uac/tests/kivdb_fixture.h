// Shared fixture of the node database tests: one redis-server child per
// suite, a fresh handle and empty databases 0 to 2 per test, and small
// helpers that seed keys through the same handle.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "KvServer.h"
#include "kivdb/kiv_db.h"

// Gives each test its own connection h_ to the suite's redis-server: SetUp connects and empties
// databases 0 to 2, and TearDown closes the handle even when SetUp stopped early. The helpers for
// seeding and reading go through h_, so they act on whichever database is selected at that moment.
// Their checks report into the running test; a failed ASSERT in Cmd ends Cmd only, not the test
// that called it.
class KivDbTest : public KvServerSuite {
protected:
    void SetUp() override {
        ASSERT_EQ(TV_OK, tv_db_connect(s_server->Spec().c_str(), nullptr, "kiv_db_lib", 5, &h_));
        // FLUSHDB empties only the selected database, hence the select before each; counting down
        // leaves database 0 selected when the test body starts.
        for (int db : {2, 1, 0}) {
            ASSERT_EQ(TV_OK, tv_db_select(h_, db));
            ASSERT_EQ(TV_OK, tv_db_command(h_, "FLUSHDB"));
        }
    }
    void TearDown() override {
        if (h_) TV_IGNORE_RESULT(tv_db_disconnect(h_), "closing a connection: nothing to recover");
    }

    // Runs one command given as separate arguments.
    void Cmd(std::initializer_list<std::string> args) {
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const auto& a : args) {
            argv.push_back(a.c_str());
            lens.push_back(a.size());
        }
        // Explicit lengths let an argument hold spaces or zero bytes; the pointers borrow from
        // args, which outlives this call.
        ASSERT_EQ(TV_OK, tv_db_command_argv(h_, (int)argv.size(), argv.data(), lens.data()));
    }
    void HSet(const std::string& key, std::initializer_list<std::pair<std::string, std::string>> fields) {
        for (const auto& f : fields) Cmd({"HSET", key, f.first, f.second});
    }
    std::string Get(const std::string& key) {
        char* v = nullptr;
        EXPECT_EQ(TV_OK, tv_db_get(h_, key.c_str(), &v));
        std::string out = v ? v : "<nil>";
        free(v);
        return out;
    }
    std::string HGet(const std::string& key, const std::string& field) {
        char* v = nullptr;
        EXPECT_EQ(TV_OK, tv_db_hget_str(h_, key.c_str(), field.c_str(), &v));
        std::string out = v ? v : "<nil>";
        free(v);
        return out;
    }
    bool Exists(const std::string& key) {
        int e = 0;
        EXPECT_EQ(TV_OK, tv_db_exists(h_, key.c_str(), &e));
        return e != 0;
    }
    // Every key of the current database, sorted.
    std::vector<std::string> Keys(const std::string& pattern = "*") {
        char** keys = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(TV_OK, tv_db_keys(h_, pattern.c_str(), &keys, &n));
        std::vector<std::string> out;
        for (uint32_t i = 0; i < n; i++) out.push_back(keys[i]);
        tv_db_free_string_array(&keys, n);
        // Redis returns keys in no defined order, so sorting lets tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }

    tv_db_ctx* h_ = nullptr;
};
