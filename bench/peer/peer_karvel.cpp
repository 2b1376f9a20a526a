/*
 * Runs this system's side of the peer benchmark. It starts karvel-sim on a link under `workDir`,
 * opens a TComPort on com number 1 with TComVistam framing over it, and runs a local event loop in
 * which each answer's delivery sends the next request. It counts good answers and failures, and
 * records frame sizes, wall and CPU time, context switches and the simulator's CPU. If the
 * simulator or the port fails to start, every exchange counts as failed.
 */
#include "bench/peer/peer_karvel.h"

#include "device_link/com_port.h"
#include "device_link/com_vistam.h"
#include "tests/support/sim_process.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

namespace karvel::peer {

TRunResult RunKarvel(const QString& workDir, int exchanges, bool paced, int baud)
{
    TRunResult result;
    result.name = "karvel";
    qputenv("XDG_CONFIG_HOME", workDir.toUtf8());
    QDir().mkpath(workDir + "/Vistam/dosdevices");
    test::SimProcess sim;
    const QStringList options {"--terminal",
                               "5:KR200:Продукт",
                               "--delay-ms",
                               "0",
                               "--baud",
                               QString::number(baud),
                               paced ? "--pace" : "--no-pace"};
    if (!sim.Start(workDir + "/Vistam/dosdevices/com1", workDir, options)) {
        result.failed = exchanges;
        return result;
    }

    TComPort port;
    port.SetComNumber(1);
    // Any baud other than 9600 is run at 19200.
    port.ComProp().SetBaudRate(baud == 9600 ? TBaudRate::br9600 : TBaudRate::br19200);
    port.ComProp().SetByteSize(TByteSize::bs8);
    port.SetTimeReceiveByte(140);
    TComVistam framing;
    framing.SetComPort(&port);
    port.Open();
    if (!port.Connected()) {
        result.failed = exchanges;
        return result;
    }

    const uint8_t request[] = {5, 0xC8, 0x01}; // the total-weight counter
    QEventLoop loop;
    int done = 0;
    framing.OnNewPacketRead = [&](const uint8_t* value, uint8_t colByte, bool findMail) {
        // Only a complete frame from net 5 answering 0xC8 counts. Anything else counts as failed
        // but still sends the next request, so `done` counts both kinds.
        if (findMail && value[0] == 5 && value[1] == 0xC8) {
            ++result.exchanges;
            result.answerBytes = colByte + 3; // start byte, data and checksum, two end bytes
        } else {
            ++result.failed;
        }
        // After `exchanges` deliveries the loop quits without sending again.
        if (++done >= exchanges) {
            loop.quit();
            return;
        }
        framing.SendValue(request, sizeof request);
        port.SetReadActive(true);
    };

    TStopwatch children; // the simulator's own CPU, from its start to its end
    TStopwatch clock;
    framing.SendValue(request, sizeof request);
    // Every request is the same three bytes, so the first framed length holds for all.
    result.requestBytes = framing.LastFrameSentLength();
    port.SetReadActive(true);
    // The limit is 200 ms per exchange plus 5 s; for 2000 exchanges that is 405 000 ms. If it
    // fires first, exchanges plus failed stays below the count asked for.
    QTimer::singleShot(exchanges * 200 + 5000, &loop, &QEventLoop::quit); // never hang
    loop.exec();
    result.wallS = clock.WallS();
    result.cpuS = clock.CpuS();
    result.switches = clock.Switches();
    // Cleared before the port closes, so a delivery after this point runs no handler that uses the
    // loop or the result.
    framing.OnNewPacketRead = nullptr;
    port.Close();
    sim.Stop();
    // This is read after sim.Stop, so the simulator's run is over.
    result.slaveCpuS = children.ChildCpuS();
    return result;
}

} // namespace karvel::peer
