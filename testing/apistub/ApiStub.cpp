// Starts apistub.py as a child and talks to it over its standard streams.
#include "ApiStub.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

#ifndef TV_APISTUB_SCRIPT
#error "TV_APISTUB_SCRIPT must name apistub.py"
#endif

namespace Tavela::Testing {

namespace {

// The command with member key set to the caller's JSON text (of the given
// type, else refused), written out on one line: the control channel reads
// one command a line, and the caller's text may span several.
std::string withJsonMember(rapidjson::Document& cmd, const char* key, const std::string& json, rapidjson::Type type,
                           const char* refusal) {
    // The parsed value is built in cmd's own allocator because AddMember moves it in rather than
    // copying it, so both must draw on the same memory.
    auto& memory = cmd.GetAllocator();
    rapidjson::Document value(&memory);
    value.Parse(json.c_str());
    // Empty or malformed text counts as a parse error, and a well-formed value of another type,
    // such as [] where an object is wanted, is refused too. The throw comes before anything is
    // sent, so the child never sees a bad command.
    if (value.HasParseError() || value.GetType() != type) throw std::invalid_argument(refusal);
    cmd.AddMember(rapidjson::StringRef(key), value.Move(), memory);
    rapidjson::StringBuffer sb;
    // The plain Writer adds no line breaks between tokens and escapes those inside strings, so the
    // result is a single line whatever layout the caller used.
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    cmd.Accept(w);
    return sb.GetString();
}

// Returns the next line without its newline. One read may bring more than a line, so the surplus
// stays in pending for the next call: after reading "A\nB", the call returns "A" and leaves "B" to
// be completed later. The same pending string must therefore go with the same descriptor on each
// call.
std::string readLine(int fd, std::string& pending) {
    for (;;) {
        auto nl = pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file (0) and a real error end alike in a throw, since no complete line can come
        // any more.
        if (n <= 0) throw std::runtime_error("api stub ended unexpectedly");
        pending.append(buf, static_cast<size_t>(n));
    }
}

// MSG_NOSIGNAL: a stand-in that died answers EPIPE here instead of a
// SIGPIPE that would end the test process (and nothing process-wide changes).
void writeAll(int fd, const std::string& text) {
    // A stream socket may take only part of the text. With 10000 bytes to send and 6000 accepted,
    // the next round starts at offset 6000 and offers the remaining 4000.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot write to the api stub");
        done += static_cast<size_t>(n);
    }
}

// Headers travel as an array of [name, value] pairs, not as an object, so repeated names and their
// order survive. requests() reads the same shape back.
template <typename Writer>
void writeHeaders(Writer& w, const std::vector<std::pair<std::string, std::string>>& headers) {
    w.StartArray();
    for (auto& h : headers) {
        w.StartArray();
        w.String(h.first.c_str());
        w.String(h.second.c_str());
        w.EndArray();
    }
    w.EndArray();
}

}  // namespace

