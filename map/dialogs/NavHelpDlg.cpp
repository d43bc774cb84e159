/*
 * Shows a modeless help window with a picture painted at run time, and tells the owning view when
 * the window goes. The Close button, the close event and the destructor all come through Forget(),
 * which tells the owner and then drops the pointer, so the view hears of it once. The button hides
 * the window and deletes it later by itself, while a close event leaves the deleting to
 * WA_DeleteOnClose.
 */
#include "NavHelpDlg.h"

#include "map/MapView.h"
#include "platform/Trace.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

CNavHelpDlg::CNavHelpDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("QUICK MOUSE NAVIGATION HELP"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap::fromImage(HelpPicture()));
    layout->addWidget(picture);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    connect(close, &QPushButton::clicked, this, [this] {
        Trace("CNavHelpDlg::OnBnClickedOk()\n");
        Forget();
        // The close event would trace a second time.
        hide();
        // Deleted from the event loop, because this still runs inside a signal of the window's own
        // child button.
        deleteLater();
    });
}

CNavHelpDlg::~CNavHelpDlg() { Forget(); }

void CNavHelpDlg::Forget()
{
    // Null when no view was set, when it has been told already, or when it went first.
    if (m_owner)
        m_owner->ForgetNavHelp(this);
    m_owner = nullptr;
}

void CNavHelpDlg::closeEvent(QCloseEvent* event)
{
    Trace("CNavHelpDlg::OnClose()\n");
    Forget();
    QDialog::closeEvent(event);
}

QImage CNavHelpDlg::HelpPicture()
{
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(QColor(255, 255, 240));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A mouse outline on the left, the gestures beside it.
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(QColor(230, 230, 230));
    p.drawRoundedRect(QRect(30, 90, 120, 200), 55, 60);
    p.drawLine(90, 90, 90, 170);
    p.drawLine(30, 170, 150, 170);
    p.setBrush(QColor(120, 160, 220));
    p.drawRoundedRect(QRect(82, 110, 16, 40), 6, 6);
    QFont title = p.font();
    title.setPixelSize(20);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(0, 10, 600, 30), Qt::AlignHCenter, QStringLiteral("Mouse navigation on the map"));
    QFont body = p.font();
    body.setPixelSize(14);
    body.setBold(false);
    p.setFont(body);
    const char* lines[] = {
        "Wheel: zoom in / out (hold Ctrl for fine zoom)",
        "Middle button: keep the GPS position in view",
        "Left click: centre the map on the point",
        "Left drag: pan the map",
        "Hold left, click right over a route: activate it",
        "Ctrl + left click over a route: activate it",
        "Rotate: Ctrl+O, hold left and click right,",
        "        or Ctrl + left click away from routes",
        "Right click: the map menu",
    };
    // Nine baselines 34 pixels apart: the last is at 70 + 8 * 34 = 342. A tenth line would still
    // fit the 400-pixel picture (376), an eleventh would not (410).
    int y = 70;
    for (const char* line : lines) {
        p.drawText(QPoint(180, y), QString::fromLatin1(line));
        y += 34;
    }
    return image;
}
