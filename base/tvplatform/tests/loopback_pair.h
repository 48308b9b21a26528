// A connected TCP pair on 127.0.0.1 made with the runtime's own listen and
// connect, for the socket, descriptor-set and feed tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tvplatform/tv_sock.h"

struct LoopbackPair {
    tv_sock listener{-1};
    tv_sock client{-1};
    tv_sock server{-1};
    unsigned short port = 0;

    bool Open() {
        if (tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listener) != TV_OK) return false;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (getsockname(listener.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
        port = ntohs(a.sin_port);
        if (tv_sock_connect("127.0.0.1", std::to_string(port).c_str(), TV_AF_INET, TV_SOCK_STREAM, &client) != TV_OK)
            return false;
        server.fd = accept(listener.fd, nullptr, nullptr);
        return server.fd >= 0;
    }
    ~LoopbackPair() {
        TV_IGNORE_RESULT(tv_sock_close(&client), "closing after use or on a failure path: nothing to recover");
        TV_IGNORE_RESULT(tv_sock_close(&server), "closing after use or on a failure path: nothing to recover");
        TV_IGNORE_RESULT(tv_sock_close(&listener), "closing after use or on a failure path: nothing to recover");
    }
};
