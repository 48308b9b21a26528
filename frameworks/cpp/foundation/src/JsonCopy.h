// The deep copy of a RapidJSON value that every copy into a record or a
// document goes through.
#pragma once

#include <rapidjson/document.h>

namespace Tavela {
namespace Foundation {

// A copy of the value made with the allocator: every name and text is
// copied, also where the value only refers to one (a document parsed in
// place refers to its text), so the copy outlives the value's source.
rapidjson::Value deepCopy(const rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator);

}  // namespace Foundation
}  // namespace Tavela
