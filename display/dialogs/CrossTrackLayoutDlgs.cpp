/*
 * Two dialogs and the folder scan that feeds the second. The first takes a non-empty description
 * into m_description; the second shows the descriptions of the layout files found in a folder and
 * puts the chosen file's path into m_selectedPath. Both results are written in accept(), so after
 * Cancel they stay empty. Row i of the list belongs to m_entries[i], and that match is what turns
 * a selection into a path.
 */
#include "CrossTrackLayoutDlgs.h"

#include "platform/Paths.h"
#include "platform/ui/TextRoom.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>

CCrossTrackLayoutNameDlg::CCrossTrackLayoutNameDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Cross track layout"));
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Please enter your cross tack layout description here:"), this));
    m_edit = new QLineEdit(this);
    m_edit->setMaxLength(80);
    v->addWidget(m_edit);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    v->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // OK follows the text. A new dialog starts with an empty field and no textChanged, so update()
    // is also called once by hand.
    auto update = [this] { m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_edit->text().isEmpty()); };
    connect(m_edit, &QLineEdit::textChanged, this, update);
    update();
}

void CCrossTrackLayoutNameDlg::accept()
{
    if (m_edit->text().isEmpty())
        return;
    m_description = m_edit->text().toStdString();
    QDialog::accept();
}

std::vector<CrossTrackLayoutEntry> ListCrossTrackLayouts(const std::string& folder)
{
    std::vector<CrossTrackLayoutEntry> out;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With the error code passed in, a folder that cannot be opened gives an empty loop instead of
    // an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".crosstracklayout")
            files.push_back(e.path());
    // directory_iterator promises no order, so the paths are sorted.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::FILE* in = std::fopen(f.c_str(), "rb");
        if (!in)
            continue;
        // fgets takes up to 1022 characters here, so a longer first line is cut; an empty file
        // still gets an entry, with an empty description.
        char line[1024] = {};
        if (!std::fgets(line, 1023, in))
            line[0] = 0;
        std::fclose(in);
        std::string text = line;
        // Both kinds of line end go: "Array A" followed by CR and LF becomes "Array A".
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        out.push_back({f.string(), text});
    }
    return out;
}

CCrossTrackLayoutsDlg::CCrossTrackLayoutsDlg(QWidget* parent, const std::string& folder) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Pre-defined cross track layouts"));
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Pre-defined layouts:"), this));
    m_list = new QListWidget(this);
    v->addWidget(m_list);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    v->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_entries = ListCrossTrackLayouts(folder.empty() ? JoinPath(GetProgramFolder(), "crosstrack") : folder);
    for (const CrossTrackLayoutEntry& e : m_entries)
        m_list->addItem(QString::fromStdString(e.description));
    // currentRow() is -1 while nothing is selected, which keeps OK disabled.
    auto update = [this] { m_buttons->button(QDialogButtonBox::Ok)->setEnabled(m_list->currentRow() >= 0); };
    connect(m_list, &QListWidget::currentRowChanged, this, update);
    update();
    ReserveTitleRoom(this);
}

void CCrossTrackLayoutsDlg::accept()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= static_cast<int>(m_entries.size()))
        return;
    m_selectedPath = m_entries[static_cast<size_t>(row)].path;
    QDialog::accept();
}
