// The port over the UART-like layer: a transmitter that is busy for the bytes' wire time,
// a USB adapter's latency period, the driver's RS-485 mode and serial flags. What a
// pseudo-terminal hides: the write path, the deadline of the wait for an answer, a stalled
// transmitter, low latency, the RS-485 delays. Plus what the port says about the device
// it opened: its stable names, and a reopen that leads to another device.
#include "device_link/com_port.h"
#include "device_link/serial_device.h"
#include "tests/serial/serial_test_support.h"
#include "tests/support/uart_layer.h"

#include <gtest/gtest.h>

#include <linux/serial.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

namespace karvel {
namespace {

using namespace std::chrono;
using test::PumpUntil;
using test::TUartLayer;

class PortOverUart : public ::testing::Test {
protected:
    void Open(const TUartLayer::TOptions& options = {})
    {
        uart = std::make_unique<TUartLayer>(options);
        layer = std::make_unique<TScopedTtyControl>(*uart);
        links.Link(1, pty.SlavePath());
        port = std::make_unique<TComPort>();
        port->ComProp().SetBaudRate(options.baud == 9600 ? TBaudRate::br9600 : TBaudRate::br19200);
        port->ComProp().SetByteSize(TByteSize::bs8);
        port->SetTimeReceiveByte(kSliceMs);
        port->SetOnReadPacket([this](const uint8_t*, int size, uint32_t) {
            (size == 0 ? silences : bytes) += 1;
            if (size == 0)
                silenceAt = steady_clock::now();
        });
        port->OnWriteProblem = [this](const QString& problem) { problems.push_back(problem); };
    }
    void TearDown() override
    {
        port.reset(); // closed before its layer goes
        layer.reset();
    }
    // Writes a request and marks it outstanding, as the framing does.
    bool Request(const std::vector<uint8_t>& frame)
    {
        const bool ok = port->WriteBuffer(frame.data(), static_cast<uint16_t>(frame.size()));
        port->SetPutClearEvents(true);
        return ok;
    }

