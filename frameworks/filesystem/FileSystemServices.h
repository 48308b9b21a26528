// The assembly of the remote file system: one start-up function registers
// everything the library consists of in the process-wide service container
// (item types, a default record store when the host has none, the server
// API clients, the library's own services, the per-service handlers by
// name, the facade's handler chain and the transfer-builder factory).
//
// The host registers its AccountProvider and ConfigProvider first (and its
// own SimpleDb if it wants one), then calls registerFileSystemServices once,
// on the start-up thread, before any other use of the library.
#pragma once

#include <string>

namespace Tavela {
namespace FileSystem {

// The main data file of the desktop program, where the library keeps its
// records when the host registers no store: "taveladrive.data" in the "var"
// folder of the per-user data root "Tavela/Tavela Didez" under
// $XDG_DATA_HOME (under $HOME/.local/share when that is unset or empty).
// "" when neither variable names a folder.
std::string defaultDataFilePath();

// Performs the registrations (see the file comment), in their fixed order.
// A host without a ConfigProvider gets the container's "Type is not
// registered: " error when the facade is made; steps already done stay.
void registerFileSystemServices();

}  // namespace FileSystem
}  // namespace Tavela
