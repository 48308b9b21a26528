// What mirra needs of the engine beyond its public entry points: the feed
// over its standard input and output, and the port the engine listens on.
#pragma once

#include <memory>
#include <string>

#include "tvplatform/tv_feed.h"

// The channel a -s- responder serves: a feed over descriptors 0 and 1.
class Mirra_channel {
public:
    Mirra_channel() = default;
    ~Mirra_channel();
    Mirra_channel(const Mirra_channel&) = delete;
    Mirra_channel& operator=(const Mirra_channel&) = delete;

    // False with the reason when the feed cannot be made.
    bool Open_stdio(std::string* why);
    // The feed, or null when none was opened.
    tv_feed* Feed() { return open_ ? &feed_ : nullptr; }

private:
    tv_feed feed_{};
    bool open_ = false;
};

// The loopback port the engine behind the handle listens on (the one the
// system chose for "--port 0"); 0 when it listens on none.
int Mirra_listening_port(void* instance);
