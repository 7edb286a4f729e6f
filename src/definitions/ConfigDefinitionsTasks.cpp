// The start-up tasks the registry queues in the client.

#include "definitions/ConfigDefinitions.h"
#include "definitions/LoadTasks.h"

namespace hvn {

// The lambda captures nothing: all it needs comes from the registry passed in when it runs, so one
// factory serves any registry.
ConfigDefinitions::TaskFactory ConfigDefinitions::DefaultTasks()
{
    return [](ConfigDefinitions& registry, bool sideTasks, std::vector<std::unique_ptr<LoadTask>>& tasks) {
        RecordSource* source = registry.Source();
        // Every task takes the source by reference, so without one nothing is queued and the
        // vector stays as it was.
        if (source == nullptr)
            return;
        // Script and file table tasks are queued only on request; the three further down do not
        // depend on the flag. An archive without a handle just drops its own task.
        if (sideTasks) {
            if (ArchiveHandle* scripts = registry.Handle(kScriptArchive))
                tasks.push_back(
                    std::make_unique<GroupDataLoadTask>(registry, *source, *scripts, registry.ScriptFiles()));
            // FileTableOf is dereferenced unchecked, so it must give a table for every archive
            // listed here that has a handle.
            for (uint32_t archive : kFileTableArchives)
                if (ArchiveHandle* handle = registry.Handle(archive))
                    tasks.push_back(std::make_unique<GroupFilesLoadTask>(registry, *source, *handle,
                                                                         *registry.FileTableOf(archive)));
        }
        if (ArchiveHandle* fonts = registry.Handle(kFontArchive))
            tasks.push_back(std::make_unique<FontLoadTask>(registry, *source, *fonts));
        if (ArchiveHandle* nodes = registry.Handle(kAttributeArchive))
            tasks.push_back(
                std::make_unique<AttributeNodeLoadTask>(registry, *source, *nodes, registry.AttributeNodes()));
        if (ArchiveHandle* globals = registry.Handle(kGlobalRecordArchive))
            tasks.push_back(std::make_unique<GlobalRecordsLoadTask>(registry, *source, *globals, registry.Globals()));
    };
}

} // namespace hvn
