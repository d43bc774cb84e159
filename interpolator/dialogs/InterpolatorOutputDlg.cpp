/*
 * Lets the user choose which interpolator fields are output, and under what names, formats,
 * separators and GGA options. ConfigureOutput copies the engine's output settings under a lock,
 * runs the main dialog on that copy, and writes it back under a second lock if the user accepts.
 * The main dialog opens the field and GGA dialogs for single entries and merges their results into
 * its own m_settings. Rows of the available list match indexes into fieldNames and rows of the
 * selected list match indexes into fields, so each list and its vector must change together.
 */
#include "interpolator/dialogs/InterpolatorOutputDlg.h"

#include "platform/ui/DialogExchange.h"
#include "interpolator/InterpolatorHost.h"
#include "platform/Sync.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <ctime>
#include <utility>

namespace {

// Text of one selected line, such as "Depth -> DPT" for a field named Depth with the output name
// DPT. A field index beyond the known names leaves the left side empty instead of reading past the
// vector.
QString LineText(const InterpolatorOutputSettings& s, const CInterpolator::OutField& f)
{
    const std::string field = f.field < s.fieldNames.size() ? s.fieldNames[f.field] : std::string();
    return QString::fromStdString(field + " -> " + f.name);
}

} // namespace

// --- field dialog

CInterpolatorFieldDlg::CInterpolatorFieldDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Configure output field");
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    grid->addWidget(new QLabel("Internal name:", this), 0, 0);
    m_internalText = new QLabel(this);
    grid->addWidget(m_internalText, 0, 1);
    grid->addWidget(new QLabel("Output name:", this), 1, 0);
    m_nameEdit = new QLineEdit(this);
    grid->addWidget(m_nameEdit, 1, 1);
    grid->addWidget(new QLabel("Format:", this), 2, 0);
    m_formatCombo = new QComboBox(this);
    // The combo index is used directly as the format number, so the items must stay in the order
    // of those numbers.
    for (unsigned f = 0; f < 4; ++f)
        m_formatCombo->addItem(OutputFormatName(f));
    grid->addWidget(m_formatCombo, 2, 1);
    grid->addWidget(new QLabel("Digits after dot:", this), 3, 0);
    m_digitsSpin = new QSpinBox(this);
    m_digitsSpin->setRange(0, 10);
    grid->addWidget(m_digitsSpin, 3, 1);
    AddOkCancelButtons(this, top);
    // Connected after the items are added, since the first added item already changes the index
    // from -1 to 0.
    connect(m_formatCombo, &QComboBox::currentIndexChanged, this, [this](int) { ApplyEnabling(); });
}

// Copies the members to the controls on the first show only, so the caller sets them before exec
// and a reshow keeps the user's edits.
void CInterpolatorFieldDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_filled)
        return;
    m_filled = true;
    m_internalText->setText(QString::fromStdString(m_sInternalName));
    ShowText(m_nameEdit, m_sOutputName);
    // A format outside 0 to 3 is shown as format 0, and OK then stores 0.
    m_formatCombo->setCurrentIndex(m_iFormat >= 0 && m_iFormat < 4 ? m_iFormat : 0);
    // The spin box limits the value to its range: 12 decimals would show as 10, and OK would store
    // 10.
    m_digitsSpin->setValue(m_iDecimals);
    // Needed even after setting the combo, because choosing the index that is already current
    // sends no signal.
    ApplyEnabling();
}

// Format 0 takes no digit count, so the spin is greyed but keeps its value, which accept still
// stores.
void CInterpolatorFieldDlg::ApplyEnabling() { m_digitsSpin->setEnabled(m_formatCombo->currentIndex() > 0); }

// The name is read into a local first. If it is refused, the dialog stays open and no member has
// changed.
void CInterpolatorFieldDlg::accept()
{
    std::string name;
    if (!ReadText(m_nameEdit, 1 << 10, name))
        return;
    m_sOutputName = name;
    m_iFormat = m_formatCombo->currentIndex();
    m_iDecimals = m_digitsSpin->value();
    QDialog::accept();
}

// --- GGA dialog

