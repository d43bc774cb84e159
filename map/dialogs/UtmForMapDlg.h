#pragma once
// "UTM parameters for plan file": a sheet holding the "UTM" page alone, shown
// when plan or GIS data hold grid coordinates. UI thread only.
#include "map/dialogs/UTMSetupDlg.h"

#include <QDialog>

class QTabWidget;

class CUtmForMapDlg : public QDialog
{
public:
    CUtmForMapDlg(const QString& caption, QWidget* parent = nullptr, int firstPage = 0);

    // Loads the record into the page before showing it; stores it back after OK.
    void LoadRecord(const UtmParamRecord& record);
    void StoreRecord(UtmParamRecord& record) const;
    void accept() override;

    CUTMSetupDlg* m_page = nullptr;
    QTabWidget* m_tabs = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_initialised = false;
};

// Runs the sheet on the five values of a UTM record; 1 on OK with them changed.
// run shows the sheet modally (tests answer for it); null runs it for real.
int RunUtmForMapSheet(double& centralMeridian, int& ellipsoid, double& falseEasting, double& falseNorthing,
                      double& scale, QWidget* parent = nullptr, int (*run)(CUtmForMapDlg&) = nullptr);
