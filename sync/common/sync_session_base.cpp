// The session base's one out-of-line member, the default report hand-over of
// a session without a reporter. Defined beside its header so that the class's
// virtual table and type information live in the floor with it.
#include "sync_session_base.h"

#include "sync_engine.h"

void Sync_session_base::Queue_session_report(int32_t, Report_data* record) { delete record; }
