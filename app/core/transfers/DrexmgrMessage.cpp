// The DREXMGR message of the management channel: its writer and the masking
// of its debug lines.
#include "DrexmgrMessage.h"

#include <QIODevice>

#include "MaskSecrets.h"
#include "qk/Logger.h"

namespace Tav {
namespace Drex {
namespace Mgr {

namespace {

const char kType[] = "Type";
const char kMask[] = "***";
const char kMaskAfterColon[] = " ***";

// The masked form of line[from..], line being one whole line (or the part
// of it received so far) without its "\n".
QByteArray maskLineTail(const QByteArray& line, int from) {
    const int colon = line.indexOf(':');
    if (colon < 0) return line.mid(from);
    const QByteArray key = line.left(colon).trimmed();
    if (!Tavela::Foundation::isSecretName(std::string(key.constData(), size_t(key.size())))) return line.mid(from);
    // Key and colon as they are; whatever follows the colon is the secret.
    QByteArray out = from <= colon ? line.mid(from, colon + 1 - from) : QByteArray();
    if (line.size() > std::max(from, colon + 1)) out += from <= colon ? kMaskAfterColon : kMask;
    return out;
}

}  // namespace

DrexmgrMessage::DrexmgrMessage(QObject* parent) : QObject(parent) {}

QString DrexmgrMessage::type() const { return value(QLatin1String(kType)); }

void DrexmgrMessage::setType(const QString& type) { setValue(QLatin1String(kType), type); }

QString DrexmgrMessage::value(const QString& key) const { return m_fields.value(key); }

void DrexmgrMessage::setValue(const QString& key, const QString& value) { m_fields.insert(key, value); }

QByteArray DrexmgrMessage::toBytes() const {
    QString text = QStringLiteral("DREXMGR %1\n").arg(m_version);
    for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it)
        text += it.key() + QLatin1String(": ") + it.value() + QLatin1Char('\n');
    text += QLatin1Char('\n');
    return text.toUtf8();
}

void DrexmgrMessage::write(QIODevice* device) const {
    const QByteArray bytes = toBytes();
    if (Qk::Core::Logger::instance()->threshold() <= Qk::Core::LevelDebug)
        Qk::Core::logDebug(QStringLiteral("Sending data on DREXMGR channel:\n%1").arg(maskChannelText({}, bytes)));
    if (device) device->write(bytes);
}

QString maskChannelText(const QByteArray& lineStart, const QByteArray& chunk) {
    QByteArray out;
    QByteArray line = lineStart;
    int from = lineStart.size();
    int pos = 0;
    while (pos <= chunk.size()) {
        const int end = chunk.indexOf('\n', pos);
        const int stop = end < 0 ? chunk.size() : end;
        line += chunk.mid(pos, stop - pos);
        out += maskLineTail(line, from);
        if (end < 0) break;
        out += '\n';
        line.clear();
        from = 0;
        pos = end + 1;
    }
    return QString::fromUtf8(out);
}

}  // namespace Mgr
}  // namespace Drex
}  // namespace Tav

#include "moc_DrexmgrMessage.cpp"
