// Framing and checksums of the terminal line, checked byte for byte.
#include "device_link/com_vistam.h"
#include "device_link/crc8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace karvel {
namespace {

using Bytes = std::vector<uint8_t>;

// The port as the framing sees it: records what is written and when reading was on.
class RecordingLink : public TPortLink {
public:
    bool Connected() const override { return connected; }
    bool ReadActive() const override { return readActive; }
    // Logs "read-on" or "read-off" into events so tests can check the order of listening against
    // writes.
    void SetReadActive(bool active) override
    {
        readActive = active;
        events.push_back(active ? "read-on" : "read-off");
    }
    // outstanding plays the request-outstanding flag. The tests expect a send to set it and a good
    // frame to clear it.
    bool PutClearEvents() const override { return outstanding; }
    void SetPutClearEvents(bool value) override { outstanding = value; }
    // Keeps only the latest write, replacing the previous one, and always reports success.
    bool WriteBuffer(const uint8_t* buf, uint16_t size) override
    {
        written.assign(buf, buf + size);
        events.push_back("write");
        return true;
    }
    // Delivers one byte per call, so every frame is reassembled byte by byte.
    void Feed(const Bytes& bytes)
    {
        for (uint8_t b : bytes)
            DeliverRead(&b, 1, 0);
    }
    // Clears the flag, then signals a read of zero bytes. The stale byte is never read because the
    // size is 0. The framing treats this as the end of a wait without an answer.
    void Silence()
    {
        const uint8_t stale = 0x55;
        outstanding = false;
        DeliverRead(&stale, 0, 0);
    }

    bool connected = true;
    bool readActive = true;
    bool outstanding = false;
    Bytes written;
    std::vector<std::string> events;
};

struct Delivery {
    // The handler copies exactly colByte bytes, so Meaningful returns the whole vector.
    Bytes value; // the packet, colByte bytes
    int colByte;
    bool findMail;
    Bytes Meaningful() const { return Bytes(value.begin(), value.begin() + colByte); }
};

class FramingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        framing.SetComPort(&link);
        framing.OnNewPacketRead = [this](const uint8_t* value, uint8_t colByte, bool findMail) {
            deliveries.push_back({Bytes(value, value + colByte), colByte, findMail});
        };
        framing.OnError = [this](uint8_t code) { errors.push_back(code); };
    }
    void Send(const Bytes& data)
    {
        // The size is narrowed to 8 bits, so data longer than 255 bytes would wrap. Every test
        // sends far less.
        framing.SendValue(data.data(), static_cast<uint8_t>(data.size()));
    }

    RecordingLink link;
    TComVistam framing;
    std::vector<Delivery> deliveries;
    std::vector<int> errors;
};

Bytes Frame(const Bytes& data)
{
    // 300 bytes leave room for stuffing: the round-trip test's 40 data bytes stay well inside it
    // even if every byte is doubled.
    uint8_t out[300];
    const int n = BuildVistamFrame(data.data(), static_cast<int>(data.size()), out, sizeof out);
    return Bytes(out, out + n);
}

TEST(Crc8, CheckValuesAndEndIndexRule)
{
    const Bytes request {0x05, 0xC8, 0x01, 0x00};
    const Bytes received {0x05, 0xC8, 0x01, 0xDD};
    const Bytes digits {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x00};
    // With zero bytes the result is 0. Over the request with its trailing zero, it gives 0xDD. A
    // frame that carries 0xDD in that place checks to 0.
    EXPECT_EQ(CRCMaker(request.data(), 0, 0), 0);
    EXPECT_EQ(CRCMaker(request.data(), 4, 0), 0xDD);
    EXPECT_EQ(CRCMaker(received.data(), 4, 0), 0);
    EXPECT_EQ(CRCMaker(digits.data(), 10, 0), 0xE7);
    // An offset of 1 starts at index 1, so the result equals the checksum of the bytes from there
    // on.
    EXPECT_EQ(CRCMaker(received.data(), 3, 1), CRCMaker(Bytes {0xC8, 0x01, 0xDD}.data(), 3, 0));
    // The end index is formed in 8 bits: 200 + 100 - 1 wraps below the offset.
    std::vector<uint8_t> big(400, 0xAB);
    // Worked numbers: 200 + 100 - 1 = 299, which in 8 bits is 43. That is below the offset of 200,
    // so no byte is processed and the result stays 0.
    EXPECT_EQ(CRCMaker(big.data(), 100, 200), 0);
    // The checksum of the three data bytes alone is the value the request produced with its
    // trailing zero.
    EXPECT_EQ(Crc8OfData(Bytes {0x05, 0xC8, 0x01}.data(), 3), 0xDD);
}

