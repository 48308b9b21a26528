// The transfer builder of package-exchange items: every package, or every
// file of one package, becomes one download spec of its own, made from the
// drex URL the item carries (server, user, ports, options), with one path.
// finalize asks the package server for a transfer token for each spec's
// URLs and turns the URLs into server paths.
//
// Calling order: setItem (the package, or the package of the files), then
// addItems, then setDestination and finalize.
//
// Thread rule: a builder belongs to the one request that made it; no locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TransferBuilder.h"
#include "TypeName.h"

namespace Tavela {
namespace Crateo {
namespace V2 {
class CrateoApi;
struct DrexUrl;
}  // namespace V2
}  // namespace Crateo

namespace FileSystem {

class CrateoTransferBuilder : public TransferBuilder {
public:
    // The base services and the package-exchange client from the service
    // container (the container's error when one is missing).
    CrateoTransferBuilder();
    ~CrateoTransferBuilder() override;

    // Only remembers the item: its account and drive tag go into every spec.
    void setItem(const std::shared_ptr<FSItem>& item, bool isDestination) override;
    // Every path of every spec gets the folder as its destination.
    void setDestination(const std::string& folder) override;
    // Replaces the specs: packages (the first item's type is "package") each
    // with its own URL, left out with a log line when they have none; files
    // each with the remembered package's URL and their own as the source,
    // left out silently when the package has none. AppError 22 "Remote item
    // not set" without an earlier setItem. Option values that are not
    // numbers: std::invalid_argument "invalid stoi argument";
    // std::out_of_range "stoi argument out of range" beyond the int range or
    // below 0.
    void addItems(const std::vector<std::shared_ptr<FSItem>>& items) override;
    // A token per transfer record from the package server for its sources,
    // then each source becomes its URL's path and each destination the folder
    // joined with that path's last component. AppError 0 "Invalid crateo account"
    // when the first record's account is unknown or has no package-exchange
    // services (nothing changes then).
    void finalize() override;

private:
    std::shared_ptr<Node::V2::TransferSpecWrapper> specFrom(const Crateo::V2::DrexUrl& url);

    std::shared_ptr<Crateo::V2::CrateoApi> m_api;
    std::shared_ptr<FSItem> m_item;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::CrateoTransferBuilder)
