#pragma once

namespace hvn {

// An object told once per frame on the main thread (read-backs, staged textures, render-target
// sets, recycle pools). It puts itself on the device's listener list with Register (or its owner
// adds it with `RenderDevice::AddListener` and marks it registered), and a registered listener
// takes itself off when it goes away. Register and destruction may run on any thread.
class DeviceListener {
public:
    DeviceListener() = default;
    DeviceListener(const DeviceListener&) = delete;
    DeviceListener& operator=(const DeviceListener&) = delete;
    virtual ~DeviceListener();

    virtual void OnFrame() {}

    // Adds the listener to the device's list unless it is there, and marks it registered. The
    // device must exist.
    void Register();
    // For owners that add the listener themselves.
    void MarkRegistered() { m_registered = true; }
    [[nodiscard]] bool IsRegistered() const { return m_registered; }

private:
    bool m_registered = false;
};

}
