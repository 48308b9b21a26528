/* The redaction of secrets moved to the runtime (tvplatform/tv_mask.h); this
 * name stays for the sources that include it bare until they name the
 * runtime's header. */
#ifndef TVMGMT_TV_MASK_H
#define TVMGMT_TV_MASK_H

#include "tvplatform/tv_mask.h"

#endif
