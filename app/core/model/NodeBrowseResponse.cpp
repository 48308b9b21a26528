// The Node API browse answer and its error part (see NodeBrowseResponse.h).
#include "NodeBrowseResponse.h"

#include "CoreServices.h"
#include "Exceptions.h"
#include "tvmgmt/MaskSecrets.h"

namespace node {

namespace {
const QString kCode = QStringLiteral("code");
const QString kInternalMessage = QStringLiteral("internal_message");
const QString kUserMessage = QStringLiteral("user_message");
}  // namespace

void NodeError::setData(const QVariantMap& data) {
    SerializeableBase::setData(data);
    // The server's text may echo an address with its password.
    if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("node::NodeError::setData() [JSON=%1]")
                           .arg(QString::fromStdString(Tavela::Foundation::maskSecrets(toJsonString().toStdString()))));
}

int NodeError::code() const {
    bool ok = false;
    const int n = value(kCode).toInt(&ok);
    return ok ? n : 0;
}

QString NodeError::internalMessage() const { return value(kInternalMessage).toString(); }
QString NodeError::userMessage() const { return value(kUserMessage).toString(); }

QString NodeError::message() const {
    QString text = userMessage();
    if (text.isEmpty()) text = internalMessage();
    if (text.isEmpty()) text = QStringLiteral("Node error");
    const int n = code();
    if (n != 0 && !text.toLower().contains(QLatin1String("code"))) text += QStringLiteral(" (code %1)").arg(n);
    return text;
}

}  // namespace node

namespace Core {

namespace {
constexpr int kBrowseParseError = 1;
const QString kSelf = QStringLiteral("self");
const QString kError = QStringLiteral("error");
const QString kItems = QStringLiteral("items");
const QString kBrowseApplication = QStringLiteral("application");
const QString kItemCount = QStringLiteral("item_count");
const QString kTotalCount = QStringLiteral("total_count");

quint64 unsignedOf(const QVariant& value) {
    bool ok = false;
    const quint64 n = value.toULongLong(&ok);
    return ok ? n : 0;
}
}  // namespace

NodeBrowseResponse::NodeBrowseResponse(NodeBrowseResponse&& other) noexcept { *this = std::move(other); }

NodeBrowseResponse& NodeBrowseResponse::operator=(NodeBrowseResponse&& other) noexcept {
    if (this == &other) return *this;
    m_data = std::move(other.m_data);
    m_error = other.m_error;
    m_items = std::move(other.m_items);
    other.m_items.clear();
    m_self = other.m_self;
    return *this;
}

NodeBrowseResponse::~NodeBrowseResponse() = default;

void NodeBrowseResponse::setData(const QVariantMap& document) {
    SerializeableBase::setData(document);
    const QVariant self = document.value(kSelf);
    m_self.fromVariantMap(self.type() == QVariant::Map ? self.toMap() : document);

    const QVariant error = document.value(kError);
    if (error.type() == QVariant::Map) {
        m_error.setData(error.toMap());
        return;
    }
    m_items.clear();
    const QVariant items = document.value(kItems);
    // Only a list is a list of children: a text or a missing key is a
    // malformed answer, not an empty folder.
    if (items.type() != QVariant::List)
        throw JsonException(kBrowseParseError, QStringLiteral("\"items\" value is missing"));
    const QString application = document.value(kBrowseApplication).toString();
    for (const QVariant& item : items.toList()) {
        QVariantMap map = item.toMap();
        map.insert(kBrowseApplication, application);
        auto file = std::make_unique<FileRepresentation>();
        file->fromVariantMap(map);
        m_items.push_back(std::move(file));
    }
}

quint64 NodeBrowseResponse::itemCount() const { return unsignedOf(value(kItemCount)); }
quint64 NodeBrowseResponse::totalCount() const { return unsignedOf(value(kTotalCount)); }

}  // namespace Core
