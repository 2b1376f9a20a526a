// Line settings: defaults and the conversion to and from the line-settings record.
#include "device_link/com_prop.h"

#include <gtest/gtest.h>

namespace karvel {
namespace {

TEST(ComProp, NewSettingsAre110Baud5DataBitsNoParityOneStopBit)
{
    const TComProp prop;
    EXPECT_EQ(prop.BaudRate(), TBaudRate::br110);
    EXPECT_EQ(prop.ByteSize(), TByteSize::bs5);
    EXPECT_EQ(prop.Parity(), TParity::ptNONE);
    EXPECT_EQ(prop.Stopbits(), TStopbits::sb1BITS);
}

// Of the flags only fBinary is set; the record codes for even parity and two stop bits are both 2.
TEST(ComProp, ReadRecordHoldsOnlyTheBinaryFlagAndTheSettings)
{
    TComProp prop;
    prop.SetBaudRate(TBaudRate::br19200);
    prop.SetByteSize(TByteSize::bs7);
    prop.SetParity(TParity::ptEVEN);
    prop.SetStopbits(TStopbits::sb2BITS);
    const TDCB dcb = prop.DCB();
    EXPECT_EQ(dcb.DCBlength, 28u);
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.Flags, TDCB::fBinary);
    EXPECT_EQ(dcb.ByteSize, 7);
    EXPECT_EQ(dcb.Parity, 2);
    EXPECT_EQ(dcb.StopBits, 2);
}

// The raw record fields first, then the settings that SetDCB must give for them.
struct RecordCase {
    uint32_t rate;
    uint8_t byteSize, parity, stopBits;
    TBaudRate baud;
    TByteSize size;
    TParity par;
    TStopbits stop;
};

class ComPropWrite : public ::testing::TestWithParam<RecordCase> { };

TEST_P(ComPropWrite, TakesRateByExactMatchAndTheCodes)
{
    const RecordCase& c = GetParam();
    TComProp prop;
    prop.SetBaudRate(TBaudRate::br115200); // nothing of the old settings may survive
    prop.SetByteSize(TByteSize::bs9);
    // Only the rate and the three codes are filled in; the test checks nothing else of the record.
    TDCB dcb;
    dcb.BaudRate = c.rate;
    dcb.ByteSize = c.byteSize;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    prop.SetDCB(dcb);
    EXPECT_EQ(prop.BaudRate(), c.baud);
    EXPECT_EQ(prop.ByteSize(), c.size);
    EXPECT_EQ(prop.Parity(), c.par);
    EXPECT_EQ(prop.Stopbits(), c.stop);
}

// 4800 matches exactly, while 250000 and 19201 match no rate of the table and give br110; 14400
// with codes 3 and 1 gives mark parity and one and a half stop bits; 56000 with 9, 4 and 2 gives
// space parity and two stop bits; byte size 12 with codes 9 and 7 gives the highest values, and
// byte size 0 gives bs5.
INSTANTIATE_TEST_SUITE_P(
    Records, ComPropWrite,
    ::testing::Values(RecordCase {4800, 8, 0, 0, TBaudRate::br4800, TByteSize::bs8, TParity::ptNONE,
                                  TStopbits::sb1BITS},
                      RecordCase {250000, 8, 0, 0, TBaudRate::br110, TByteSize::bs8,
                                  TParity::ptNONE, TStopbits::sb1BITS},
                      RecordCase {14400, 5, 3, 1, TBaudRate::br14400, TByteSize::bs5,
                                  TParity::ptMARK, TStopbits::sb1HALFBITS},
                      RecordCase {56000, 9, 4, 2, TBaudRate::br56000, TByteSize::bs9,
                                  TParity::ptSPACE, TStopbits::sb2BITS},
                      RecordCase {19201, 7, 1, 0, TBaudRate::br110, TByteSize::bs7, TParity::ptODD,
                                  TStopbits::sb1BITS},
                      // Codes outside the enumerations never become invalid values.
                      RecordCase {115200, 12, 9, 7, TBaudRate::br115200, TByteSize::bs9,
                                  TParity::ptSPACE, TStopbits::sb2BITS},
                      RecordCase {9600, 0, 0, 0, TBaudRate::br9600, TByteSize::bs5, TParity::ptNONE,
                                  TStopbits::sb1BITS}));

TEST(ComProp, EveryRateOfTheTableSurvivesTheRecord)
{
    // Listed in enumeration order, so rates[i] is the rate of TBaudRate value i; the loop indexes
    // these 13 entries up to kBaudRateCount.
    const uint32_t rates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                              14400, 19200, 38400, 56000, 57600, 115200};
    for (int i = 0; i < kBaudRateCount; ++i) {
        TComProp prop;
        prop.SetBaudRate(static_cast<TBaudRate>(i));
        EXPECT_EQ(prop.DCB().BaudRate, rates[i]);
        TComProp back;
        // Round trip: the record built from each setting converts back to the same enumeration
        // value.
        back.SetDCB(prop.DCB());
        EXPECT_EQ(back.BaudRate(), prop.BaudRate()) << rates[i];
    }
}

} // namespace
} // namespace karvel
