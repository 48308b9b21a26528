// The four requests of a package upload's set-up and the spec they produce.
#include "FilesPackageBuilder.h"

#include "AppError.h"
#include "HttpConstants.h"
#include "HttpUrl.h"
#include "ServiceContainer.h"
#include "StringUtils.h"

namespace Tavela {
namespace Files {
namespace V2 {

namespace NodeV2 = ::Tavela::Node::V2;

namespace {

// The transfer user of every node upload; with an empty password no basic
// credentials are sent.
const char* const kTransferUser = "xfer";
const uint64_t kSshPort = 33001;
// The error code of an answer that lacks a field the upload needs.
constexpr int kMissingField = 22;

// The answer's record, or a record with its defaults when the body held none.
template <class T>
T& recordOf(Http::HttpJsonResponse<T>& response) {
    if (!response.item) response.item = std::make_shared<T>();
    return *response.item;
}

}  // namespace

FilesPackageBuilder::FilesPackageBuilder(const Http::HttpRequest& request, const std::vector<std::string>& localPaths,
                                         const std::vector<std::shared_ptr<Contact>>& recipients,
                                         const std::shared_ptr<PackageParams>& params)
    : m_filesApi(Foundation::ServiceLocator::resolveNamed<FilesApi>()),
      m_nodeApi(Foundation::ServiceLocator::resolveNamed<NodeV2::NodeApi>()),
      m_recipients(recipients),
      m_request(request),
      m_localPaths(localPaths),
      m_params(params ? params : std::make_shared<PackageParams>()) {}

FilesPackageBuilder::~FilesPackageBuilder() = default;

std::shared_ptr<NodeV2::TransferSpec> FilesPackageBuilder::send() {
    auto newPackage = std::make_shared<NewPackage>();
    for (const auto& path : m_localPaths) newPackage->fileNames.push_back(Foundation::baseName(path));
    newPackage->name = m_params->name();
    newPackage->note = m_params->note();
    newPackage->recipients = m_recipients;
    newPackage->metadata = m_params->metadata();
    newPackage->workspaceId = m_params->workspaceId();

    auto created = m_filesApi->createPackage(m_request, newPackage);
    created.checkStatus(std::string());
    const Package& package = recordOf(created);
    // A later failure leaves the package on the server: it is marked as sent
    // only after its upload, so no recipient sees it, and the caller reads
    // its id to decide what becomes of it.
    m_packageId = package.id;
    return completePackage(package);
}

std::shared_ptr<NodeV2::TransferSpec> FilesPackageBuilder::completePackage(const Package& package) {
    auto nodeAnswer = m_filesApi->getNode(m_request, package.nodeId);
    nodeAnswer.checkStatus(std::string());
    const Node& node = recordOf(nodeAnswer);

    auto query = std::make_shared<TokenQuery>();
    query->clientId = m_params->clientId();
    query->grantType = "access_token";
    query->scope = "node." + node.accessKey + ":user:all";
    auto tokenAnswer = m_filesApi->requestToken(m_request, m_params->organization(), query);
    tokenAnswer.checkStatus(std::string());
    const std::string token = recordOf(tokenAnswer).accessToken;
    // Without its token the upload could never start: the package would
    // stay on the server with none of its files.
    if (token.empty()) throw Foundation::AppError(kMissingField, "The server's token answer holds no token.");

    const bool encrypt = contentProtectionRequired(node, token);

    auto spec = std::make_shared<NodeV2::TransferSpec>();
    spec->authentication = "token";
    spec->direction = "send";
    spec->remoteUser = kTransferUser;
    spec->remoteHost = Http::HttpUrl(node.url).getHost();
    spec->sshPort = kSshPort;
    spec->resume = "sparse_checksum";
    auto files = std::make_shared<NodeV2::TagsTavelaFiles>();
    files->packageId = package.id;
    files->packageOperation = "upload";
    auto nodeTags = std::make_shared<NodeV2::TagsTavelaNode>();
    nodeTags->accessKey = node.accessKey;
    nodeTags->fileId = package.contentsFileId;
    auto tavela = std::make_shared<NodeV2::TagsTavela>();
    tavela->files = files;
    tavela->node = nodeTags;
    spec->tags = std::make_shared<NodeV2::Tags>();
    spec->tags->tavela = tavela;
    spec->token = "Bearer " + token;
    for (const auto& local : m_localPaths) {
        auto entry = std::make_shared<NodeV2::NodePath>();
        entry->source = local;
        spec->paths.push_back(entry);
    }
    if (encrypt) spec->contentProtection = "encrypt";
    return spec;
}

bool FilesPackageBuilder::contentProtectionRequired(const Node& node, const std::string& token) {
    // The node token goes to the node's own URL and nowhere else.
    Http::HttpRequest request(Http::HttpUrl(node.url), kTransferUser, std::string(), "Bearer " + token, node.accessKey);
    auto answer = m_nodeApi->nodeInfo(request);
    return !answer.HttpResponseBase::isError() && answer.item &&
           answer.item->isSettingTrue("content_protection_required");
}

}  // namespace V2
}  // namespace Files
}  // namespace Tavela
