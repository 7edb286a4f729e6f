/*
 * Loads all fonts across repeated LoadStep calls, each going as far as the archives allow and
 * answering false until the list is handed over. Setup settles both indexes and sizes the tables,
 * LoadFontFiles collects the font files, LoadMetricFiles turns metric files into faces, and Finish
 * swaps them into the registry. Progress lives in the members and in one mark per group, so a step
 * resumes where the last one stopped. A stage starts only when the one before it has settled every
 * group.
 */
#include "text/FontArchiveLoader.h"

#include "archive/ArchiveHandle.h"
#include "core/ReportHook.h"
#include "definitions/DefinitionData.h"
#include "definitions/RecordSource.h"
#include "text/FontFace.h"
#include "text/OutlineFace.h"

namespace hvn {

namespace {

// Has to stay 0, the value both index fields start with in the header.
constexpr uint8_t kIndexWaiting = 0;
constexpr uint8_t kIndexReady = 1;
constexpr uint8_t kIndexMissing = 2;
// A metric file shorter than this holds no version and flags.
constexpr size_t kShortestMetricFile = 2;

uint8_t RequestClassOf(const ArchiveHandle& archive)
{
    return archive.ownClass ? archive.requestClass : 0;
}

// Listed groups of an archive in index order and a state block with every one of them Listed.
std::unique_ptr<DefinitionData> ListGroups(RecordSource& source, const ArchiveHandle* archive, bool ready,
                                           std::vector<uint32_t>& groups)
{
    groups.clear();
    // An absent archive or index gives -1 and so no groups. A largest id of 5 with groups 0, 2 and
    // 5 listed gives six states but three entries in groups, because states are indexed by group
    // id.
    const int32_t largest = ready && archive != nullptr ? source.LargestGroupId(*archive) : -1;
    const uint32_t count = largest < 0 ? 0 : uint32_t(largest) + 1;
    auto states = std::make_unique<DefinitionData>(count);
    for (uint32_t g = 0; g < count; ++g) {
        // The archive is not null here, since count is 0 without one.
        if (!source.GroupListed(*archive, g))
            continue;
        states->SetMark(g, DefinitionData::Listed);
        groups.push_back(g);
    }
    return states;
}

} // namespace

FontArchiveLoader::FontArchiveLoader() = default;

FontArchiveLoader::~FontArchiveLoader() = default;

bool FontArchiveLoader::Setup(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& metricArchive)
{
    m_fileArchive = registry.Handle(kFontFileArchive);
    // Asks only while the state is still waiting, so a missing archive is reported once however
    // often Setup runs. A null handle counts as NotFound.
    auto ask = [&](uint8_t& state, ArchiveHandle* archive) {
        if (state != kIndexWaiting)
            return;
        const ArchiveStatus status = archive != nullptr ? source.RequireIndex(*archive) : ArchiveStatus::NotFound;
        if (status == ArchiveStatus::Ready) {
            state = kIndexReady;
        } else if (status == ArchiveStatus::NotFound) {
            // Skipped rather than waited for: loading must end even without it.
            Report(nullptr, __FILE__, __LINE__, "Kiln: font archive %u cannot be had; its fonts are left out",
                   unsigned(archive != nullptr ? archive->archiveId : kFontFileArchive));
            state = kIndexMissing;
        }
    };
    // Both are asked before either result is tested, so the second index does not wait for the
    // first.
    ask(m_metricIndex, &metricArchive);
    ask(m_fileIndex, m_fileArchive);
    if (m_metricIndex == kIndexWaiting || m_fileIndex == kIndexWaiting)
        return false;

    m_metricStates = ListGroups(source, &metricArchive, m_metricIndex == kIndexReady, m_metricGroups);
    m_fileStates = ListGroups(source, m_fileArchive, m_fileIndex == kIndexReady, m_fileGroups);
    m_faces.Reserve(m_metricGroups.size());
    // Indexed by group id like the states, with empty references for ids that are not listed or
    // cannot be had.
    m_fontFiles.assign(m_fileStates->Size(), DataBlockRef());
    m_shortTries.assign(m_metricStates->Size(), 0);
    m_workCount = int32_t(m_metricGroups.size() + m_fileGroups.size());
    registry.AddTaskItems(m_workCount);
    // Keeps LoadStep from running Setup again, which would add the work items to the registry
    // twice.
    m_sized = true;
    return true;
}

// Called once for each group as it is marked Done, missing ones included, so the done count ends
// equal to the work count.
void FontArchiveLoader::CountDone(ConfigDefinitions& registry)
{
    m_doneCount += 1;
    registry.AddTaskItemsLoaded(1);
}

bool FontArchiveLoader::LoadFontFiles(ConfigDefinitions& registry, RecordSource& source)
{
    // Also covers a null m_fileArchive: its group list is empty, so the handle is not dereferenced
    // below.
    if (m_fileGroups.empty())
        return true;
    if (!source.RequestWholeArchive(*m_fileArchive))
        return false;
    bool finished = true;
    for (uint32_t g : m_fileGroups) {
        // No poll is due either for a settled group or for one still counting down; only the
        // latter keeps the stage open.
        if (!m_fileStates->PollUpdateCountdown(g)) {
            if (m_fileStates->MarkOf(g) != DefinitionData::Done)
                finished = false;
            continue;
        }
        DataBlockRef data;
        const ArchiveStatus status = source.TakeGroup(data, *m_fileArchive, g, RequestClassOf(*m_fileArchive));
        if (status == ArchiveStatus::Pending) {
            m_fileStates->SetWaiting(g);
            finished = false;
            continue;
        }
        if (status == ArchiveStatus::NotFound)
            Report(nullptr, __FILE__, __LINE__, "Kiln: font file %u cannot be had; fonts using it have no glyphs",
                   unsigned(g));
        else
            m_fontFiles[g] = std::move(data);
        // A missing file is settled too; its empty reference stays in m_fontFiles.
        m_fileStates->SetMark(g, DefinitionData::Done);
        CountDone(registry);
    }
    return finished;
}

bool FontArchiveLoader::LoadMetricFiles(ConfigDefinitions& registry, RecordSource& source,
                                        ArchiveHandle& metricArchive)
{
    if (m_metricGroups.empty())
        return true;
    if (!source.RequestWholeArchive(metricArchive))
        return false;
    bool finished = true;
    for (uint32_t g : m_metricGroups) {
        if (!m_metricStates->PollUpdateCountdown(g)) {
            if (m_metricStates->MarkOf(g) != DefinitionData::Done)
                finished = false;
            continue;
        }
        DataBlockRef data;
        const ArchiveStatus status =
            source.FetchFile(data, metricArchive, g, 0, RequestClassOf(metricArchive), true);
        if (status == ArchiveStatus::NotFound) {
            Report(nullptr, __FILE__, __LINE__, "Kiln: the metric file of font %u cannot be had; it is left out",
                   unsigned(g));
            m_metricStates->SetMark(g, DefinitionData::Done);
            CountDone(registry);
            continue;
        }
        const bool shortFile = status == ArchiveStatus::Ready && (!data || data->Size() < kShortestMetricFile);
        // Pending answers do not use up a try, because the counter is raised only for a short
        // file. Short answers 1 to 15 wait again; the 16th falls through and is listed without
        // glyphs.
        if (status == ArchiveStatus::Pending || (shortFile && ++m_shortTries[g] < kShortFileRetries)) {
            m_metricStates->SetWaiting(g);
            finished = false;
            continue;
        }
        SharedPtr<FontFace> face = FontFace::MakeShared();
        // The group stays unmarked, so a failed allocation holds the stage open for a later step.
        if (!face) {
            finished = false;
            continue;
        }
        if (shortFile) {
            // Asked for long enough: listed without glyphs so that loading ends.
            Report(nullptr, __FILE__, __LINE__, "Kiln: the metric file of font %u stays too short; it has no glyphs",
                   unsigned(g));
            // Set by hand because Decode, which is given the id otherwise, is skipped for a short
            // file.
            face->fontId = int32_t(g);
        } else {
            (void)face->Decode(data->Data(), data->Size(), int32_t(g));
            // Known only after decoding. A failed open is ignored and the face is listed all the
            // same.
            if (face->IsOutline())
                (void)OpenOutlineFace(*face, m_fontFiles);
        }
        *m_faces.Insert(int32_t(g)) = std::move(face);
        source.EraseCachedGroup(metricArchive, g);
        m_metricStates->SetMark(g, DefinitionData::Done);
        CountDone(registry);
    }
    return finished;
}

void FontArchiveLoader::Finish(ConfigDefinitions& registry)
{
    // The registry's earlier list (normally empty) comes here and goes with the loader's data.
    registry.Fonts().Swap(m_faces);
    // After the swap this holds the registry's former list, which is released here.
    m_faces = IdSortedVector<FontFace>();
    m_fontFiles.clear();
    m_fontFiles.shrink_to_fit();
    // Later LoadStep calls return at once, so the finished list is not swapped out again.
    m_finished = true;
}

bool FontArchiveLoader::LoadStep(ConfigDefinitions& registry, RecordSource& source, ArchiveHandle& metricArchive)
{
    if (m_finished)
        return true;
    if (!m_sized && !Setup(registry, source, metricArchive))
        return false;
    // Every font file first, so that every outline font finds its file.
    if (!LoadFontFiles(registry, source))
        return false;
    if (!LoadMetricFiles(registry, source, metricArchive))
        return false;
    Finish(registry);
    return true;
}

} // namespace hvn
