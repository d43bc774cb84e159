/*
 * Edits the settings of a GPX export on a working copy held in the dialog's public members, so the
 * route settings change only when StoreInto is called. SetFrom loads the copy, showEvent puts it
 * into the controls, and accept reads the controls back and closes the dialog only if the
 * separation is acceptable. Cancel leaves the members as they were.
 */
#include "map/dialogs/GPXExportDlg.h"
#include "map/RouteDialogContext.h"

#include "platform/NumberText.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <charconv>

namespace {
constexpr double MIN_SEPARATION = 0.01;
constexpr double MAX_SEPARATION = 1000000000.0;
constexpr int MAX_ROUTES_PER_DIRECTION = 10000000;
}

CGPXExportDlg::CGPXExportDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Export routes into GPX"));
    auto* grid = new QGridLayout(this);
    m_separation = new QLineEdit(this);
    m_unit = new QLabel(this);
    m_file = new QLineEdit(this);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_alternate = new QCheckBox(QStringLiteral("Alternate route direction"), this);
    m_count = new QSpinBox(this);
    // The spin box clamps to this range, so a stored count of 0 is shown, and read back on OK, as
    // 1.
    m_count->setRange(1, MAX_ROUTES_PER_DIRECTION);

    grid->addWidget(new QLabel(QStringLiteral("Route points separation,"), this), 0, 0);
    grid->addWidget(m_unit, 0, 1);
    grid->addWidget(m_separation, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("GPX file name:"), this), 1, 0);
    grid->addWidget(m_file, 1, 1, 1, 2);
    grid->addWidget(m_browse, 1, 3);
    grid->addWidget(m_alternate, 2, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Number of routes in one direction:"), this), 3, 0, 1, 2);
    grid->addWidget(m_count, 3, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 4, 0, 1, 4);

    connect(buttons, &QDialogButtonBox::accepted, this, &CGPXExportDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CGPXExportDlg::reject);
    // The clicked signal comes from the user and not from setChecked, so DataToControls has to
    // call UpdateCountControls itself.
    connect(m_alternate, &QCheckBox::clicked, this, &CGPXExportDlg::UpdateCountControls);
    connect(m_browse, &QPushButton::clicked, this, &CGPXExportDlg::OnBrowse);

    // An empty result means cancelled, and OnBrowse then keeps the old name. With the default
    // suffix a typed name "line1" comes back as "line1.gpx".
    chooseFile = [this](const std::string& current) {
        QFileDialog dialog(this, QStringLiteral("GPX file name"), DecodeCoreText(current),
                           QStringLiteral("GPX files (*.gpx);;All files (*.*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("gpx"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::string();
        return EncodeCoreText(dialog.selectedFiles().front());
    };
}

void CGPXExportDlg::showEvent(QShowEvent* event)
{
    // Filling the controls here means a caller only has to set the members before exec. Text put
    // into the controls before the dialog is shown is overwritten.
    DataToControls();
    QDialog::showEvent(event);
}

void CGPXExportDlg::SetFrom(const RouteDialogSettings& settings)
{
    pointSeparation = settings.gpxInterval;
    gpxFilePath = settings.gpxFile;
    // Only the label depends on the unit: the interval is copied in both directions without
    // conversion.
    unitLabel.assign(1, settings.feet ? 'f' : 'm');
    alternateDirection = settings.gpxAlternate;
    routesPerDirection = settings.gpxCounter;
}

void CGPXExportDlg::StoreInto(RouteDialogSettings& settings) const
{
    settings.gpxInterval = pointSeparation;
    settings.gpxFile = gpxFilePath;
    settings.gpxAlternate = alternateDirection;
    settings.gpxCounter = routesPerDirection;
}

void CGPXExportDlg::DataToControls()
{
    char buf[64];
    // The text has no terminating zero, so its length is passed on. 100.0 gives "100" and the
    // upper limit 1000000000 gives the shorter "1e+09".
    const auto end = std::to_chars(buf, buf + sizeof buf, pointSeparation).ptr; // shortest exact text
    m_separation->setText(QString::fromLatin1(buf, static_cast<int>(end - buf)));
    m_file->setText(DecodeCoreText(gpxFilePath));
    m_unit->setText(DecodeCoreText(unitLabel));
    m_alternate->setChecked(alternateDirection != 0);
    m_count->setValue(routesPerDirection);
    UpdateCountControls();
}

bool CGPXExportDlg::ControlsToData()
{
    const std::string text = m_separation->text().trimmed().toStdString();
    const ScannedDouble scanned = ScanDouble(text);
    // The whole text must be used up by the number: "12abc" stops after 2 of its 5 characters and
    // is refused, as is an empty field.
    if (scanned.used == 0 || scanned.used != text.size()) {
        AfxMessageBox("Please enter a number.", MB_OK | MB_ICONEXCLAMATION);
        m_separation->setFocus();
        return false;
    }
    const double separation = scanned.value;
    if (separation < MIN_SEPARATION || separation > MAX_SEPARATION) {
        AfxMessageBox("Please enter a number between 0.01 and 1000000000.", MB_OK | MB_ICONEXCLAMATION);
        m_separation->setFocus();
        return false;
    }
    // Members are assigned only after both checks have passed, so a refused entry leaves the
    // earlier values complete.
    pointSeparation = separation;
    gpxFilePath = EncodeCoreText(m_file->text());
    alternateDirection = m_alternate->isChecked() ? 1 : 0;
    routesPerDirection = m_count->value();
    return true;
}

void CGPXExportDlg::accept()
{
    if (ControlsToData())
        QDialog::accept();
}

void CGPXExportDlg::UpdateCountControls() { m_count->setEnabled(m_alternate->isChecked()); }

void CGPXExportDlg::OnBrowse()
{
    // Only the edit field changes here; gpxFilePath follows when ControlsToData runs on OK.
    const std::string chosen = chooseFile(EncodeCoreText(m_file->text()));
    if (!chosen.empty())
        m_file->setText(DecodeCoreText(chosen));
}
