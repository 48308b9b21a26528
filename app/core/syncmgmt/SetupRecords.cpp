// The sync set-up request and response (see SetupRecords.h).
#include "SetupRecords.h"

#include "model/Exceptions.h"

namespace tavelamirra {

namespace {
constexpr int kParseError = 1;
const QString kError = QStringLiteral("error");
const QString kTransferSpecs = QStringLiteral("transfer_specs");
const QString kTransferSpec = QStringLiteral("transfer_spec");

[[noreturn]] void parseError() { throw Core::JsonException(kParseError, QString()); }
}  // namespace

SetupRequest::~SetupRequest() = default;

SetupResponse::~SetupResponse() = default;

SetupResponse& SetupResponse::operator=(SetupResponse& other) {
    if (this == &other) return *this;
    m_data = other.m_data;
    m_error = other.m_error;
    m_transferSpecs = std::move(other.m_transferSpecs);
    other.m_transferSpecs.clear();
    return *this;
}

bool SetupResponse::takeError(const QVariant& value) {
    if (value.type() != QVariant::Map) return false;
    m_error.setData(value.toMap());
    return true;
}

void SetupResponse::setData(const QVariantMap& data) {
    m_data = data;
    m_error.clear();
    m_transferSpecs.clear();
    if (takeError(data.value(kError))) return;
    // The server's answer decides the shape: anything else than a non-empty
    // list of objects holding a transfer spec object is refused.
    const QVariant specs = data.value(kTransferSpecs);
    if (specs.type() != QVariant::List) parseError();
    const QVariantList list = specs.toList();
    if (list.isEmpty()) parseError();
    for (const QVariant& element : list) {
        if (element.type() != QVariant::Map) parseError();
        const QVariantMap entry = element.toMap();
        if (takeError(entry.value(kError))) return;
        const QVariant spec = entry.value(kTransferSpec);
        if (spec.type() != QVariant::Map) parseError();
        node::TransferSpec transferSpec;
        transferSpec.setData(spec.toMap());
        m_transferSpecs.append(transferSpec);
        if (takeError(transferSpec.value(kError))) return;
    }
}

void SetupResponse::clear() {
    Core::SerializeableBase::clear();
    m_error.clear();
    m_transferSpecs.clear();
}

}  // namespace tavelamirra
