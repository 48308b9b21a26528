// The service controller stand-in: registration only under a dispatcher,
// statuses recorded in order, controls refused unless accepted.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "plat_service.h"

namespace {

// The first test hands Main to the dispatcher, which calls it with the two arguments. Main
// registers Handler, steps through the service states and leaves the results of its calls in these
// globals. The test body reads them only after the dispatcher has returned, so its checks depend
// on that order.
std::atomic<unsigned> g_last_control{0};
int g_control_rc_before_accept = 0;
int g_control_rc_after_accept = 0;
// Starts at -1, so a Main that never ran cannot pass for a successful registration, which is 0.
int g_register_rc = -1;

void Handler(unsigned control) { g_last_control = control; }

void Main(unsigned argc, char** argv) {
    ASSERT_EQ(2u, argc);
    EXPECT_STREQ("svc", argv[0]);
    plat_svc_handle h = 0;
    g_register_rc = plat_svc_register_handler("", Handler, &h);
    plat_svc_status st = {PLAT_SVC_WIN32_OWN_PROCESS, PLAT_SVC_START_PENDING, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, plat_svc_set_status(h, &st));
    // The status just set has controls_accepted at 0, so the stop is refused with EPERM.
    g_control_rc_before_accept = plat_svc_control(PLAT_SVC_CONTROL_STOP);
    st.current_state = PLAT_SVC_RUNNING;
    st.controls_accepted = PLAT_SVC_ACCEPT_STOP | PLAT_SVC_ACCEPT_SHUTDOWN;
    EXPECT_EQ(0, plat_svc_set_status(h, &st));
    g_control_rc_after_accept = plat_svc_control(PLAT_SVC_CONTROL_SHUTDOWN);
    st.current_state = 99;
    EXPECT_EQ(EINVAL, plat_svc_set_status(h, &st));
    st.current_state = PLAT_SVC_STOPPED;
    st.controls_accepted = 0;
    EXPECT_EQ(EINVAL, plat_svc_set_status(h + 1, &st));  // a handle that was never handed out
    EXPECT_EQ(0, plat_svc_set_status(h, &st));
}

TEST(ServiceController, DispatcherRunsMainAndRecordsTheStates) {
    char a0[] = "svc", a1[] = "x";
    char* argv[] = {a0, a1};
    plat_svc_table_entry table[] = {{"", Main}, {nullptr, nullptr}};
    ASSERT_EQ(0, plat_svc_start_dispatcher(table, 2, argv));
    EXPECT_EQ(0, g_register_rc);
    EXPECT_EQ(EPERM, g_control_rc_before_accept);
    EXPECT_EQ(0, g_control_rc_after_accept);
    EXPECT_EQ((unsigned)PLAT_SVC_CONTROL_SHUTDOWN, g_last_control.load());
    plat_svc_status hist[8];
    // Main makes five status calls, but state 99 and the wrong handle are refused and leave no
    // record, so three remain.
    ASSERT_EQ(3u, plat_svc_history(hist, 8));
    EXPECT_EQ((uint32_t)PLAT_SVC_START_PENDING, hist[0].current_state);
    EXPECT_EQ((uint32_t)PLAT_SVC_RUNNING, hist[1].current_state);
    EXPECT_EQ(5u, hist[1].controls_accepted);
    EXPECT_EQ((uint32_t)PLAT_SVC_STOPPED, hist[2].current_state);
    // The service has ended: its handler is gone.
    EXPECT_EQ(ESRCH, plat_svc_control(PLAT_SVC_CONTROL_STOP));
}

TEST(ServiceController, RegistrationOutsideADispatcherFails) {
    // A nonzero start value shows that the failed call itself sets the handle to 0.
    plat_svc_handle h = 7;
    EXPECT_EQ(ESRCH, plat_svc_register_handler("", Handler, &h));
    EXPECT_EQ(0u, h);
    EXPECT_EQ(EINVAL, plat_svc_start_dispatcher(nullptr, 0, nullptr));
}

}  // namespace
