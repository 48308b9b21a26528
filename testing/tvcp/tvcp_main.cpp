// tvcp, the transfer program's stand-in for tests: it takes the command line
// of a desktop transfer, a library job or a test login, connects back to the
// management port, speaks DREXMGR as its scenario says, moves files between
// local folders (a remote host is a folder named by the scenario) and records
// everything it was given and received. It never writes to its standard
// streams, which its callers close. README.md describes the scenario keys and
// the record format.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tvcp_file.h"
#include "tvcp_options.h"
#include "tvcp_scenario.h"
#include "tvcp_sync.h"
#include "tvcp_wire.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tvcp {
namespace {

// The trailer that marks a client-side encrypted file.
const char kEncryptedTrailer[] = {'\xB1', '\x0B', '\xB1', '\x0B'};
const int kExitUsage = 8;
const int kExitConnect = 31;
const int kExitLost = 16;

#define TVCP_TEXT(x) #x
#define TVCP_SONAME(v) "libcrypto.so." TVCP_TEXT(v)

// The digest functions of libcrypto, loaded at the first digest asked for:
// most runs take none, and loading the library at start would cost every
// start of the program a few milliseconds.
struct Digests {
    decltype(&EVP_md5) md5 = nullptr;
    decltype(&EVP_sha1) sha1 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_sha384) sha384 = nullptr;
    decltype(&EVP_sha512) sha512 = nullptr;
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    bool ok = false;  // every function was found

    Digests() {
        void* lib = dlopen(TVCP_SONAME(OPENSSL_SHLIB_VERSION), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        find(lib, md5, "EVP_md5");
        find(lib, sha1, "EVP_sha1");
        find(lib, sha256, "EVP_sha256");
        find(lib, sha384, "EVP_sha384");
        find(lib, sha512, "EVP_sha512");
        find(lib, ctxNew, "EVP_MD_CTX_new");
        find(lib, init, "EVP_DigestInit_ex");
        find(lib, update, "EVP_DigestUpdate");
        find(lib, final, "EVP_DigestFinal_ex");
        find(lib, ctxFree, "EVP_MD_CTX_free");
        ok = md5 && sha1 && sha256 && sha384 && sha512 && ctxNew && init && update && final && ctxFree;
    }
    template <class F>
    static void find(void* lib, F& fn, const char* name) {
        fn = reinterpret_cast<F>(dlsym(lib, name));
    }
    static const Digests& get() {
        static const Digests digests;
        return digests;
    }
};

// The digest of the file as lower-case hex; empty for an unknown kind, or
// when libcrypto cannot be loaded.
std::string hexDigest(const std::string& path, const std::string& kind) {
    const Digests& d = Digests::get();
    if (!d.ok) return std::string();
    const EVP_MD* md = kind == "md5"       ? d.md5()
                       : kind == "sha1"    ? d.sha1()
                       : kind == "sha-256" ? d.sha256()
                       : kind == "sha-384" ? d.sha384()
                       : kind == "sha-512" ? d.sha512()
                                           : nullptr;
    if (!md) return std::string();
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = d.ctxNew();
    d.init(ctx, md, nullptr);
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) d.update(ctx, buf, (size_t)in.gcount());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    d.final(ctx, out, &len);
    d.ctxFree(ctx);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < len; ++i) {
        text += hex[out[i] >> 4];
        text += hex[out[i] & 15];
    }
    return text;
}

// One file to move: where it comes from, where it goes, and its number; or
// an empty folder to make where it goes.
struct Item {
    std::string source;     // local path of the bytes to read
    std::string target;     // local path to write
    std::string reported;   // the "File" value and the manifest's path
    unsigned argIndex = 0;  // which listed argument it came from
    bool folder = false;    // an empty folder: made, not counted as a file
    // The folders the source is read below and the target written below:
    // nothing below them is reached through a link.
    std::string sourceRoot, targetRoot;
};

// The path made absolute against the working folder; an empty one stays empty.
std::string absolute(const std::string& path) {
    std::error_code ec;
    return path.empty() ? path : fs::absolute(path, ec).string();
}

