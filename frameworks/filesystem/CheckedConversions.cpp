// Integer reading with fixed error texts.
#include "CheckedConversions.h"

namespace Tavela {
namespace FileSystem {

int checkedStoi(const std::string& text) {
    try {
        return std::stoi(text);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
}

}  // namespace FileSystem
}  // namespace Tavela
