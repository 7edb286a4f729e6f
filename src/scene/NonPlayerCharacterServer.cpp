/*
 * Lets the server's name and set id take precedence over the definitions', with an empty name or
 * -1 falling back to them, and empties the icon slots when the icon record changes.
 */
#include "scene/NonPlayerCharacter.h"

#include "definitions/TransformableDefinition.h"

namespace hvn {

void NonPlayerCharacter::SetServerName(const String& name)
{
    if (name.Length() != 0)
        m_name = name;
    else if (m_definition.active)
        m_name = m_definition.active->name;
    else
        m_name = String();
}

void NonPlayerCharacter::OnIconRecordChanged()
{
    // Without a record the slot count stays as it is.
    m_icons.resize(iconOverride ? kIconSlots : m_icons.size());
    for (SpriteFrame& frame : m_icons)
        frame = {};
}

int32_t NonPlayerCharacter::CurrentSetId() const
{
    if (server.setOverrideId != -1)
        return server.setOverrideId;
    if (m_definition.active && m_definition.active->number127 != -1)
        return m_definition.active->number127;
    if (m_definition.definition && m_definition.definition->number127 != -1)
        return m_definition.definition->number127;
    return -1;
}

} // namespace hvn