TEST(Crc8, ByteTableAgreesWithTheBitwiseRegister)
{
    // A fixed seed keeps the test repeatable. Each of the 256 register values is paired with one
    // pseudo-random byte.
    std::mt19937 random(3);
    for (int reg = 0; reg < 256; ++reg) {
        const auto byte = static_cast<uint8_t>(random());
        EXPECT_EQ(Crc8Shift(static_cast<uint8_t>(reg), byte),
                  Crc8Step(static_cast<uint8_t>(reg), byte));
    }
}

TEST_F(FramingTest, VistamSendWritesTheWorkedFrames)
{
    const struct {
        Bytes data;
        Bytes frame;
    } cases[] = {
        {{0x05, 0xC8, 0x01}, {0xFF, 0x05, 0xC8, 0x01, 0xDD, 0xFF, 0xFF}},
        {{0x01, 0xC3}, {0xFF, 0x01, 0xC3, 0xE3, 0xFF, 0xFF}},
        {{0x05, 0xFF, 0x01}, {0xFF, 0x05, 0xFF, 0xFE, 0x01, 0x84, 0xFF, 0xFF}},
        {{0x07, 0xB3}, {0xFF, 0x07, 0xB3, 0xFF, 0xFE, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        // Cleared before each send, so the check below proves this send set it.
        link.outstanding = false;
        Send(c.data);
        EXPECT_EQ(link.written, c.frame);
        EXPECT_EQ(
            Bytes(framing.LastFrameSent(), framing.LastFrameSent() + framing.LastFrameSentLength()),
            c.frame);
        EXPECT_TRUE(link.outstanding) << "a request leaves the request-outstanding flag set";
    }
}

TEST_F(FramingTest, SendOnClosedPortWritesNothingAndKeepsTheReceiveState)
{
    // The leading 00 comes before any start byte. The state and count reached here must survive
    // the failed send.
    link.Feed({0x00, 0xFF, 0x05}); // a frame half collected
    const int collected = framing.CollectedBytes();
    link.connected = false;
    Send({0x05, 0xC3});
    EXPECT_TRUE(link.written.empty());
    EXPECT_FALSE(link.outstanding);
    EXPECT_EQ(framing.CollectedBytes(), collected);
    EXPECT_EQ(framing.State(), 2);
}

TEST_F(FramingTest, VistamReceiveTakesARunOfStartBytesAsOne)
{
    link.outstanding = true;
    // 12 34 before the start are dropped, and the three FF bytes count as a single start.
    link.Feed({0x12, 0x34, 0xFF, 0xFF, 0xFF, 0x05, 0xC8, 0x01, 0xDD, 0xFF, 0xFF});
    ASSERT_EQ(deliveries.size(), 1u);
    // The delivery carries the check byte DD after the data.
    EXPECT_EQ(deliveries[0].Meaningful(), (Bytes {0x05, 0xC8, 0x01, 0xDD}));
    EXPECT_TRUE(deliveries[0].findMail);
    EXPECT_FALSE(link.outstanding) << "a good frame clears the request-outstanding flag";
    EXPECT_TRUE(errors.empty());
}

TEST_F(FramingTest, VistamRoundTripsStuffedData)
{
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        Bytes data(1 + random() % 40);
        for (auto& b : data)
            b = (random() % 4 == 0) ? 0xFF : static_cast<uint8_t>(random() % 2 ? 0xFE : random());
        // A leading FF would be taken for another start byte, as the bad-frame test shows.
        data[0] = static_cast<uint8_t>(1 + random() % 254); // a network number, never FF
        deliveries.clear();
        // Cleared between rounds so nothing collected in one round leaks into the next.
        framing.ClearMessage();
        link.Feed(Frame(data));
        ASSERT_EQ(deliveries.size(), 1u) << "round " << round;
        Bytes expected = data;
        // A delivery is the data followed by its checksum.
        expected.push_back(Crc8OfData(data.data(), static_cast<int>(data.size())));
        EXPECT_EQ(deliveries[0].Meaningful(), expected);
    }
    ASSERT_TRUE(errors.empty());
}

TEST_F(FramingTest, VistamDeliversStuffedFeAfterFf)
{
    const Bytes data {0x05, 0xFF, 0xFE, 0x01};
    const Bytes frame = Frame(data);
    // Frame bytes 2 to 4 are the data FF, the stuffed FE and then the data FE. The receiver must
    // drop only the FE right after a data FF.
    EXPECT_EQ(Bytes(frame.begin() + 2, frame.begin() + 5), (Bytes {0xFF, 0xFE, 0xFE}));
    link.Feed(frame);
    ASSERT_EQ(deliveries.size(), 1u);
    // Only the data is compared; value also holds the check byte.
    EXPECT_EQ(Bytes(deliveries[0].value.begin(), deliveries[0].value.begin() + 4), data);
}

TEST_F(FramingTest, VistamRejectsBadChecksumsAndFramesWithoutData)
{
    link.outstanding = true;
    // DE where DD belongs: no delivery and error 3. The flag stays set, since only silence or a
    // good frame ends the wait.
    link.Feed({0xFF, 0x05, 0xC8, 0x01, 0xDE, 0xFF, 0xFF});
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(errors, std::vector<int> {3});
    EXPECT_TRUE(link.outstanding) << "silence must still end the wait";
    // A data byte FF at the start is taken for a repeated start byte: cannot be received.
    link.Feed(Frame({0xFF, 0xC3}));
    EXPECT_TRUE(deliveries.empty());
    // A stray end marker after a frame carries no data: nothing is delivered.
    framing.ClearMessage();
    link.Feed(Frame({0x05, 0xC3}));
    // 05 FF FF after a full frame closes a frame with no data. The count stays 1 and the last
    // error is 3.
    link.Feed({0x05, 0xFF, 0xFF});
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(errors.back(), 3);
}

TEST_F(FramingTest, VistamDecodesASecondFrameWithoutAnInterveningRequest)
{
    // Two frames with no send between them; the second must still be decoded.
    link.Feed(Frame({0x05, 0xC3, 0x01}));
    link.Feed(Frame({0x06, 0xC4, 0x02}));
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].value[0], 0x06);
}

