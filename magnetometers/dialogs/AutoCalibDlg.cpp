/*
 * Lets the user calibrate a channel by pairing averaged readings with typed values and fitting a
 * scale and a bias to the pairs. Readings gather in m_average; adding a point takes the average
 * from there into m_points, and each added or deleted point leads to a new fit and a redrawn
 * table. With a line reader installed the timer fetches the readings itself, otherwise it only
 * displays what the average holds. The caller fills the fields before DoModal, which copies them
 * into the widgets. Each way of closing stops the readings first. A small second dialog edits the
 * range the average uses.
 */
#include "AutoCalibDlg.h"

#include "platform/ui/DialogExchange.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "platform/File.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The format must take exactly one double. Text beyond 63 characters is cut off, which "%lf" can
// reach with a very large value.
QString Fmt(const char* fmt, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, v);
    return text;
}

} // namespace

// --- range

CCalibRangeDlg::CCalibRangeDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Data range for calibration");
    m_minEdit = new QLineEdit(this);
    m_maxEdit = new QLineEdit(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Min. value:", m_minEdit);
    form->addRow("Max. value:", m_maxEdit);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);
    ReserveTitleRoom(this);
}

int CCalibRangeDlg::DoModal()
{
    m_minEdit->setText(QString::number(m_min));
    m_maxEdit->setText(QString::number(m_max));
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CCalibRangeDlg::accept()
{
    // Both numbers go into locals first, so a bad maximum cannot leave a new minimum behind.
    // Returning without QDialog::accept keeps the dialog open for a correction.
    unsigned lo = m_min, hi = m_max;
    if (!ReadUnsigned(m_minEdit, 0, 99999, lo) || !ReadUnsigned(m_maxEdit, 0, 99999, hi))
        return;
    m_min = lo;
    m_max = hi;
    QDialog::accept();
}

// --- calibration

CAutoCalibDlg::CAutoCalibDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Automatic calibration ");
    m_directionsLabel = new QLabel(this);
    m_directionsLabel->setWordWrap(true);
    m_valueEdit = new QLineEdit("0", this);
    m_laybackCheck = new QCheckBox("Use for layback calculation", this);
    m_depthCheck = new QCheckBox("Channel represents depth/alt.", this);
    m_modeCombo = new QComboBox(this);
    m_modeCombo->addItems({"Depth/Altitude", "Pitch/Roll"});
    m_list = new QTableWidget(0, 5, this);
    m_list->setHorizontalHeaderLabels({"#", "Reading", "Value", "Predicted", "Difference"});
    m_list->setColumnWidth(0, 20);
    for (int c = 1; c < 5; ++c)
        m_list->setColumnWidth(c, 100);
    m_list->verticalHeader()->hide();
    FitColumnsToTitles(m_list);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Without this policy the list would not emit customContextMenuRequested, and the Delete menu
    // connected below would never open.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_currentLabel = new QLabel(this);
    m_averageLabel = new QLabel(this);
    m_scaleLabel = new QLabel(this);
    m_biasLabel = new QLabel(this);
    auto* add = new QPushButton("Add to the list", this);
    auto* reset = new QPushButton("Reset av.", this);
    auto* range = new QPushButton("Acceptable range...", this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Directions:", this));
    layout->addWidget(m_directionsLabel);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Current value:", this), 0, 0);
    grid->addWidget(m_currentLabel, 0, 1);
    grid->addWidget(new QLabel("Current average:", this), 1, 0);
    grid->addWidget(m_averageLabel, 1, 1);
    grid->addWidget(reset, 1, 2);
    grid->addWidget(range, 0, 2);
    grid->addWidget(new QLabel("Value:", this), 2, 0);
    grid->addWidget(m_valueEdit, 2, 1);
    grid->addWidget(add, 2, 2);
    grid->addWidget(new QLabel("Mode:", this), 3, 0);
    grid->addWidget(m_modeCombo, 3, 1);
    layout->addLayout(grid);
    layout->addWidget(m_laybackCheck);
    layout->addWidget(m_depthCheck);
    auto* group = new QGroupBox("List of calibration points", this);
    auto* gl = new QVBoxLayout(group);
    gl->addWidget(m_list);
    layout->addWidget(group);
    auto* results = new QFormLayout;
    results->addRow("Scale factor:", m_scaleLabel);
    results->addRow("Bias:", m_biasLabel);
    layout->addLayout(results);
    AddOkCancelButtons(this, layout);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(reset, &QPushButton::clicked, this, [this] { OnResetAverage(); });
    connect(range, &QPushButton::clicked, this, [this] { OnRange(); });
    connect(m_modeCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_mode = i;
        ApplyModeRule();
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The position is relative to the viewport, not to the whole table with its header, hence
        // the viewport in mapToGlobal too. rowAt gives -1 below the last row.
        const int row = m_list->rowAt(at.y());
        if (row < 0)
            return;
        QMenu menu(this);
        QAction* del = menu.addAction("Delete");
        if (menu.exec(m_list->viewport()->mapToGlobal(at)) == del)
            OnDelete(row);
    });
    // Kept as a replaceable function. A cancelled file dialog yields an empty path, which accept
    // takes as no report wanted.
    m_askReportPath = [this] {
        return QFileDialog::getSaveFileName(this, "Save calibration report").toStdString();
    };
}

