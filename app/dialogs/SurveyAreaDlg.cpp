/*
 * Edits the named points of a survey area, and in a second dialog the choices for starting logging
 * automatically. A point is a longitude, latitude pair in the flat m_points plus the entry of the
 * same index in m_names. The Add, Remove and Edit handlers change both arrays and then call
 * FillList, which rebuilds the visible list from them; the list itself is not a data source. Both
 * dialogs write members while still open, so a caller must use DoModal's result to tell OK from
 * Cancel.
 */
#include "SurveyAreaDlg.h"

#include "platform/ui/DialogExchange.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "map/dialogs/UserMarkDlgs.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

CSurveyAreaDlg::CSurveyAreaDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Define survey area"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Survey area points:"), this));
    auto* row = new QHBoxLayout;
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({tr("Name"), tr("Longitude"), tr("Latitude")});
    const int widths[] = {100, 120, 120};
    for (int c = 0; c < 3; ++c) {
        m_list->setColumnWidth(c, widths[c]);
        m_list->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    }
    // The signal's item and column are dropped: OnEdit works on the selection, which the double
    // click has already set.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    row->addWidget(m_list);
    auto* buttons = new QVBoxLayout;
    const std::pair<const char*, void (CSurveyAreaDlg::*)()> actions[] = {
        {"Add...", &CSurveyAreaDlg::OnAdd}, {"Remove...", &CSurveyAreaDlg::OnRemove}, {"Edit...", &CSurveyAreaDlg::OnEdit}};
    for (const auto& [text, handler] : actions) {
        auto* b = new QPushButton(tr(text), this);
        // The object name is the untranslated label without its dots, "Add..." giving "Add", so it
        // stays the same in any language.
        b->setObjectName(QString::fromLatin1(text).remove(QStringLiteral(".")));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, handler);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    row->addLayout(buttons);
    layout->addLayout(row);
    layout->addWidget(new QLabel(tr("Note: points in this dialog define area where logging can be automatically started"), this));
    layout->addWidget(new QLabel(tr("when boat or magnetometer enters the area. "), this));
    auto* format = new QHBoxLayout;
    format->addWidget(new QLabel(tr("Format:"), this));
    m_formatBox = new QComboBox(this);
    // The index is the format code kept in m_format and handed to FormatCoordinate: 0, 1 or 2 in
    // this order.
    m_formatBox->addItems({tr("Decimal degrees"), tr("Degrees, minutes"), tr("Degrees, min, and seconds")});
    // activated fires on a user's choice and not on setCurrentIndex, so DoModal can preset the
    // format and fill the list once itself.
    connect(m_formatBox, &QComboBox::activated, this, [this] { FillList(); });
    format->addWidget(m_formatBox);
    layout->addLayout(format);
    AddOkCancelButtons(this, layout);
}

int CSurveyAreaDlg::DoModal()
{
    // An unknown format falls back to 0. FillList then reads the box, so m_format is corrected
    // too: 7 becomes 0.
    m_formatBox->setCurrentIndex(m_format >= 0 && m_format <= 2 ? m_format : 0);
    FillList();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

std::string CSurveyAreaDlg::FormatByMode(double value) const
{
    return FormatCoordinate(value, m_format == 1 || m_format == 2 ? m_format : 0);
}

void CSurveyAreaDlg::FillList()
{
    m_format = m_formatBox->currentIndex();
    m_list->clear();
    // Rows are made for complete points alone: with 5 numbers and 3 names, min(5 / 2, 3) gives 2
    // rows. Row i must stay point i, because SelectedRow uses the row as an index into both
    // arrays; sorting the list would break that.
    const size_t count = std::min(m_points.size() / 2, m_names.size());
    for (size_t i = 0; i < count; ++i) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, DecodeCoreText(m_names[i]));
        item->setText(1, DecodeCoreText(FormatByMode(m_points[2 * i])));
        item->setText(2, DecodeCoreText(FormatByMode(m_points[2 * i + 1])));
    }
    // clear dropped the selection, so the first row is selected again to give Edit and Remove
    // something to work on.
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
}

int CSurveyAreaDlg::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return -1;
    // Starts one past the last row so that the smallest selected index wins.
    int row = m_list->topLevelItemCount();
    for (QTreeWidgetItem* item : selected)
        row = std::min(row, m_list->indexOfTopLevelItem(item));
    // Guards the callers' indexing: row 2 needs a third name and m_points[5], hence at least 6
    // numbers. Otherwise -1 tells them to do nothing.
    return row < static_cast<int>(m_names.size()) && 2 * row + 1 < static_cast<int>(m_points.size()) ? row : -1;
}

