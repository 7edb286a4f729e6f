/*
 * Releases a record's payload and hands out the one shared record, built on first request.
 */
#include "script/ScriptLookupRecord.h"

namespace hvn {

void ScriptLookupRecord::RunCleanup()
{
    void* const held = payload;
    void (*const routine)(void*) = cleanup;
    // Cleared before the call, so a nested RunCleanup finds nothing left to release.
    payload = nullptr;
    cleanup = nullptr;
    if (held != nullptr && routine != nullptr)
        routine(held);
}

ScriptLookupRecord& DefaultScriptLookupRecord()
{
    static ScriptLookupRecord record;
    return record;
}

} // namespace hvn
