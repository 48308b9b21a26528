// Several threads creating the first user objects of the process at the
// same time: the class, its defaults object, the converted defaults and the
// generic forms are built once, and every thread gets the same values. This
// program holds only this test, so nothing is built before the threads start.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uac_user_options_fixture.h"

namespace {

const char* kConf = R"(<CONF version="2">
  <aaa><realms><realm><users><user><name>pat</name>
    <transfer><in><bandwidth><flow><target_rate><cap>100</cap></target_rate></flow></bandwidth></in></transfer>
    <file_system><access><paths><path><absolute>C:/p</absolute></path></paths></access></file_system>
  </user></users></realm></realms></aaa>
  <default><raza><cmd_timeout>1h</cmd_timeout></raza><logging><level>dbg1</level></logging></default>
</CONF>)";

struct Result {
    tv_uac_object* defaults = nullptr;
    const void* cached = nullptr;
    std::string user_text;     // every option of "pat" as written back
    std::string default_text;  // every option of a user without configuration
};

std::string AllOptions(tv_uac_object* obj) {
    std::string s;
    for (size_t i = 0; i < TV_UAC_USER_OPTION_COUNT; ++i) {
        const char* n = tv_uac_user_defs[i].name;
        s += std::string(n) + "=" + WrittenText(obj, n) + "|" + TypedText(obj, n) + "\n";
    }
    return s;
}

TEST_F(UacTest, ThreadsCreatingTheFirstObjectsGetOneDefaultsObject) {
    constexpr int kThreads = 8;
    std::vector<Result> results(kThreads);
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    bool go = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(m);
                ++ready;
                cv.notify_all();
                cv.wait(lock, [&] { return go; });
            }
            Result& r = results[t];
            // half the threads start with the defaults, half with an object
            if (t % 2) r.defaults = tv_uac_user_get_defaults();
            tv_uac_conf_set* set = tv_uac_load_conf_file_set(kConf, TV_UAC_LOAD_NO_CONFD);
            tv_uac_user_options* u = tv_uac_get_user_options(nullptr, set, "pat", nullptr);
            tv_uac_user_options* d = tv_uac_get_user_options(nullptr, nullptr, nullptr, nullptr);
            if (!r.defaults) r.defaults = tv_uac_user_get_defaults();
            r.cached = tv_uac_user_cached_defaults();
            if (u) r.user_text = AllOptions(&u->base);
            if (d) r.default_text = AllOptions(&d->base);
            if (u && u->logging_options) r.user_text += "logging=" + std::to_string(u->logging_options->level);
            if (u && u->docroots) r.user_text += std::string("docroot=") + u->docroots->expanded_absolute;
            if (u) tv_uac_object_free(&u->base, 1);
            if (d) tv_uac_object_free(&d->base, 1);
            tv_uac_release_conf_file_set(set);
        });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ready == kThreads; });
        go = true;
    }
    cv.notify_all();
    for (std::thread& th : threads) th.join();

    ASSERT_NE(results[0].defaults, nullptr);
    EXPECT_NE(results[0].user_text.find("transfer_in_bandwidth_flow_target_rate_cap=100|100000"), std::string::npos);
    EXPECT_NE(results[0].user_text.find("raza_cmd_timeout=1h|3600.0"), std::string::npos);
    EXPECT_NE(results[0].user_text.find("logging=2docroot=C:/p"), std::string::npos);
    EXPECT_NE(results[0].default_text.find("raza_cmd_timeout=10m|600.0"), std::string::npos);
    for (int t = 1; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t].defaults, results[0].defaults);
        EXPECT_EQ(results[t].cached, results[0].cached);
        EXPECT_EQ(results[t].user_text, results[0].user_text);
        EXPECT_EQ(results[t].default_text, results[0].default_text);
    }
    EXPECT_EQ(tv_uac_user_class.defaults, results[0].defaults);
}

}  // namespace
