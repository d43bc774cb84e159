#pragma once
// The PCI device picker of the driver port editor: one line per PCI device of
// the system, "vendor:device    description".
#include <QDialog>

#include <string>
#include <vector>

class QListWidget;

// Lines "0xVVVV:0xDDDD    description" for the devices under sysfsRoot, named
// from the PCI id list when it is readable (else the description is empty).
std::vector<std::string> EnumPciDeviceLines(const std::string& sysfsRoot = "/sys/bus/pci/devices",
                                            const std::string& pciIdsPath = "");

class CPCIDevicesDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CPCIDevicesDlg(QWidget* parent = nullptr, const std::vector<std::string>& lines = EnumPciDeviceLines());

    // The selected line after OK; empty when none was selected.
    std::string GetSelectedLine() const { return m_selected; }
    QListWidget* List() const { return m_list; }

    void accept() override;

private:
    QListWidget* m_list = nullptr; // 1018
    std::string m_selected;
};
