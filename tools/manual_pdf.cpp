// Writes the operator's manual as PDF: manual_pdf SOURCE.md OUTPUT.pdf.
// The build runs it so that varnok.pdf lies beside the program.
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cstdio>
#include <utility>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: manual_pdf SOURCE.md OUTPUT.pdf\n");
        return 2;
    }
    // Fonts need a GUI application; no display is needed to write a file.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "manual_pdf: cannot read %s\n", argv[1]);
        return 1;
    }
    QTextDocument doc;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10.0);
    // Whole letters, so that a search for "file" finds every file.
    font.setStyleStrategy(QFont::PreferNoShaping);
    doc.setDefaultFont(font);
    doc.setMarkdown(QString::fromUtf8(source.readAll()));
    // Paths and names in code stay whole on one line: a word joiner follows
    // each character after which a line may break inside a word.
    std::vector<std::pair<int, QTextCharFormat>> joints;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().fontFixedPitch())
                continue;
            const QString text = fragment.text();
            for (qsizetype i = 0; i + 1 < text.size(); ++i)
                if (text[i] == QLatin1Char('/') || text[i] == QLatin1Char('-'))
                    joints.emplace_back(fragment.position() + static_cast<int>(i) + 1, fragment.charFormat());
        }
    QTextCursor cursor(&doc);
    for (auto it = joints.rbegin(); it != joints.rend(); ++it) {
        cursor.setPosition(it->first);
        cursor.insertText(QString(QChar(0x2060)), it->second);
    }
    // Room inside each table cell, so that no cell's text runs into its border.
    for (QTextFrame* frame : doc.rootFrame()->childFrames())
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            QTextTableFormat format = table->format();
            format.setCellPadding(4);
            table->setFormat(format);
        }
    doc.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Varnok operator's manual"));

    const QString output = QString::fromLocal8Bit(argv[2]);
    // Written aside and renamed, so a failed run never leaves half a manual.
    const QString partial = output + QStringLiteral(".part");
    {
        QPdfWriter pdf(partial);
        pdf.setTitle(QStringLiteral("Varnok operator's manual"));
        pdf.setCreator(QStringLiteral("Varnok"));
        // The document keeps 2 cm margins of its own when it prints.
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                      QPageLayout::Millimeter));
        pdf.setResolution(300);
        doc.print(&pdf);
    }
    QFile::remove(output);
    if (!QFile::rename(partial, output)) {
        std::fprintf(stderr, "manual_pdf: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
