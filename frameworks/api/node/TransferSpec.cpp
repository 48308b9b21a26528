// Schemas of the transfer spec, its client settings, wrapper and list.
#include "TransferSpec.h"

namespace Tavela {
namespace Node {
namespace V2 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;
using Foundation::undefinedField;

const FieldList& TransferSpec::schema() {
    using R = TransferSpec;
    static const FieldList list{
        field<R>(&R::authentication, JsonAttrib("authentication", true)),
        field<R>(&R::cipher, JsonAttrib("cipher", true)),
        field<R>(&R::clientAccessKey, JsonAttrib("client_access_key", true)),
        field<R>(&R::clientClusterId, JsonAttrib("client_cluster_id", true)),
        field<R>(&R::clientTokenUserId, JsonAttrib("client_token_user_id", true)),
        field<R>(&R::contentProtection, JsonAttrib("content_protection", true)),
        field<R>(&R::contentProtectionPassphrase, JsonAttrib("content_protection_passphrase", true)),
        field<R>(&R::cookie, JsonAttrib("cookie", true)),
        field<R>(&R::createDir, JsonAttrib("create_dir", true)),
        field<R>(&R::deleteSource, JsonAttrib("delete_source", true)),
        field<R>(&R::dgramSize, JsonAttrib("dgram_size", true)),
        field<R>(&R::destinationRoot, JsonAttrib("destination_root", true)),
        field<R>(&R::destinationRootId, JsonAttrib("destination_root_id", true)),
        field<R>(&R::direction, JsonAttrib("direction", true)),
        field<R>(&R::endpoint, JsonAttrib("endpoint", true)),
        field<R>(&R::error, JsonAttrib("error", true)),
        field<R>(&R::drexPort, JsonAttrib("drex_port", true)),
        field<R>(&R::hostPassword, JsonAttrib("host_password", true)),
        field<R>(&R::httpFallback, JsonAttrib("http_fallback", true)),
        field<R>(&R::httpFallbackPort, JsonAttrib("http_fallback_port", true)),
        field<R>(&R::keepalive, JsonAttrib("keepalive", true)),
        field<R>(&R::lockMinRate, JsonAttrib("lock_min_rate", true)),
        field<R>(&R::lockRatePolicy, JsonAttrib("lock_rate_policy", true)),
        field<R>(&R::lockTargetRate, JsonAttrib("lock_target_rate", true)),
        field<R>(&R::minRateCapKbps, JsonAttrib("min_rate_cap_kbps", true)),
        field<R>(&R::minRateKbps, JsonAttrib("min_rate_kbps", true)),
        field<R>(&R::overwritePolicy, JsonAttrib("overwrite_policy", true)),
        field<R>(&R::paths, JsonAttrib("paths", true)),
        field<R>(&R::preserveTimes, JsonAttrib("preserve_times", true)),
        field<R>(&R::proxy, JsonAttrib("proxy", true)),
        field<R>(&R::ratePolicy, JsonAttrib("rate_policy", true)),
        field<R>(&R::ratePolicyAllowed, JsonAttrib("rate_policy_allowed", true)),
        field<R>(&R::remoteAccessKey, JsonAttrib("remote_access_key", true)),
        field<R>(&R::remoteHost, JsonAttrib("remote_host", true)),
        field<R>(&R::remoteUser, JsonAttrib("remote_user", true)),
        field<R>(&R::resume, JsonAttrib("resume", true)),
        field<R>(&R::resumePolicy, JsonAttrib("resume_policy", true)),
        field<R>(&R::serverAccessKey, JsonAttrib("server_access_key", true)),
        field<R>(&R::serverClusterId, JsonAttrib("server_cluster_id", true)),
        field<R>(&R::serverTokenUserId, JsonAttrib("server_token_user_id", true)),
        field<R>(&R::sourceRoot, JsonAttrib("source_root", true)),
        field<R>(&R::sourceRootId, JsonAttrib("source_root_id", true)),
        field<R>(&R::sshfp, JsonAttrib("sshfp", true)),
        field<R>(&R::sshPort, JsonAttrib("ssh_port", true)),
        field<R>(&R::tags, JsonAttrib("tags", true)),
        field<R>(&R::targetRateCapKbps, JsonAttrib("target_rate_cap_kbps", true)),
        field<R>(&R::targetRateKbps, JsonAttrib("target_rate_kbps", true)),
        field<R>(&R::targetRatePercentage, JsonAttrib("target_rate_percentage", true)),
        field<R>(&R::token, JsonAttrib("token", true)),
        field<R>(&R::vlinkId, JsonAttrib("vlink_id", true)),
        undefinedField<R>(&R::undefined),
    };
    return list;
}

const FieldList& TavelaConnectSettings::schema() {
    using R = TavelaConnectSettings;
    // The two dialog flags are always written, false included.
    static const FieldList list{
        field<R>(&R::accountId, JsonAttrib("account_id", true)),
        field<R>(&R::allowDialogs, JsonAttrib("allow_dialogs", false)),
        field<R>(&R::appId, JsonAttrib("app_id", true)),
        field<R>(&R::deleteUploadFilesOnComplete, JsonAttrib("delete_upload_files_on_complete", true)),
        field<R>(&R::markReadOnly, JsonAttrib("mark_read_only", true)),
        field<R>(&R::nodeId, JsonAttrib("node_id", true)),
        field<R>(&R::openPath, JsonAttrib("open_path", true)),
        field<R>(&R::openWhenDone, JsonAttrib("open_when_done", false)),
        field<R>(&R::requestId, JsonAttrib("request_id", true)),
        field<R>(&R::transferMode, JsonAttrib("transfer_mode", true)),
        field<R>(&R::useAbsoluteDestinationPath, JsonAttrib("use_absolute_destination_path", true)),
    };
    return list;
}

const FieldList& TransferSpecWrapper::schema() {
    using R = TransferSpecWrapper;
    static const FieldList list{
        field<R>(&R::tavelaConnectSettings, JsonAttrib("tavela_connect_settings", true)),
        field<R>(&R::transferSpec, JsonAttrib("transfer_spec", true)),
        field<R>(&R::error, JsonAttrib("error", true)),
    };
    return list;
}

const FieldList& TransferSpecCollection::schema() {
    using R = TransferSpecCollection;
    static const FieldList list{
        field<R>(&R::authorizationKey, JsonAttrib("authorization_key", true)),
        field<R>(&R::error, JsonAttrib("error", true)),
        field<R>(&R::transferSpecs, JsonAttrib("transfer_specs", true)),
    };
    return list;
}

}  // namespace V2
}  // namespace Node
}  // namespace Tavela