// The folder that holds a path, whether or not the path ends in a separator.
std::string parentOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return fs::path(trimmed).parent_path().string();
}

// A source file open for reading, closed with the copy.
class SourceFile {
public:
    // Not blocking: a named pipe is refused as no file, not waited on.
    explicit SourceFile(const Item& item)
        : opened_(openBelow(item.sourceRoot, absolute(item.source), O_RDONLY | O_NONBLOCK, fd_)) {}
    ~SourceFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    int fd() const { return fd_; }
    // Why it could not be opened.
    const Outcome& opened() const { return opened_; }
    // Exactly len bytes from offset at, or the failure: a read that ends
    // early means the file changed under the copy, and bytes that were not
    // read are never written.
    Outcome readExactly(char* buf, size_t len, unsigned long long at) const {
        while (len > 0) {
            ssize_t n = pread(fd_, buf, len, (off_t)at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return readFailure(n < 0 ? errno : 0);
            buf += n;
            len -= (size_t)n;
            at += (unsigned long long)n;
        }
        return Outcome();
    }

private:
    int fd_ = -1;
    Outcome opened_;
};

class Session {
public:
    Session(const Options& o, const Scenario& s, Record& r) : opt_(o), sc_(s), rec_(r) {}

    int run();

private:
    bool connectBack();
    bool send(const Message& m);
    // Reads and handles what has arrived, waiting at most timeoutMs (-1: until
    // something arrives). False when the session must end (exitCode_ set).
    bool pump(int timeoutMs);
    bool handle(const Message& m);
    bool authenticate();
    bool transferItems(const std::vector<Item>& items);
    bool transferOne(const Item& item, unsigned number);
    bool makeFolder(const Item& item);
    // Reports the file failed with the outcome's code and reason.
    bool fileFailed(const Item& item, const Outcome& why);
    bool finish();
    std::vector<Item> listedItems();
    // The files of one listed source; exact: the destination names the target
    // itself (pairs, START), else the folder it goes into.
    // targetRoot: the folder a receive writes below (empty: the destination
    // named, or the folder that holds it).
    std::vector<Item> itemsFor(const std::string& source, const std::string& destination, bool exact, unsigned argIndex,
                               const std::string& targetRoot);
    std::string remotePath(const std::string& path) const;
    unsigned long long elapsedUsec();
    Message base(const std::string& type) const;
    bool faultAfterFiles();

