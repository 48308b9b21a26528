// Core::ExternalTransferInfo: the state of one transfer that another local
// program runs, as that program reports it on the publish-subscribe
// exchange under the member "properties" of its "TRANSFER_START",
// "TRANSFER_UPDATE" and "TRANSFER_FINISH" messages. The program mirrors
// such a transfer as a Core::ExternalTransfer.
//
// JSON: one object, keys in the order of the members below. Writing leaves
// out every key whose value is empty, false or zero. Reading never fails: a
// missing key or one of the wrong kind keeps the member's value; a bool key
// also takes a string that equals "true" in any letter case (any other
// string is false); a negative or fractional count is of the wrong kind.
//
// Thread rule: a plain value, copied between threads.
#pragma once

#include <QJsonObject>
#include <QString>

namespace Core {

struct ExternalTransferInfo {
    // The values of "status".
    static const char* const kStatusStart;     // "STATUS_START"
    static const char* const kStatusRunning;   // "STATUS_RUNNING"
    static const char* const kStatusFinished;  // "STATUS_FINISHED"
    static const char* const kStatusStopped;   // "STATUS_STOPPED"
    static const char* const kStatusError;     // "STATUS_ERROR"

    QString id;                 // "id": the mirrored transfer's id
    QString title;              // "title": its destination root
    QString path;               // "path": its source root
    bool isUpload = false;      // "is_upload": "push" when true, else "pull"
    QString status;             // "status"
    double progress = 0;        // "progress"
    quint64 elapsedUSecs = 0;   // "elapsed_u_secs": microseconds
    quint64 bitRate = 0;        // "bit_rate"
    quint64 bytesWritten = 0;   // "bytes_written"
    quint64 bytesExpected = 0;  // "bytes_expected"
    int errorCode = 0;          // "error_code", for "STATUS_ERROR"
    QString errorMessage;       // "error_message", for "STATUS_ERROR"

    // Reads the members the object holds over the current values.
    void read(const QJsonObject& object);
    static ExternalTransferInfo fromJson(const QJsonObject& object);
    // The compact JSON text, keys in member order, empty values left out.
    QString toJson() const;
};

}  // namespace Core
