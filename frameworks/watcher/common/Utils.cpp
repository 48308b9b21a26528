#include "Utils.h"

#include <ostream>

#include "Exception.h"
#include "StringUtils.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_user.h"
#include "tvplatform/tv_uuid.h"

namespace Tavela {
namespace Watcher {

namespace {
// The longest user name the runtime's canonicalisation takes.
constexpr size_t kUserNameMax = 512;

int64_t Micros(const tv_timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }
}  // namespace

std::string tv_db_spec_item(const std::string& spec, size_t index) {
    std::vector<std::string> items = Tavela::Foundation::splitString(spec, ':');
    if (index >= items.size())
        throw Tavela::Exception(TV_EINVAL, "tv_db_spec_item", __FILE__, __LINE__, "Illegal db-spec " + spec);
    return items[index];
}

std::string GenerateIdentifier() {
    tv_uuid uuid;
    TV_IGNORE_RESULT(tv_uuid_generate(&uuid), "fails only for a null argument, never passed here");
    char text[TV_UUID_STR_SIZE];
    TV_IGNORE_RESULT(tv_uuid_to_str(&uuid, text), "fails only for a null argument, never passed here");
    return text;
}

std::ostream& IdentifierText(std::ostream& os, const std::string& identifier) {
    return os << "["
              << "identifier=" << identifier << "]";
}

std::string ReadIdentifier(const Tavela::Json::Object& object) { return object.GetString("identifier"); }

Tavela::Json::Object WriteIdentifier(const std::string& identifier) {
    Tavela::Json::Object object;
    object.SetString("identifier", identifier);
    return object;
}

tv_timeval Now() {
    tv_timeval now{};
    TV_IGNORE_RESULT(tv_clock_get_usec(&now), "the monotonic clock does not fail on this platform");
    return now;
}

int TimedWait(Tavela::ConditionVariable& condition, const tv_timeval& timeout, tv_timeval& remaining) {
    tv_timeval before = Now();
    Tavela::TimeValue wait{static_cast<int32_t>(timeout.tv_sec), timeout.tv_usec};
    condition.TimedWait(&wait);
    tv_timeval after = Now();
    int64_t elapsed = Micros(after) - Micros(before);
    if (elapsed < 0) return TV_EINVAL;
    int64_t left = Micros(timeout) - elapsed;
    if (left < 0) return TV_ETIMEDOUT;
    remaining.tv_sec = left / 1000000;
    remaining.tv_usec = static_cast<int32_t>(left % 1000000);
    return 0;
}

std::string JoinPath(const std::string& base, const std::string& name) {
    size_t end = base.find_last_not_of('/');
    std::string head = end == std::string::npos ? std::string() : base.substr(0, end + 1);
    size_t begin = name.find_first_not_of('/');
    std::string tail = begin == std::string::npos ? std::string() : name.substr(begin);
    return head + "/" + tail;
}

std::string NormalizePath(const std::string& text) {
    std::string result;
    for (const std::string& piece : SplitPath(text))
        if (!piece.empty()) result = JoinPath(result, piece);
    return result;
}

bool IsChildPath(const std::string& parent, const std::string& child) {
    std::string prefix = JoinPath(NormalizePath(parent), "");
    std::string normal = NormalizePath(child);
    return prefix.size() < normal.size() && normal.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> SplitPath(const std::string& text) { return Tavela::Foundation::splitString(text, '/'); }

std::string CanonicalUserName(const std::string& name) {
    char buffer[kUserNameMax + 1];
    std::string cut = name.substr(0, kUserNameMax);
    cut.copy(buffer, cut.size());
    buffer[cut.size()] = '\0';
    if (tv_user_name_normalize_default(buffer, sizeof buffer) != TV_OK) return cut;
    return buffer;
}

std::string CurrentUserName() {
    char buffer[kUserNameMax + 1] = "";
    if (tv_get_user_name(buffer, sizeof buffer) != TV_OK) return std::string();
    return CanonicalUserName(buffer);
}

std::string DefaultDaemonIdentifier() { return CurrentUserName(); }

}  // namespace Watcher
}  // namespace Tavela
