/* The extension's own resource table (strings, pictures, registrar
 * scripts), built from the files beside this header by the target tvres. */
#ifndef TV_EXTENSION_RESOURCES_H
#define TV_EXTENSION_RESOURCES_H

#include "os_resources.h"

namespace tvos {

const ResourceTable& extensionResources();

// Numbers of the extension's resources.
// The certificate questions: %1 the problem, %2 the server.
constexpr uint32_t kStringCertificateQuestion = 41;
constexpr uint32_t kStringCertificateFailure = 43;
constexpr uint32_t kStringCheckedOut = 45;
constexpr uint32_t kStringLocalFile = 46;
constexpr uint32_t kStringMyCheckouts = 47;
// The program's name, the product's name, the extension's description and
// the file ending its items carry.
constexpr uint32_t kStringProgramName = 200;
constexpr uint32_t kStringProductName = 201;
constexpr uint32_t kStringExtensionDescription = 203;
constexpr uint32_t kStringItemFileEnding = 204;
// The protocol name a parsed namespace path may start with ("<name>:").
constexpr uint32_t kStringUrlProtocol = 207;
constexpr uint32_t kStringFileFolder = 4039;
constexpr uint32_t kPngArchivedBox = 145;
constexpr uint32_t kPngDocument = 146;
constexpr uint32_t kPngFolder = 147;
constexpr uint32_t kPngBox = 148;
constexpr uint32_t kPngPackage = 149;
constexpr uint32_t kPngSentBox = 150;
constexpr uint32_t kPngShare = 151;
constexpr uint32_t kPngShareWarning = 155;
constexpr uint32_t kRegistrarMachine = 32268;
constexpr uint32_t kRegistrarUser = 32269;
constexpr uint32_t kRegistrarClasses = 32270;

}  // namespace tvos

#endif
