// The service entry driven through the service controller stand-in: states
// reported around the body, a stop control turned into a stop request, and
// the entry's log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "log_file_fixture.h"
#include "plat_service.h"
#include "tvplatform/tv_service.h"

namespace {

// A second thread runs tv_service_run, and with it Body, while the test thread watches the
// reported states and sends controls. Body notes its arguments and then idles until
// tv_service_stop_requested turns true, which a stop or shutdown control brings about. The run
// counter is atomic because two threads touch it; g_seen is plain and is read only after the
// runner has been joined.
std::atomic<int> g_body_runs{0};
void* g_seen[2];

void Body(void* a, void* b) {
    g_body_runs++;
    g_seen[0] = a;
    g_seen[1] = b;
    // The bound ends the body after roughly five seconds at the earliest, so a lost stop request
    // fails the test instead of hanging the join.
    for (int i = 0; i < 5000 && !tv_service_stop_requested(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class Service : public LogFileTest {};

TEST_F(Service, RunsTheBodyUntilAStopControl) {
    int a = 1, b = 2;
    ASSERT_EQ(TV_OK, tv_service_setup("tvsvc", Body, &a, &b));
    g_body_runs = 0;
    std::thread runner([] { EXPECT_EQ(TV_OK, tv_service_run(0, nullptr)); });
    // Called without a buffer, plat_svc_history returns just the number of reports. Two of them
    // mean the service has got as far as running, so a control sent now reaches a live handler.
    for (int i = 0; i < 5000 && plat_svc_history(nullptr, 0) != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0, plat_svc_control(PLAT_SVC_CONTROL_INTERROGATE));
    EXPECT_FALSE(tv_service_stop_requested());
    EXPECT_EQ(0, plat_svc_control(PLAT_SVC_CONTROL_STOP));
    runner.join();

    EXPECT_EQ(1, g_body_runs.load());
    EXPECT_EQ(&a, g_seen[0]);
    EXPECT_EQ(&b, g_seen[1]);
    plat_svc_status hist[8];
    ASSERT_EQ(4u, plat_svc_history(hist, 8));
    // In the Windows numbering this is start pending, running, stop pending, stopped. Controls are
    // accepted only while running: 5 is stop (1) plus shutdown (4).
    const uint32_t states[] = {2, 4, 3, 1};
    const uint32_t controls[] = {0, 5, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(states[i], hist[i].current_state) << i;
        EXPECT_EQ(controls[i], hist[i].controls_accepted) << i;
        EXPECT_EQ(16u, hist[i].service_type);
        EXPECT_EQ(0u, hist[i].win32_exit_code);
    }
    EXPECT_EQ(1, Count("Service main called"));
    EXPECT_EQ(1, Count("Process handler called (4)"));
    EXPECT_EQ(1, Count("Process handler called (1)"));
    EXPECT_EQ(1, Count("received SERVICE_CONTROL_STOP setting SERVICE_STOP_PENDING"));
    EXPECT_EQ(1, Count("Service main: updated_status to SERVICE_STOPPED"));
}

TEST_F(Service, ShutdownAlsoStops) {
    ASSERT_EQ(TV_OK, tv_service_setup("tvsvc", Body, nullptr, nullptr));
    std::thread runner([] { EXPECT_EQ(0, tv_service_run(0, nullptr)); });
    for (int i = 0; i < 5000 && plat_svc_history(nullptr, 0) != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0, plat_svc_control(PLAT_SVC_CONTROL_SHUTDOWN));
    runner.join();
    plat_svc_status hist[8];
    ASSERT_EQ(4u, plat_svc_history(hist, 8));
    EXPECT_EQ(3u, hist[2].current_state);
    // Shutdown shares the stop path, down to the log line that names SERVICE_CONTROL_STOP.
    EXPECT_EQ(1, Count("received SERVICE_CONTROL_STOP setting SERVICE_STOP_PENDING"));
}

TEST_F(Service, MainOutsideTheControllerEndsWithoutTheBody) {
    ASSERT_EQ(TV_OK, tv_service_setup("tvsvc", Body, nullptr, nullptr));
    g_body_runs = 0;
    // Called directly, not through tv_service_run, so there is no controller to register with and
    // the body must not start.
    tv_service_main(0, nullptr);
    EXPECT_EQ(0, g_body_runs.load());
    EXPECT_EQ(1, Count("Service main called"));
    EXPECT_EQ(0, Count("SERVICE_STOPPED"));
    EXPECT_EQ(TV_EINVAL, tv_service_setup(nullptr, Body, nullptr, nullptr));
}

}  // namespace
