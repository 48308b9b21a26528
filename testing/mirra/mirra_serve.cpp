#include "mirra_serve.h"

#include <unistd.h>

#include "sync_instance.h"
#include "sync_rpc.h"

Mirra_channel::~Mirra_channel() {
    if (open_) TV_IGNORE_RESULT(tv_feed_destroy(&feed_), "tear-down: nothing is left to do if it fails");
}

bool Mirra_channel::Open_stdio(std::string* why) {
    const tv_err_t rc = tv_feed_init_fds(&feed_, STDIN_FILENO, STDOUT_FILENO);
    if (rc != 0) {
        if (why) *why = feed_.err_text;
        return false;
    }
    open_ = true;
    return true;
}

int Mirra_listening_port(void* instance) {
    Sync_instance* engine = Sync_instance_for_handle(instance);
    Sync_rpc* rpc = engine ? engine->Rpc() : nullptr;
    return rpc ? rpc->Listening_port() : 0;
}
