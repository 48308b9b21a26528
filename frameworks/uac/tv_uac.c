/* Start and end of the configuration library (see tv_uac.h). */
#include "tv_uac.h"

#include <pthread.h>

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_count;

tv_err_t tv_uac_initialize(void) {
    pthread_mutex_lock(&g_lock);
    g_count++;
    pthread_mutex_unlock(&g_lock);
    return TV_OK;
}

void tv_uac_mgr(void) {
    pthread_mutex_lock(&g_lock);
    if (g_count > 0) g_count--;
    pthread_mutex_unlock(&g_lock);
}

int tv_uac_init_count(void) {
    pthread_mutex_lock(&g_lock);
    int n = g_count;
    pthread_mutex_unlock(&g_lock);
    return n;
}