    static constexpr int kSliceMs = 30;
    test::PortLinks links;
    test::PtyPair pty;
    std::unique_ptr<TUartLayer> uart;
    std::unique_ptr<TScopedTtyControl> layer;
    std::unique_ptr<TComPort> port;
    int silences = 0;
    int bytes = 0;
    steady_clock::time_point silenceAt;
    std::vector<QString> problems;
};

// The write returns as soon as the driver holds the frame, without asking the transmitter
// after every byte; the wait for the answer still counts from the frame's end on the
// wire, so the silence report comes no earlier than that plus one slice.
TEST_F(PortOverUart, AWriteReturnsWhenTheDriverHoldsItAndTheWaitCountsFromItsEndOnTheWire)
{
    struct Case {
        uint32_t baud;
        size_t size;
    };
    for (const Case c : {Case {19200, 7}, Case {19200, 40}, Case {9600, 64}}) {
        TUartLayer::TOptions options;
        options.baud = c.baud;
        Open(options);
        ASSERT_TRUE(port->Connect());
        port->SetReadActive(true);
        const std::vector<uint8_t> frame(c.size, 0x55);
        const int queriesBefore = uart->TransmitterQueries();
        const auto start = steady_clock::now();
        ASSERT_TRUE(Request(frame));
        EXPECT_LE(uart->TransmitterQueries() - queriesBefore, 1)
            << c.size << " bytes: the transmitter is not watched byte by byte";
        EXPECT_EQ(pty.Receive(c.size, 2000).size(), c.size);
        ASSERT_TRUE(PumpUntil([&] { return silences == 1; }));
        const auto wire = microseconds(c.size * 10'000'000 / c.baud);
        EXPECT_GE(silenceAt - start, wire + milliseconds(kSliceMs))
            << c.size << " bytes at " << c.baud << " bit/s";
        EXPECT_TRUE(problems.empty());
        TearDown();
        silences = 0;
    }
}

// A transmitter that stopped sending: the frame sits in the queue. The write itself
// succeeds (the driver holds the frame); when the wait for the answer ends with the frame
// still queued, that is a failed write, reported once for the whole episode and once more
// when frames leave again.
TEST_F(PortOverUart, AStalledTransmitterIsAFailedWriteOncePerEpisode)
{
    Open();
    ASSERT_TRUE(port->Connect());
    port->SetReadActive(true);
    const std::vector<uint8_t> frame {0xFF, 5, 0xC8, 1, 0x33, 0xFF, 0xFF};
    uart->SetStalled(true);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(Request(frame));
        ASSERT_TRUE(PumpUntil([&] { return silences == i; }));
    }
    ASSERT_EQ(problems.size(), 1u) << "one report for three failed writes";
    EXPECT_FALSE(problems[0].isEmpty());
    EXPECT_TRUE(port->WriteFailing());
    uart->SetStalled(false);
    EXPECT_TRUE(Request(frame));
    ASSERT_TRUE(PumpUntil([&] { return silences == 4; }));
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_TRUE(problems[1].isEmpty()) << "writes go through again";
    EXPECT_FALSE(port->WriteFailing());
}

// A USB adapter holds received bytes for its latency period. The port asks for low
// latency; a driver that honours it hands bytes over within a millisecond, one that has
// no such setting still works. At close the driver's flags are as they were.
TEST_F(PortOverUart, LowLatencyIsAskedForAndTheFlagsAreLeftAsFoundAtClose)
{
    struct Case {
        const char* name;
        bool hasSerialInfo;
        int lowLatencyMs;
        bool lowLatency;
        int latencyAfter;
    };
    for (const Case c : {Case {"honoured", true, 1, true, 1}, Case {"ignored", true, -1, true, 16},
                         Case {"no setting", false, -1, false, 16}}) {
        TUartLayer::TOptions options;
        options.latencyMs = 16;
        options.lowLatencyMs = c.lowLatencyMs;
        options.hasSerialInfo = c.hasSerialInfo;
        Open(options);
        ASSERT_TRUE(port->Connect()) << c.name;
        EXPECT_EQ(port->LowLatency(), c.lowLatency) << c.name;
        EXPECT_EQ(uart->EffectiveLatencyMs(), c.latencyAfter) << c.name;
        port->SetReadActive(true);
        pty.Send({1, 2, 3});
        EXPECT_TRUE(PumpUntil([&] { return bytes == 3; })) << c.name;
        port->Close();
        EXPECT_EQ(uart->SerialFlags() & ASYNC_LOW_LATENCY, 0) << c.name;
        TearDown();
        bytes = 0;
    }
}

// The RS-485 delays go to the driver with the mode; what the driver kept is read back
// (it caps or zeroes what it cannot do), and at close the settings found at open return.
TEST_F(PortOverUart, RS485DelaysAreAppliedReadBackAndTheFoundSettingsRestored)
{
    struct Case {
        TRs485Delays asked;
        uint32_t driverCap;
        bool afterDelay;
        TRs485Delays applied;
    };
    const Case cases[] = {
        {{0, 0}, 100, true, {0, 0}},      {{5, 10}, 100, true, {5, 10}},
        {{100, 100}, 20, true, {20, 20}}, {{3, 40}, 100, false, {3, 0}},
        {{250, 0}, 1000, true, {100, 0}}, // the port never asks for more than 100 ms
    };
    for (const Case& c : cases) {
        TUartLayer::TOptions options;
        options.rs485MaxDelayMs = c.driverCap;
        options.rs485AfterDelay = c.afterDelay;
        Open(options);
        serial_rs485 found {};
        found.flags = SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX;
        found.delay_rts_before_send = 7;
        found.delay_rts_after_send = 9;
        uart->SetRs485(found);
        port->SetRs485(true);
        port->SetRs485Delays(c.asked);
        ASSERT_TRUE(port->Connect()) << port->LastError().toStdString();
        const serial_rs485 now = uart->Rs485();
        EXPECT_EQ(now.flags & SER_RS485_ENABLED, SER_RS485_ENABLED);
        EXPECT_EQ(now.delay_rts_before_send, c.applied.beforeSend);
        EXPECT_EQ(now.delay_rts_after_send, c.applied.afterSend);
        EXPECT_EQ(port->Rs485Applied(), c.applied)
            << c.asked.beforeSend << "/" << c.asked.afterSend;
        port->Close();
        const serial_rs485 after = uart->Rs485();
        EXPECT_EQ(after.flags, found.flags) << "the mode as found at open";
        EXPECT_EQ(after.delay_rts_before_send, 7u);
        EXPECT_EQ(after.delay_rts_after_send, c.afterDelay ? 9u : 0u) << "as the driver keeps it";
        TearDown();
    }
}

// After one noise byte, the answer length remembered for the request must not put the
// silence report off: it comes about one slice after the byte.
TEST_F(PortOverUart, ANoiseByteDelaysTheSilenceReportByAtMostASlice)
{
    TUartLayer::TOptions options;
    options.baud = 9600;
    Open(options);
    port->SetFrameEnd(0xFFFF);
    ASSERT_TRUE(port->Connect());
    port->SetReadActive(true);
    const std::vector<uint8_t> request {0xFF, 5, 0xC8, 1, 0x33, 0xFF, 0xFF};
    // A long answer (200 bytes at 9600 bit/s: 208 ms), learnt by the port.
    std::vector<uint8_t> answer(200, 0x11);
    answer.front() = 0xFF;
    answer[198] = answer[199] = 0xFF;
    ASSERT_TRUE(Request(request));
    pty.Receive(request.size(), 1000);
    pty.Send(answer);
    ASSERT_TRUE(PumpUntil([&] { return bytes == 200; }));
    port->SetPutClearEvents(false); // the framing would have taken the answer

    ASSERT_TRUE(Request(request));
    pty.Receive(request.size(), 1000);
    const auto noise = steady_clock::now();
    pty.Send({0x42});
    ASSERT_TRUE(PumpUntil([&] { return silences == 1; }));
    EXPECT_LT(silenceAt - noise, milliseconds(kSliceMs * 4))
        << "not the 208 ms the long answer would take";
}

// Bytes that never form a frame, every 10 ms (less than a slice apart): the answer seems
// to have begun, but it cannot run on for longer than a buffer's worth of characters.
TEST_F(PortOverUart, NoiseThatNeverEndsDoesNotHoldTheWaitOpen)
{
    Open();
    ASSERT_TRUE(port->Connect());
    port->SetReadActive(true);
    QTimer noise;
    QObject::connect(&noise, &QTimer::timeout, [&] { pty.Send({0x42}); });
    noise.start(10);
    const auto start = steady_clock::now();
    ASSERT_TRUE(Request({0xFF, 5, 0xC8, 1, 0x33, 0xFF, 0xFF}));
    ASSERT_TRUE(PumpUntil([&] { return silences == 1; }, 3000)) << "the line would stand still";
    // 255 characters at 19200 bit/s after the deadline: 133 ms.
    EXPECT_LT(silenceAt - start, milliseconds(kSliceMs + 133 + 500));
    EXPECT_GT(bytes, 5);
}

// The stable names of a device, and a port that comes back on another device than it had.
TEST(PortIdentity, AReopenThatLeadsToAnotherDeviceSaysSo)
{
    test::PortLinks links;
    test::PtyPair first, second;
    const QString names = QString::fromStdString(links.Path("serial"));
    QDir().mkpath(names + "/by-id");
    QDir().mkpath(names + "/by-path");
    ASSERT_TRUE(QFile::link(QString::fromStdString(first.SlavePath()), names + "/by-id/usb-A"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(first.SlavePath()),
                            names + "/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(second.SlavePath()),
                            names + "/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
    const TSerialNameDirs saved = SerialNameDirs();
    SetSerialNameDirs({(names + "/by-id").toStdString(), (names + "/by-path").toStdString()});

    links.Link(1, first.SlavePath());
    TComPort port;
    ASSERT_TRUE(port.Connect());
    EXPECT_EQ(port.DeviceIdentity().toStdString(),
              "by-id usb-A by-path pci-0000:00:14.0-usb-0:1:1.0-port0");
    port.SetReadActive(true);
    first.HangUp(); // the adapter is pulled
    ASSERT_TRUE(PumpUntil([&] { return port.Lost(); }));
    std::filesystem::remove(links.Path("Vistam/dosdevices/com1"));
    links.Link(1, second.SlavePath()); // what comes back under the name is the other one
    ASSERT_TRUE(PumpUntil([&] { return port.Connected(); }, 5000));
    EXPECT_EQ(port.PreviousDevice().toStdString(),
              "by-id usb-A by-path pci-0000:00:14.0-usb-0:1:1.0-port0");
    EXPECT_EQ(port.DeviceIdentity().toStdString(), "by-path pci-0000:00:14.0-usb-0:2:1.0-port0");
    SetSerialNameDirs(saved);
}

TEST(PortMessages, ARefusedPermissionNamesTheGroupAndTheCommand)
{
    for (const int error : {EACCES, EPERM}) {
        const QString text = OpenErrorText(error);
        EXPECT_TRUE(text.contains("dialout") && text.contains("sudo usermod -aG dialout $USER"))
            << text.toStdString();
    }
    EXPECT_FALSE(OpenErrorText(EBUSY).contains("dialout"));
    EXPECT_FALSE(OpenErrorText(ENOENT).contains("dialout"));
}

} // namespace
} // namespace karvel
