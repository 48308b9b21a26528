// The settings interface the shared libraries read through: values looked up
// by key, each with the caller's default for a setting that is absent. Hosts
// register their implementation in the service container under this type.
#pragma once

#include <string>

#include "TypeName.h"

namespace Tavela {
namespace Foundation {

class ConfigProvider {
public:
    virtual bool getBool(const std::string& key, bool defaultValue) = 0;
    virtual int getInt(const std::string& key, int defaultValue) = 0;
    virtual std::string getString(const std::string& key, const std::string& defaultValue) = 0;
    virtual ~ConfigProvider() = default;
};

}  // namespace Foundation
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Foundation::ConfigProvider)