TEST_F(FramingTest, OverflowDropsThe256thByteAndClearsTheState)
{
    // The start byte plus 254 bytes makes 255 collected, still accepted. The next byte raises
    // error 1 and resets state and count.
    Bytes longFrame {0xFF};
    longFrame.insert(longFrame.end(), 254, 0x11); // 255 bytes collected, start included
    link.Feed(longFrame);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(framing.CollectedBytes(), 255);
    link.Feed({0x11});
    EXPECT_EQ(errors, std::vector<int> {1});
    EXPECT_EQ(framing.State(), 0);
    EXPECT_EQ(framing.CollectedBytes(), 0);
    link.Feed(Frame({0x05, 0xC3}));
    EXPECT_EQ(deliveries.size(), 1u) << "the next frame is decoded normally";
}

TEST_F(FramingTest, EmptyNotificationReportsNoAnswerOnlyWhileReading)
{
    // A partial frame, then silence while reading is held: ignored. Once reading is on, silence
    // delivers an empty packet with findMail false and resets the state. The next frame then
    // delivers colByte 3: two data bytes plus the check byte.
    link.Feed({0xFF, 0x05, 0xC8});
    link.readActive = false;
    link.Silence();
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(framing.State(), 2) << "ignored while reading is held";
    link.readActive = true;
    link.Silence();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].colByte, 0);
    EXPECT_FALSE(deliveries[0].findMail);
    EXPECT_EQ(framing.State(), 0);
    link.Feed(Frame({0x05, 0xC3}));
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(deliveries[1].findMail);
    EXPECT_EQ(deliveries[1].colByte, 3);
}

