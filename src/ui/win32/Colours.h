// The colours of the bench window's cells on Windows.
#pragma once

#include <cstdint>

#include "fleet/BenchSession.h"

// The colours of the bench window's cells. For .cpp files of the Windows build only.
namespace tolvane::win {

// A cell's text and background, 0x00BBGGRR.
struct CellColours {
    std::uint32_t text;
    std::uint32_t back;
};

// Whether the system shows high contrast: then every colour is the system's
// own. (A look at the system: a window keeps it until the settings change.)
bool HighContrast();

// The result cell of a row in `tone`; its words say the same.
CellColours ResultColours(fleet::RowTone tone, bool highContrast);

// A progress bar in a cell: `text` is the filled part, `back` the empty part.
CellColours ProgressColours(bool highContrast);

}  // namespace tolvane::win
