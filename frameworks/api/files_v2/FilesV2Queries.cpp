// Rendering of the Files V2 queries. The common parameters come first, in
// the base query's order, then each class's own in a fixed order.
#include "FilesV2Queries.h"

namespace Tavela {
namespace Files {
namespace V2 {

using Http::UriBuilder;

namespace {

UriBuilder startWith(const std::string& resource, const Http::TavelaBaseQuery& query) {
    UriBuilder builder(resource);
    Http::appendEncodedCommon(query, builder);
    return builder;
}

void addText(UriBuilder& builder, const char* name, const std::string& value) {
    Http::addEncodedParameter(builder, name, value);
}

void addWhenSet(UriBuilder& builder, const char* name, bool flag) {
    if (flag) builder.addQueryParameterBool(name, true);
}

}  // namespace

std::string ContactQuery::toUriString() const {
    UriBuilder builder = startWith("/contacts", *this);
    addText(builder, "current_workspace_id", currentWorkspaceId);
    addText(builder, "workspace_id", workspaceId);
    addWhenSet(builder, "include_personal_contacts", includePersonalContacts);
    addText(builder, "q", searchText);
    return builder.build();
}

std::string DropboxMembershipQuery::toUriString() const {
    UriBuilder builder = startWith("/dropbox_memberships", *this);
    builder.addQueryParameterBool("inherited", inherited);
    addText(builder, "workspace_id", workspaceId);
    addText(builder, "member_id", memberId);
    return builder.build();
}

std::string PackageQuery::toUriString() const {
    UriBuilder builder = startWith("/packages", *this);
    builder.addQueryParameterBool("archived", archived);
    addWhenSet(builder, "has_content", hasContent);
    addWhenSet(builder, "received", received);
    addWhenSet(builder, "sent", sent);
    addText(builder, "workspace_id", workspaceId);
    return builder.build();
}

std::string SelfQuery::toUriString() const { return startWith("/self", *this).build(); }

std::string WorkspaceQuery::toUriString() const {
    UriBuilder builder = startWith("/workspaces", *this);
    builder.addQueryParameterBool("member", member);
    addText(builder, "user_id", userId);
    return builder.build();
}

}  // namespace V2
}  // namespace Files
}  // namespace Tavela
