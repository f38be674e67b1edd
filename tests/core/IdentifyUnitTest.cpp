/*
 * Checks how the loader dialog's IdentifyUnit classifies a simulated unit's reply. Each case
 * builds a simulator config and lets the bench start it. It then sets the auto-load option and
 * variant, opens the port and identifies, so OpenPort must succeed first. The simulator answers
 * with a long reply made from an identity code, firmware and version, with exact raw bytes, or
 * with a short reply of a given type and length. A failed identification must leave the old
 * firmware value in place, and further tests cover the type flags a short reply leaves behind and
 * the version text.
 */
#include <gtest/gtest.h>

#include "support/SimFixture.h"

namespace tolvane {
namespace {

// Zero-pads the first 12 bytes to the given length, 30 by default, so a case can vary the length
// alone.
std::vector<std::uint8_t> LongReply(std::initializer_list<std::uint8_t> first12,
                                    std::size_t length = 30) {
    std::vector<std::uint8_t> r(first12);
    r.resize(length, 0x00);
    return r;
}

// A unit that answers with a long reply made from its code, firmware and version.
sim::UnitConfig Long(std::uint32_t code, int firmware, int version = 5) {
    sim::UnitConfig c;
    c.identityCode = code;
    c.firmware = firmware;
    c.version = version;
    return c;
}

sim::UnitConfig Raw(std::vector<std::uint8_t> reply) {
    sim::UnitConfig c;
    c.rawIdentityReply = std::move(reply);
    return c;
}

// The ShortReply cases expect exactly this firmware of 300 and version of 260 back.
sim::UnitConfig Short(std::uint8_t type, int length = 10) {
    sim::UnitConfig c;
    c.shortReply = true;
    c.shortType = type;
    c.shortReplyLen = length;
    c.firmware = 300;
    c.version = 260;
    return c;
}

// model is -1 both for failed cases and for short replies that connect.
struct IdCase {
    const char* name;
    sim::UnitConfig unit;
    bool autoLoad;
    int variant;
    ConnectResult result;
    int model;
    int firmware;  // checked when the unit was identified (Connected, IncorrectHardware)
    int version;
};

// Names the case in test output (the raw bytes of the struct hold padding).
void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.name;
}

class IdentifyUnit : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdentifyUnit, ClassifiesTheReply) {
    const IdCase& c = GetParam();
    test::SimBench bench(c.unit);
    ASSERT_TRUE(bench.started);
    bench.dlg->m_bAutoLoad = c.autoLoad;
    bench.dlg->m_nVariant = c.variant;
    bench.dlg->m_nUnitFirmware = -77;  // left over from an earlier identification
    // OpenPort returns 0 on success, and IdentifyUnit is only called after that.
    ASSERT_EQ(bench.dlg->OpenPort(), 0);
    EXPECT_EQ(bench.dlg->IdentifyUnit(), c.result);
    EXPECT_EQ(bench.dlg->m_nModel, c.model);
    if (c.result == ConnectResult::Connected || c.result == ConnectResult::IncorrectHardware) {
        EXPECT_EQ(bench.dlg->m_nUnitFirmware, c.firmware);
        EXPECT_EQ(bench.dlg->m_nUnitVersion, c.version);
        EXPECT_EQ(bench.dlg->m_strUnitVersion, "R15v01") << "version text fetched";
    } else {
        EXPECT_EQ(bench.dlg->m_nUnitFirmware, -77) << "a failed identification keeps old values";
    }
}

