#pragma once

// Internal to the device layer's implementation files: the EGL objects of one context.
#include <EGL/egl.h>

#include <array>

namespace hvn {

struct EglObjects {
    std::array<EGLConfig, 64> configs {};
    EGLint configCount = 0;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLConfig config = nullptr;
};

}
