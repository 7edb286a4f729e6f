// The game's sound: the audio manager over the archive store, its volumes from the settings.
#include "app/KilnApp.h"

#include "app/AppVolumeSource.h"
#include "app/AppWorldHost.h"
#include "audio/AudioManager.h"
#include "audio/SoundArchive.h"
#include "settings/GraphicsSettings.h"

namespace hvn {

void KilnApp::CreateAudio()
{
    Subsystems& s = m_subsystems;
    if (s.audio || !s.archiveStore || !s.archiveHandles)
        return;
    s.volumeSource = std::make_unique<AppVolumeSource>();
    if (s.graphicsSettings)
        s.volumeSource->CopyFrom(*s.graphicsSettings);
    s.soundArchive = std::make_unique<StoreSoundArchive>(*s.archiveStore, *s.archiveHandles);
    AudioManager::Setup setup;
    setup.archive = s.soundArchive.get();
    setup.volumes = s.volumeSource.get();
    // FIXME: music-finished, local-player and focus-entity callbacks come with the scripts and
    // the scene; until then no voice belongs to an entity.
    s.audio = std::make_unique<AudioManager>(std::move(setup));
    // Without a sound device the output reports itself failed and the manager stays silent.
    s.audio->StartOutput();
}

const VolumeOptionSource* KilnApp::GetVolumeSource() const
{
    return m_subsystems.volumeSource.get();
}

void KilnApp::RefreshAudioVolumes()
{
    Subsystems& s = m_subsystems;
    if (s.audio && s.volumeSource && s.graphicsSettings)
        s.volumeSource->CopyFrom(*s.graphicsSettings);
}

void KilnApp::UpdateAudio(float dt)
{
    if (m_subsystems.audio)
        m_subsystems.audio->Update(dt);
}

bool KilnApp::UpdateAudioForFrame(float dt)
{
    Subsystems& s = m_subsystems;
    if (!s.audio)
        return false;
    UpdateAudio(dt);
    // Without a local character the listener stays where it was last heard from.
    if (s.worldHost) {
        const WorldFocusCharacter character = s.worldHost->FocusCharacter();
        if (character.present)
            s.audio->SetListener(character.worldPosition.x, 0.0f, character.worldPosition.z, character.level);
    }
    return true;
}

void KilnApp::ReleaseAudio()
{
    Subsystems& s = m_subsystems;
    if (s.audio) {
        s.audio->Shutdown();
        s.audio.reset();
    }
    s.soundArchive.reset();
    s.volumeSource.reset();
}

} // namespace hvn
