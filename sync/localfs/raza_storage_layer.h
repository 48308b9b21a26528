// The engine configuration's storage-provider layer over the built-in raza
// providers (see sync_storage_layer.h).
#pragma once

#include "sync_storage_layer.h"

// The one implementation; it has no state, so every configuration of the
// process may share it.
const Sync_storage_layer& Raza_storage_layer();
