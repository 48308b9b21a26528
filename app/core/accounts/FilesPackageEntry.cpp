// A Files package as an inbox feed entry (see FilesPackageEntry.h).
#include "FilesPackageEntry.h"

#include "qk/syndication/AtomElements.h"

namespace Core {

using Qk::Syndication::AtomPerson;

namespace {

QString entryText(const std::string& s) { return QString::fromStdString(s); }

// A person of the package ("sender", a recipient) with the four fields the
// inbox reads.
template <class P>
P* personOf(const Tavela::Files::V1PackageEntity& entity) {
    P* person = new P();
    person->setId(entryText(entity.getId()));
    person->setName(entryText(entity.getName()));
    person->setEmail(entryText(entity.getEmail()));
    person->setType(entryText(entity.getType()));
    return person;
}

}  // namespace

FilesPackageEntry::FilesPackageEntry(QObject* parent) : AtomEntry(parent) {}

FilesPackageEntry::~FilesPackageEntry() = default;

QDateTime FilesPackageEntry::parseDate(const std::string& entryText) {
    return QDateTime::fromString(QString::fromStdString(entryText), Qt::ISODate);
}

void FilesPackageEntry::setPackage(const SPackage& package) {
    m_package = package;
    if (!package) return;
    const QDateTime completed = parseDate(package->getCompletedAt());
    setSequenceId(completed.toMSecsSinceEpoch());
    setPublished(completed);
    setUpdated(completed);
    setId(entryText(package->getId()));
    const auto recipients = package->getRecipients()->getEntities();
    if (!recipients.empty() && recipients.front())
        setPackageTo(personOf<Qk::Syndication::AtomPackageTo>(*recipients.front()));
    setTitle(entryText(package->getName()));
    auto* content = new Qk::Syndication::AtomContent();
    content->setValue(entryText(package->getNote()));
    setContent(content);
    // A missing or null "sender" gives no author.
    const auto sender = package->getSender();
    if (sender && sender->isObject()) setAuthors({personOf<AtomPerson>(*sender)});
}

FilesPackageEntry::SPackage FilesPackageEntry::package() const { return m_package; }
void FilesPackageEntry::setNode(const SNode& node) { m_node = node; }
FilesPackageEntry::SNode FilesPackageEntry::node() const { return m_node; }
void FilesPackageEntry::setToken(const SToken& token) { m_token = token; }
FilesPackageEntry::SToken FilesPackageEntry::token() const { return m_token; }
void FilesPackageEntry::setWorkspace(const SWorkspace& workspace) { m_workspace = workspace; }
FilesPackageEntry::SWorkspace FilesPackageEntry::workspace() const { return m_workspace; }
void FilesPackageEntry::setSelf(const SSelf& self) { m_self = self; }
FilesPackageEntry::SSelf FilesPackageEntry::self() const { return m_self; }

}  // namespace Core

#include "moc_FilesPackageEntry.cpp"