CInterpolatorGGADlg::CInterpolatorGGADlg(const std::vector<std::string>& fieldNames, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle("Add interpolator GGA output");
    auto* top = new QVBoxLayout(this);
    m_enableCheck = new QCheckBox("Enable GGA output", this);
    top->addWidget(m_enableCheck);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    grid->addWidget(new QLabel("Latitude:", this), 0, 0);
    m_latCombo = new QComboBox(this);
    grid->addWidget(m_latCombo, 0, 1);
    grid->addWidget(new QLabel("Longitude", this), 1, 0);
    m_lonCombo = new QComboBox(this);
    grid->addWidget(m_lonCombo, 1, 1);
    grid->addWidget(new QLabel("Output prefix (2 characters):", this), 2, 0);
    m_talkerEdit = new QLineEdit(this);
    m_talkerEdit->setMaxLength(2);
    grid->addWidget(m_talkerEdit, 2, 1);
    // Both combos list the names in the given order, so a combo index is also the field index that
    // the settings store.
    for (const std::string& name : fieldNames) {
        m_latCombo->addItem(QString::fromStdString(name));
        m_lonCombo->addItem(QString::fromStdString(name));
    }
    AddOkCancelButtons(this, top);
    // The clicked signal comes from the user only, not from setChecked, which is why showEvent
    // calls ApplyEnabling itself.
    connect(m_enableCheck, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
}

void CInterpolatorGGADlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_filled)
        return;
    m_filled = true;
    m_enableCheck->setChecked(m_bEnabled != 0);
    // An index past the end of the list, for instance field 12 when only 10 names exist, becomes
    // -1 and shows an empty choice instead of some other field.
    m_latCombo->setCurrentIndex(m_iLatField < m_latCombo->count() ? m_iLatField : -1);
    m_lonCombo->setCurrentIndex(m_iLonField < m_lonCombo->count() ? m_iLonField : -1);
    ShowText(m_talkerEdit, m_sTalker);
    ApplyEnabling();
}

void CInterpolatorGGADlg::ApplyEnabling()
{
    const bool on = m_enableCheck->isChecked();
    m_latCombo->setEnabled(on);
    m_lonCombo->setEnabled(on);
    m_talkerEdit->setEnabled(on);
}

// Only the prefix can be refused, so it is read before any member is written. A combo with nothing
// chosen yields -1 as its field index.
void CInterpolatorGGADlg::accept()
{
    std::string talker;
    if (!ReadText(m_talkerEdit, 2, talker))
        return;
    m_bEnabled = m_enableCheck->isChecked() ? 1 : 0;
    m_iLatField = m_latCombo->currentIndex();
    m_iLonField = m_lonCombo->currentIndex();
    m_sTalker = talker;
    QDialog::accept();
}

// --- output dialog

