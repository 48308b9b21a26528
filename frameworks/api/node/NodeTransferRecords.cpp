// Schemas of the Node transfer records.
#include "NodeTransferRecords.h"

namespace Tavela {
namespace Node {
namespace V3 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;

namespace {

JsonAttrib opt(const char* name) { return JsonAttrib(name, true); }

}  // namespace

const FieldList& Precalc::schema() {
    static const FieldList list{
        field<Precalc>(&Precalc::status, opt("status")),
        field<Precalc>(&Precalc::bytesExpected, opt("bytes_expected")),
        field<Precalc>(&Precalc::filesExpected, opt("files_expected")),
        field<Precalc>(&Precalc::directoriesExpected, opt("directories_expected")),
        field<Precalc>(&Precalc::filesSpecial, opt("files_special")),
        field<Precalc>(&Precalc::filesFailed, opt("files_failed")),
    };
    return list;
}

const FieldList& SessionInfo::schema() {
    static const FieldList list{
        field<SessionInfo>(&SessionInfo::id, opt("id")),
        field<SessionInfo>(&SessionInfo::clientNodeId, opt("client_node_id")),
        field<SessionInfo>(&SessionInfo::serverNodeId, opt("server_node_id")),
        field<SessionInfo>(&SessionInfo::clientIpAddress, opt("client_ip_address")),
        field<SessionInfo>(&SessionInfo::serverIpAddress, opt("server_ip_address")),
        field<SessionInfo>(&SessionInfo::status, opt("status")),
        field<SessionInfo>(&SessionInfo::retryTimeout, opt("retry_timeout")),
        field<SessionInfo>(&SessionInfo::retryCount, opt("retry_count")),
        field<SessionInfo>(&SessionInfo::startTimeUsec, opt("start_time_usec")),
        field<SessionInfo>(&SessionInfo::endTimeUsec, opt("end_time_usec")),
        field<SessionInfo>(&SessionInfo::elapsedUsec, opt("elapsed_usec")),
        field<SessionInfo>(&SessionInfo::bytesTransferred, opt("bytes_transferred")),
        field<SessionInfo>(&SessionInfo::bytesWritten, opt("bytes_written")),
        field<SessionInfo>(&SessionInfo::bytesLost, opt("bytes_lost")),
        field<SessionInfo>(&SessionInfo::filesCompleted, opt("files_completed")),
        field<SessionInfo>(&SessionInfo::directoriesCompleted, opt("directories_completed")),
        field<SessionInfo>(&SessionInfo::targetRateKbps, opt("target_rate_kbps")),
        field<SessionInfo>(&SessionInfo::minRateKbps, opt("min_rate_kbps")),
        field<SessionInfo>(&SessionInfo::calcRateKbps, opt("calc_rate_kbps")),
        field<SessionInfo>(&SessionInfo::networkDelayUsec, opt("network_delay_usec")),
        field<SessionInfo>(&SessionInfo::avgRateKbps, opt("avg_rate_kbps")),
        field<SessionInfo>(&SessionInfo::errorCode, opt("error_code")),
        field<SessionInfo>(&SessionInfo::errorDesc, opt("error_desc")),
        field<SessionInfo>(&SessionInfo::precalc, opt("precalc")),
    };
    return list;
}

const FieldList& FileInfo::schema() {
    static const FieldList list{
        field<FileInfo>(&FileInfo::id, opt("id")),
        field<FileInfo>(&FileInfo::path, opt("path")),
        field<FileInfo>(&FileInfo::startTimeUsec, opt("start_time_usec")),
        field<FileInfo>(&FileInfo::elapsedUsec, opt("elapsed_usec")),
        field<FileInfo>(&FileInfo::endTimeUsec, opt("end_time_usec")),
        field<FileInfo>(&FileInfo::status, opt("status")),
        field<FileInfo>(&FileInfo::errorCode, opt("error_code")),
        field<FileInfo>(&FileInfo::errorDesc, opt("error_desc")),
        field<FileInfo>(&FileInfo::size, opt("size")),
        field<FileInfo>(&FileInfo::type, opt("type")),
        field<FileInfo>(&FileInfo::checksumType, opt("checksum_type")),
        field<FileInfo>(&FileInfo::checksum, opt("checksum")),
        field<FileInfo>(&FileInfo::startByte, opt("start_byte")),
        field<FileInfo>(&FileInfo::bytesWritten, opt("bytes_written")),
        field<FileInfo>(&FileInfo::bytesLost, opt("bytes_lost")),
        field<FileInfo>(&FileInfo::sessionId, opt("session_id")),
    };
    return list;
}

const FieldList& Transfer::schema() {
    static const FieldList list{
        field<Transfer>(&Transfer::id, opt("id")),
        field<Transfer>(&Transfer::status, opt("status")),
        field<Transfer>(&Transfer::startSpec, opt("start_spec")),
        field<Transfer>(&Transfer::sessions, opt("sessions")),
        field<Transfer>(&Transfer::bytesTransferred, opt("bytes_transferred")),
        field<Transfer>(&Transfer::bytesWritten, opt("bytes_written")),
        field<Transfer>(&Transfer::bytesLost, opt("bytes_lost")),
        field<Transfer>(&Transfer::avgRateKbps, opt("avg_rate_kbps")),
        field<Transfer>(&Transfer::filesCompleted, opt("files_completed")),
        field<Transfer>(&Transfer::directoriesCompleted, opt("directories_completed")),
        field<Transfer>(&Transfer::startTimeUsec, opt("start_time_usec")),
        field<Transfer>(&Transfer::endTimeUsec, opt("end_time_usec")),
        field<Transfer>(&Transfer::elapsedUsec, opt("elapsed_usec")),
        field<Transfer>(&Transfer::precalc, opt("precalc")),
        field<Transfer>(&Transfer::errorCode, opt("error_code")),
        field<Transfer>(&Transfer::errorDesc, opt("error_desc")),
        field<Transfer>(&Transfer::files, opt("files")),
        field<Transfer>(&Transfer::error, opt("error")),
    };
    return list;
}

const FieldList& NodeTransferChange::schema() {
    static const FieldList list{
        field<NodeTransferChange>(&NodeTransferChange::status, opt("status")),
    };
    return list;
}

}  // namespace V3
}  // namespace Node
}  // namespace Tavela
