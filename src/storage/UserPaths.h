#pragma once

// Where the client keeps its per-user files. The root folder is "Halvern" in HOME; its folder
// "launcher" holds "preferences.cfg" and "instance.lock". The cache folder (archive caches and
// kind-0 file stores) and the user folder (kind-1 file stores) start as the root folder; the
// launcher preferences may move either, and the launcher may move them while the client runs.
//
// Process-wide state without a lock: main thread only. Objects that use a folder on another
// thread take the new folder over inside their listener callback.

#include <string>

namespace hvn {

class FolderListener {
public:
    virtual void OnCacheFolderChanged(const std::string& oldFolder, const std::string& newFolder) = 0;
    virtual void OnUserFolderChanged(const std::string& oldFolder, const std::string& newFolder) = 0;

protected:
    ~FolderListener() = default;
};

class UserPaths {
public:
    enum class InitStatus {
        Ready,
        // HOME is unset or empty: there is no per-user folder. Everything that would write
        // per-user files refuses to start instead of writing into the working directory.
        HomeNotSet,
    };

    // Runs the start-up sequence once; later calls answer the first call's status.
    static InitStatus Init();
    [[nodiscard]] static bool HasHome();

    [[nodiscard]] static const std::string& GetRootFolder();
    [[nodiscard]] static const std::string& GetCacheFolder();
    [[nodiscard]] static const std::string& GetUserFolder();
    // Path of the launcher folder: the root folder joined with "launcher".
    [[nodiscard]] static std::string GetLauncherFolder();

    // Creates the cache folder with any missing parents.
    static void CreateCacheFolder();
    // The launcher announced new folders: take them and tell every listener whose folder changed.
    static void SetFolders(const std::string& newCacheFolder, const std::string& newUserFolder);

    static void AddListener(FolderListener* listener);
    static void RemoveListener(FolderListener* listener);
};

} // namespace hvn