CInterpolatorOutputDlg::CInterpolatorOutputDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Configure interpolator output");
    auto* top = new QVBoxLayout(this);
    auto* lists = new QHBoxLayout;
    top->addLayout(lists);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Available fields:", this));
    m_availableList = new QListWidget(this);
    left->addWidget(m_availableList);
    lists->addLayout(left);
    auto* middle = new QVBoxLayout;
    m_addButton = new QPushButton("Add >>", this);
    m_editButton = new QPushButton("Edit...", this);
    m_removeButton = new QPushButton("Remove field", this);
    middle->addStretch();
    for (QPushButton* b : {m_addButton, m_editButton, m_removeButton})
        middle->addWidget(b);
    middle->addStretch();
    lists->addLayout(middle);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel("Selected output fields:", this));
    m_selectedList = new QListWidget(this);
    right->addWidget(m_selectedList);
    lists->addLayout(right);

    auto* grid = new QGridLayout;
    top->addLayout(grid);
    m_namesCheck = new QCheckBox("Include field names in the output", this);
    grid->addWidget(m_namesCheck, 0, 0, 1, 2);
    m_checksumCheck = new QCheckBox("Add checksum to the output", this);
    grid->addWidget(m_checksumCheck, 0, 2, 1, 2);
    grid->addWidget(new QLabel("Output format:", this), 1, 0);
    m_modeCombo = new QComboBox(this);
    // The item order of this combo and of the separator combo gives the stored numbers: mode 0 or
    // 1, separator 0 to 2.
    m_modeCombo->addItems({"Single string", "Multi string"});
    grid->addWidget(m_modeCombo, 1, 1);
    grid->addWidget(new QLabel("Output field separator:", this), 1, 2);
    m_separatorCombo = new QComboBox(this);
    m_separatorCombo->addItems({"SPACE", "TAB", "COMMA"});
    grid->addWidget(m_separatorCombo, 1, 3);
    grid->addWidget(new QLabel("Output prefix:", this), 2, 0);
    m_prefixEdit = new QLineEdit(this);
    grid->addWidget(m_prefixEdit, 2, 1);
    grid->addWidget(new QLabel("Output postfix:", this), 2, 2);
    m_postfixEdit = new QLineEdit(this);
    grid->addWidget(m_postfixEdit, 2, 3);
    grid->addWidget(new QLabel("Decimate data for output:", this), 3, 0);
    auto* decimation = new QHBoxLayout;
    m_decimationEdit = new QLineEdit(this);
    m_decimationSpin = new QSpinBox(this);
    // The spin covers 1 to 1000, while the edit beside it is accepted up to 10000. The edit is the
    // one that is read on OK; the spin only writes into it.
    m_decimationSpin->setRange(1, 1000);
    m_decimationSpin->setButtonSymbols(QSpinBox::UpDownArrows);
    decimation->addWidget(m_decimationEdit);
    decimation->addWidget(m_decimationSpin);
    grid->addLayout(decimation, 3, 1);
    auto* tools = new QHBoxLayout;
    m_ggaButton = new QPushButton("Configure GGA output...", this);
    m_protocolButton = new QPushButton("Save protocol file...", this);
    tools->addWidget(m_ggaButton);
    tools->addWidget(m_protocolButton);
    top->addLayout(tools);
    AddOkCancelButtons(this, top);

    connect(m_addButton, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_editButton, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { OnRemove(); });
    // Double clicks run the same handlers as the buttons, but they also arrive when the button is
    // disabled, so the handlers check for themselves.
    connect(m_availableList, &QListWidget::itemDoubleClicked, this, [this] { OnAdd(); });
    connect(m_selectedList, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    connect(m_availableList, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(m_selectedList, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(m_ggaButton, &QPushButton::clicked, this, [this] { OnConfigureGga(); });
    connect(m_protocolButton, &QPushButton::clicked, this, [this] { OnSaveProtocol(); });
    // The spin steps the edit, as a buddy spin does.
    connect(m_decimationSpin, &QSpinBox::valueChanged, this,
            [this](int v) { m_decimationEdit->setText(QString::number(v)); });
}

// Fills the controls from m_settings once. The caller must have set m_settings before exec, and
// later shows keep the edits in progress.
void CInterpolatorOutputDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_filled)
        return;
    m_filled = true;
    // Added in the order of fieldNames, which makes the row number the field index that OnAdd and
    // UpdateButtons rely on.
    for (const std::string& name : m_settings.fieldNames)
        m_availableList->addItem(QString::fromStdString(name));
    FillSelectedList();
    m_namesCheck->setChecked(m_settings.names != 0);
    m_checksumCheck->setChecked(m_settings.checksum != 0);
    // Numbers outside the combo's range fall back to the first entry, here and for the separator.
    m_modeCombo->setCurrentIndex(m_settings.mode >= 0 && m_settings.mode < 2 ? m_settings.mode : 0);
    m_separatorCombo->setCurrentIndex(m_settings.separator >= 0 && m_settings.separator < 3 ? m_settings.separator
                                                                                              : 0);
    ShowText(m_prefixEdit, m_settings.prefix);
    ShowText(m_postfixEdit, m_settings.postfix);
    {
        // With signals blocked, setting the spin does not write its limited value into the edit.
        // The edit gets the setting itself below: a decimation of 5000 shows as 5000 while the
        // spin stops at 1000.
        const QSignalBlocker block(m_decimationSpin);
        m_decimationSpin->setValue(m_settings.decimation);
    }
    m_decimationEdit->setText(QString::number(m_settings.decimation));
    UpdateButtons();
}

// Rebuilds the list from m_settings.fields in order. Clearing also drops the current row, so a
// caller that wants to keep it has to set it again.
void CInterpolatorOutputDlg::FillSelectedList()
{
    m_selectedList->clear();
    for (const CInterpolator::OutField& f : m_settings.fields)
        m_selectedList->addItem(LineText(m_settings, f));
}

// Runs after each selection change and each edit of the list. Add is offered only for a field that
// is not yet in the output, so a field can be added once; Edit and Remove need a selected line.
void CInterpolatorOutputDlg::UpdateButtons()
{
    const int available = m_availableList->currentRow();
    // The current row can remain after its selection is gone, so both are checked.
    bool canAdd = available >= 0 && m_availableList->currentItem() && m_availableList->currentItem()->isSelected();
    if (canAdd)
        for (const CInterpolator::OutField& f : m_settings.fields)
            if (static_cast<int>(f.field) == available)
                canAdd = false;
    m_addButton->setEnabled(canAdd);
    const bool line = m_selectedList->currentRow() >= 0 && m_selectedList->currentItem() &&
                      m_selectedList->currentItem()->isSelected();
    m_editButton->setEnabled(line);
    m_removeButton->setEnabled(line);
}

