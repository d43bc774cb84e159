/*
 * Two forms that take a position in degrees, typed by hand or copied from a user flag: one for a
 * cross mark, the other for a named point of the survey area. Each copies the caller's members
 * into its controls at the first show and reads the controls back on OK, so the members must be
 * set before showing. The area form also rewrites its members while it is open, when the format
 * changes or a flag is taken, so after a cancel they may differ from what the caller set.
 */
#include "map/dialogs/UserMarkDlgs.h"

#include "platform/ui/DialogExchange.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "map/ParseCoordinate.h"
#include "map/RouteDialogContext.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/TextRoom.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

std::string Text(const QLineEdit* edit) { return EncodeCoreText(edit->text()); }
void SetText(QLineEdit* edit, const std::string& text) { edit->setText(DecodeCoreText(text)); }

// Eight decimals of a degree are about a millimetre on the ground, so a value that goes through
// the edit control and back loses nothing that matters.
std::string Decimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.8lf", value);
    return text;
}

} // namespace

// ---------------------------------------------------------------- Add mark

CAddUserMarkDlg::CAddUserMarkDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add mark"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Note: marks are added as crosses. Enter center\n"
                                                "coordinates and approximate cross size\n(in meters) below :"),
                                 this));
    auto* grid = new QGridLayout;
    m_lat = new QLineEdit(this);
    m_lon = new QLineEdit(this);
    m_size = new QLineEdit(this);
    m_annotation = new QLineEdit(this);
    m_unit = new QLabel(this);
    grid->addWidget(new QLabel(QStringLiteral("Latitude:"), this), 0, 0);
    grid->addWidget(m_lat, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Longitude:"), this), 1, 0);
    grid->addWidget(m_lon, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Size,"), this), 2, 0);
    grid->addWidget(m_unit, 2, 1);
    grid->addWidget(m_size, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Annotation:"), this), 3, 0);
    grid->addWidget(m_annotation, 3, 1, 1, 2);
    layout->addLayout(grid);
    m_fromFlag = new QPushButton(QStringLiteral("Add from flags..."), this);
    layout->addWidget(m_fromFlag);
    AddOkCancelButtons(this, layout);
    connect(m_fromFlag, &QPushButton::clicked, this, [this] { OnMarkFromFlag(); });
}

// The caller sets the members after construction, so the controls are filled here and not in the
// constructor. The flag keeps a second show from replacing typed text with the starting values.
void CAddUserMarkDlg::showEvent(QShowEvent* event)
{
    if (!m_initialised)
        OnInitDialog();
    QDialog::showEvent(event);
}

void CAddUserMarkDlg::OnInitDialog()
{
    m_initialised = true;
    m_fromFlag->setEnabled(GetRouteDialogContext().HasUserFlags() != 0);
    latitudeText = Decimal(startLat);
    longitudeText = Decimal(startLon);
    SetText(m_lat, latitudeText);
    SetText(m_lon, longitudeText);
    ShowDouble(m_size, markSize);
    SetText(m_annotation, annotation);
    m_unit->setText(DecodeCoreText(unitLabel));
}

// The flag's values go into the controls alone; the members take them in accept(), by the same
// parsing as typed text. Cancelling the flag choice leaves the controls as they were.
void CAddUserMarkDlg::OnMarkFromFlag()
{
    double lon = 0, lat = 0;
    std::string name;
    int format = 0;
    if (!GetRouteDialogContext().EditUserFlag(&lon, &lat, &name, &format))
        return;
    SetText(m_lat, FormatCoordinate(lat, format));
    SetText(m_lon, FormatCoordinate(lon, format));
    SetText(m_annotation, name);
}

void CAddUserMarkDlg::accept()
{
    // The size is read first and into a local: a value refused against 0 to 100000 returns before
    // any member has changed, and the dialog stays open.
    double size = markSize;
    if (!ReadDouble(m_size, 0.0, 100000.0, size))
        return;
    markSize = size;
    latitudeText = Text(m_lat);
    longitudeText = Text(m_lon);
    annotation = Text(m_annotation);
    startLat = ParseCoordinate(latitudeText, 's');
    startLon = ParseCoordinate(longitudeText, 'w');
    QDialog::accept();
}

// ---------------------------------------------------------------- area point

CCreateAreaPointDlg::CCreateAreaPointDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add point to the survey area"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    m_format = new QComboBox(this);
    m_format->addItems({QStringLiteral("Decimal degrees"), QStringLiteral("Degress and minutes"),
                        QStringLiteral("Degreees, min. seconds")});
    m_lat = new QLineEdit(this);
    m_lon = new QLineEdit(this);
    m_name = new QLineEdit(this);
    grid->addWidget(new QLabel(QStringLiteral("Format:"), this), 0, 0);
    grid->addWidget(m_format, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Latitude:"), this), 1, 0);
    grid->addWidget(m_lat, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Longitude:"), this), 2, 0);
    grid->addWidget(m_lon, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Name:"), this), 3, 0);
    grid->addWidget(m_name, 3, 1);
    layout->addLayout(grid);
    m_fromFlag = new QPushButton(QStringLiteral("Add from flags..."), this);
    layout->addWidget(m_fromFlag);
    AddOkCancelButtons(this, layout);
    connect(m_fromFlag, &QPushButton::clicked, this, [this] { OnAreaPointFromFlag(); });
    // activated comes from the user's choice and not from setCurrentIndex, so filling the form in
    // OnInitDialog does not start a conversion of controls that are still empty.
    connect(m_format, qOverload<int>(&QComboBox::activated), this, [this](int) { OnAreaFormatChange(); });
    ReserveTitleRoom(this);
}

std::string CCreateAreaPointDlg::FormatPoint(double value, int format)
{
    std::string text;
    if (format == 1)
        DegreesToDmText(value, nullptr, nullptr, &text, -1);
    else if (format == 2)
        DegreesToDmsText(value, nullptr, nullptr, nullptr, &text, -1);
    else
        text = Decimal(value);
    return text.substr(0, 199);
}

// The reverse of FormatPoint. The format must be the one the text was written in, which during a
// format change is not the one just selected.
double CCreateAreaPointDlg::ParsePoint(const std::string& text, int format)
{
    if (format == 1)
        return ParseDmText(text);
    if (format == 2)
        return ParseDmsText(text);
    return ParseCoordinateByMode(text, 0);
}

void CCreateAreaPointDlg::WriteTexts()
{
    latitudeText = FormatPoint(point[0], coordinateFormat);
    longitudeText = FormatPoint(point[1], coordinateFormat);
    SetText(m_lat, latitudeText);
    SetText(m_lon, longitudeText);
    SetText(m_name, pointName);
    // Remembers how the texts on screen are written, because the combo box has already moved on
    // when OnAreaFormatChange needs to read them.
    m_shownFormat = coordinateFormat;
}

void CCreateAreaPointDlg::showEvent(QShowEvent* event)
{
    if (!m_initialised)
        OnInitDialog();
    QDialog::showEvent(event);
}

void CCreateAreaPointDlg::OnInitDialog()
{
    m_initialised = true;
    m_format->setCurrentIndex(coordinateFormat >= 0 && coordinateFormat <= 2 ? coordinateFormat : -1);
    m_fromFlag->setEnabled(GetRouteDialogContext().HasUserFlags() != 0);
    WriteTexts();
}

// Converts by way of the value: with 12.5 shown as decimal and format 1 chosen, the text is parsed
// as decimal to 12.5 and then written as degrees and minutes. Parsing must come before WriteTexts,
// which replaces both the texts and the remembered format.
void CCreateAreaPointDlg::OnAreaFormatChange()
{
    point[0] = ParsePoint(Text(m_lat), m_shownFormat);
    point[1] = ParsePoint(Text(m_lon), m_shownFormat);
    pointName = Text(m_name);
    coordinateFormat = m_format->currentIndex();
    WriteTexts();
}

void CCreateAreaPointDlg::OnAreaPointFromFlag()
{
    double lon = 0, lat = 0;
    std::string name;
    int format = 0;
    if (!GetRouteDialogContext().EditUserFlag(&lon, &lat, &name, &format))
        return;
    // The flag's own format is not used here: the point appears in the format chosen in this
    // dialog. The flag gives longitude first, while point holds latitude first.
    pointName = name;
    point[0] = lat;
    point[1] = lon;
    WriteTexts();
}

void CCreateAreaPointDlg::accept()
{
    latitudeText = Text(m_lat);
    longitudeText = Text(m_lon);
    pointName = Text(m_name);
    point[0] = ParsePoint(latitudeText, coordinateFormat);
    point[1] = ParsePoint(longitudeText, coordinateFormat);
    QDialog::accept();
}
