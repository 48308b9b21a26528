// The records of the Node API's sync set-up call:
//   tavelamirra::SetupRequest   the body {"transfer_requests": [...]} with the
//                               account's connection record beside it (not
//                               part of the body);
//   tavelamirra::SetupResponse  the answer: either an error, or transfer
//                               specs, or transfer specs followed by the error
//                               that ended the list.
//
// Thread rule: plain values; a response is handed from the set-up thread to
// the main thread by value.
#pragma once

#include <QList>
#include <QMetaType>

#include "TransferSpec.h"
#include "model/ConnectionInfo.h"
#include "model/NodeBrowseResponse.h"
#include "model/Serializeable.h"

namespace tavelamirra {

class SetupRequest : public Core::SerializeableBase {
public:
    SetupRequest() = default;
    ~SetupRequest() override;

    void setConnectionInfo(const ConnectionInfo& connection) { m_connection = connection; }
    const ConnectionInfo& connectionInfo() const { return m_connection; }

private:
    ConnectionInfo m_connection;
};

class SetupResponse : public Core::SerializeableBase {
public:
    SetupResponse() = default;
    SetupResponse(const SetupResponse& other) = default;
    // Takes over the transfer specs: the source is left without them.
    SetupResponse& operator=(SetupResponse& other);
    SetupResponse& operator=(SetupResponse&& other) { return *this = other; }
    ~SetupResponse() override;

    // Reads the answer. Core::JsonException 1 ("Json parse error.") for an
    // answer whose "transfer_specs" is missing, not a list or empty, or
    // whose entries are not objects or lack a "transfer_spec" object.
    void setData(const QVariantMap& data) override;
    void clear() override;

    // True when the error record holds any key: {"error": {}} is no error.
    bool hasError() const { return !m_error.isEmpty(); }
    const node::NodeError& error() const { return m_error; }
    const QList<node::TransferSpec>& transferSpecs() const { return m_transferSpecs; }

private:
    // Sets the error record when value is an object; true when it did.
    bool takeError(const QVariant& value);

    node::NodeError m_error;
    QList<node::TransferSpec> m_transferSpecs;
};

}  // namespace tavelamirra

Q_DECLARE_METATYPE(tavelamirra::SetupResponse)
