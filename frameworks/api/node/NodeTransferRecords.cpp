// Schemas of the Node transfer records.
#include "NodeTransferRecords.h"

namespace Tavela {
namespace Node {
namespace V3 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;

namespace {

JsonAttrib nodeTransferRecordsOpt(const char* name) { return JsonAttrib(name, true); }

}  // namespace

const FieldList& Precalc::schema() {
    static const FieldList list{
        field<Precalc>(&Precalc::status, nodeTransferRecordsOpt("status")),
        field<Precalc>(&Precalc::bytesExpected, nodeTransferRecordsOpt("bytes_expected")),
        field<Precalc>(&Precalc::filesExpected, nodeTransferRecordsOpt("files_expected")),
        field<Precalc>(&Precalc::directoriesExpected, nodeTransferRecordsOpt("directories_expected")),
        field<Precalc>(&Precalc::filesSpecial, nodeTransferRecordsOpt("files_special")),
        field<Precalc>(&Precalc::filesFailed, nodeTransferRecordsOpt("files_failed")),
    };
    return list;
}

const FieldList& SessionInfo::schema() {
    static const FieldList list{
        field<SessionInfo>(&SessionInfo::id, nodeTransferRecordsOpt("id")),
        field<SessionInfo>(&SessionInfo::clientNodeId, nodeTransferRecordsOpt("client_node_id")),
        field<SessionInfo>(&SessionInfo::serverNodeId, nodeTransferRecordsOpt("server_node_id")),
        field<SessionInfo>(&SessionInfo::clientIpAddress, nodeTransferRecordsOpt("client_ip_address")),
        field<SessionInfo>(&SessionInfo::serverIpAddress, nodeTransferRecordsOpt("server_ip_address")),
        field<SessionInfo>(&SessionInfo::status, nodeTransferRecordsOpt("status")),
        field<SessionInfo>(&SessionInfo::retryTimeout, nodeTransferRecordsOpt("retry_timeout")),
        field<SessionInfo>(&SessionInfo::retryCount, nodeTransferRecordsOpt("retry_count")),
        field<SessionInfo>(&SessionInfo::startTimeUsec, nodeTransferRecordsOpt("start_time_usec")),
        field<SessionInfo>(&SessionInfo::endTimeUsec, nodeTransferRecordsOpt("end_time_usec")),
        field<SessionInfo>(&SessionInfo::elapsedUsec, nodeTransferRecordsOpt("elapsed_usec")),
        field<SessionInfo>(&SessionInfo::bytesTransferred, nodeTransferRecordsOpt("bytes_transferred")),
        field<SessionInfo>(&SessionInfo::bytesWritten, nodeTransferRecordsOpt("bytes_written")),
        field<SessionInfo>(&SessionInfo::bytesLost, nodeTransferRecordsOpt("bytes_lost")),
        field<SessionInfo>(&SessionInfo::filesCompleted, nodeTransferRecordsOpt("files_completed")),
        field<SessionInfo>(&SessionInfo::directoriesCompleted, nodeTransferRecordsOpt("directories_completed")),
        field<SessionInfo>(&SessionInfo::targetRateKbps, nodeTransferRecordsOpt("target_rate_kbps")),
        field<SessionInfo>(&SessionInfo::minRateKbps, nodeTransferRecordsOpt("min_rate_kbps")),
        field<SessionInfo>(&SessionInfo::calcRateKbps, nodeTransferRecordsOpt("calc_rate_kbps")),
        field<SessionInfo>(&SessionInfo::networkDelayUsec, nodeTransferRecordsOpt("network_delay_usec")),
        field<SessionInfo>(&SessionInfo::avgRateKbps, nodeTransferRecordsOpt("avg_rate_kbps")),
        field<SessionInfo>(&SessionInfo::errorCode, nodeTransferRecordsOpt("error_code")),
        field<SessionInfo>(&SessionInfo::errorDesc, nodeTransferRecordsOpt("error_desc")),
        field<SessionInfo>(&SessionInfo::precalc, nodeTransferRecordsOpt("precalc")),
    };
    return list;
}

const FieldList& FileInfo::schema() {
    static const FieldList list{
        field<FileInfo>(&FileInfo::id, nodeTransferRecordsOpt("id")),
        field<FileInfo>(&FileInfo::path, nodeTransferRecordsOpt("path")),
        field<FileInfo>(&FileInfo::startTimeUsec, nodeTransferRecordsOpt("start_time_usec")),
        field<FileInfo>(&FileInfo::elapsedUsec, nodeTransferRecordsOpt("elapsed_usec")),
        field<FileInfo>(&FileInfo::endTimeUsec, nodeTransferRecordsOpt("end_time_usec")),
        field<FileInfo>(&FileInfo::status, nodeTransferRecordsOpt("status")),
        field<FileInfo>(&FileInfo::errorCode, nodeTransferRecordsOpt("error_code")),
        field<FileInfo>(&FileInfo::errorDesc, nodeTransferRecordsOpt("error_desc")),
        field<FileInfo>(&FileInfo::size, nodeTransferRecordsOpt("size")),
        field<FileInfo>(&FileInfo::type, nodeTransferRecordsOpt("type")),
        field<FileInfo>(&FileInfo::checksumType, nodeTransferRecordsOpt("checksum_type")),
        field<FileInfo>(&FileInfo::checksum, nodeTransferRecordsOpt("checksum")),
        field<FileInfo>(&FileInfo::startByte, nodeTransferRecordsOpt("start_byte")),
        field<FileInfo>(&FileInfo::bytesWritten, nodeTransferRecordsOpt("bytes_written")),
        field<FileInfo>(&FileInfo::bytesLost, nodeTransferRecordsOpt("bytes_lost")),
        field<FileInfo>(&FileInfo::sessionId, nodeTransferRecordsOpt("session_id")),
    };
    return list;
}

const FieldList& Transfer::schema() {
    static const FieldList list{
        field<Transfer>(&Transfer::id, nodeTransferRecordsOpt("id")),
        field<Transfer>(&Transfer::status, nodeTransferRecordsOpt("status")),
        field<Transfer>(&Transfer::startSpec, nodeTransferRecordsOpt("start_spec")),
        field<Transfer>(&Transfer::sessions, nodeTransferRecordsOpt("sessions")),
        field<Transfer>(&Transfer::bytesTransferred, nodeTransferRecordsOpt("bytes_transferred")),
        field<Transfer>(&Transfer::bytesWritten, nodeTransferRecordsOpt("bytes_written")),
        field<Transfer>(&Transfer::bytesLost, nodeTransferRecordsOpt("bytes_lost")),
        field<Transfer>(&Transfer::avgRateKbps, nodeTransferRecordsOpt("avg_rate_kbps")),
        field<Transfer>(&Transfer::filesCompleted, nodeTransferRecordsOpt("files_completed")),
        field<Transfer>(&Transfer::directoriesCompleted, nodeTransferRecordsOpt("directories_completed")),
        field<Transfer>(&Transfer::startTimeUsec, nodeTransferRecordsOpt("start_time_usec")),
        field<Transfer>(&Transfer::endTimeUsec, nodeTransferRecordsOpt("end_time_usec")),
        field<Transfer>(&Transfer::elapsedUsec, nodeTransferRecordsOpt("elapsed_usec")),
        field<Transfer>(&Transfer::precalc, nodeTransferRecordsOpt("precalc")),
        field<Transfer>(&Transfer::errorCode, nodeTransferRecordsOpt("error_code")),
        field<Transfer>(&Transfer::errorDesc, nodeTransferRecordsOpt("error_desc")),
        field<Transfer>(&Transfer::files, nodeTransferRecordsOpt("files")),
        field<Transfer>(&Transfer::error, nodeTransferRecordsOpt("error")),
    };
    return list;
}

const FieldList& NodeTransferChange::schema() {
    static const FieldList list{
        field<NodeTransferChange>(&NodeTransferChange::status, nodeTransferRecordsOpt("status")),
    };
    return list;
}

}  // namespace V3
}  // namespace Node
}  // namespace Tavela
