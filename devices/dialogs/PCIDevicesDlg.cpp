/*
 * Turns the PCI devices found under a sysfs directory into text lines and lets the user pick one.
 * EnumPciDeviceLines reads the two ids of each device directory, notes them as wanted keys and
 * scans the name list once for just those keys. Vendor keys look like "0x8086" and device keys
 * like "0x8086:0x1237", in lower case on both sides so that the lookups meet. The dialog shows the
 * finished lines and keeps the text of the chosen one on acceptance.
 */
#include "PCIDevicesDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "0x8086" from a sysfs id file; empty when it does not hold one.
std::string ReadId(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string id;
    // Six characters are "0x" and four digits; a word of another length could not match a key
    // built by ReadNames.
    if (!(in >> id) || id.size() != 6 || id.compare(0, 2, "0x") != 0)
        return {};
    for (size_t i = 2; i < id.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(id[i])))
            return {};
    return Lower(id);
}

// Vendor and device names of the ids wanted, from the pci.ids format:
// "vvvv  name" at the line start, "\tdddd  name" below its vendor.
std::map<std::string, std::string> ReadNames(const std::string& path, const std::map<std::string, bool>& wanted)
{
    std::map<std::string, std::string> names;
    std::ifstream in(path);
    std::string line, vendor;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] != '\t') {
            if (line.compare(0, 2, "C ") == 0) // device classes follow the vendors
                break;
            if (line.size() < 7)
                continue;
            // "8086  Name" gives the key "0x8086" and the name from offset 6. The vendor is kept
            // even when it isn't wanted, because the device lines below it take their key prefix
            // from it.
            vendor = Lower("0x" + line.substr(0, 4));
            if (wanted.count(vendor))
                names[vendor] = line.substr(6);
        } else if (line.size() > 7 && line[1] != '\t') {
            // One leading tab shifts the id to offset 1 and the name to offset 7; lines with two
            // tabs were left out by the condition above.
            const std::string key = vendor + Lower(":0x" + line.substr(1, 4));
            if (wanted.count(key))
                names[key] = line.substr(7);
        }
    }
    return names;
}

} // namespace

std::vector<std::string> EnumPciDeviceLines(const std::string& sysfsRoot, const std::string& pciIdsPath)
{
    std::vector<std::pair<std::string, std::string>> ids;
    std::error_code ec;
    std::vector<std::filesystem::path> dirs;
    // With ec passed, a directory that can't be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(sysfsRoot, ec))
        dirs.push_back(entry.path());
    // Directory iteration has no defined order; sorting by path keeps the lines in a stable one.
    std::sort(dirs.begin(), dirs.end());
    std::map<std::string, bool> wanted;
    for (const auto& dir : dirs) {
        const std::string vendor = ReadId(dir / "vendor");
        const std::string device = ReadId(dir / "device");
        if (vendor.empty() || device.empty())
            continue;
        ids.emplace_back(vendor, device);
        wanted[vendor] = true;
        wanted[vendor + ":" + device] = true;
    }
    std::string idsPath = pciIdsPath;
    if (idsPath.empty())
        for (const char* p : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"})
            if (std::filesystem::exists(p, ec)) {
                idsPath = p;
                break;
            }
    const auto names = idsPath.empty() ? std::map<std::string, std::string>{} : ReadNames(idsPath, wanted);
    std::vector<std::string> lines;
    for (const auto& [vendor, device] : ids) {
        std::string description;
        if (auto v = names.find(vendor); v != names.end())
            description = v->second;
        if (auto d = names.find(vendor + ":" + device); d != names.end())
            description += (description.empty() ? "" : " ") + d->second;
        lines.push_back(vendor + ":" + device + "    " + description);
    }
    return lines;
}

CPCIDevicesDlg::CPCIDevicesDlg(QWidget* parent, const std::vector<std::string>& lines) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Detected PCI devices:"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Detected PCI devices:"), this));
    m_list = new QListWidget(this);
    for (const std::string& l : lines)
        m_list->addItem(QString::fromStdString(l));
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The slot is virtual, so a double click and OK both end in the override below, which stores
    // the selection first.
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(buttons);
}

void CPCIDevicesDlg::accept()
{
    // Without a current item m_selected stays as it was, and the dialog still closes as accepted.
    if (QListWidgetItem* item = m_list->currentItem())
        m_selected = item->text().toStdString();
    QDialog::accept();
}
