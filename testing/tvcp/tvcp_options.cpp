/*
 * Turns the program's command line into one Options value and supplies the small helpers the modes
 * lean on: text decoding, rate and path checks, the record's name and loopback sockets. parse
 * walks argv once and sorts each token into a long option, a short option or a positional.
 * applyLong and applyShort then store the options that have a field and quietly drop the
 * recognised rest, while unrecognised tokens are collected in Options::unknown instead of stopping
 * the run. The helpers keep no state between calls and report failure through their return value.
 */
#include "tvcp_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

namespace tvcp {
namespace {

// Removes one enclosing pair of double quotes and handles no escapes. A lone quote character is
// shorter than two and stays as it is.
std::string unquote(std::string v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// Options that take a value, glued ("-P22") or as the next token ("-P 22").
const std::string kShortWithValue = "MuPOlmkULcXZGgfRtYIxiENyw@S";
// Only the first letter of a token is examined, so letters bundled behind one of these are
// ignored: "-qT" is read as q and does not turn encryption off.
const std::string kShortFlags = "qdpT6D";
// Other long options need "=" for their value. With "--host x" the host becomes empty and x is
// taken as a positional.
const std::set<std::string> kLongWithNext = {"--proxy", "--retry-timeout"};
// Membership only keeps a token out of Options::unknown; an effect also needs a branch in
// applyLong. A name such as "--tags" is accepted here and changes nothing.
const std::set<std::string> kLongKnown = {"--mode",
                                          "--host",
                                          "--user",
                                          "--dest64",
                                          "--source-prefix64",
                                          "--source-prefix",
                                          "--file-list",
                                          "--file-pair-list",
                                          "--file-manifest",
                                          "--file-manifest-path",
                                          "--tags64",
                                          "--tags",
                                          "--file-crypt",
                                          "--check-sshfp",
                                          "--ignore-host-key",
                                          "--precalculate-job-size",
                                          "--keepalive",
                                          "--policy",
                                          "--file-checksum",
                                          "--overwrite",
                                          "--src-base",
                                          "--apply-local-docroot",
                                          "--skip-special-files",
                                          "--remove-after-transfer",
                                          "--remove-empty-directories",
                                          "--remove-empty-source-directory",
                                          "--preserve-file-owner-uid",
                                          "--preserve-file-owner-gid",
                                          "--preserve-access-time",
                                          "--preserve-modification-time",
                                          "--preserve-source-access-time",
                                          "--preserve-creation-time",
                                          "--preserve-acls",
                                          "--remote-preserve-acls",
                                          "--preserve-xattrs",
                                          "--remote-preserve-xattrs",
                                          "--delete-before-transfer",
                                          "--move-after-transfer",
                                          "--exclude-newer-than",
                                          "--exclude-older-than",
                                          "--save-before-overwrite",
                                          "--partial-file-suffix",
                                          "--proxy",
                                          "--retry-timeout",
                                          "--subprocess-mode",
                                          "--no-mgmt-port-files",
                                          "--sync-peer"};

// Letters without a case were recognised by parse and have no field. A repeated option overwrites
// its earlier value, except -i, which gathers its values in order.
void applyShort(Options& o, char letter, const std::string& value) {
    switch (letter) {
    case 'M': o.mgmtPort = value; break;
    case 'u': o.userStr = value; break;
    case 'P': o.tcpPort = value; break;
    case 'l': o.targetRate = value; break;
    case 'm': o.minRate = value; break;
    case 'U': o.priority = value; break;
    case 'c': o.cipher = value; break;
    case 'i': o.keys.push_back(value); break;
    case 'T': o.noEncryption = true; break;
    case 'S': o.remoteCommand = value; break;
    default: break;
    }
}

// The boolean options look at the name alone, whatever follows "=". "--source-prefix" and
// "--source-prefix64" fill the same field, so the later one wins; the second is decoded here,
// whereas "--dest64" only leaves a mark for parse.
void applyLong(Options& o, const std::string& name, const std::string& value) {
    if (name == "--mode")
        o.mode = value;
    else if (name == "--host")
        o.host = value;
    else if (name == "--user")
        o.user = value;
    else if (name == "--dest64")
        o.dest64 = true;
    else if (name == "--source-prefix64")
        o.sourcePrefix = base64Decode(value);
    else if (name == "--source-prefix")
        o.sourcePrefix = value;
    else if (name == "--file-list")
        o.fileList = value;
    else if (name == "--file-pair-list")
        o.filePairList = value;
    else if (name == "--file-manifest")
        o.manifest = value;
    else if (name == "--file-manifest-path")
        o.manifestPath = value;
    else if (name == "--file-crypt")
        o.fileCrypt = value;
    else if (name == "--file-checksum")
        o.checksum = value;
    else if (name == "--keepalive")
        o.keepalive = true;
    else if (name == "--policy")
        o.policy = value;
    else if (name == "--preserve-access-time")
        o.preserveAccessTime = true;
    else if (name == "--preserve-modification-time")
        o.preserveModificationTime = true;
    else if (name == "--subprocess-mode")
        o.subprocessMode = true;
    else if (name == "--sync-peer")
        o.syncPeerPort = value;
}

}  // namespace

// Accepts the standard and the URL-safe alphabet and skips every other character, so malformed
// input is never reported. For "TWE=" the values 19, 22 and 4 give 18 bits: "M" comes out after
// the second character, "a" after the third, and two bits are left over.
std::string base64Decode(const std::string& in) {
    std::string out;
    unsigned int acc = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else
            continue;  // padding and blanks
        // The accumulator is never cleared. Old bits shift out of the unsigned value without harm,
        // and the mask below picks just the eight wanted; at most 12 bits are pending at once.
        acc = (acc << 6) | (unsigned)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += (char)((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// A bare "-" counts as a positional. A bare "--" does not end the options: it lands in the unknown
// list and parsing goes on.
Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string tok = argv[i];
        if (tok.size() >= 2 && tok[0] == '-' && tok[1] == '-') {
            size_t eq = tok.find('=');
            // Splits at the first "=", so "--host=a=b" gives the value "a=b". Without one, substr
            // takes the whole token as the name.
            std::string name = tok.substr(0, eq);
            std::string value = eq == std::string::npos ? std::string() : unquote(tok.substr(eq + 1));
            // The next token is consumed even when it starts with a dash; at the end of argv the
            // value stays empty.
            if (kLongWithNext.count(name) && eq == std::string::npos && i + 1 < argc) value = argv[++i];
            if (!kLongKnown.count(name)) o.unknown.push_back(tok);
            applyLong(o, name, value);
            continue;
        }
        if (tok.size() >= 2 && tok[0] == '-') {
            char letter = tok[1];
            if (kShortWithValue.find(letter) != std::string::npos) {
                // A glued value wins over the next token, so "-P22" leaves the following argument
                // alone.
                std::string value = tok.size() > 2 ? tok.substr(2) : (i + 1 < argc ? argv[++i] : "");
                applyShort(o, letter, unquote(value));
            } else if (kShortFlags.find(letter) != std::string::npos) {
                applyShort(o, letter, std::string());
            } else {
                o.unknown.push_back(tok);
            }
            continue;
        }
        positional.push_back(tok);
    }
    if (!positional.empty()) {
        o.hasDestination = true;
        // The last positional is the destination and earlier ones are dropped. Decoding waits
        // until the loop is over because "--dest64" may come after the path.
        o.destination = unquote(positional.back());
        if (o.dest64) o.destination = base64Decode(o.destination);
    }
    return o;
}

std::string getenvText(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// A value that does not begin with a digit gives an empty string, not zero.
std::string rateNumber(const std::string& v) {
    size_t n = 0;
    while (n < v.size() && v[n] >= '0' && v[n] <= '9') ++n;
    return v.substr(0, n);
}

// Compares whole components of the text without touching the file system: "a/../b" matches, "a..b"
// does not.
bool hasDotDot(const std::string& path) {
    std::stringstream ss(path);
    std::string part;
    while (std::getline(ss, part, '/'))
        if (part == "..") return true;
    return false;
}

// The record's name: after the -u value when that is a plain name, else the
// process id; a second run with the same name gets ".2" and so on.
bool openRecord(Record& rec, const std::string& dir, const std::string& userStr) {
    // The value becomes part of a file name, so a slash or another unusual character, as in
    // "job/1", switches to the process id.
    bool plain = !userStr.empty() && userStr.size() < 128;
    for (char c : userStr)
        if (!isalnum((unsigned char)c) && c != '-' && c != '_' && c != '.') plain = false;
    std::string stem = dir + "/tvcp.record." + (plain ? userStr : std::to_string(getpid()));
    // Any failed open moves on to the next suffix, ending after ".999".
    for (int n = 1; n < 1000; ++n)
        if (rec.open(n == 1 ? stem : stem + "." + std::to_string(n))) return true;
    return false;
}

int connectLoopback(std::string port) {
    if (!port.empty() && port[0] == 's') port.erase(0, 1);
    int n = std::atoi(port.c_str());
    // atoi gives 0 for text without a number, which is refused here too. The range also keeps the
    // cast to 16 bits lossless.
    if (n <= 0 || n > 65535) return -1;
    // Close-on-exec keeps the connection out of programs this process starts later. On success the
    // caller owns the descriptor.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons((uint16_t)n);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&sin, sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
        // process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send may take only part of the bytes, so the loop resumes behind them. After a failure
        // some may already have left.
        done += (size_t)n;
    }
    return true;
}

}  // namespace tvcp
