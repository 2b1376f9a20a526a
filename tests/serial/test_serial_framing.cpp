// The framing component on a real port: a request goes out as a frame on the far end of
// a pseudo-terminal, and the answer written there comes back as a packet.
#include "device_link/com_port.h"
#include "device_link/com_vistam.h"
#include "tests/serial/serial_test_support.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace karvel {
namespace {

struct Packet {
    std::vector<uint8_t> value;
    uint8_t colByte;
    bool findMail;
    std::thread::id thread;
};

class SerialFraming : public ::testing::Test {
protected:
    void SetUp() override
    {
        links.Link(1, pty.SlavePath());
        port.ComProp().SetBaudRate(TBaudRate::br19200);
        port.ComProp().SetByteSize(TByteSize::bs8);
        // The 140 ms receive-byte time is the silence slice, so the 400 ms pumps below are long
        // enough to catch a late silence report.
        port.SetTimeReceiveByte(140);
        vistam.SetComPort(&port);
        // Each report is copied together with its thread, so a test can see both the bytes the
        // framing delivered and which thread delivered them.
        vistam.OnNewPacketRead = [this](const uint8_t* value, uint8_t colByte, bool findMail) {
            packets.push_back({std::vector<uint8_t>(value, value + colByte), colByte, findMail,
                               std::this_thread::get_id()});
        };
    }

    test::PortLinks links;
    test::PtyPair pty;
    TComPort port;
    TComVistam vistam;
    std::vector<Packet> packets;
};

TEST_F(SerialFraming, RequestFrameOnTheWireAndAnswerAsPacket)
{
    ASSERT_TRUE(port.Connect());
    const uint8_t request[] = {0x05, 0xC8, 0x01};
    // A request of three bytes goes out as seven: the 0xFF start byte, the three bytes, the 0xDD
    // checksum and two 0xFF end bytes.
    vistam.SendValue(request, 3);
    port.SetReadActive(true);
    EXPECT_EQ(pty.Receive(7, 2000),
              (std::vector<uint8_t> {0xFF, 0x05, 0xC8, 0x01, 0xDD, 0xFF, 0xFF}));
    // Sending marks the request as outstanding, so the port waits for an answer.
    EXPECT_TRUE(port.PutClearEvents());

    // The answer is the same frame echoed back, and the framing accepts it as a good packet.
    pty.Send({0xFF, 0x05, 0xC8, 0x01, 0xDD, 0xFF, 0xFF});
    ASSERT_TRUE(test::PumpUntil([&] { return !packets.empty(); }));
    const Packet& p = packets[0];
    EXPECT_TRUE(p.findMail);
    // The reported count is four because the value keeps the checksum 0xDD after the three request
    // bytes.
    EXPECT_EQ(p.colByte, 4);
    EXPECT_EQ(p.value, (std::vector<uint8_t> {0x05, 0xC8, 0x01, 0xDD}));
    // The handler runs on the test's own thread, the one pumping events, and not on a reader
    // thread.
    EXPECT_EQ(p.thread, std::this_thread::get_id());
    // A good answer clears the outstanding flag, so no silence report should follow.
    EXPECT_FALSE(port.PutClearEvents()) << "a good answer settles the request";
    test::PumpFor(400);
    EXPECT_EQ(packets.size(), 1u) << "no silence report after a good answer";
}

TEST_F(SerialFraming, UnansweredRequestBecomesTheNoAnswerNotice)
{
    ASSERT_TRUE(port.Connect());
    const uint8_t request[] = {0x01, 0xC3};
    vistam.SendValue(request, 2);
    port.SetReadActive(true);
    EXPECT_EQ(pty.Receive(6, 2000), (std::vector<uint8_t> {0xFF, 0x01, 0xC3, 0xE3, 0xFF, 0xFF}));
    ASSERT_TRUE(test::PumpUntil([&] { return !packets.empty(); }));
    // With no answer, the silence after one slice becomes a report with findMail false and no
    // bytes, and only one such report comes.
    EXPECT_FALSE(packets[0].findMail);
    EXPECT_EQ(packets[0].colByte, 0);
    test::PumpFor(400);
    EXPECT_EQ(packets.size(), 1u);
}

// The line windows' cycle: each packet is answered by the next request from inside the
// handler, with the reader waiting for the handler all along.
TEST_F(SerialFraming, NextRequestFromInsideTheHandler)
{
    ASSERT_TRUE(port.Connect());
    const uint8_t request[] = {0x05, 0xC8, 0x01};
    int answered = 0;
    // This handler replaces the one installed in SetUp, so the packets list stays empty in this
    // test.
    vistam.OnNewPacketRead = [&](const uint8_t*, uint8_t, bool findMail) {
        answered += findMail ? 1 : 0;
        // After the third good answer the handler stops sending, and the cycle ends.
        if (answered < 3)
            vistam.SendValue(request, 3);
    };
    vistam.SendValue(request, 3);
    port.SetReadActive(true);
    const std::vector<uint8_t> frame = {0xFF, 0x05, 0xC8, 0x01, 0xDD, 0xFF, 0xFF};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pty.Receive(7, 2000), frame) << i;
        pty.Send(frame);
        ASSERT_TRUE(test::PumpUntil([&] { return answered == i + 1; })) << i;
    }
    // The 300 ms wait for a single byte comes back empty, which shows that no fourth request was
    // sent.
    EXPECT_EQ(pty.Receive(1, 300).size(), 0u) << "no fourth request";
}

} // namespace
} // namespace karvel
