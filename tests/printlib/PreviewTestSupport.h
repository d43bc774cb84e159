#pragma once
// What the layout view, preview and printing tests share: a message-box
// recorder, an answer for the next modal dialog, and a document that records
// the pages a loop prints.
#include "printlib/InteractivePrint.h"
#include "printlib/MagPage.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Records every message box and answers with `answer`.
struct Messages
{
    Messages()
    {
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            texts.push_back(text);
            return answer;
        });
    }
    ~Messages() { SetMessageBoxResponder(nullptr); }
    bool Saw(const std::string& part) const
    {
        for (const auto& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> texts;
    int answer = IDYES;
};

// Runs f on the next modal dialog (other than `except`) once it is shown.
inline void WhenModal(std::function<void(QWidget*)> f, QWidget* except = nullptr)
{
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, f, except] {
        QWidget* w = QApplication::activeModalWidget();
        if ((w && w != except && w->isVisible()) || ++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            if (w && w != except)
                f(w);
        }
    });
    timer->start(5);
}

struct PrintedPage
{
    std::string startTime, startDate, lineText;
    int printedPages;
};

// A document on an image: records each page, can refuse page k or abort at it.
class CRecordingDocument : public CPrintDocument
{
public:
    CRecordingDocument() : image(210, 297, QImage::Format_RGB32), painter(&image) {}
    bool StartPage() override
    {
        ++started;
        if (started == abortAt)
            SetPrintAbort();
        if (started == failAt || IsPrintAborted())
            return false;
        return true;
    }
    void EndPage(const CMagPage& p) override
    {
        pages.push_back({p.startTime, p.startDate, p.lineText, p.printedPages});
    }
    void EndDoc() override { ++ended; }
    void AbortDoc() override { ++aborted; }
    QPainter* Painter() override { return &painter; }
    int WidthPx() const override { return 210; }
    int HeightPx() const override { return 297; }

    QImage image;
    QPainter painter;
    std::vector<PrintedPage> pages;
    int started = 0, ended = 0, aborted = 0;
    int failAt = -1, abortAt = -1;
};
