/*
 * Runs a serial port probe while a window shows its progress. ProbeSerialPorts reports through
 * ProbeWindowProgress, which passes each port and baud rate to the window and hands back its
 * cancel flag.
 */
#include "AutoDetectSerialPort.h"

#include "devices/dialogs/ProbeDlg.h"

#include <QApplication>

namespace {

class ProbeWindowProgress : public IProbeProgress
{
public:
    explicit ProbeWindowProgress(CProbeDlg& dlg) : m_dlg(dlg) {}
    bool Show(int portIndex, int baudIndex) override { return m_dlg.ShowPort(portIndex, baudIndex) != 0; }
    bool Cancelled() override
    {
        // The probe keeps the UI thread busy, so a click on Cancel is delivered only here. It has
        // to come before the flag is read.
        QApplication::processEvents();
        return m_dlg.m_cancelled != 0;
    }

private:
    CProbeDlg& m_dlg;
};

} // namespace

int AutoDetectSerialPort(const char* prefix, int* baudIndex, int* portIndex, QWidget* parent, int mode,
                         double* centralMeridian, int terminator, ProbeAcceptFn accept, void* context)
{
    ProbeRequest rq;
    rq.prefix = prefix ? prefix : "";
    rq.mode = mode;
    rq.centralMeridian = centralMeridian;
    rq.terminator = terminator;
    rq.accept = accept;
    rq.context = context;
    CProbeDlg dlg;
    dlg.Create(parent);
    ProbeWindowProgress progress(dlg);
    const int found = ProbeSerialPorts(rq, baudIndex, portIndex, progress);
    dlg.DestroyWindow();
    return found;
}
