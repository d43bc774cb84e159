/*
 * Wraps the UTM page in a sheet with OK and Cancel and runs it on five separate values. The values
 * travel in a record: it is loaded into the page before the first show, which fills the controls,
 * and read back once OK has passed the page's own check.
 */
#include "map/dialogs/UtmForMapDlg.h"

#include "platform/ui/DialogExchange.h"

#include <QTabWidget>
#include <QVBoxLayout>

CUtmForMapDlg::CUtmForMapDlg(const QString& caption, QWidget* parent, int firstPage) : QDialog(parent)
{
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_page = new CUTMSetupDlg(m_tabs);
    m_tabs->addTab(m_page, QStringLiteral("UTM"));
    m_tabs->setCurrentIndex(firstPage >= 0 && firstPage < m_tabs->count() ? firstPage : 0);
    layout->addWidget(m_tabs);
    AddOkCancelButtons(this, layout);
}

void CUtmForMapDlg::LoadRecord(const UtmParamRecord& record) { m_page->LoadParams(record); }

void CUtmForMapDlg::StoreRecord(UtmParamRecord& record) const { m_page->StoreParams(record); }

void CUtmForMapDlg::showEvent(QShowEvent* event)
{
    if (!m_initialised) {
        m_initialised = true;
        m_page->OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CUtmForMapDlg::accept()
{
    // The page has already told the user about the bad value; returning here keeps the sheet open
    // for correcting it.
    if (!m_page->ExchangeFromControls())
        return;
    QDialog::accept();
}

int RunUtmForMapSheet(double& centralMeridian, int& ellipsoid, double& falseEasting, double& falseNorthing,
                      double& scale, QWidget* parent, int (*run)(CUtmForMapDlg&))
{
    CUtmForMapDlg sheet(QStringLiteral("UTM parameters for plan file"), parent, 0);
    // The map copies the first five values only: no meridian suggestion here.
    UtmParamRecord record;
    record.centralMeridian = centralMeridian;
    record.ellipsoid = ellipsoid;
    record.falseEasting = falseEasting;
    record.falseNorthing = falseNorthing;
    record.scaleFactor = scale;
    sheet.LoadRecord(record);
    const int result = run ? run(sheet) : sheet.exec();
    // Any other result leaves the caller's five values untouched. It also skips StoreRecord, which
    // would write the user-defined axes into the program's ellipsoid table.
    if (result != QDialog::Accepted)
        return 0;
    sheet.StoreRecord(record);
    centralMeridian = record.centralMeridian;
    ellipsoid = record.ellipsoid;
    falseEasting = record.falseEasting;
    falseNorthing = record.falseNorthing;
    scale = record.scaleFactor;
    return 1;
}