TEST_F(FramingTest, NothingIsRaisedWhileReadingIsHeld)
{
    // While reading is held, neither the bad frame nor the good one raises an error or a delivery.
    link.readActive = false;
    link.Feed({0xFF, 0x05, 0xC8, 0x01, 0xDE, 0xFF, 0xFF});
    link.Feed(Frame({0x05, 0xC3}));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(FramingTest, AHandlerMaySendTheNextRequestFromInsideTheDelivery)
{
    // The handler sends from inside the delivery. Afterwards the framing must have reset its
    // receive state and kept the new request's flag set.
    framing.OnNewPacketRead = [this](const uint8_t* value, uint8_t colByte, bool) {
        deliveries.push_back({Bytes(value, value + colByte), colByte, true});
        Send({0x06, 0xC3});
    };
    link.Feed(Frame({0x05, 0xC3, 0x00}));
    EXPECT_EQ(link.written, Frame({0x06, 0xC3}));
    EXPECT_TRUE(link.outstanding);
    EXPECT_EQ(framing.State(), 0);
    EXPECT_EQ(framing.CollectedBytes(), 0);
    link.Feed(Frame({0x06, 0xC3, 0x01}));
    EXPECT_EQ(deliveries.size(), 2u);
}

TEST_F(FramingTest, BbsSendAndReceiveTheLinkChain)
{
    framing.SetProtocol(TProtocol::BBS);
    Send({0x05, 0xC8, 0x01});
    // Each link byte gives the distance to the next position that held FF, and the last link
    // points at the closing FF. In the second frame, 02 at position 1 points to position 3. There,
    // 03 stands in for the data FF and points to position 6, the closing FF.
    EXPECT_EQ(link.written, (Bytes {0xFF, 0x05, 0x05, 0xC8, 0x01, 0xDD, 0xFF}));
    Send({0x05, 0xFF, 0x01});
    EXPECT_EQ(link.written, (Bytes {0xFF, 0x02, 0x05, 0x03, 0x01, 0x84, 0xFF}));
    link.Feed({0xFF, 0x02, 0x05, 0x03, 0x01, 0x84, 0xFF});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].Meaningful(), (Bytes {0x05, 0xFF, 0x01}));
    EXPECT_FALSE(link.outstanding);
    // A bad check byte in a BBS frame gives error 3 and returns the state to 0.
    link.Feed({0xFF, 0x05, 0x05, 0xC8, 0x01, 0xDE, 0xFF});
    EXPECT_EQ(errors, std::vector<int> {3});
    EXPECT_EQ(framing.State(), 0);
}

TEST_F(FramingTest, BbsRoundTripsDataFullOfFf)
{
    framing.SetProtocol(TProtocol::BBS);
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        Bytes data(1 + random() % 60);
        for (auto& b : data)
            b = random() % 3 == 0 ? 0xFF : static_cast<uint8_t>(random());
        // 160 bytes hold up to 60 data bytes with the check byte and the framing bytes.
        uint8_t frame[160];
        const int n =
            BuildBbsFrame(data.data(), static_cast<int>(data.size()), frame, sizeof frame);
        deliveries.clear();
        link.Feed(Bytes(frame, frame + n));
        ASSERT_EQ(deliveries.size(), 1u) << "round " << round;
        EXPECT_EQ(deliveries[0].Meaningful(), data);
    }
}

