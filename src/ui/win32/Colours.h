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

// Whether the system shows high contrast: then every colour is the system's own.
bool HighContrast();

// The result cell of a row in `tone`; its words say the same.
CellColours ResultColours(fleet::RowTone tone);

// A progress bar in a cell: `text` is the filled part, `back` the empty part;
// the percent is written in the window's text colour over both.
CellColours ProgressColours();

}  // namespace tolvane::win