bool CInterpolatorOutputDlg::RunFieldDialog(CInterpolatorFieldDlg& dlg) { return dlg.exec() == QDialog::Accepted; }

bool CInterpolatorOutputDlg::RunGgaDialog(CInterpolatorGGADlg& dlg) { return dlg.exec() == QDialog::Accepted; }

// Offers the chosen field with its internal name as the output name, format 0 and 7 decimals.
// Nothing is added if the field dialog is cancelled.
void CInterpolatorOutputDlg::OnAdd()
{
    // The button state serves as the check: a double click on a field that is already in the
    // output ends here. An enabled button also means that the row is a valid index into
    // fieldNames.
    UpdateButtons();
    if (!m_addButton->isEnabled())
        return;
    const int index = m_availableList->currentRow();
    CInterpolatorFieldDlg dlg(this);
    dlg.m_sInternalName = dlg.m_sOutputName = m_settings.fieldNames[index];
    dlg.m_iFormat = 0;
    dlg.m_iDecimals = 7;
    if (!RunFieldDialog(dlg))
        return;
    CInterpolator::OutField f;
    f.field = static_cast<unsigned>(index);
    f.name = dlg.m_sOutputName;
    f.format = static_cast<unsigned>(dlg.m_iFormat);
    f.decimals = static_cast<unsigned>(dlg.m_iDecimals);
    // The vector and the list grow together, so the new line's row equals its index in fields.
    m_settings.fields.push_back(f);
    m_selectedList->addItem(LineText(m_settings, f));
    UpdateButtons();
}

// Changes the name, format and decimals of one line; the field it refers to stays the same.
void CInterpolatorOutputDlg::OnEdit()
{
    const int row = m_selectedList->currentRow();
    if (row < 0 || row >= static_cast<int>(m_settings.fields.size()))
        return;
    // The reference stays valid across the modal field dialog, since no entry is added to or
    // removed from the vector until it returns.
    CInterpolator::OutField& f = m_settings.fields[row];
    CInterpolatorFieldDlg dlg(this);
    dlg.m_sInternalName = f.field < m_settings.fieldNames.size() ? m_settings.fieldNames[f.field] : std::string();
    dlg.m_sOutputName = f.name;
    dlg.m_iFormat = static_cast<int>(f.format);
    dlg.m_iDecimals = static_cast<int>(f.decimals);
    if (!RunFieldDialog(dlg))
        return;
    f.name = dlg.m_sOutputName;
    f.format = static_cast<unsigned>(dlg.m_iFormat);
    f.decimals = static_cast<unsigned>(dlg.m_iDecimals);
    // The rebuild loses the current row, so it is restored for further editing.
    FillSelectedList();
    m_selectedList->setCurrentRow(row);
    UpdateButtons();
}

// Removes the line from the vector and the list at the same row.
void CInterpolatorOutputDlg::OnRemove()
{
    const int row = m_selectedList->currentRow();
    if (row < 0 || row >= static_cast<int>(m_settings.fields.size()))
        return;
    m_settings.fields.erase(m_settings.fields.begin() + row);
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete m_selectedList->takeItem(row);
    if (m_selectedList->count() > 0)
        m_selectedList->setCurrentRow(row > 0 ? row - 1 : 0);
    UpdateButtons();
}

// The GGA values go into m_settings, not to the engine; they take effect only if the output dialog
// itself is accepted afterwards.
void CInterpolatorOutputDlg::OnConfigureGga()
{
    CInterpolatorGGADlg dlg(m_settings.fieldNames, this);
    dlg.m_bEnabled = m_settings.gga;
    dlg.m_iLatField = m_settings.ggaLatField;
    dlg.m_iLonField = m_settings.ggaLonField;
    dlg.m_sTalker = m_settings.ggaTalker;
    if (!RunGgaDialog(dlg))
        return;
    m_settings.gga = dlg.m_bEnabled;
    m_settings.ggaLatField = dlg.m_iLatField;
    m_settings.ggaLonField = dlg.m_iLonField;
    m_settings.ggaTalker = dlg.m_sTalker;
}

