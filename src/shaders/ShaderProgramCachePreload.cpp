/*
 * Keeps a list of the shader programs in use and later rebuilds them one at a time. SaveAndClear
 * writes one record per cached key to the store. StartPreloadRead fetches that list and passes it
 * to AcceptPreloadList, with a Base64 text held by the cache as the fallback. Accepted records
 * collect in m_preloadRecords, and PreloadNextRecord walks them with m_preloadIndex as its cursor
 * until it returns false. Encoding and decoding both take the build timestamp.
 */
#include "shaders/ShaderProgramCache.h"

#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayoutRegistry.h"
#include "core/Base64.h"
#include "core/BuildTime.h"
#include "core/FrameClock.h"
#include "core/PacketBuffer.h"
#include "storage/FileSystemSqlStore.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace hvn {

namespace {

const VertexAttributeSet* RegisteredLayout(uint32_t hash)
{
    // A missing registry gives the same null as an unknown hash, so callers need only one check.
    const VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance();
    return registry != nullptr ? registry->Find(hash) : nullptr;
}

}

void ShaderProgramCache::SaveAndClear()
{
    SaveAndClear(FrameClock::Global().SecondsSinceStart());
}

void ShaderProgramCache::SaveAndClear(float nowSeconds)
{
    // An empty cache queues no write, so a list already stored stays. If entries exist but all are
    // skipped below, an empty record list is still written.
    if (m_store && !m_entries.empty()) {
        std::vector<PreloadRecord> records;
        records.reserve(m_entries.size());
        // One record per key, each naming its own variant: a program shared by several keys is
        // listed under each of them, so that the replay brings every key back.
        for (const Entry& entry : m_entries) {
            if (!entry.program)
                continue;
            const CachedProgram& cached = *entry.program;
            if (RegisteredLayout(entry.layoutHash) == nullptr)
                continue;
            // A last use later than nowSeconds counts as age 0, since a negative float must not
            // reach the unsigned cast below.
            float age = std::max(nowSeconds - cached.program.LastUsed(), 0.0f);
            // Written as a negated test so that a NaN age is skipped too.
            if (!(age <= float(kMaxPreloadAgeSeconds)))
                continue;
            PreloadRecord record;
            record.kind = uint8_t(entry.kind);
            record.effects = entry.effects;
            record.layoutHash = entry.layoutHash;
            // Drops the fraction, so 12.9 is stored as 12. kMaxPreloadAgeSeconds must stay within
            // 16 bits for this cast to hold.
            record.age = uint16_t(age);
            records.push_back(record);
        }
        FileSystemSqlRequest request;
        request.kind = FileSystemSqlRequest::Write;
        request.key = kPreloadListKey;
        request.data = EncodePreloadList(uint64_t(BuildTimestamp()), records);
        m_store->QueueRequest(request);
    }
    m_entries.clear();
    m_rebuildList.clear();
    m_createdCount = 0;
}

void ShaderProgramCache::StartPreloadRead()
{
    if (!m_store) {
        (void)UseBuiltInPreloadList();
        return;
    }
    // A reply may come after the cache is gone; lock() then yields null and the reply is dropped.
    std::weak_ptr<ShaderProgramCache*> weak = m_self;
    m_store->QueueRead(
        kPreloadListKey,
        [weak](const std::string&, const std::string& bytes) {
            if (std::shared_ptr<ShaderProgramCache*> self = weak.lock())
                (*self)->OnStoredList(bytes);
        },
        [weak](const std::string&, int, const std::string&) {
            if (std::shared_ptr<ShaderProgramCache*> self = weak.lock())
                (void)(*self)->UseBuiltInPreloadList();
        });
}

void ShaderProgramCache::OnStoredList(const std::string& bytes)
{
    if (!AcceptPreloadList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        (void)UseBuiltInPreloadList();
}

bool ShaderProgramCache::AcceptPreloadList(const uint8_t* bytes, size_t size)
{
    std::vector<PreloadRecord> records;
    if (!DecodePreloadList(bytes, size, uint64_t(BuildTimestamp()), records))
        return false;
    // Decoding went into a local vector, so a rejected list changes nothing here. Appending keeps
    // earlier records and the cursor's place among them.
    m_preloadRecords.insert(m_preloadRecords.end(), records.begin(), records.end());
    m_preloadActive = true;
    return true;
}

bool ShaderProgramCache::UseBuiltInPreloadList()
{
    size_t length = m_builtInPreloadText.Length();
    // Four Base64 characters carry three bytes, so 400 characters need 300. Padding can make the
    // result shorter, which is why the decoded count is passed on.
    std::vector<uint8_t> bytes(length * 3 / 4);
    size_t decoded = Base64Codec::Instance().Decode(m_builtInPreloadText.CStr(), length, bytes.data(), bytes.size());
    return AcceptPreloadList(bytes.data(), decoded);
}

bool ShaderProgramCache::ReadPreloadRecords(PacketBuffer& body)
{
    // The qualifier is needed because this method's own name hides the free function.
    return hvn::ReadPreloadRecords(body, m_preloadRecords);
}

bool ShaderProgramCache::PreloadNextRecord()
{
    return PreloadNextRecord(FrameClock::Global().SecondsSinceStart());
}

bool ShaderProgramCache::PreloadNextRecord(float nowSeconds)
{
    if (!m_preloadActive || m_preloadIndex < 0 || size_t(m_preloadIndex) >= m_preloadRecords.size())
        return false;
    PreloadRecord record = m_preloadRecords[size_t(m_preloadIndex)];
    // Moves on before the checks, so a record that cannot be built is passed over instead of
    // blocking the rest. True means a record was consumed, not that a program exists.
    ++m_preloadIndex;
    if (record.kind >= kPreloadKindLimit)
        return true;
    const VertexAttributeSet* layout = RegisteredLayout(record.layoutHash);
    if (layout == nullptr)
        return true;
    SharedPtr<CachedProgram> program
        = GetOrCreate(record.kind, m_binder, record.effects, *layout, ShaderProgram::kCreateAsync, -1);
    // Carries the stored age over: at second 10 an age of 60 gives a last use of -50, so a save at
    // second 20 without further use records 70.
    if (program)
        program->program.SetLastUsed(nowSeconds - float(record.age));
    return true;
}

bool ShaderProgramCache::PreloadProgressText(int32_t language, std::string& text) const
{
    if (!m_preloadActive || m_preloadIndex < 0 || size_t(m_preloadIndex) >= m_preloadRecords.size())
        return false;
    // The check above rules out division by zero and keeps the index below the size, so 5 of 8
    // gives 62 and 100 is not reached.
    int64_t percent = int64_t(m_preloadIndex) * 100 / int64_t(m_preloadRecords.size());
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "%s%d%%", PreloadLabel(language), int(percent));
    text = buffer;
    return true;
}

const char* ShaderProgramCache::PreloadLabel(int32_t language)
{
    switch (language) {
    case 0:
        return "Pre-loading shaders...";
    case 1:
        return "Vorbereitung der Shader...";
    case 2:
        return "Préchargement des nuanceurs...";
    case 3:
        return "Pré-carregando sombreadores...";
    case 6:
        return "Precargando shaders...";
    // Other languages get no label, so the progress text is the bare percentage.
    default:
        return "";
    }
}

}
