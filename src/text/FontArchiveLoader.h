#pragma once

#include "archive/DataBlock.h"
#include "definitions/IdSortedVector.h"
#include "definitions/LoadTasks.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class DefinitionData;
class FontFace;

// Loads every font once, in the registry's first stage, one step per registry call: the indexes
// of the font metric archive (58) and the font-file archive (59), then the whole font-file
// archive, then every metric file, decoded into a FontFace (outline fonts opened on their font
// file). Only when every group of both archives is settled is the list, sorted by font id, swapped
// into the registry: there is no partial hand-over.
//
// Groups still on their way are asked again after their countdown. A group or archive that cannot
// be had is reported and skipped; a metric file too short to hold a version is asked again a
// bounded number of times, then listed as a font without glyphs, so that loading always ends.
//
// Main thread only, through the registry's font task.
class FontArchiveLoader final : public FontLoader {
public:
    static constexpr uint32_t kFontFileArchive = 59;
    // Tries of a metric file under 2 bytes before it is listed without glyphs.
    static constexpr uint32_t kShortFileRetries = 16;

    FontArchiveLoader();
    ~FontArchiveLoader() override;

    [[nodiscard]] bool LoadStep(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& metricArchive) override;

    [[nodiscard]] int32_t WorkCount() const { return m_workCount; }
    [[nodiscard]] int32_t DoneCount() const { return m_doneCount; }
    [[nodiscard]] bool Finished() const { return m_finished; }

private:
    [[nodiscard]] bool Setup(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& metricArchive);
    [[nodiscard]] bool LoadFontFiles(ConfigDefinitions& registry, RecordSource& source);
    [[nodiscard]] bool LoadMetricFiles(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& metricArchive);
    void Finish(ConfigDefinitions& registry);
    void CountDone(ConfigDefinitions& registry);

    // Index readiness: 0 not yet, 1 Ready, 2 cannot be had.
    uint8_t m_metricIndex = 0;
    uint8_t m_fileIndex = 0;
    bool m_sized = false;
    bool m_finished = false;
    ArchiveHandle* m_fileArchive = nullptr;
    int32_t m_workCount = 0;
    int32_t m_doneCount = 0;
    IdSortedVector<FontFace> m_faces;
    std::vector<uint32_t> m_metricGroups;
    std::vector<uint32_t> m_fileGroups;
    std::unique_ptr<DefinitionData> m_metricStates;
    std::unique_ptr<DefinitionData> m_fileStates;
    std::vector<uint32_t> m_shortTries;
    std::vector<DataBlockRef> m_fontFiles;
};

} // namespace hvn
