// Quoting and JSON text as the terminal's files name them (fleet/TextOut.h).
#pragma once

#include "fleet/TextOut.h"

namespace tolvane::console {

using fleet::JsonObject;
using fleet::JsonString;
using fleet::Quoted;

}  // namespace tolvane::console
