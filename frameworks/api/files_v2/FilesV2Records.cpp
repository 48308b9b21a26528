// Field lists of the identity records. Every field is optional, so zero and
// empty values stay out of written JSON; list order is writing order.
#include "FilesV2Records.h"

#include "FilesV2WorkspaceRecords.h"

namespace Tavela {
namespace Files {
namespace V2 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;
using Foundation::undefinedField;

namespace {
// User and Self share their first 23 fields, in the same order.
template <class R>
std::vector<Foundation::FieldDescriptor> userFields() {
    return {
        field<R>(&R::createdAt, JsonAttrib("created_at", true)),
        field<R>(&R::deactivated, JsonAttrib("deactivated", true)),
        field<R>(&R::defaultWorkspaceChoice, JsonAttrib("default_workspace_choice", true)),
        field<R>(&R::defaultWorkspaceId, JsonAttrib("default_workspace_id", true)),
        field<R>(&R::email, JsonAttrib("email", true)),
        field<R>(&R::firstName, JsonAttrib("first_name", true)),
        field<R>(&R::homeFileId, JsonAttrib("home_file_id", true)),
        field<R>(&R::homeNodeId, JsonAttrib("home_node_id", true)),
        field<R>(&R::id, JsonAttrib("id", true)),
        field<R>(&R::lastLoginAt, JsonAttrib("last_login_at", true)),
        field<R>(&R::lastName, JsonAttrib("last_name", true)),
        field<R>(&R::memberOfAnyWorkspace, JsonAttrib("member_of_any_workspace", true)),
        field<R>(&R::name, JsonAttrib("name", true)),
        field<R>(&R::organizationAdmin, JsonAttrib("organization_admin", true)),
        field<R>(&R::passwordUpdatedAt, JsonAttrib("password_updated_at", true)),
        field<R>(&R::provisioned, JsonAttrib("provisioned", true)),
        field<R>(&R::readOnlyHomeFileId, JsonAttrib("read_only_home_file_id", true)),
        field<R>(&R::readOnlyHomeNodeId, JsonAttrib("read_only_home_node_id", true)),
        field<R>(&R::runningOperationCount, JsonAttrib("running_operation_count", true)),
        field<R>(&R::stoppedOperationCount, JsonAttrib("stopped_operation_count", true)),
        field<R>(&R::supportUser, JsonAttrib("support_user", true)),
        field<R>(&R::updatedAt, JsonAttrib("updated_at", true)),
        field<R>(&R::samlConfigurationId, JsonAttrib("saml_configuration_id", true)),
    };
}

FieldList makeUserSchema() {
    auto fields = userFields<User>();
    fields.push_back(undefinedField<User>(&User::undefined));
    return FieldList(fields.begin(), fields.end());
}

FieldList makeSelfSchema() {
    auto fields = userFields<Self>();
    fields.push_back(field<Self>(&Self::defaultWorkspace, JsonAttrib("default_workspace", true)));
    fields.push_back(undefinedField<Self>(&Self::undefined));
    return FieldList(fields.begin(), fields.end());
}
}  // namespace

const FieldList& User::schema() {
    static const FieldList list = makeUserSchema();
    return list;
}

const FieldList& Self::schema() {
    static const FieldList list = makeSelfSchema();
    return list;
}

const FieldList& Contact::schema() {
    static const FieldList list{
        field<Contact>(&Contact::directMember, JsonAttrib("direct_member", true)),
        field<Contact>(&Contact::email, JsonAttrib("email", true)),
        field<Contact>(&Contact::id, JsonAttrib("id", true)),
        field<Contact>(&Contact::member, JsonAttrib("member", true)),
        field<Contact>(&Contact::name, JsonAttrib("name", true)),
        field<Contact>(&Contact::sourceId, JsonAttrib("source_id", true)),
        field<Contact>(&Contact::sourceType, JsonAttrib("source_type", true)),
        field<Contact>(&Contact::source, JsonAttrib("source", true)),
        field<Contact>(&Contact::type, JsonAttrib("type", true)),
        field<Contact>(&Contact::currentWorkspaceId, JsonAttrib("current_workspace_id", true)),
        undefinedField<Contact>(&Contact::undefined),
    };
    return list;
}

const FieldList& Token::schema() {
    static const FieldList list{
        field<Token>(&Token::accessToken, JsonAttrib("access_token", true)),
        field<Token>(&Token::tokenType, JsonAttrib("token_type", true)),
        field<Token>(&Token::expiresIn, JsonAttrib("expires_in", true)),
        field<Token>(&Token::scope, JsonAttrib("scope", true)),
        undefinedField<Token>(&Token::undefined),
    };
    return list;
}

const FieldList& TokenQuery::schema() {
    static const FieldList list{
        field<TokenQuery>(&TokenQuery::clientId, JsonAttrib("client_id", true)),
        field<TokenQuery>(&TokenQuery::grantType, JsonAttrib("grant_type", true)),
        field<TokenQuery>(&TokenQuery::scope, JsonAttrib("scope", true)),
    };
    return list;
}

}  // namespace V2
}  // namespace Files
}  // namespace Tavela