    const Options& opt_;
    const Scenario& sc_;
    Record& rec_;
    int sock_ = -1;
    Reader reader_;
    int exitCode_ = 0;
    bool paused_ = false;
    bool gotQueryResponse_ = false;
    Message queryResponse_;
    bool doneRequested_ = false;
    std::vector<Message> pendingStarts_;
    std::string rate_, minRate_, adaptive_, priority_;
    unsigned long long transferBytes_ = 0, filesDone_ = 0, filesFailed_ = 0, filesSkipped_ = 0, filesAttempted_ = 0;
    unsigned long long steps_ = 0;
    unsigned long long filesFinished_ = 0;  // files (not folders) passed, failed or skipped
    std::vector<std::string> manifest_;
    FileWriter* writing_ = nullptr;  // the file being written, while it is
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

Message Session::base(const std::string& type) const {
    Message m(type);
    m.version = (int)sc_.number("version", 2);
    m.set("SessionId", sc_.text("session-id", std::to_string(getpid())));
    m.set("UserStr", sc_.text("userstr", opt_.userStr));
    return m;
}

unsigned long long Session::elapsedUsec() {
    long long step = sc_.number("elapsed-step-usec", 0);
    if (step > 0) return (unsigned long long)step * ++steps_;
    return (unsigned long long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                     start_)
        .count();
}

bool Session::connectBack() {
    sock_ = connectLoopback(opt_.mgmtPort);
    return sock_ >= 0;
}

bool Session::send(const Message& m) {
    std::string bytes = encode(m, sc_.flag("crlf"));
    rec_.line("sent", bytes);
    if (!sendAll(sock_, bytes)) {
        rec_.line("note", "send failed");
        exitCode_ = kExitLost;
        return false;
    }
    return true;
}

bool Session::pump(int timeoutMs) {
    for (;;) {
        std::string raw;
        Message m;
        while (reader_.next(raw, m)) {
            rec_.line("received", raw);
            if (!handle(m)) return false;
        }
        pollfd p{sock_, POLLIN, 0};
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return true;
        char buf[16384];
        ssize_t n = recv(sock_, buf, sizeof buf, 0);
        if (n <= 0) {
            rec_.line("note", "connection closed by the controller");
            exitCode_ = kExitLost;
            return false;
        }
        reader_.feed(buf, (size_t)n);
        timeoutMs = 0;  // take everything that is there, then go back to work
    }
}

bool Session::handle(const Message& m) {
    if (m.type == "QUERYRSP") {
        gotQueryResponse_ = true;
        queryResponse_ = m;
    } else if (m.type == "CANCEL") {
        if (sc_.flag("ignore-cancel")) {
            rec_.line("note", "cancel ignored");
            return true;
        }
        // The controller may end this program as soon as it reads the
        // answer: the partial file goes first.
        if (writing_) writing_->discard();
        Message e = base("ERROR");
        e.set("Code", 28).set("Description", "Cancelled by user");
        send(e);
        exitCode_ = 28;
        return false;
    } else if (m.type == "RATE") {
        rate_ = m.get("Rate");
        minRate_ = m.get("MinRate");
        if (m.has("Adaptive")) adaptive_ = m.get("Adaptive");
        if (m.has("Priority")) priority_ = m.get("Priority");
        paused_ = rate_ == "0" && minRate_ == "0";
        Message n = base("NOTIFICATION");
        n.set("Rate", rate_).set("MinRate", minRate_).set("Adaptive", adaptive_).set("Priority", priority_);
        return send(n);
    } else if (m.type == "START") {
        if (!opt_.keepalive || doneRequested_) {
            rec_.line("note", "start refused");
            return true;
        }
        pendingStarts_.push_back(m);
    } else if (m.type == "DONE") {
        doneRequested_ = true;
        if (m.get("Operation") == "Linger") rec_.line("note", "linger");
    }
    return true;
}

bool Session::authenticate() {
    Message q = base("QUERY");
    q.set("Query", "PASSWORD");
    if (!send(q)) return false;
    while (!gotQueryResponse_)
        if (!pump(-1)) return false;
    bool ok = true;
    for (const char* key : {"Password", "Token", "Cookie"}) {
        std::string lower = key;
        for (char& c : lower) c = (char)tolower((unsigned char)c);
        if (sc_.has(lower) && queryResponse_.get(key) != sc_.text(lower)) ok = false;
    }
    if (ok) return true;
    rec_.line("note", "authentication failed");
    Message e = base("ERROR");
    e.set("Code", 19).set("Description", "Authentication failure");
    send(e);
    exitCode_ = 19;
    return false;
}

std::string Session::remotePath(const std::string& path) const {
    std::string root = sc_.folder("remote-root");
    if (path.empty()) return root;
    return root + (path[0] == '/' ? "" : "/") + path;
}

std::vector<Item> Session::itemsFor(const std::string& listed, const std::string& dest, bool exact, unsigned argIndex,
                                    const std::string& targetRoot) {
    std::vector<Item> items;
    bool sending = opt_.mode != "recv";
    const bool prefixed = !opt_.sourcePrefix.empty() && !(sending && !listed.empty() && listed[0] == '/');
    std::string src = prefixed ? opt_.sourcePrefix + listed : listed;
    std::string from = sending ? src : remotePath(src);
    std::string to = sending ? remotePath(dest) : dest;
    std::error_code ec;
    const bool folder = fs::is_directory(from, ec);
    // A send reads below its source prefix, or below the folder of the path
    // listed; a receive writes below the destination root it was given.
    const std::string remoteRoot = sc_.folder("remote-root");
    const std::string localSourceRoot = prefixed ? opt_.sourcePrefix : parentOf(src);
    const std::string localTargetRoot = !targetRoot.empty() ? targetRoot : folder && exact ? to : parentOf(to);
    const std::string sourceRoot = absolute(sending ? localSourceRoot : remoteRoot);
    const std::string writeRoot = absolute(sending ? remoteRoot : localTargetRoot);
    auto add = [&](const std::string& source, const std::string& target, bool isFolder) {
        Item item{source, target, sending ? source : target, argIndex, isFolder, sourceRoot, writeRoot};
        items.push_back(item);
    };
    if (!folder) {
        add(from, exact ? to : to + "/" + fs::path(from).filename().string(), false);
        return items;
    }
    // A folder: every file below it, under the folder's own name unless the
    // destination was given exactly. An empty folder has no file to make it
    // on the other side: it is an item of its own.
    fs::path base = exact ? fs::path(from) : fs::path(from).parent_path();
    std::vector<std::pair<std::string, bool>> entries;  // path, whether an empty folder
    if (fs::is_empty(from, ec) && !ec) entries.emplace_back(from, true);
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code kind;
        if (it->is_regular_file(kind))
            entries.emplace_back(it->path().string(), false);
        else if (it->is_directory(kind) && fs::is_empty(it->path(), kind) && !kind)
            entries.emplace_back(it->path().string(), true);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
        const std::string below = fs::relative(e.first, base).string();
        add(e.first, below == "." ? to : to + "/" + below, e.second);
    }
    return items;
}

std::vector<Item> Session::listedItems() {
    std::vector<Item> items;
    bool pairs = !opt_.filePairList.empty();
    std::ifstream in(pairs ? opt_.filePairList : opt_.fileList);
    const std::string root = opt_.destination.empty() ? "/" : opt_.destination;
    std::string line, dst;
    unsigned index = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::string destination = root;
        if (pairs) {
            if (!std::getline(in, dst)) break;
            if (!dst.empty() && dst.back() == '\r') dst.pop_back();
            destination = (root == "/" ? "" : root) + (dst.empty() || dst[0] == '/' ? "" : "/") + dst;
        }
        for (Item& item : itemsFor(line, destination, pairs, index, root)) items.push_back(item);
        ++index;
    }
    return items;
}

