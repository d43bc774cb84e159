#pragma once
// The frame of every chart and map window. Its close box does nothing unless the
// window itself allowed closing first.
#include "platform/WinTypes.h"

#include <QMdiSubWindow>
#include <memory>

class CVarnokDoc;

class CChildFrame : public QMdiSubWindow
{
    Q_OBJECT
public:
    explicit CChildFrame(QWidget* parent = nullptr);
    ~CChildFrame() override;

    BOOL m_bClosingAllowed = 0;

    void SetDocument(std::unique_ptr<CVarnokDoc> doc);
    CVarnokDoc* GetDocument() const { return m_pDocument.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ForwardMenuNotifications();

    std::unique_ptr<CVarnokDoc> m_pDocument;
};