// An absent header and one with an empty value both give ""; hasHeader() tells them apart.
std::string StubRequest::header(const std::string& name) const {
    for (auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return "";
}

bool StubRequest::hasHeader(const std::string& name) const {
    for (auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

std::string StubRequest::host() const {
    const std::string scheme = "http://";
    if (target.compare(0, scheme.size(), scheme) != 0) return "";
    return target.substr(scheme.size(), target.find('/', scheme.size()) - scheme.size());
}

ApiStub::ApiStub(bool tls) : ApiStub(tls, std::vector<std::string>()) {}

ApiStub::ApiStub(bool tls, const std::vector<std::string>& names) : tls_(tls) {
    // The child's arguments are made before the fork: the child only execs.
    std::vector<std::string> args = {"python3", TV_APISTUB_SCRIPT};
    if (tls) args.push_back("--tls");
    if (!names.empty()) {
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
        args.push_back("--names");
        args.push_back(joined);
    }
    // These pointers refer to the strings in args, so args must not grow or change from here until
    // the exec.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    // One socket pair carries both directions: the child's standard input
    // and output are its far end.
    int ends[2];
    // Close-on-exec keeps both descriptors out of programs that are executed later, this child
    // included; it reaches its end only through the copies made by dup2.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair failed");
    pid_ = fork();
    if (pid_ < 0) {
        close(ends[0]);
        close(ends[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // A descriptor made by dup2 does not inherit the close-on-exec flag, so standard input and
        // output stay open across the exec.
        dup2(ends[1], 0);
        dup2(ends[1], 1);
        execvp("python3", argv.data());
        // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers
        // inherited from the test process, and the parent then sees end of file while waiting for
        // the first line.
        _exit(127);
    }
    // The parent must drop its copy of the child's end; otherwise the socket would never report
    // end of file after the child died, and readLine() would wait forever.
    close(ends[1]);
    control_ = ends[0];
    std::string first;
    try {
        // Construction blocks until the child reports its port, so port() and baseUrl() are valid
        // as soon as the constructor returns.
        first = readLine(control_, pending_);
    } catch (const std::exception&) {
        // A child that ended early leaves an empty line, which fails to parse and so takes the
        // same clean-up path as an unusable greeting.
        first.clear();
    }
    rapidjson::Document d;
    d.Parse(first.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("port") || !d["port"].IsInt()) {
        // A destructor does not run for a failed construction: end the child here.
        stop();
        throw std::runtime_error("api stub did not start: " + first);
    }
    port_ = d["port"].GetInt();
    if (d.HasMember("cert") && d["cert"].IsString()) cert_ = d["cert"].GetString();
}

ApiStub::~ApiStub() { stop(); }

// Runs from the destructor and from a failed construction, so errors while asking the child to
// quit are swallowed. Resetting control_ and pid_ to -1 makes a repeated call do nothing.
void ApiStub::stop() {
    try {
        if (control_ >= 0) command(R"({"cmd":"quit"})");
    } catch (...) {
    }
    if (control_ >= 0) close(control_);
    control_ = -1;
    if (pid_ > 0) {
        int status = 0;
        // Polls for up to 50 rounds of 20 ms, about one second, so that a child which quits by
        // itself is reaped without being killed.
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        // After SIGKILL a blocking wait is enough, and it keeps the child from remaining as a
        // zombie.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string ApiStub::baseUrl() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Each command is answered by exactly one line, which must be read even when the caller ignores
// it, or the next command would receive this one's reply. The json must contain no raw newline,
// and calls must not overlap because they share control_ and pending_.
std::string ApiStub::command(const std::string& json) {
    writeAll(control_, json + "\n");
    return readLine(control_, pending_);
}

void ApiStub::route(const std::string& method, const std::string& path, const std::vector<StubAnswer>& answers) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("cmd");
    w.String("route");
    w.Key("method");
    w.String(method.c_str());
    w.Key("path");
    w.String(path.c_str());
    w.Key("responses");
    w.StartArray();
    for (auto& a : answers) {
        w.StartObject();
        w.Key("status");
        w.Int(a.status);
        w.Key("body");
        // The explicit length keeps bodies that contain NUL bytes whole.
        w.String(a.body.c_str(), static_cast<rapidjson::SizeType>(a.body.size()));
        w.Key("headers");
        writeHeaders(w, a.headers);
        w.Key("delay_ms");
        w.Int(a.delayMs);
        w.Key("close");
        w.Bool(a.close);
        w.Key("hold");
        w.Bool(a.hold);
        w.Key("fill_bytes");
        // Written as 64 bits so that a fill beyond 2147483647 bytes, such as 3 GiB (3221225472),
        // fits.
        w.Int64(a.fillBytes);
        w.Key("chunked");
        w.Bool(a.chunked);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    command(sb.GetString());
}

void ApiStub::route(const std::string& method, const std::string& path, int status, const std::string& body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
    // Fields not set here keep the StubAnswer defaults: no delay, hold, dropped connection or
    // filler.
    StubAnswer a;
    a.status = status;
    a.body = body;
    a.headers = headers;
    route(method, path, std::vector<StubAnswer>{a});
}

void ApiStub::transferSetup(const std::string& path, const std::string& direction, const std::string& specJson) {
    rapidjson::Document cmd(rapidjson::kObjectType);
    auto& memory = cmd.GetAllocator();
    // Literals are stored by reference, while path and direction are copied into the document's
    // allocator.
    cmd.AddMember("cmd", "transfer_setup", memory);
    cmd.AddMember("path", rapidjson::Value(path.c_str(), memory), memory);
    cmd.AddMember("direction", rapidjson::Value(direction.c_str(), memory), memory);
    command(withJsonMember(cmd, "spec", specJson, rapidjson::kObjectType, "a transfer set-up's spec is a JSON object"));
}

void ApiStub::listing(const std::string& path, const std::string& itemsJson) {
    rapidjson::Document cmd(rapidjson::kObjectType);
    auto& memory = cmd.GetAllocator();
    cmd.AddMember("cmd", "listing", memory);
    cmd.AddMember("path", rapidjson::Value(path.c_str(), memory), memory);
    command(withJsonMember(cmd, "items", itemsJson, rapidjson::kArrayType, "a listing's items are a JSON array"));
}

void ApiStub::fileLocks(const std::string& prefix, const std::string& lockJson, bool holdTakes) {
    rapidjson::Document cmd(rapidjson::kObjectType);
    auto& memory = cmd.GetAllocator();
    cmd.AddMember("cmd", "filelocks", memory);
    cmd.AddMember("node", rapidjson::Value(prefix.c_str(), memory), memory);
    // The flag goes in as a JSON boolean; the caller's lock object is added last by
    // withJsonMember(), which also serializes the whole command.
    cmd.AddMember("hold_takes", holdTakes, memory);
    command(withJsonMember(cmd, "lock", lockJson, rapidjson::kObjectType, "a file lock is a JSON object"));
}

std::vector<std::string> ApiStub::heldLocks(const std::string& prefix) {
    rapidjson::Document cmd(rapidjson::kObjectType);
    auto& memory = cmd.GetAllocator();
    cmd.AddMember("cmd", "held_locks", memory);
    cmd.AddMember("node", rapidjson::Value(prefix.c_str(), memory), memory);
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    cmd.Accept(w);
    rapidjson::Document d;
    d.Parse(command(sb.GetString()).c_str());
    std::vector<std::string> held;
    // A reply without a "held" array yields an empty list, the same result as a node that holds no
    // locks.
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("held") || !d["held"].IsArray()) return held;
    for (auto& id : d["held"].GetArray())
        if (id.IsString()) held.emplace_back(id.GetString());
    return held;
}

std::vector<StubRequest> ApiStub::requests() {
    std::string line = command(R"({"cmd":"requests"})");
    rapidjson::Document d;
    d.Parse(line.c_str());
    std::vector<StubRequest> out;
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("requests")) return out;
    for (auto& r : d["requests"].GetArray()) {
        StubRequest q;
        q.method = r["method"].GetString();
        q.target = r["target"].GetString();
        q.path = r["path"].GetString();
        // The length is taken from the JSON string, so a received body with NUL bytes is kept
        // whole, matching how route() sends one.
        q.body.assign(r["body"].GetString(), r["body"].GetStringLength());
        q.proxied = r["proxied"].GetBool();
        q.clientPort = r["client_port"].GetInt();
        for (auto& h : r["headers"].GetArray()) q.headers.emplace_back(h[0].GetString(), h[1].GetString());
        out.push_back(std::move(q));
    }
    return out;
}

std::vector<StubRequest> ApiStub::requestsTo(const std::string& path) {
    std::vector<StubRequest> found;
    // The temporary vector lives for the whole loop, so matching records can be moved out of it.
    // The comparison is exact and uses path, not the target as received.
    for (StubRequest& r : requests())
        if (r.path == path) found.push_back(std::move(r));
    return found;
}

// This command and the parameterless ones below carry no caller text, so fixed literals need no
// JSON writer to escape anything.
void ApiStub::clear() { command(R"({"cmd":"clear"})"); }

void ApiStub::release() { command(R"({"cmd":"release"})"); }

void ApiStub::holdUnrouted() { command(R"({"cmd":"hold_unrouted"})"); }

void ApiStub::holdAgain() { command(R"({"cmd":"hold_again"})"); }

void ApiStub::down() { command(R"({"cmd":"down"})"); }

void ApiStub::up() { command(R"({"cmd":"up"})"); }

void ApiStub::tunnel(const std::string& host, int port) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("cmd");
    w.String("tunnel");
    w.Key("host");
    w.String(host.c_str());
    w.Key("port");
    w.Int(port);
    w.EndObject();
    command(sb.GetString());
}

std::string ApiStub::certSha256() const {
    if (cert_.empty()) return std::string();
    FILE* f = std::fopen(cert_.c_str(), "r");
    if (!f) return std::string();
    // Reads the first certificate in the file; the digest below is taken over its DER encoding, so
    // the PEM layout does not affect it.
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool digested = X509_digest(cert, EVP_sha256(), digest, &length) == 1;
    // Freed before the result is checked, so the failure return does not leak it.
    X509_free(cert);
    if (!digested) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first: byte 0xa7 gives 'a' and then '7'. The 32 bytes of a
        // SHA-256 make 64 characters.
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace Tavela::Testing