bool Session::faultAfterFiles() {
    const unsigned long long finished = filesFinished_;
    if (sc_.has("close-after-files") && finished == (unsigned long long)sc_.number("close-after-files", 0)) {
        rec_.line("note", "closing after files");
        exitCode_ = 1;
        return false;
    }
    if (sc_.has("abort-after-files") && finished == (unsigned long long)sc_.number("abort-after-files", 0)) {
        rec_.line("note", "abort");
        abort();
    }
    if (sc_.has("error-after-files")) {
        std::istringstream spec(sc_.text("error-after-files"));
        unsigned long long n = 0;
        int code = 1;
        std::string description;
        spec >> n >> code;
        std::getline(spec, description);
        if (finished == n) {
            size_t b = description.find_first_not_of(' ');
            Message e = base("ERROR");
            e.set("Code", (unsigned long long)code)
                .set("Description", b == std::string::npos ? std::string() : description.substr(b));
            send(e);
            exitCode_ = code;
            return false;
        }
    }
    return true;
}

bool Session::fileFailed(const Item& item, const Outcome& why) {
    ++filesFailed_;
    Message f = base("FILEERROR");
    f.set("File", item.reported).set("Code", (unsigned long long)why.code).set("Description", why.description);
    return send(f);
}

// A folder made counts as no file; one that could not be made fails as a
// file does, so that the transfer fails with it.
bool Session::makeFolder(const Item& item) {
    Outcome made = hasDotDot(item.source) || hasDotDot(item.target)
                       ? failure(kCodeOutside, "File location is outside 'docroot' hierarchy")
                       : makeFoldersBelow(item.targetRoot, absolute(item.target));
    if (made.ok()) return true;
    ++filesAttempted_;
    return fileFailed(item, made);
}

