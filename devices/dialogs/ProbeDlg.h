#pragma once
// "Probing serial ports": a modeless window that shows which port and baud
// rate are being probed while an instrument is detected; its Cancel asks the
// caller to stop. The caller pumps its messages through ShowPort. UI thread only.
#include <QDialog>

#include <string>

class QLabel;

class CProbeDlg : public QDialog
{
public:
    static constexpr int IDD = 202;

    explicit CProbeDlg(QWidget* parent = nullptr);
    ~CProbeDlg() override;

    // 1 when the window exists; the owner window is disabled meanwhile.
    int Create(QWidget* parent);
    // Shows the port and rate, handles pending events; returns cancelled.
    int ShowPort(int portIndex, int baudIndex);
    void DestroyWindow();
    void OnCancel();

    int m_cancelled = 0;
    int m_ownerDisabled = 0;
    std::string m_baudText;
    std::string m_portText;
    std::string m_statusText = "Not detected";

    QLabel* m_portLabel;
    QLabel* m_baudLabel;
    QLabel* m_statusLabel;

protected:
    void reject() override;

private:
    QWidget* m_owner = nullptr;
    bool m_created = false;
};
