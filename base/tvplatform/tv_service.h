/* The service entry: reports the service's states to the service controller
 * around a service body, and turns a stop or shutdown control into a stop
 * request the body can poll. */
#ifndef TV_SERVICE_H
#define TV_SERVICE_H

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*tv_service_body_fn)(void* arg1, void* arg2);

/* Sets the service's name, body and the body's two arguments. */
TV_NODISCARD tv_err_t tv_service_setup(const char* name, tv_service_body_fn body, void* arg1, void* arg2);

/* Hands the one-entry service table to the controller's dispatcher, which
 * runs tv_service_main; returns when the service has stopped. */
TV_NODISCARD tv_err_t tv_service_run(unsigned argc, char** argv);

void tv_service_main(unsigned argc, char** argv);
void tv_service_handler(unsigned control);

/* 1 once a stop or shutdown control has arrived for the running service. */
int tv_service_stop_requested(void);

#ifdef __cplusplus
}
#endif

#endif
