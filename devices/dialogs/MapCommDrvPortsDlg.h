#pragma once
// The list of COM numbers served by the real-time serial driver: add, edit and
// remove rows, save them to and load them from a mapping file; OK hands the
// rows to the service, Cancel leaves it as it was. Runs on the UI thread.
#include "devices/links/CommDrvService.h"
#include "TestCommDrvDlg.h"

#include <QDialog>

#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;

class CMapCommDrvPortsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CMapCommDrvPortsDlg(CCommDrvService* service, QWidget* parent = nullptr);

    const std::vector<CommDrvMappingRow>& Rows() const { return m_rows; }
    QTreeWidget* List() const { return m_list; }
    QPushButton* Button(const QString& text) const;
    // The row texts as the list shows them.
    static std::vector<std::string> RowTexts(const CommDrvMappingRow& row);

    void OnAddPort();
    void OnEditPort();
    void OnRemove();
    void OnRemoveAll();
    void OnSave();
    void OnLoad();
    void accept() override;

protected:
    // The file to save to / load from; empty when the user cancelled.
    virtual std::string AskSaveFileName();
    virtual std::string AskOpenFileName();

private:
    void AddRow(const CommDrvMappingRow& row);
    void ShowRow(int index);
    void EnableButtons();
    void Refill();
    std::vector<std::string> UsedNames() const;
    int SelectedRow() const;

    CCommDrvService* m_service;
    std::vector<CommDrvMappingRow> m_rows;
    CommDrvTestSettings m_testSettings;
    QTreeWidget* m_list = nullptr; // 1001
    std::vector<QPushButton*> m_buttons;
};

// The menu command: the service's error text when it has one (OK and Cancel),
// else the mapping list on the service.
void RunMapCommDrvPorts(CCommDrvService* service, QWidget* parent = nullptr);
