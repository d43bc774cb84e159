#pragma once
// "Prefixes to filter": the prefixes whose lines a serial device accepts only,
// or rejects, and whether the logged data skip the filter. Edits only its
// members; the caller copies them back on OK. UI thread only.
#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;

class CSerialPrefixDlg : public QDialog
{
public:
    static constexpr int IDD = 194;

    explicit CSerialPrefixDlg(QWidget* parent = nullptr);

    int DoModal();
    void OnAdd();
    void OnRemove();
    void OnRemoveAll();
    void accept() override;

    std::vector<std::string> m_prefixes;
    int m_policy = 1; // 0 accept only, 1 reject only
    int m_unfilteredLogging = 0;

    QListWidget* m_list;
    QLineEdit* m_prefixEdit;
    QComboBox* m_policyList;
    QCheckBox* m_unfilteredCheck;

private:
    // False when the typed prefix was refused.
    bool AddTypedPrefix();
    void UpdateEnables();
};
