// The slot through which an engine component reports a failure to whoever
// owns it (the snapshot store reports to its session, for example).
#pragma once

#include <cstdint>
#include <string>

class Error_handler {
public:
    virtual ~Error_handler() = default;
    // code: an engine or runtime code; text: what failed.
    virtual void Notify_error(int32_t code, const std::string& text) = 0;
};
