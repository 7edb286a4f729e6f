/*
 * Derives the per-user folders from HOME and keeps them in one function-local state object. The
 * root, cache and user getters, HasHome and SetFolders all run Init first, so the first of these
 * calls does the start-up work and later ones reuse its result. SetFolders then replaces paths
 * while the client runs, creates the folders and calls the registered listeners with the old and
 * new path.
 */
#include "storage/UserPaths.h"

#include "core/ReportHook.h"
#include "storage/LauncherPreferences.h"
#include "storage/StoreFiles.h"

#include <cstdio>
#include <cstdlib>
#include <set>

namespace hvn {

namespace {

struct UserPathsState {
    std::string rootFolder;
    std::string cacheFolder;
    std::string userFolder;
    bool initialised = false;
    UserPaths::InitStatus status = UserPaths::InitStatus::HomeNotSet;
    std::set<FolderListener*> listeners; // ordered by object address
};

UserPathsState& PathsState()
{
    // Built on first use, so even a static constructor elsewhere can register a listener before
    // main.
    static UserPathsState state;
    return state;
}

} // namespace

UserPaths::InitStatus UserPaths::Init()
{
    UserPathsState& state = PathsState();
    if (state.initialised)
        return state.status;

    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        state.cacheFolder = StoreFiles::PathJoin(home, "Halvern");
        (void)StoreFiles::EnsureDirectory(state.cacheFolder);
        state.userFolder = state.cacheFolder;
        state.status = InitStatus::Ready;
    } else {
        // Without HOME every relative path would land in whatever folder the client was started
        // from, so the folders stay empty and their users refuse to work.
        Report(nullptr, __FILE__, __LINE__, "kiln: HOME is not set; the user folders, settings and archive cache are unavailable");
        state.status = InitStatus::HomeNotSet;
    }
    // Copied before the preferences are applied: GetLauncherFolder below needs it, and the root
    // must stay in HOME when they move the cache. With HOME=/home/u it stays /home/u/Halvern.
    state.rootFolder = state.cacheFolder;

    if (state.status == InitStatus::Ready) {
        std::string preferences = StoreFiles::PathJoin(GetLauncherFolder(), "preferences.cfg");
        LauncherPreferences::Apply(preferences, state.cacheFolder, state.userFolder);
        if (!StoreFiles::FileExists(state.cacheFolder))
            CreateCacheFolder();
    }
    state.initialised = true;
    return state.status;
}

bool UserPaths::HasHome()
{
    return Init() == InitStatus::Ready;
}

const std::string& UserPaths::GetRootFolder()
{
    (void)Init();
    return PathsState().rootFolder;
}

const std::string& UserPaths::GetCacheFolder()
{
    (void)Init();
    return PathsState().cacheFolder;
}

const std::string& UserPaths::GetUserFolder()
{
    (void)Init();
    return PathsState().userFolder;
}

std::string UserPaths::GetLauncherFolder()
{
    // Must not call Init: Init calls this before it sets initialised, so the two would recurse
    // without end. Without a root the join yields the bare relative name "launcher".
    return StoreFiles::PathJoin(PathsState().rootFolder, "launcher");
}

void UserPaths::CreateCacheFolder()
{
    UserPathsState& state = PathsState();
    if (state.cacheFolder.empty())
        return;
    // Find the topmost missing ancestor; the walk ends at a path without a parent.
    std::string topmostMissing;
    // With cache folder /a/b/c/d and only /a present, the walk passes /a/b/c and /a/b and stops at
    // /a, leaving /a/b to be made first.
    std::string directory = StoreFiles::PathParentDirectory(state.cacheFolder);
    while (!directory.empty() && !StoreFiles::FileExists(directory)) {
        topmostMissing = directory;
        directory = StoreFiles::PathParentDirectory(directory);
    }
    if (!topmostMissing.empty())
        (void)StoreFiles::EnsureDirectory(topmostMissing);
    (void)StoreFiles::EnsureDirectory(state.cacheFolder);
}

void UserPaths::SetFolders(const std::string& newCacheFolder, const std::string& newUserFolder)
{
    (void)Init();
    UserPathsState& state = PathsState();
    if (newCacheFolder != state.cacheFolder) {
        // Copied because the state takes the new path before the listeners run, and they are told
        // both.
        std::string oldFolder = state.cacheFolder;
        state.cacheFolder = newCacheFolder;
        if (!StoreFiles::FileExists(state.cacheFolder))
            CreateCacheFolder();
        (void)StoreFiles::EnsureDirectory(state.cacheFolder);
        // A listener may unregister itself from its callback, so walk a copy.
        std::set<FolderListener*> listeners = state.listeners;
        // If both folders change, GetUserFolder still answers the old user folder during these
        // calls.
        for (FolderListener* listener : listeners)
            listener->OnCacheFolderChanged(oldFolder, state.cacheFolder);
    }
    if (newUserFolder != state.userFolder) {
        std::string oldFolder = state.userFolder;
        state.userFolder = newUserFolder;
        (void)StoreFiles::EnsureDirectory(state.userFolder);
        std::set<FolderListener*> listeners = state.listeners;
        for (FolderListener* listener : listeners)
            listener->OnUserFolderChanged(oldFolder, state.userFolder);
    }
}

void UserPaths::AddListener(FolderListener* listener)
{
    // The set does not own the listener, which must be removed before it is destroyed. Adding it
    // twice keeps one entry.
    PathsState().listeners.insert(listener);
}

void UserPaths::RemoveListener(FolderListener* listener)
{
    PathsState().listeners.erase(listener);
}

} // namespace hvn