bool Session::transferOne(const Item& item, unsigned number) {
    ++filesAttempted_;
    std::istringstream failSpec(sc_.text("fileerror-file"));
    unsigned failAt = 0;
    int failCode = 0;
    failSpec >> failAt >> failCode;
    if (sc_.has("skip-file") && (long long)number == sc_.number("skip-file", 0)) {
        ++filesSkipped_;
        Message s = base("SKIP");
        s.set("File", item.reported);
        return send(s);
    }
    // Without a folder for the remote side there is nowhere safe to read or write.
    if (!sc_.has("remote-root") || sc_.text("remote-root").empty())
        return fileFailed(item, failure(50, "no remote-root in the scenario"));
    // The reason as the transfer program words it: the text of its code.
    if (hasDotDot(item.source) || hasDotDot(item.target))
        return fileFailed(item, failure(kCodeOutside, "File location is outside 'docroot' hierarchy"));
    if (failAt && number == failAt) return fileFailed(item, failure(failCode, "scripted failure"));
    SourceFile in(item);
    if (!in.opened().ok()) return fileFailed(item, in.opened());
    struct stat st {};
    if (fstat(in.fd(), &st) != 0) return fileFailed(item, readFailure(errno));
    if (!S_ISREG(st.st_mode)) return fileFailed(item, failure(kCodeNoFile, "No such file or directory"));
    // The size when the copy begins is the file: a source that shrinks
    // afterwards fails rather than being padded out.
    const unsigned long long size = (unsigned long long)st.st_size;
    bool encrypt = opt_.fileCrypt == "encrypt";
    bool decrypt = opt_.fileCrypt == "decrypt";
    unsigned long long copyBytes = size;
    if (decrypt && size >= sizeof kEncryptedTrailer) {
        // Strip the trailer when the file ends in it.
        char t[sizeof kEncryptedTrailer];
        if (in.readExactly(t, sizeof t, size - sizeof kEncryptedTrailer).ok() &&
            memcmp(t, kEncryptedTrailer, sizeof t) == 0)
            copyBytes = size - sizeof kEncryptedTrailer;
    }
    // The bytes go under a partial name: a stop, a failure or a killed
    // program never leaves a short file under the final name.
    FileWriter out;
    Outcome opened = out.open(item.targetRoot, absolute(item.target));
    if (!opened.ok()) return fileFailed(item, opened);
    writing_ = &out;
    struct Forget {
        FileWriter*& slot;
        ~Forget() { slot = nullptr; }
    } forget{writing_};
    size_t chunk = (size_t)std::max<long long>(1, sc_.number("chunk-size", 65536));
    std::vector<char> buf(chunk);
    unsigned long long written = 0;
    bool first = true;
    long long delay = sc_.number("stats-delay-ms", 0);
    while (written < copyBytes || first) {
        while (paused_)
            if (!pump(-1)) return false;
        size_t take = (size_t)std::min<unsigned long long>(chunk, copyBytes - written);
        Outcome step = in.readExactly(buf.data(), take, written);
        if (step.ok()) step = out.write(buf.data(), take);
        if (!step.ok()) return fileFailed(item, step);
        written += take;
        transferBytes_ += take;
        Message st = base("STATS");
        bool overSize = first && sc_.flag("written-over-size");
        st.set("File", item.reported)
            .set("Size", copyBytes)
            .set("Written", overSize ? copyBytes + 1 : written)
            .set("TransferBytes", transferBytes_)
            .set("FileBytes", transferBytes_)
            .set("Elapsedusec", elapsedUsec())
            .set("Rate", rate_)
            .set("Loss", "0");
        first = false;
        if (!send(st)) return false;
        if (!pump(delay > 0 ? (int)delay : 0)) return false;
        if (take == 0) break;
    }
    Outcome closed = encrypt ? out.write(kEncryptedTrailer, sizeof kEncryptedTrailer) : Outcome();
    if (closed.ok()) closed = out.commit();
    if (!closed.ok()) return fileFailed(item, closed);
    ++filesDone_;
    manifest_.push_back("\"" + item.reported + "\" " + std::to_string(copyBytes) + " completed");
    Message stop = base("STOP");
    stop.set("File", item.reported)
        .set("Size", copyBytes)
        .set("Written", copyBytes)
        .set("TransferBytes", transferBytes_)
        .set("FileBytes", transferBytes_)
        .set("Elapsedusec", elapsedUsec());
    if (!opt_.checksum.empty() && opt_.checksum != "none") {
        stop.set("FileChecksumType", opt_.checksum).set("FileChecksum", hexDigest(item.target, opt_.checksum));
    }
    return send(stop);
}

