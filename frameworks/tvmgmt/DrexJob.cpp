// A job's command line, environment and process start, and the lookup of
// the transfer program.
#include "DrexJob.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_env.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mask.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_process.h"
#include "tvplatform/tv_progdir.h"
#include "tvplatform/tv_time.h"

namespace Tavela {
namespace DrexManager {

namespace {

const char kProgramName[] = "tvcp";  // the platform's executable suffix is empty here
const size_t kMaxProgramPath = 519;

std::string g_fixedPath;
std::string g_foundPath;

std::string num(uint64_t n) { return std::to_string(n); }

// A value written bare must not change how the line splits.
void requireBare(const std::string& what, const std::string& value) {
    for (unsigned char c : value)
        if (c <= ' ' || c == '"' || c == 0x7f) throw ValidationException("Invalid " + what + ": \"" + value + "\"");
}

const char* aclWord(int32_t mode) { return mode == 1 ? "native" : mode == 2 ? "metafile" : nullptr; }

LocationImpl* copyOf(const Location* loc) {
    if (!loc) return nullptr;
    if (auto* impl = dynamic_cast<const LocationImpl*>(loc)) return new LocationImpl(*impl);
    // Another implementation: take what the interface tells.
    auto take = [](char* text) {
        std::string s = text ? text : "";
        free(text);
        return s;
    };
    auto* copy = new LocationImpl();
    copy->remote = loc->IsRemote();
    copy->host = take(loc->GetHost());
    copy->user = take(loc->GetUser());
    copy->password = take(loc->GetPassword());
    for (unsigned i = 0;; ++i) {
        char* key = loc->GetKeyFile(i);
        if (!key) break;
        copy->keyFiles.push_back(take(key));
    }
    return copy;
}

}  // namespace

std::string QuoteArg(const std::string& value) {
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : value) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote escape it, so they are doubled, and the
        // quote itself gets one.
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');  // before the closing quote
    out += "\"";
    return out;
}

std::string MaskedCommandLine(const std::string& cmd) {
    size_t len = 0;
    char* masked = tv_mask_secrets(cmd.data(), cmd.size(), 0, &len);
    if (!masked) return std::string();
    std::string out(masked, len);
    free(masked);
    return out;
}

void FreeJobStats(JobStats& s) {
    for (char** text : {&s.jobId, &s.source, &s.destination, &s.encryption, &s.policy, &s.errorText, &s.cookie, &s.host,
                        &s.token, &s.user, &s.manifestFile, &s.tags, &s.argFile}) {
        free(*text);
        *text = nullptr;
    }
}

Job::Job(const Location* source, const Location* destination, const XferParams* params, const Functor* callback,
         const std::string& id, const std::string& extraArgs)
    : source_(copyOf(source)),
      destination_(copyOf(destination)),
      params_(params ? new XferParams(*params) : nullptr),
      id_(id),
      extraArgs_(extraArgs) {
    if (callback) callbacks_.emplace_back(callback->Clone());
    persistent_ = params_ && params_->persistent;
    TV_IGNORE_RESULT(tv_clock_get_usec(&startTime_), "the monotonic clock does not fail on this platform");
}

Job::~Job() {
    callbacks_.clear();
    if (source_) source_->DeleteFileList();
}

std::string Job::GetPassword() const {
    if (source_ && source_->IsRemote()) return source_->password;
    return destination_ ? destination_->password : std::string();
}

void Job::AppendTags(std::string& cmd) const {
    const XferParams& p = *params_;
    if (!p.tags64.empty()) {
        cmd += " --tags64=" + p.tags64;
        return;
    }
    if (p.tags.empty()) return;
    std::string buf(p.tags.size() * 4 / 3 + 8, '\0');
    tv_err_t rc = tv_base64_encode(p.tags.data(), p.tags.size(), &buf[0], buf.size());
    if (rc != TV_OK) {
        tv_log_err("Drex Manager: Failed[%d] to convert to base64 from '%s'. --tags will be used", static_cast<int>(rc),
                   p.tags.c_str());
        cmd += " --tags='" + p.tags + "'";
        return;
    }
    cmd += " --tags64=" + std::string(buf.c_str());
}

void Job::BuildCmd(std::string& cmd, std::vector<std::string>& env, unsigned short managementPort, int logLevel) {
    if (!params_) params_.reset(new XferParams());
    XferParams& p = *params_;
    requireBare("job id", id_);
    const char* program = FindTvcpPath();
    cmd = std::string("\"") + (program ? program : kProgramName) + "\"";
    cmd += " -M" + std::string(p.managementPortS ? " s" : "") + num(managementPort);
    cmd += " -q";
    if (p.autoBandwidth)
        cmd += " -w f -m" + num(p.minRate) + "p -l" + num(p.targetRate) + "p";
    else
        cmd += " -m" + num(p.minRate) + " -l" + num(p.targetRate);
    cmd += " -P" + num(p.tcpPort) + " -O" + num(p.udpPort);
    cmd += " -u" + id_;
    if (!p.argF.empty()) cmd += "  -f " + QuoteArg(p.argF);
    if (p.applyLocalDocroot) cmd += " --apply-local-docroot";
    if (!p.sourcePrefix64.empty())
        cmd += "  --source-prefix64=" + QuoteArg(p.sourcePrefix64);
    else if (!p.sourcePrefix.empty())
        cmd += "  --source-prefix=" + QuoteArg(p.sourcePrefix);
    if (!p.srcBase.empty()) cmd += " --src-base=" + QuoteArg(p.srcBase);
    if (p.preserveFileOwnerUid) cmd += " --preserve-file-owner-uid";
    if (p.preserveFileOwnerGid) cmd += " --preserve-file-owner-gid";
    if (p.argLowerP) cmd += " -p";
    if (p.persistent) cmd += " --keepalive";
    if (p.precalculateJobSize) cmd += " --precalculate-job-size";
    static const char* const ciphers[] = {" -T", " -c aes128", " -c aes192", " -c aes256"};
    if (p.cipher >= 0 && p.cipher <= 3) cmd += ciphers[p.cipher];
    static const char* const policies[] = {" --policy=fixed", " --policy=high", " --policy=fair", " --policy=low"};
    if (p.policy >= 0 && p.policy <= 3) cmd += policies[p.policy];
    if (p.argD) cmd += " -d";
    if (p.resumePolicy >= 0 && p.resumePolicy <= 3) cmd += " -k" + num(static_cast<uint64_t>(p.resumePolicy));
    if (p.argZ) cmd += " -Z " + num(p.argZ);
    if (p.argX) {
        if (p.argX > kMaxArgX) p.argX = kMaxArgX;
        cmd += " -X " + num(p.argX);
    }
    if (p.argG) cmd += " -G " + num(p.argG);
    if (p.argLowerG) cmd += " -g " + num(p.argLowerG);
    if (logLevel > 0) cmd += " -" + std::string(static_cast<size_t>(logLevel), 'D');

    const bool sourceRemote = source_ && source_->IsRemote();
    const LocationImpl* side = sourceRemote ? source_.get() : destination_.get();
    std::string host = side ? side->host : std::string();
    std::string user = side ? side->user : std::string();
    requireBare("host", host);
    cmd += sourceRemote ? " --mode=recv" : " --mode=send";
    cmd += " --host=" + host;
    cmd += " " + QuoteArg("--user=" + user);

    const LocationImpl* remote = sourceRemote                               ? source_.get()
                                 : destination_ && destination_->IsRemote() ? destination_.get()
                                                                            : nullptr;
    if (remote) {
        if (!p.filePassphrase.empty()) cmd += sourceRemote ? " --file-crypt=decrypt" : " --file-crypt=encrypt";
        for (const std::string& key : remote->keyFiles)
            if (!key.empty()) cmd += " -i " + QuoteArg(key);
        if (remote->IsIPv6()) cmd += " -6";
    }
    if (p.skipSpecialFiles) cmd += " --skip-special-files";
    if (p.removeAfterTransfer) cmd += " --remove-after-transfer";
    if (p.removeEmptyDirectories) cmd += " --remove-empty-directories";
    static const char* const overwrite[] = {nullptr,
                                            " --overwrite=never",
                                            " --overwrite=always",
                                            " --overwrite=diff",
                                            " --overwrite=older",
                                            " -o Overwrite=diff,Overwrite=older"};
    if (p.overwritePolicy >= 1 && p.overwritePolicy <= 5) cmd += overwrite[p.overwritePolicy];
    if (p.manifest == 1) cmd += " --file-manifest=text";
    if (p.manifest == 2) cmd += " --file-manifest=none";
    if (p.manifest == 1 && !p.manifestPath.empty()) cmd += " --file-manifest-path=" + QuoteArg(p.manifestPath);
    if (p.retryTimeout) cmd += " --retry-timeout " + num(p.retryTimeout);
    if (!p.filterRules.empty()) {
        for (const FilterRule& rule : p.filterRules) cmd += (rule.type == 1 ? " -E " : " -N ") + QuoteArg(rule.pattern);
    } else {
        for (const std::string& pattern : p.excludePatterns) cmd += " -E " + QuoteArg(pattern);
    }
    if (!p.argL.empty()) cmd += " -L " + QuoteArg(p.argL);
    if (!p.argR.empty()) cmd += " -R " + QuoteArg(p.argR);
    requireBare("tags", p.tags64);
    AppendTags(cmd);
    if (!p.proxy.empty()) cmd += " --proxy " + QuoteArg(p.proxy);
    if (p.httpFallback) {
        const HttpFallback& h = *p.httpFallback;
        cmd += " -y1";
        if (h.port) cmd += " -t " + num(h.port);
        if (h.argY) cmd += " -Y " + QuoteArg(*h.argY);
        if (h.argI) cmd += " -I " + QuoteArg(*h.argI);
        if (h.argLowerX) cmd += " -x " + QuoteArg(*h.argLowerX);
    }
    static const char* const checksums[] = {"none", "md5", "sha1", "sha-512", "sha-384", "sha-256"};
    if (p.fileChecksum <= 5) cmd += std::string(" --file-checksum=") + checksums[p.fileChecksum];
    if (!p.checkSshfp.empty()) cmd += " --check-sshfp=" + QuoteArg(p.checkSshfp);
    if (p.ignoreHostKey) cmd += " --ignore-host-key";
    if (p.saveBeforeOverwrite) cmd += " --save-before-overwrite";
    if (!p.partialFileSuffix.empty()) cmd += " --partial-file-suffix=" + QuoteArg(p.partialFileSuffix);
    if (p.preserveAccessTime) cmd += " --preserve-access-time";
    if (p.preserveModificationTime) cmd += " --preserve-modification-time";
    if (p.preserveSourceAccessTime) cmd += " --preserve-source-access-time";
    if (p.preserveCreationTime) cmd += " --preserve-creation-time";
    const struct {
        const char* option;
        int32_t mode;
    } acls[] = {{" --preserve-acls=", p.preserveAcls},
                {" --remote-preserve-acls=", p.remotePreserveAcls},
                {" --preserve-xattrs=", p.preserveXattrs},
                {" --remote-preserve-xattrs=", p.remotePreserveXattrs}};
    for (const auto& a : acls)
        if (const char* word = aclWord(a.mode)) cmd += std::string(a.option) + word;
    if (p.deleteBeforeTransfer) cmd += " --delete-before-transfer";
    if (!p.moveAfterTransfer.empty()) cmd += " --move-after-transfer=" + QuoteArg(p.moveAfterTransfer);
    if (p.excludeNewerThan) cmd += " --exclude-newer-than=" + num(p.excludeNewerThan);
    if (p.excludeOlderThan) cmd += " --exclude-older-than=" + num(p.excludeOlderThan);
    if (p.removeEmptySourceDirectory) cmd += " --remove-empty-directories --remove-empty-source-directory ";

    char* range = source_ ? source_->GetRangeArg() : nullptr;
    cmd += " " + std::string(range ? range : "");
    free(range);
    cmd += " " + (source_ ? source_->GetFileListArg() : std::string());
    if (!extraArgs_.empty()) cmd += " " + extraArgs_;
    if (!p.destinationPath.empty())
        cmd += " " + QuoteArg(p.destinationPath);
    else if (destination_ && destination_->GetPathCount() > 0)
        cmd += " " + QuoteArg(destination_->GetFirstPath());
    else
        cmd += " \"\"";

    env.clear();
    auto add = [&env](const char* name, const std::string& value) {
        if (!value.empty() && env.size() < kMaxEnvEntries) env.push_back(std::string(name) + "=" + value);
    };
    add("TAVELA_SCP_PASS", GetPassword());
    add("TAVELA_SCP_COOKIE", p.cookie);
    add("TAVELA_SCP_TOKEN", p.token);
    add("TAVELA_SCP_FILEPASS", p.filePassphrase);
    add("USER", p.user);
    if (p.httpFallback) {
        add("TAVELA_SCP_PROXY_AUTH_USER", p.httpFallback->proxyAuthUser.value_or(""));
        add("TAVELA_SCP_PROXY_AUTH_PASSWORD", p.httpFallback->proxyAuthPassword.value_or(""));
    }
}

int Job::BeginXfer(const std::string& cmd, const std::vector<std::string>& env) {
    // The environment carries the secrets and is never logged.
    tv_log_msg("DREX Manager: executing: %s", MaskedCommandLine(cmd).c_str());
    std::vector<const char*> entries;
    for (size_t i = 0; i < env.size() && i < kMaxEnvEntries; ++i) entries.push_back(env[i].c_str());
    tv_err_t rc = tv_process_run_env_until(cmd.c_str(), entries.data(), static_cast<int>(entries.size()), startWatch_,
                                           startWatchArg_);
    spawnResult_ = static_cast<int>(rc);
    if (rc != TV_OK)
        tv_log_err("DREX Manager: tv_process_spawn: can't create tvcp process, rc=%d errno=%d", static_cast<int>(rc),
                   errno);
    return spawnResult_;
}

int Job::Launch(unsigned short managementPort, int logLevel) {
    std::string cmd;
    std::vector<std::string> env;
    BuildCmd(cmd, env, managementPort, logLevel);
    return BeginXfer(cmd, env);
}

// ---- the transfer program -------------------------------------------------

void SetTvcpPath(const char* path) { g_fixedPath = path ? std::string(path).substr(0, kMaxProgramPath) : ""; }

const char* FindTvcpPath() {
    if (!g_fixedPath.empty()) return g_fixedPath.c_str();
    if (!g_foundPath.empty()) return g_foundPath.c_str();
    std::vector<std::string> folders;
    char own[TV_PATH_MAX];
    if (tv_get_module_dir(own, sizeof own) > 0) folders.push_back(own);
    char path[32768];
    if (tv_getenv("PATH", path, sizeof path) == TV_OK) {
        std::string list = path;
        for (size_t at = 0; at <= list.size();) {
            size_t colon = list.find(':', at);
            if (colon == std::string::npos) colon = list.size();
            if (colon > at) folders.push_back(list.substr(at, colon - at));
            at = colon + 1;
        }
    }
    folders.push_back("C:\\Program Files (x86)\\Tavela\\Relay Server\\bin");
    folders.push_back("C:\\Program Files\\Tavela\\Relay Server\\bin");
    // A backslash is a character of a folder's name here, never a
    // separator: a folder "back\slash" of the search path is that folder,
    // so the folder is cleaned as a name of this system only.
    for (const std::string& folder : folders) {
        if (folder.empty() || folder.size() >= TV_PATH_MAX || folder.find('\n') != std::string::npos) continue;
        std::string candidate = std::filesystem::path(folder).lexically_normal().string();
        while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
        candidate += std::string("/") + kProgramName;
        if (tv_path_exists(candidate.c_str())) {
            g_foundPath = candidate;
            return g_foundPath.c_str();
        }
    }
    return nullptr;
}

}  // namespace DrexManager
}  // namespace Tavela
