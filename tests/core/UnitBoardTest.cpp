#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ui/console/UnitBoard.h"

namespace tolvane::console {
namespace {

std::string Drawn(std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
        text += static_cast<char>(c);
    }
    return text;
}

// A row's port and status text are drawn whole, however long: a cut block
// count ("of 256" for "of 2560") or two by-id names cut to the same prefix
// would tell the technician something false.
TEST(UnitBoard, DrawsLongPortNamesAndBlockCountsWhole) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        UnitBoard board(f, 250, true);
        const int a =
            board.AddRow("/dev/serial/by-id/usb-Maker_Serial_Adapter_AB12C1-if00-port0", "-");
        const int b =
            board.AddRow("/dev/serial/by-id/usb-Maker_Serial_Adapter_AB12C2-if00-port0", "-");
        board.SetProgress(a, "Writing Block 131072 of 131072", 100, 37.5, 0);
        board.SetProgress(b, "Writing Block 2560 of 2560", 100, 37.5, 0);
        board.Finish();
    }
    const std::string text = Drawn(f);
    std::fclose(f);
    EXPECT_NE(text.find("usb-Maker_Serial_Adapter_AB12C1-if00-port0 "), std::string::npos) << text;
    EXPECT_NE(text.find("usb-Maker_Serial_Adapter_AB12C2-if00-port0 "), std::string::npos) << text;
    EXPECT_NE(text.find("Writing Block 131072 of 131072 ["), std::string::npos) << text;
    EXPECT_NE(text.find("Writing Block 2560 of 2560     ["), std::string::npos) << text;
}

}  // namespace
}  // namespace tolvane::console