bool Session::transferItems(const std::vector<Item>& items) {
    unsigned number = 0;
    unsigned lastArg = items.empty() ? 0 : items.front().argIndex;
    unsigned long long argAttempted = 0, argPassed = 0;
    if (!faultAfterFiles()) return false;  // a fault after no file at all
    for (const Item& item : items) {
        if (sc_.flag("argstop") && item.argIndex != lastArg) {
            Message a = base("ARGSTOP");
            a.set("DrexFileArgIndex", lastArg)
                .set("ArgTransfersAttempted", argAttempted)
                .set("ArgTransfersPassed", argPassed);
            if (!send(a)) return false;
            lastArg = item.argIndex;
            argAttempted = argPassed = 0;
        }
        // An empty folder is no file: the counts and faults "after n files"
        // pass over it.
        if (item.folder) {
            if (!makeFolder(item)) return false;
            continue;
        }
        unsigned long long before = filesDone_;
        if (!transferOne(item, ++number)) return false;
        ++filesFinished_;
        ++argAttempted;
        if (filesDone_ > before) ++argPassed;
        if (!faultAfterFiles()) return false;
    }
    if (sc_.flag("argstop") && !items.empty()) {
        Message a = base("ARGSTOP");
        a.set("DrexFileArgIndex", lastArg)
            .set("ArgTransfersAttempted", argAttempted)
            .set("ArgTransfersPassed", argPassed);
        if (!send(a)) return false;
    }
    return true;
}

bool Session::finish() {
    std::string manifestFile;
    if (opt_.manifest == "text" && !opt_.manifestPath.empty()) {
        manifestFile =
            opt_.manifestPath + "/tvcp-manifest-" + sc_.text("session-id", std::to_string(getpid())) + ".txt";
        std::string text;
        for (const std::string& line : manifest_) text += line + "\n";
        // It names the user's files: owner-only, as the file lists are.
        if (!writeOwnerOnlyFile(manifestFile, text)) rec_.line("note", "manifest not written");
    }
    Message d = base("DONE");
    d.set("ManifestFile", manifestFile)
        .set("TransferBytes", transferBytes_)
        .set("FileBytes", transferBytes_)
        .set("Elapsedusec", elapsedUsec())
        .set("TransfersAttempted", filesAttempted_)
        .set("TransfersPassed", filesDone_)
        .set("TransfersFailed", filesFailed_)
        .set("TransfersSkipped", filesSkipped_);
    return send(d);
}