TEST_F(FramingTest, P643MasterDataRequest)
{
    framing.SetProtocol(TProtocol::P6_43Master);
    // Reading starts off so the test sees when the framing turns it on. For 0x10, only the command
    // byte is written, then listening starts. The first byte, 07, comes back as the second byte of
    // the delivery.
    link.readActive = false;
    Send({0x07, 0x10});
    EXPECT_EQ(link.written, Bytes {0x10});
    EXPECT_EQ(link.events, (std::vector<std::string> {"write", "read-on"}));
    EXPECT_TRUE(link.outstanding);
    // Eight reply bytes are not yet enough; the ninth completes the answer, and reading is turned
    // off again.
    link.Feed({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(deliveries.empty());
    link.Feed({9});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].Meaningful(), (Bytes {0x10, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(link.readActive);
}

TEST_F(FramingTest, P643MasterAcknowledgedCommand)
{
    framing.SetProtocol(TProtocol::P6_43Master);
    link.readActive = false;
    // For 0x20, listening starts before the write. The one reply byte delivers FF followed by the
    // address.
    Send({0x07, 0x20});
    EXPECT_EQ(link.written, Bytes {0x20});
    EXPECT_EQ(link.events, (std::vector<std::string> {"read-on", "write"}))
        << "listening before the command";
    link.Feed({0x5A});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].Meaningful(), (Bytes {0xFF, 0x07}));
    EXPECT_FALSE(link.readActive);
}

TEST_F(FramingTest, P643SlaveFollowsAnotherMaster)
{
    framing.SetProtocol(TProtocol::P6_43Slave);
    // As a slave it writes nothing. It learns the address from a 01 record of four ASCII digits,
    // so '0' '0' '1' '2' gives 12, and 12 (0x0C) is then placed into the delivered packet.
    Send({0x05, 0xC3});
    EXPECT_TRUE(link.written.empty());
    link.Feed({0x01, 0x30, 0x30, 0x31, 0x32});
    EXPECT_EQ(framing.NetNOld(), 12);
    link.Feed({0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].Meaningful(), (Bytes {0x10, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    link.Feed({0x01, 0x30, 0x41, 0x30, 0x30});
    EXPECT_EQ(framing.NetNOld(), 12) << "an address with a non-digit is ignored";
}

TEST_F(FramingTest, UnknownProtocolValueDoesNothing)
{
    // 7 is outside the protocols used above; nothing is written or delivered.
    framing.SetProtocol(static_cast<TProtocol>(7));
    Send({0x05, 0xC3});
    link.Feed(Frame({0x05, 0xC3}));
    EXPECT_TRUE(link.written.empty());
    EXPECT_TRUE(deliveries.empty());
}

TEST(FramingLifetime, APortDestroyedFirstIsForgotten)
{
    TComVistam framing;
    {
        RecordingLink link;
        framing.SetComPort(&link);
        // Once the link is destroyed, the test expects ComPort to be null and a later send to
        // leave it alone.
        EXPECT_EQ(framing.ComPort(), &link);
    }
    EXPECT_EQ(framing.ComPort(), nullptr);
    const uint8_t data[] = {0x05, 0xC3};
    framing.SendValue(data, 2); // must not touch the destroyed port
}

TEST(FramingLifetime, AFramingDestroyedFirstNoLongerReceives)
{
    RecordingLink link;
    {
        TComVistam framing;
        framing.SetComPort(&link);
    }
    // With the framing gone first, bytes fed to the link must reach nothing.
    link.Feed({0xFF, 0x05}); // must not reach the destroyed component
    SUCCEED();
}

} // namespace
} // namespace karvel
