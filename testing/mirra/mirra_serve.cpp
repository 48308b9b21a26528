#include "mirra_serve.h"

#include "sync_instance.h"

Mirra_channel::~Mirra_channel() {
    if (open_) tv_feed_destroy(&feed_);
}

bool Mirra_channel::Open_stdio(std::string* why) {
    if (why) *why = "the engine has no feed over plain descriptors";
    return false;
}

int Mirra_listening_port(void* instance) {
    Sync_instance* engine = static_cast<Sync_instance*>(instance);
    if (!engine) return 0;
    const std::string& port = engine->Params().serverport;
    return port.empty() ? 0 : std::atoi(port.c_str());
}
