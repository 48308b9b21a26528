// Test-side handle on the loopback API stand-in (apistub.py): starts it as a
// child process, scripts its answers and reads back what it received.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace Tavela::Testing {

struct StubAnswer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;
    bool close = false;  // drop the connection without answering
    bool hold = false;   // answer only after release()
    // When not 0: the body followed by filler up to this many bytes, made as
    // it is sent; chunked sends it without a Content-Length.
    long long fillBytes = 0;
    bool chunked = false;
};

struct StubRequest {
    std::string method;
    std::string target;  // as received: origin form, or absolute form through the proxy
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool proxied = false;
    int clientPort = 0;  // the client's end of the connection: one port, one connection

    // First header of that name (case-insensitive), or "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // The host of an absolute-form target ("http://host/..." through the
    // proxy), or "" for an origin-form one.
    std::string host() const;
};

class ApiStub {
public:
    explicit ApiStub(bool tls = false);
    // A TLS stand-in whose certificate also names these hosts (so a client
    // that reaches it under one of them through a tunnel can verify it).
    ApiStub(bool tls, const std::vector<std::string>& names);
    ~ApiStub();
    ApiStub(const ApiStub&) = delete;
    ApiStub& operator=(const ApiStub&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string baseUrl() const;
    // The PEM certificate of the TLS stand-in (empty without TLS): the CA file a client trusts.
    const std::string& certFile() const { return cert_; }
    // The SHA-256 of that certificate's DER form as lower-case hex (what a
    // client pins), or "" without TLS.
    std::string certSha256() const;

    void route(const std::string& method, const std::string& path, const std::vector<StubAnswer>& answers);
    void route(const std::string& method, const std::string& path, int status, const std::string& body = "",
               const std::vector<std::pair<std::string, std::string>>& headers = {});
    // A node's transfer set-up at POST path, answered from each request it
    // receives: one spec per requested entry, the fields of specJson (a JSON
    // object) with that entry's paths and root and the direction ("send":
    // the destination root, "receive": the source root).
    void transferSetup(const std::string& path, const std::string& direction, const std::string& specJson);
    // A node's paged folder listing at GET path: the page of itemsJson (a
    // JSON array) that the request's "page" and "per_page" name, with the
    // whole count in X-Total-Count; past the end an empty array.
    void listing(const std::string& path, const std::string& itemsJson);
    // The node at prefix ("/node1") keeps one lock per file as a node that
    // serves file locks does (apistub.py, "filelocks"); a lock taken
    // answers the fields of lockJson (a JSON object) with its file's id.
    // With holdTakes, each lock taken is answered only after release().
    void fileLocks(const std::string& prefix, const std::string& lockJson, bool holdTakes = false);
    // The ids of the files whose locks that node holds, sorted.
    std::vector<std::string> heldLocks(const std::string& prefix);
    std::vector<StubRequest> requests();
    // The requests received at path, in order.
    std::vector<StubRequest> requestsTo(const std::string& path);
    void clear();
    // Lets the held answers go (and answers later held ones at once, until
    // the next clear).
    void release();
    // Holds every request no route answers, as a held answer (until
    // release()), then answers it 404: a server that answers nothing yet.
    void holdUnrouted();
    // After release(), held answers are held again (those already let go
    // are answered).
    void holdAgain();
    // The server stopped (its port refuses connections) and started again
    // on the same port, routes and records kept.
    void down();
    void up();
    // As a proxy, accept CONNECT to host on any port and tunnel it to the
    // loopback port.
    void tunnel(const std::string& host, int port);

private:
    // The identity-provider driver sends commands of its own.
    friend class IdpStub;
    std::string command(const std::string& json);
    // Asks the child to quit, closes the pipes and reaps it (killing it when it lingers).
    void stop();

    bool tls_;
    pid_t pid_ = -1;
    int control_ = -1;  // the child's standard input and output
    std::string pending_;
    int port_ = 0;
    std::string cert_;
};

}  // namespace Tavela::Testing