int Session::run() {
    if (!connectBack()) {
        rec_.line("note", "cannot connect to the management port");
        return kExitConnect;
    }
    std::string direction = opt_.mode == "recv" ? "Receive" : "Send";
    rate_ = rateNumber(opt_.targetRate);
    minRate_ = rateNumber(opt_.minRate);
    adaptive_ = opt_.policy == "fixed" ? "Fixed" : opt_.policy == "low" ? "Trickle" : "Adaptive";
    priority_ = opt_.priority.empty() ? (opt_.policy == "high" ? "1" : "2") : opt_.priority;
    Message init = base("INIT");
    init.set("User", opt_.user)
        .set("Host", opt_.host)
        .set("Direction", direction)
        .set("Encryption", opt_.noEncryption ? "No" : "Yes")
        .set("Cipher", opt_.cipher)
        .set("Rate", rate_)
        .set("MinRate", minRate_)
        .set("Port", opt_.tcpPort)
        .set("Cookie", getenvText("TAVELA_SCP_COOKIE"))
        .set("Token", getenvText("TAVELA_SCP_TOKEN"));
    if (!send(init)) return exitCode_;
    if (sc_.flag("oversize-message")) {
        // Each line is legal; together they pass the message limit.
        std::string bytes = "DREXMGR 2\nType: NOTIFICATION\n";
        for (int i = 0; i < 3; ++i) bytes += "Description: " + std::string(4000, 'o') + "\n";
        bytes += "\n";
        rec_.line("sent", bytes);
        ::send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    if (!pump(0)) return exitCode_;
    bool ask = !sc_.has("query-password") || sc_.flag("query-password");
    if (ask && !authenticate()) return exitCode_;
    Message session = init;
    session.type = "SESSION";
    session.set("Source", opt_.sourcePrefix).set("Destination", opt_.destination);
    if (!send(session)) return exitCode_;

    std::vector<Item> items = opt_.keepalive ? std::vector<Item>() : listedItems();
    unsigned long long total = 0, files = 0;
    for (const Item& item : items) {
        if (item.folder) continue;
        ++files;
        SourceFile in(item);
        struct stat st {};
        if (in.opened().ok() && fstat(in.fd(), &st) == 0 && S_ISREG(st.st_mode))
            total += (unsigned long long)st.st_size;
    }
    Message note = base("NOTIFICATION");
    note.set("PreTransferFiles", files)
        .set("PreTransferBytes", total)
        .set("Rate", rate_)
        .set("MinRate", minRate_)
        .set("Adaptive", adaptive_)
        .set("Priority", priority_)
        .set("BWMeasurement", sc_.text("bw-measurement"))
        .set("Transport", sc_.text("transport"));
    if (!send(note)) return exitCode_;

    if (opt_.keepalive) {
        unsigned arg = 0;
        while (!doneRequested_ || !pendingStarts_.empty()) {
            if (pendingStarts_.empty() && !pump(-1)) return exitCode_;
            while (!pendingStarts_.empty()) {
                Message start = pendingStarts_.front();
                pendingStarts_.erase(pendingStarts_.begin());
                if (!transferItems(itemsFor(start.get("Source"), start.get("Destination"), true, arg++, std::string())))
                    return exitCode_;
            }
        }
    } else if (!transferItems(items)) {
        return exitCode_;
    }
    if (!finish()) return exitCode_;
    return 0;
}

bool testLogin(const Options& o, const Scenario& s, Record& rec) {
    bool ok = s.has("password") && getenvText("TAVELA_SCP_PASS") == s.text("password");
    if (s.has("expect-user") && o.user != s.text("expect-user")) ok = false;
    if (s.has("expect-port") && o.tcpPort != s.text("expect-port")) ok = false;
    if (s.has("expect-key") && (o.keys.empty() || o.keys.front() != s.text("expect-key"))) ok = false;
    rec.line("note", ok ? "test login accepted" : "test login refused");
    return ok;
}

}  // namespace
}  // namespace tvcp

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    using namespace tvcp;
    std::string self = argc > 0 ? argv[0] : "tvcp";
    size_t slash = self.rfind('/');
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    if (dir.empty()) dir = "/";

    Options opt = parse(argc, argv);
    Record rec;
    openRecord(rec, dir, opt.userStr);
    rec.line("tvcp-record", "1");
    for (int i = 0; i < argc; ++i) rec.line("argv", argv[i]);
    for (char** e = environ; *e; ++e) rec.line("env", *e);
    for (const std::string& u : opt.unknown) rec.line("unknown", u);

    Scenario sc;
    sc.load(dir + "/tvcp.scenario", opt.userStr, opt.host, opt.user);
    rec.line("section", sc.section());
    for (const std::string& path : {opt.fileList, opt.filePairList}) {
        if (path.empty()) continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        rec.line("pathfile", path);
        rec.line("pathfile-data", data.str());
    }

    int code;
    if (opt.mode == "test-login") {
        code = testLogin(opt, sc, rec) ? 0 : 19;
    } else if (isSyncMode(opt)) {
        code = runSync(opt, sc, rec, dir);
    } else if (sc.has("exit-before-connect")) {
        code = (int)sc.number("exit-before-connect", 1);
    } else if (opt.mgmtPort.empty()) {
        rec.line("note", "no management port");
        code = kExitUsage;
    } else {
        Session session(opt, sc, rec);
        code = session.run();
    }
    rec.line("exit", std::to_string(code));
    return code;
}
