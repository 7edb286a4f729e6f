#pragma once

#include "gl/GpuResource.h"
#include "core/SharedPtr.h"
#include "core/String.h"
#include "shaders/CachedProgram.h"
#include "shaders/PreloadRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvn {

class FileSystemSqlStore;
class UniformBlockBinder;
class VertexAttributeSet;

// The renderer's cache of program variants. A variant is named by a program kind, an effect set
// and a vertex format; its texts come from the program catalogue. Variants whose texts are
// identical share one program. The cache remembers which variants were used recently and keeps
// that list (the preload list) in the renderer's store across sessions; at the next start the
// list is replayed one record per frame behind the loading screen.
//
// Main thread only: the renderer records on it; the programs may be created on pool workers. It
// is a device resource (the renderer registers it with the device): a reset destroys every
// program and builds each again.
class ShaderProgramCache final : public GpuResource {
public:
    // Writes the vertex and fragment texts of a program kind for an effect set; false for a kind
    // without source builders. The default reads the program catalogue with the device's
    // capabilities.
    using TextSource = std::function<bool(uint32_t kind, const ShaderEffectSet& effects, std::string& vertexText,
                                          std::string& fragmentText)>;

    static constexpr size_t kReservedEntries = 200;
    // Programs unused for longer than this (12 hours) at exit are not preloaded next time.
    static constexpr uint32_t kMaxPreloadAgeSeconds = 43200;
    // Kinds at or above this are never replayed (the catalogue has no builders for them).
    static constexpr uint32_t kPreloadKindLimit = 25;

    explicit ShaderProgramCache(TextSource textSource = {});
    ~ShaderProgramCache() override;

    // The renderer's key/value store, which keeps the preload list (null: nothing is read or
    // written), and the effects whose uniform blocks are bound to new programs (null: none).
    void SetStore(std::shared_ptr<FileSystemSqlStore> store) { m_store = std::move(store); }
    void SetBlockBinder(UniformBlockBinder* binder) { m_binder = binder; }
    // The Base64 list tried when no stored list is accepted.
    void SetBuiltInPreloadText(String text) { m_builtInPreloadText = std::move(text); }

    // The program of a variant, made on the first request. A key never seen generates the texts
    // once; when another entry has the very same texts its program is shared (binding the
    // requested effects' blocks to it when the sets differ). A program that fails stays in the
    // cache, Failed, until a device reset. Null only for a kind without source builders.
    [[nodiscard]] SharedPtr<CachedProgram> GetOrCreate(uint32_t kind, UniformBlockBinder* binder,
                                                       const ShaderEffectSet& effects, const VertexAttributeSet& layout,
                                                       uint8_t flags, int32_t tag);

    // Writes the preload list of the variants used in the last 12 hours (by the frame clock) to
    // the store, then empties the cache. Called once, by the renderer's destructor.
    void SaveAndClear();
    // The same with an explicit time in seconds of the frame clock.
    void SaveAndClear(float nowSeconds);

    // Starts reading the stored list (asynchronously, answered through the store's pump); without
    // a store, or when the stored list is missing or rejected, the built-in list is used.
    void StartPreloadRead();
    // Accepts a whole stored list when its header names this build and its length is exactly
    // its records; sets the preload flag. False leaves the records and the flag as they were.
    [[nodiscard]] bool AcceptPreloadList(const uint8_t* bytes, size_t size);
    // Decodes the built-in Base64 text and accepts it like a stored list.
    bool UseBuiltInPreloadList();
    // Reads a list body (count and records) and appends its records; see ReadPreloadRecords.
    [[nodiscard]] bool ReadPreloadRecords(PacketBuffer& body);
    // One step of the replay, called once per frame: takes the next record and, unless its kind
    // or vertex format is unknown, makes its program asynchronously and dates its last use
    // `age` seconds back. Answers false when nothing was left to replay.
    bool PreloadNextRecord();
    bool PreloadNextRecord(float nowSeconds);
    // The loading-screen text while records remain ("Pre-loading shaders...42%" in the
    // language's words); false once the replay is over or when no list was accepted.
    [[nodiscard]] bool PreloadProgressText(int32_t language, std::string& text) const;
    // The label of a language id; "" for languages without one.
    [[nodiscard]] static const char* PreloadLabel(int32_t language);

    // Device loss: destroys every program's GL object, drops the rebuild list and the count.
    void OnDeviceLost();
    void ReleaseGLObjects() override { OnDeviceLost(); }
    // Phases 0 and 1 destroy as OnDeviceLost; phase 1 then builds every program again (from its
    // kept binary where there is one) and binds its effects' blocks again.
    void OnDeviceReset(int32_t phase) override;

    // The process-wide 16-bit creation serial: advances it and answers the new value.
    static uint16_t AdvanceSerial();

    // Binds the block of every effect in the set, ascending ids, when the device has uniform
    // buffers (nothing without a binder).
    static void BindEffectBlocks(UniformBlockBinder* binder, const ShaderEffectSet& effects, ShaderProgram& program);

    [[nodiscard]] size_t EntryCount() const { return m_entries.size(); }
    [[nodiscard]] int32_t CreatedCount() const { return m_createdCount; }
    [[nodiscard]] bool PreloadActive() const { return m_preloadActive; }
    // Stops or resumes the replay where it stands: a hardware measurement keeps it off, so that
    // no program is compiled while frames are timed. Resuming without a list replays nothing.
    void SetPreloadActive(bool active) { m_preloadActive = active; }
    [[nodiscard]] const std::vector<PreloadRecord>& PreloadRecords() const { return m_preloadRecords; }
    [[nodiscard]] int32_t PreloadIndex() const { return m_preloadIndex; }
    // Programs the renderer's staged loading rebuilds; released by a reset and by SaveAndClear.
    [[nodiscard]] std::vector<SharedPtr<CachedProgram>>& RebuildList() { return m_rebuildList; }

private:
    // One variant key. A key sharing another key's program keeps what it names itself, so that
    // the preload list and a device reset treat it as the variant it is.
    struct Entry {
        uint64_t key = 0;
        uint32_t kind = 0;
        ShaderEffectSet effects;
        uint32_t layoutHash = 0;
        SharedPtr<CachedProgram> program;
    };

    // Applies the read result of the stored list; falls back to the built-in list.
    void OnStoredList(const std::string& bytes);

    TextSource m_textSource;
    std::vector<Entry> m_entries;
    std::vector<SharedPtr<CachedProgram>> m_rebuildList;
    int32_t m_createdCount = 0;
    bool m_preloadActive = false;
    std::vector<PreloadRecord> m_preloadRecords;
    int32_t m_preloadIndex = 0;
    String m_builtInPreloadText;
    std::shared_ptr<FileSystemSqlStore> m_store;
    UniformBlockBinder* m_binder = nullptr;
    // Store callbacks hold a weak copy, so an answer arriving after the cache is gone is dropped.
    std::shared_ptr<ShaderProgramCache*> m_self;
};

}
