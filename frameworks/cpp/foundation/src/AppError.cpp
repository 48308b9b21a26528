// Out-of-line destructor: anchors AppError's type information in one unit so
// it is caught by reference across library boundaries.
#include "AppError.h"

namespace Tavela {
namespace Foundation {

AppError::~AppError() = default;

}  // namespace Foundation
}  // namespace Tavela
