#pragma once

namespace hvn {

class ListComponentBase;

} // namespace hvn
