// An X server of one test program's own: Xvfb (1280x1024x24), its display
// number chosen by the server itself (-displayfd), so programs started in
// the same moment never pick one number; clients admitted only with the
// cookie of an authority file made for it alone; never reset while it runs
// (a server that resets when its last client leaves drops a client that
// connects in that moment). It ends with this object, and with this
// process when the process dies.
//
// Thread rule: made and dropped on one thread, which waits there for the
// server to start and to end.
#pragma once

#include <sys/types.h>

#include <string>

namespace Tavela {
namespace Testing {

class PrivateDisplay {
public:
    // Starts the server and waits until it accepts clients.
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N", or empty when the server did not start (error() says why).
    const std::string& display() const { return m_display; }
    // The authority file a client names in XAUTHORITY.
    const std::string& authority() const { return m_authority; }
    const std::string& error() const { return m_error; }
    // The server's process id, -1 when none runs.
    pid_t pid() const { return m_pid; }

private:
    bool writeAuthority();
    void start();
    void stop();

    std::string m_folder;  // holds the authority file, this object's own
    std::string m_authority;
    std::string m_display;
    std::string m_error;
    pid_t m_pid = -1;
};

}  // namespace Testing
}  // namespace Tavela