// The three codes give models 1 to 3. Firmware 148 with the R13 code, or 150 with the R15 code,
// gives IncorrectHardware with the model still set. The generic codes need the auto-load option
// and then connect as model 0, and an unknown code is Unrecognised. A 29-byte reply still counts
// as long, but a 28-byte one does not. Short replies connect only with auto-load, variant 9, at
// least 10 bytes and type 0x78 or 0x10.
INSTANTIATE_TEST_SUITE_P(
    Replies, IdentifyUnit,
    ::testing::Values(
        IdCase{"R13", Long(0x701A365A, 150), false, 0, ConnectResult::Connected, 1, 150, 5},
        IdCase{"R15", Long(0x701C361A, 148), false, 0, ConnectResult::Connected, 2, 148, 5},
        IdCase{"R15S", Long(0x701C2C39, 276, 300), false, 0, ConnectResult::Connected, 3, 276, 300},
        IdCase{"R13WithR15Firmware", Long(0x701A365A, 148), false, 0,
               ConnectResult::IncorrectHardware, 1, 148, 5},
        IdCase{"R15WithR13Firmware", Long(0x701C361A, 150), false, 0,
               ConnectResult::IncorrectHardware, 2, 150, 5},
        // The worked example: model 2, firmware 148, version 5; byte 8 = 0x69 makes it 150.
        IdCase{"WorkedExample",
               Raw(LongReply({0xE8, 0x00, 0x1C, 0x00, 0x1A, 0x36, 0x1C, 0x70, 0x6B, 0x01, 0x05,
                              0x00})),
               false, 0, ConnectResult::Connected, 2, 148, 5},
        IdCase{"WorkedExampleWrongHardware",
               Raw(LongReply({0xE8, 0x00, 0x1C, 0x00, 0x1A, 0x36, 0x1C, 0x70, 0x69, 0x01, 0x05,
                              0x00})),
               false, 0, ConnectResult::IncorrectHardware, 2, 150, 5},
        IdCase{
            "TwentyNineBytesAreALongReply",
            Raw(LongReply({0xE8, 0x00, 0x1C, 0x00, 0x1A, 0x36, 0x1C, 0x70, 0x6B, 0x01, 0x05, 0x00},
                          29)),
            false, 0, ConnectResult::Connected, 2, 148, 5},
        IdCase{
            "TwentyEightBytesWithoutVariant9",
            Raw(LongReply({0xE8, 0x00, 0x1C, 0x00, 0x1A, 0x36, 0x1C, 0x70, 0x6B, 0x01, 0x05, 0x00},
                          28)),
            true, 0, ConnectResult::NoResponse, -1, 0, 0},
        IdCase{
            "TwentyEightBytesWithVariant9FailTheShortHeader",
            Raw(LongReply({0xE8, 0x00, 0x1C, 0x00, 0x1A, 0x36, 0x1C, 0x70, 0x6B, 0x01, 0x05, 0x00},
                          28)),
            true, 9, ConnectResult::BadResponse, -1, 0, 0},
        IdCase{"WrongHeader",
               Raw(LongReply({0xE8, 0x01, 0x1C, 0x00, 0x1A, 0x36, 0x1C, 0x70, 0x6B, 0x01, 0x05,
                              0x00})),
               false, 0, ConnectResult::BadResponse, -1, 0, 0},
        IdCase{"GenericCodeWithoutFileOption", Long(0x701C7F7F, 1), false, 0,
               ConnectResult::SeveralAnswered, -1, 0, 0},
        IdCase{"GenericCodeWithFileOption", Long(0x701C7F7F, 1), true, 0, ConnectResult::Connected,
               0, 1, 5},
        IdCase{"OtherGenericCodeWithFileOption", Long(0x701A7F7F, 999), true, 0,
               ConnectResult::Connected, 0, 999, 5},
        IdCase{"UnknownCode", Long(0x12345678, 148), false, 0, ConnectResult::Unrecognised, -1, 0,
               0},
        IdCase{"ShortReply78", Short(0x78), true, 9, ConnectResult::Connected, -1, 300, 260},
        IdCase{"ShortReply10Of28Bytes", Short(0x10, 28), true, 9, ConnectResult::Connected, -1, 300,
               260},
        IdCase{"ShortReplyWithoutVariant9", Short(0x78), true, 0, ConnectResult::NoResponse, -1, 0,
               0},
        IdCase{"ShortReplyWithoutFileOption", Short(0x78), false, 9, ConnectResult::NoResponse, -1,
               0, 0},
        IdCase{"ShortReplyOfNineBytes", Short(0x78, 9), true, 9, ConnectResult::NoResponse, -1, 0,
               0},
        IdCase{"ShortReplyOfUnknownType", Short(0x33), true, 9, ConnectResult::NoResponse, -1, 0,
               0}),
    [](const ::testing::TestParamInfo<IdCase>& p) { return std::string(p.param.name); });

// A short reply sets only the flag of its own type and puts the generic code 0x701C7F7F in model
// 1's catalogue entry, so a later unit answering with model 1's code is Unrecognised.
TEST(IdentifyUnitFlags, ShortReplySetsItsTypeFlagAndReplacesModelOnesCode) {
    for (const std::uint8_t type : {std::uint8_t{0x78}, std::uint8_t{0x10}}) {
        test::SimBench bench(Short(type));
        ASSERT_TRUE(bench.started);
        bench.dlg->m_bAutoLoad = true;
        bench.dlg->m_nVariant = 9;
        ASSERT_EQ(bench.dlg->OpenPort(), 0);
        ASSERT_EQ(bench.dlg->IdentifyUnit(), ConnectResult::Connected);
        EXPECT_EQ(bench.dlg->m_bType78, type == 0x78 ? 1 : 0);
        EXPECT_EQ(bench.dlg->m_bType10, type == 0x10 ? 1 : 0);
        EXPECT_EQ(bench.dlg->m_unitIds[1], 0x701C7F7Fu);

        // Model 1's own code is not in the catalogue any more for the rest of the run.
        sim::SimUnit r13(Long(0x701A365A, 150));
        ASSERT_TRUE(r13.Start());
        // Points the port at the second simulator's device, so the next OpenPort reaches it
        // instead of the bench's unit.
        setenv("TOLVANE_COM1", r13.DevicePath().c_str(), 1);
        ASSERT_EQ(bench.dlg->OpenPort(), 0);
        EXPECT_EQ(bench.dlg->IdentifyUnit(), ConnectResult::Unrecognised);
        // Neither flag is cleared by a later identification.
        EXPECT_EQ(bench.dlg->m_bType78 + bench.dlg->m_bType10, 1);
        // Closed while r13 still exists, since r13 is destroyed at the end of the loop body,
        // before bench.
        bench.port.Close();
    }
}

TEST(IdentifyUnitVersion, ShortVersionReplyLeavesTheTextEmptyAndZeroBytesAreKept) {
    sim::UnitConfig cut = Long(0x701C361A, 148);
    // A version reply of 20 bytes is too short and leaves the text empty.
    cut.versionReplyLen = 20;
    sim::UnitConfig zero = Long(0x701C361A, 148);
    // Built with length 6 so the zero byte and DEF stay in the string; a plain literal would end
    // at AB.
    zero.versionText = std::string("AB\0DEF", 6);
    struct Case {
        sim::UnitConfig unit;
        std::string text;
    };
    const Case cases[] = {{cut, ""}, {zero, std::string("AB\0DEF", 6)}};
    for (const auto& c : cases) {
        test::SimBench bench(c.unit);
        ASSERT_TRUE(bench.started);
        ASSERT_EQ(bench.dlg->OpenPort(), 0);
        EXPECT_EQ(bench.dlg->IdentifyUnit(), ConnectResult::Connected);
        EXPECT_EQ(bench.dlg->m_strUnitVersion, c.text);
    }
}

}  // namespace
}  // namespace tolvane
