#pragma once
// "Set flag": the name of a flag put on a printed page and the two channels
// its map position comes from, picked by hand or by a flag type. UI thread only.
#include "devices/PrintLibraryExports.h"
#include "printlib/DeviceCatalogue.h"

#include <QDialog>
#include <string>
#include <vector>

class CMagPage;
class QComboBox;
class QLabel;
class QLineEdit;

class CPrintFlagDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CPrintFlagDlg(QWidget* parent = nullptr);

    DeviceCatalogue m_catalogue;
    // Written on OK.
    std::string m_xDevice, m_yDevice, m_xChannel, m_yChannel;
    std::string m_flagName;
    std::string m_flagTimeText;
    int m_xDeviceIndex = 0, m_yDeviceIndex = 0, m_xChannelIndex = 0, m_yChannelIndex = 0;
    int m_flagType = 0;

    int exec() override;
    void accept() override;
    // Fills the lists from the members (exec() does it on its own).
    void Start();
    void OnXDevice();
    void OnYDevice();
    void OnFlagType();

    QLineEdit* m_nameEdit = nullptr;
    QLabel* m_timeLabel = nullptr;
    QComboBox* m_typeList = nullptr;
    QComboBox *m_xDeviceList = nullptr, *m_xChannelList = nullptr;
    QComboBox *m_yDeviceList = nullptr, *m_yChannelList = nullptr;

private:
    void ReadFields();
    void ShowFields();
    void FillChannels(QComboBox* list, int device);
    bool m_started = false;
};

// What the view keeps from one "Set flag..." to the next.
struct FlagChoice
{
    std::string xDevice, yDevice, xChannel, yChannel;
    int flagType = 0;
};

// The view's "Set flag..." at page point (x, y) of the page: asks for the
// flag, interpolates its position and hands it to addFlag. 1 when the flag
// went to the host, 0 when nothing was done or the user cancelled, -1 when
// the position could not be interpolated (the user was told).
int SetFlagCommand(QWidget* parent, CMagPage& page, double x, double y, const DeviceCatalogue& catalogue,
                   FlagChoice& last, PrintAddFlagCallback addFlag, void* context);
