#include "DataBar.h"

#include <QMainWindow>

CDataBar::CDataBar() = default;

BOOL CDataBar::Create(QMainWindow* parent, UINT /*templateId*/, UINT /*style*/, UINT barId, int /*option*/)
{
    if (!parent)
        return FALSE;
    m_nBarId = barId;
    setObjectName(QStringLiteral("DataBar"));
    setParent(parent);
    // a fixed bar: no title, no close box, no floating
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setTitleBarWidget(new QWidget(this));
    auto* body = new QWidget(this);
    body->setFixedHeight(24);
    setWidget(body);
    parent->addDockWidget(Qt::TopDockWidgetArea, this);
    return TRUE;
}

void CDataBar::UpdateValues() {}