// Shared by accept and OnSaveProtocol. The three inputs that can be refused are read into locals
// first, so on false m_settings is exactly as before. The field list and the GGA values are not
// read here because their handlers update m_settings directly.
bool CInterpolatorOutputDlg::ExchangeFromControls()
{
    int decimation = m_settings.decimation;
    std::string prefix, postfix;
    if (!ReadText(m_prefixEdit, 1 << 10, prefix) || !ReadText(m_postfixEdit, 1 << 10, postfix) ||
        !ReadInt(m_decimationEdit, 1, 10000, decimation))
        return false;
    m_settings.names = m_namesCheck->isChecked() ? 1 : 0;
    m_settings.checksum = m_checksumCheck->isChecked() ? 1 : 0;
    m_settings.mode = m_modeCombo->currentIndex();
    m_settings.separator = m_separatorCombo->currentIndex();
    m_settings.prefix = prefix;
    m_settings.postfix = postfix;
    m_settings.decimation = decimation;
    return true;
}

// Writes the settings as they stand in the dialog, before they are applied to the engine. The
// controls are read first, so a refused input stops the export.
void CInterpolatorOutputDlg::OnSaveProtocol()
{
    if (!ExchangeFromControls())
        return;
    std::string path = GetInterpolatorHost().AskSaveFileName("Save assigned fields for future reference", "",
                                                             "Text files (*.txt);;All files (*.*)", true);
    if (path.empty())
        return;
    // Looks for a dot in the file name only, so that a dot in a folder name does not count:
    // "/data.v2/out" becomes "/data.v2/out.txt", while "/data/out.cfg" stays as it is.
    const size_t slash = path.find_last_of("/\\");
    if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos)
        path += ".txt";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own struct, unlike localtime, which returns a shared one.
    localtime_r(&now, &local);
    if (!WriteOutputProtocolFile(path, m_settings, local)) {
        AfxMessageBox("Can not open output file. Please check file name and path.", MB_ICONINFORMATION);
        return;
    }
    // The desktop's editor gets the path as its argument: no command line is built.
    if (AfxMessageBox("Show exported file in notepad?", MB_YESNO | MB_ICONQUESTION) == IDYES)
        ShowFileWithDesktop(path, "text editor");
}

void CInterpolatorOutputDlg::accept()
{
    if (!ExchangeFromControls())
        return;
    QDialog::accept();
}

// --- the command

int CInterpolator::ConfigureOutput()
{
    InterpolatorOutputSettings copy;
    {
        // The lock lives only in this block. It is released before the dialog opens, so the mutex
        // is not held for as long as the user takes.
        CTimedLock<CTimedMutex> lock(m_hOutMutex, 100);
        if (!lock.Locked()) {
            AfxMessageBox("Can not access output data at this time. Please try again.", MB_ICONINFORMATION);
            return 0;
        }
        InterpolatorOutputSettings& s = copy;
        s.fieldNames = m_saFieldNames;
        s.fields = m_outFields;
        s.mode = m_iOutMode;
        s.names = m_bOutNames;
        s.prefix = m_sOutPrefix;
        s.postfix = m_sOutPostfix;
        s.separator = m_iOutSeparator;
        s.checksum = m_bOutChecksum;
        s.decimation = m_iOutDecimation;
        s.gga = m_bGga;
        s.ggaTalker = m_sGgaTalker;
        s.ggaLatField = m_iGgaLatField;
        s.ggaLonField = m_iGgaLonField;
    }
    // The dialog works on the copy: the engine keeps formatting meanwhile.
    CInterpolatorOutputDlg dlg(QApplication::activeWindow());
    dlg.m_settings = std::move(copy);
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    // Locked again to write back. If this fails the members keep their old values, and the edits
    // go with the dialog.
    CTimedLock<CTimedMutex> lock(m_hOutMutex, 100);
    if (!lock.Locked()) {
        AfxMessageBox("Can not alter output data this time. Please try again.", MB_ICONINFORMATION);
        return 0;
    }
    const InterpolatorOutputSettings& s = dlg.m_settings;
    // fieldNames is not written back, as the dialog only reads it.
    m_outFields = s.fields;
    m_iOutMode = s.mode;
    m_bOutNames = s.names;
    m_sOutPrefix = s.prefix;
    m_sOutPostfix = s.postfix;
    m_iOutSeparator = s.separator;
    m_bOutChecksum = s.checksum;
    m_iOutDecimation = s.decimation;
    m_bGga = s.gga;
    m_sGgaTalker = s.ggaTalker;
    m_iGgaLatField = s.ggaLatField;
    m_iGgaLonField = s.ggaLonField;
    // Called after the new fields and options are in place and still under the lock, so the
    // rebuild sees the complete set.
    RebuildOutFormatText();
    m_iOutCounter = 0;
    return 1;
}
