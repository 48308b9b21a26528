// The Files V2 queries rendered to their exact path and query text: the
// defaults of each class, the common paging, sorting and embedding
// parameters first, each class's filters after, and values encoded one by
// one so that no value can add a parameter or a path segment.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FilesV2Queries.h"

using namespace Tavela::Files::V2;

namespace {

struct RenderCase {
    const char* what;
    std::function<std::string()> render;
    const char* expected;
};

template <class Q>
std::function<std::string()> render(std::function<void(Q&)> fill) {
    return [fill] {
        Q q;
        fill(q);
        return q.toUriString();
    };
}

template <class Q>
std::function<std::string()> defaults() {
    return [] { return Q().toUriString(); };
}

}  // namespace

TEST(FilesV2Queries, RendersExactly) {
    const std::vector<RenderCase> cases = {
        {"self defaults", defaults<SelfQuery>(), "/self"},
        {"workspace defaults", defaults<WorkspaceQuery>(), "/workspaces?member=true"},
        {"membership defaults", defaults<DropboxMembershipQuery>(), "/dropbox_memberships?inherited=true"},
        {"package defaults", defaults<PackageQuery>(), "/packages?archived=false&has_content=true"},
        {"contact defaults", defaults<ContactQuery>(), "/contacts"},
        {"self embeds once", render<SelfQuery>([](SelfQuery& q) {
             q.addEmbed("default_workspace");
             q.addEmbed("default_workspace");
         }),
         "/self?embed%5b%5d=default_workspace"},
        {"embed and include joined", render<SelfQuery>([](SelfQuery& q) {
             q.addEmbed("a");
             q.addEmbed("b");
             q.addInclude("c");
             q.addInclude("c");
         }),
         "/self?embed%5b%5d=a,b&include%5b%5d=c"},
        {"package with workspace", render<PackageQuery>([](PackageQuery& q) { q.workspaceId = "w1"; }),
         "/packages?archived=false&has_content=true&workspace_id=w1"},
        {"package flags all set", render<PackageQuery>([](PackageQuery& q) {
             q.archived = true;
             q.received = true;
             q.sent = true;
         }),
         "/packages?archived=true&has_content=true&received=true&sent=true"},
        {"package flags never false", render<PackageQuery>([](PackageQuery& q) { q.hasContent = false; }),
         "/packages?archived=false"},
        {"contact paging first", render<ContactQuery>([](ContactQuery& q) {
             q.workspaceId = "w1";
             q.page = 2;
             q.perPage = 50;
         }),
         "/contacts?page=2&per_page=50&workspace_id=w1"},
        {"contact all filters", render<ContactQuery>([](ContactQuery& q) {
             q.searchText = "ann";
             q.includePersonalContacts = true;
             q.workspaceId = "w2";
             q.currentWorkspaceId = "w1";
         }),
         "/contacts?current_workspace_id=w1&workspace_id=w2&include_personal_contacts=true&q=ann"},
        {"sorting", render<WorkspaceQuery>([](WorkspaceQuery& q) {
             q.addSort("name", true);
             q.addSort("created_at", false);
         }),
         "/workspaces?sort=name,-created_at&member=true"},
        {"common order", render<PackageQuery>([](PackageQuery& q) {
             q.perPage = 10;
             q.page = 3;
             q.addSort("name", false);
             q.addInclude("sender");
             q.addEmbed("recipients");
             q.itemId = "p1";
         }),
         "/packages/p1?embed%5b%5d=recipients&include%5b%5d=sender&sort=-name&page=3&per_page=10&archived=false&"
         "has_content=true"},
        {"identifier only", render<ContactQuery>([](ContactQuery& q) { q.itemId = "c1"; }), "/contacts/c1"},
        {"membership filters", render<DropboxMembershipQuery>([](DropboxMembershipQuery& q) {
             q.inherited = false;
             q.memberId = "u1";
             q.workspaceId = "w1";
         }),
         "/dropbox_memberships?inherited=false&workspace_id=w1&member_id=u1"},
        {"workspace user", render<WorkspaceQuery>([](WorkspaceQuery& q) {
             q.member = false;
             q.userId = "u1";
         }),
         "/workspaces?member=false&user_id=u1"},
        {"empty embed is a bare name", render<SelfQuery>([](SelfQuery& q) { q.addEmbed(""); }), "/self?embed%5b%5d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.render());
    }
}

// Outside text (a search typed by the user, identifiers from servers) is
// encoded per value: "&", "=", "#", "/", "," and blanks never change the
// parameters or the addressed resource.
TEST(FilesV2Queries, ValuesAndIdentifiersAreEncodedOneByOne) {
    const std::vector<RenderCase> cases = {
        {"search text", render<ContactQuery>([](ContactQuery& q) { q.searchText = "a b&page=9#x"; }),
         "/contacts?q=a%20b%26page%3D9%23x"},
        {"identifier with slash", render<ContactQuery>([](ContactQuery& q) { q.itemId = "../admin/c1"; }),
         "/contacts/..%2Fadmin%2Fc1"},
        {"identifier dot dot", render<PackageQuery>([](PackageQuery& q) { q.itemId = ".."; }),
         "/packages/%2E%2E?archived=false&has_content=true"},
        {"identifier dot", render<SelfQuery>([](SelfQuery& q) { q.itemId = "."; }), "/self/%2E"},
        {"workspace id", render<PackageQuery>([](PackageQuery& q) { q.workspaceId = "w1&sent=true"; }),
         "/packages?archived=false&has_content=true&workspace_id=w1%26sent%3Dtrue"},
        {"sort key with comma", render<SelfQuery>([](SelfQuery& q) {
             q.addSort("a,b", true);
             q.addSort("c", false);
         }),
         "/self?sort=a%2Cb,-c"},
        {"embed value", render<SelfQuery>([](SelfQuery& q) { q.addEmbed("x&y"); }), "/self?embed%5b%5d=x%26y"},
        {"unicode user id", render<WorkspaceQuery>([](WorkspaceQuery& q) { q.userId = "\xc3\xa9"; }),
         "/workspaces?member=true&user_id=%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.render());
    }
}
