#include "PrintDialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

int ShowNoPrinterDlg()
{
    QDialog dlg;
    dlg.setWindowTitle("No printers detected");
    auto* layout = new QVBoxLayout(&dlg);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(dlg.style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel("No printers detected on this PC."));
    texts->addWidget(new QLabel("Windows printing feature disabled."));
    row->addLayout(texts);
    layout->addLayout(row);
    auto* check = new QCheckBox("Don't show this warning again");
    check->setObjectName("dontShow");
    layout->addWidget(check);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    layout->addWidget(buttons);
    dlg.exec();
    return check->isChecked() ? 1 : 0;
}

bool AskPrintFileName(std::string& name, const std::string& prompt)
{
    QDialog dlg;
    dlg.setWindowTitle("Print to file");
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel(QString::fromUtf8(prompt.c_str())));
    auto* edit = new QLineEdit(QString::fromUtf8(name.c_str()));
    edit->setObjectName("fileName");
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(buttons);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    name = edit->text().toStdString();
    return true;
}