// Covers a dialog destroyed without accept or reject. The timer is a child widget's object and
// still exists here, because QObject deletes children after this body has run.
CAutoCalibDlg::~CAutoCalibDlg()
{
    StopReadings();
}

int CAutoCalibDlg::DoModal()
{
    setWindowTitle(QString::fromStdString(m_title));
    m_directionsLabel->setText(QString::fromStdString(m_directions));
    m_laybackCheck->setChecked(m_useForLayback != 0);
    m_depthCheck->setChecked(m_depthFlag != 0);
    m_modeCombo->setCurrentIndex(m_mode == 1 ? 1 : 0);
    ApplyModeRule();
    // The average is opened for readings before the timer starts, and StopReadings closes it
    // again. The timer then ticks every 100 ms while exec runs.
    m_average.Allow(true);
    m_timer->start(100);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// One mode applies to the whole list, so the choice is locked from the first point on and becomes
// free again when the last one is deleted. The layback box also needs depth mode and no line
// reader, so the reader has to be set before DoModal.
void CAutoCalibDlg::ApplyModeRule()
{
    const bool depth = m_mode == 0;
    m_laybackCheck->setEnabled(depth && !m_lineReader);
    m_depthCheck->setEnabled(depth);
    m_modeCombo->setEnabled(m_points.empty());
}

void CAutoCalibDlg::OnTimer()
{
    // Without a line reader the labels are refreshed at each tick; with one, only after a line was
    // used.
    bool took = !m_lineReader;
    std::string line;
    // At most one line is taken per tick, and none while the field number is below 1, because that
    // test comes before the read. A line with no digit, sign or point is dropped, so that plain
    // text does not enter the average as a number.
    if (m_lineReader && m_fieldNumber > 0 && m_lineReader(line) &&
        line.find_first_of("-0123456789.") != std::string::npos) {
        m_average.AddReading(GetNthNumber(line.c_str(), m_fieldNumber));
        took = true;
    }
    double last = 0, average = 0;
    int count = 0;
    if (took && m_average.Read(last, average, count)) {
        m_currentLabel->setText(Fmt("%.2lf", last));
        m_averageLabel->setText(Fmt("%.2lf", average));
    }
}

void CAutoCalibDlg::OnAdd()
{
    double entered = 0;
    // Checked before Take, so an unreadable entry leaves the average alone and adds no point.
    if (!ReadDouble(m_valueEdit, entered))
        return;
    CalibPoint p;
    // With a multiplier of 0.5 an entry of 10 is stored as 5. The fit and the table both use this
    // multiplied value.
    p.value = entered * m_valueMultiplier;
    p.reading = m_average.Take();
    m_points.push_back(p);
    Recompute();
}

void CAutoCalibDlg::OnDelete(int row)
{
    if (row < 0 || row >= static_cast<int>(m_points.size()))
        return;
    // ShowPoints puts point r into table row r, so the row clicked is directly the index here.
    m_points.erase(m_points.begin() + row);
    Recompute();
}

void CAutoCalibDlg::OnResetAverage()
{
    m_average.Reset();
}

void CAutoCalibDlg::OnRange()
{
    CCalibRangeDlg dlg(this);
    m_average.GetRange(dlg.m_min, dlg.m_max);
    if (dlg.DoModal() == IDOK)
        m_average.SetRange(dlg.m_min, dlg.m_max);
}

// The fit comes first because the table shows the prediction and difference held in each point. If
// it fails, the user gets a message, but the points stay and the display is still refreshed, so a
// point can be deleted or another added.
void CAutoCalibDlg::Recompute()
{
    if (FitCalibration(m_points, m_mode, m_scale, m_bias) < 0)
        AfxMessageBox("Calibration aborted. Ill-posed task");
    ShowPoints();
    m_scaleLabel->setText(Fmt("%lf", m_scale));
    // In mode 1 the label shows the offset AngleOffset derives from scale and bias, or "n/a" when
    // there is none. x0 is for display only and is not kept.
    double x0 = 0;
    if (m_mode != 1)
        m_biasLabel->setText(Fmt("%lf", m_bias));
    else if (AngleOffset(m_scale, m_bias, x0))
        m_biasLabel->setText(Fmt("%lf", x0));
    else
        m_biasLabel->setText("n/a");
    ApplyModeRule();
}

void CAutoCalibDlg::ShowPoints()
{
    m_list->setRowCount(static_cast<int>(m_points.size()));
    for (int r = 0; r < static_cast<int>(m_points.size()); ++r) {
        const CalibPoint& p = m_points[static_cast<std::size_t>(r)];
        // -99999 marks a point without a prediction; its last two cells stay blank. The comparison
        // is exact, so the mark has to be assigned as this very value.
        const bool fitted = p.predicted != -99999;
        const QString cells[5] = {QString::number(r + 1), Fmt("%.2f", p.reading), Fmt("%.2f", p.value),
                                  fitted ? Fmt("%.2lf", p.predicted) : QString(),
                                  fitted ? Fmt("%.2lf", p.difference) : QString()};
        for (int c = 0; c < 5; ++c)
            m_list->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
}

// May run more than once, as accept or reject is followed by the destructor. Clearing
// m_stopFeeding makes sure the feeder is told to stop only once.
void CAutoCalibDlg::StopReadings()
{
    m_timer->stop();
    m_average.Allow(false);
    if (m_stopFeeding) {
        m_stopFeeding();
        m_stopFeeding = nullptr;
    }
}

void CAutoCalibDlg::accept()
{
    // Comes before the file dialog, whose event loop would otherwise let the timer go on reading
    // while the user picks a name.
    StopReadings();
    m_useForLayback = m_laybackCheck->isChecked() ? 1 : 0;
    m_depthFlag = m_depthCheck->isChecked() ? 1 : 0;
    // With fewer than two points the dialog closes without offering a report.
    if (m_points.size() >= 2 && m_askReportPath) {
        const std::string path = m_askReportPath();
        if (!path.empty()) {
            // A failed write only warns: the calibration is still accepted with its scale and
            // bias.
            if (!ReplaceFileWith(path, FormatCalibReport(m_title, m_mode, m_points, m_scale, m_bias,
                                                         static_cast<bool>(m_lineReader))))
                AfxMessageBox("Could not write the calibration report.", MB_ICONWARNING);
        }
    }
    QDialog::accept();
}

// The check boxes are not copied back here, but mode, scale and bias were already changed while
// the user worked, so a caller has to go by IDCANCEL.
void CAutoCalibDlg::reject()
{
    StopReadings();
    QDialog::reject();
}