int CSurveyAreaDlg::RunPointDialog(double& lon, double& lat, std::string& name)
{
    CCreateAreaPointDlg dlg(this);
    // The point dialog takes latitude first, the reverse of m_points. The swap here and the one
    // after exec must stay matched. The caller's variables are written on acceptance only.
    dlg.point[0] = lat;
    dlg.point[1] = lon;
    dlg.pointName = name;
    dlg.coordinateFormat = m_format;
    if (dlg.exec() != QDialog::Accepted)
        return IDCANCEL;
    lat = dlg.point[0];
    lon = dlg.point[1];
    name = dlg.pointName;
    return IDOK;
}

void CSurveyAreaDlg::OnAdd()
{
    double lon = 0, lat = 0;
    std::string name;
    if (RunPointDialog(lon, lat, name) != IDOK)
        return;
    m_points.push_back(lon);
    m_points.push_back(lat);
    // An unnamed point gets its ordinal: with three names stored it becomes "4". Names need not be
    // unique, since rows are found by position.
    m_names.push_back(name.empty() ? std::to_string(m_names.size() + 1) : name);
    FillList();
}

void CSurveyAreaDlg::OnRemove()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // The end of the range is exclusive: row 1 erases elements 2 and 3. The name must go as well,
    // or later points would take their neighbour's name.
    m_points.erase(m_points.begin() + 2 * row, m_points.begin() + 2 * row + 2);
    m_names.erase(m_names.begin() + row);
    FillList();
}

void CSurveyAreaDlg::OnEdit()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // The dialog works on copies, so a cancelled edit leaves the point untouched.
    double lon = m_points[2 * row], lat = m_points[2 * row + 1];
    std::string name = m_names[row];
    if (RunPointDialog(lon, lat, name) != IDOK)
        return;
    m_points[2 * row] = lon;
    m_points[2 * row + 1] = lat;
    m_names[row] = name;
    FillList();
}

CStartAutoLoggingDlg::CStartAutoLoggingDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Enable automatic logging"));
    auto* layout = new QVBoxLayout(this);
    m_enabledBox = new QCheckBox(tr("Start logging data after entering survey area"), this);
    layout->addWidget(m_enabledBox);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Check for positions:"), this));
    m_positions = new QComboBox(this);
    row->addWidget(m_positions);
    layout->addLayout(row);
    m_resetBox = new QCheckBox(tr("Reset interpoltor before logging"), this);
    layout->addWidget(m_resetBox);
    // clicked and activated report user actions only. A signal that also fired on setChecked would
    // run the handler in the middle of DoDataExchange(false) and save controls not yet filled over
    // the members.
    connect(m_enabledBox, &QCheckBox::clicked, this, &CStartAutoLoggingDlg::OnEnabledClicked);
    connect(m_positions, &QComboBox::activated, this, &CStartAutoLoggingDlg::OnSourceChanged);
    AddOkCancelButtons(this, layout);
}

int CStartAutoLoggingDlg::DoModal()
{
    // Rebuilt at each opening because the second source is listed only while the interpolator
    // runs. It must come before DoDataExchange, which compares m_source with the number of items.
    m_positions->clear();
    m_positions->addItem(tr("GPS"));
    if (m_interpolatorRunning)
        m_positions->addItem(tr("Fish position"));
    DoDataExchange(false);
    m_resetBox->setEnabled(m_interpolatorRunning && m_enabled && m_source == 0);
    m_positions->setEnabled(m_enabled != 0);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CStartAutoLoggingDlg::DoDataExchange(bool save)
{
    if (save) {
        m_enabled = m_enabledBox->isChecked() ? 1 : 0;
        // a source the list cannot show stays as it was
        if (m_positions->currentIndex() >= 0)
            m_source = m_positions->currentIndex();
        m_resetInterpolator = m_resetBox->isChecked() ? 1 : 0;
        return;
    }
    m_enabledBox->setChecked(m_enabled != 0);
    // With m_source 1 and only GPS listed, the count is 1, so nothing is selected; saving then
    // skips index -1 and m_source remains 1.
    m_positions->setCurrentIndex(m_source >= 0 && m_source < m_positions->count() ? m_source : -1);
    m_resetBox->setChecked(m_resetInterpolator != 0);
}

void CStartAutoLoggingDlg::accept()
{
    DoDataExchange(true);
    QDialog::accept();
}

void CStartAutoLoggingDlg::OnEnabledClicked()
{
    // Saved first because the enabling below reads m_enabled, which until then holds the state
    // before the click.
    DoDataExchange(true);
    m_positions->setEnabled(m_enabled != 0);
    m_resetBox->setEnabled(m_interpolatorRunning && m_enabled);
}

void CStartAutoLoggingDlg::OnSourceChanged()
{
    // Brings m_source up to the new choice before it is tested.
    DoDataExchange(true);
    m_resetBox->setEnabled(m_source == 0);
}
