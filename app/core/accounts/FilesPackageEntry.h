// Core::FilesPackageEntry: one received package of the cloud Files service
// in the shape of an inbox feed entry. The inbox code reads its id, title,
// dates, sender and sequence id like those of any feed entry; beside them it
// keeps the Files records the download needs: the package, its workspace,
// the workspace's node, a token for that node and the user's own record.
//
// setPackage fills the feed fields from the package: id, title ("name"),
// content ("note"), published and updated ("completed_at"), the sequence id
// (that time in ms since 1970, UTC), the first recipient and the sender as
// the only author. A "completed_at" that does not parse leaves the dates
// invalid and the sequence id at the invalid date's value; the Files feed
// processor makes entries only of packages whose date parses.
//
// Ownership: the entry owns the persons and the content it makes; the
// records are shared with whoever else holds them.
//
// Thread rule: built on the feed thread, then read and deleted on the main
// thread; one thread at a time.
#pragma once

#include <QDateTime>

#include <memory>
#include <string>

#include "V1Records.h"
#include "qk/syndication/AtomEntry.h"

namespace Core {

class FilesPackageEntry : public Qk::Syndication::AtomEntry {
    Q_OBJECT
public:
    using SPackage = std::shared_ptr<Tavela::Files::V1PackageInfo>;
    using SNode = std::shared_ptr<Tavela::Files::V1NodesResponse>;
    using SToken = std::shared_ptr<Tavela::Files::V1TokenResponse>;
    using SWorkspace = std::shared_ptr<Tavela::Files::V1WorkspacesEntry>;
    using SSelf = std::shared_ptr<Tavela::Files::V1SelfResponse>;

    explicit FilesPackageEntry(QObject* parent = nullptr);
    ~FilesPackageEntry() override;

    // Stores the package and fills the feed fields from it.
    virtual void setPackage(const SPackage& package);
    virtual SPackage package() const;
    virtual void setNode(const SNode& node);
    virtual SNode node() const;
    virtual void setToken(const SToken& token);
    virtual SToken token() const;
    virtual void setWorkspace(const SWorkspace& workspace);
    virtual SWorkspace workspace() const;
    virtual void setSelf(const SSelf& self);
    virtual SSelf self() const;

    // A Files date text (ISO 8601) as a date-time; invalid when it does not
    // parse. The processor and the entry read "completed_at" through it.
    static QDateTime parseDate(const std::string& text);

private:
    SPackage m_package;
    SNode m_node;
    SToken m_token;
    SWorkspace m_workspace;
    SSelf m_self;
};

}  // namespace Core
