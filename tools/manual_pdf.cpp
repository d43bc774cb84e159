// Writes the operator's manual as PDF: manual_pdf SOURCE.md OUTPUT.pdf.
// The build runs it so that varnok.pdf lies beside the program.
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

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
    doc.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Varnok operator's manual"));

    const QString output = QString::fromLocal8Bit(argv[2]);
    // Written aside and renamed, so a failed run never leaves half a manual.
    const QString partial = output + QStringLiteral(".part");
    {
        QPdfWriter pdf(partial);
        pdf.setTitle(QStringLiteral("Varnok operator's manual"));
        pdf.setCreator(QStringLiteral("Varnok"));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18),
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
