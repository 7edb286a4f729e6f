#pragma once

#include "gl/GlFunctions.h"

#include <GL/glew.h>

#include <string>
#include <vector>

namespace hvn::test {

// A GL function table that writes each call as text ("Enable(0x0BE2)") into one list.
class RecordingGl {
public:
    RecordingGl();
    ~RecordingGl();

    const GlFunctions& Table() const { return m_table; }
    std::vector<std::string>& Calls();
    void Clear() { Calls().clear(); }

private:
    GlFunctions m_table;
};

}
