#include "PrintDialogs.h"

#include "platform/ui/BoxOrder.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

QDialog* ShowNoPrinterDlg(std::function<void(int dontShow)> closed)
{
    auto* dlg = new QDialog;
    dlg->setObjectName("CNoPrinterDlg");
    dlg->setWindowTitle("No printers detected");
    auto* layout = new QVBoxLayout(dlg);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(dlg->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel("No printers detected on this PC."));
    texts->addWidget(new QLabel("Page printing writes PDF files beside the survey."));
    row->addLayout(texts);
    layout->addLayout(row);
    auto* check = new QCheckBox("Don't show this warning again");
    check->setObjectName("dontShow");
    layout->addWidget(check);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    layout->addWidget(buttons);
    QObject::connect(dlg, &QDialog::finished, dlg, [check, closed = std::move(closed)] {
        if (closed)
            closed(check->isChecked() ? 1 : 0);
    });
    dlg->setModal(false);
    // Nothing waits for it: it opens beside a window the operator works from
    // (the rescue window of a man over board, the playback window), never
    // over its figures, and moves aside when one opens later.
    PlaceClearOfUncovered(dlg);
    StayClearOfUncovered(dlg);
    KeepAboveMainWindow(dlg);
    KeepInFrontWhileUp(dlg);
    dlg->show();
    // without a window manager nothing else brings it up or gives it the keys
    RaiseBelowModalBox(dlg, true);
    return dlg;
}
