#include "mirra_serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

Mirra_channel::~Mirra_channel() {
    if (open_) tv_feed_destroy(&feed_);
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

int Mirra_free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}
