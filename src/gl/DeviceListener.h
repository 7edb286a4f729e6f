#pragma once

namespace hvn {

// An object told once per frame on the main thread (read-backs, staged textures, render-target
// sets, recycle pools). It adds itself to the device's listener list and removes itself before
// it goes away.
class DeviceListener {
public:
    virtual ~DeviceListener() = default;
    virtual void OnFrame() {}
};

}
