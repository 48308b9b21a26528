/*
 * Copies the figures and texts of one report into a newly allocated public record, so that the
 * record does not depend on the report's lifetime.
 */
#include "xfer_file_report.h"

#include <cstdlib>
#include <cstring>

namespace {

// strdup allocates with malloc, so these texts are released with free, while the record itself
// comes from new and needs delete.
char* Copy(const std::string& text) { return strdup(text.c_str()); }

}  // namespace

Sync_file_xfer_stats* Xfer_file_report::To_xfer_stats() const {
    auto* out = new Sync_file_xfer_stats();
    out->file = Copy(filename_abs);
    out->path = Copy(filename);
    out->flags = 0;
    out->direction = direction;
    out->ratecap = rate_cap;
    out->size = size;
    out->written = written;
    out->figure1 = continued;
    out->figure2 = start_byte;
    out->total_written = session_written;
    out->total_transferred = transfer_bytes;
    out->elapsed = session_elapsed_ms;
    out->text1 = Copy(cookie);
    out->text2 = Copy(host);
    out->text3 = Copy(user);
    out->delay = delay;
    out->lost = loss;
    out->error_code = static_cast<int32_t>(error_code);
    out->error_text = Copy(error_text);
    return out;
}
