// Turns a Markdown document into an A4 PDF with page numbers:
//   voren_mkmanual <input.md> <output.pdf> [version]
// "@VERSION@" in the text becomes the given program version.
// Images are read relative to the Markdown file and shrunk to the text width.
// The PDF is written to a temporary file and renamed over the output, so an
// interrupted build never leaves half a document. Runs on the offscreen platform.
#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

constexpr int kResolution = 300;     // dots per inch of the PDF's coordinates
constexpr double kScreenDpi = 110.0; // screenshots are shown at this size, at most the text width

void Fail(const QString& text) {
    std::fputs(("voren_mkmanual: " + text + "\n").toUtf8().constData(), stderr);
}

// The first level-1 heading of the document, for the PDF's title.
QString Title(const QTextDocument& doc, const QString& fallback) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.blockFormat().headingLevel() == 1) return b.text();
    return fallback;
}

struct ImageUse {
    int position = 0, length = 0;
    QTextImageFormat format;
};

// Loads every image of the document from the Markdown file's folder and fits
// it into the text area. False when an image is missing or unreadable.
bool LoadImages(QTextDocument& doc, const QString& folder, double textWidth, double pageHeight) {
    std::vector<ImageUse> uses;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.isValid() && f.charFormat().isImageFormat())
                uses.push_back({f.position(), f.length(), f.charFormat().toImageFormat()});
        }
    }
    bool ok = true;
    for (ImageUse& u : uses) {
        const QString name = u.format.name();
        const QString file = QFileInfo(name).isAbsolute() ? name : folder + "/" + name;
        QImage image(file);
        if (image.isNull()) {
            Fail("cannot read the image " + file);
            ok = false;
            continue;
        }
        doc.addResource(QTextDocument::ImageResource, QUrl(name), image);
        double w = image.width() * kResolution / kScreenDpi;
        double h = image.height() * kResolution / kScreenDpi;
        const double scale = std::min({1.0, textWidth / w, 0.55 * pageHeight / h});
        // The layout scales image sizes from 96 dots per inch to the device.
        u.format.setWidth(w * scale * 96.0 / kResolution);
        u.format.setHeight(h * scale * 96.0 / kResolution);
        QTextCursor c(&doc);
        c.setPosition(u.position);
        c.setPosition(u.position + u.length, QTextCursor::KeepAnchor);
        c.setCharFormat(u.format);
    }
    return ok;
}

// Thin grey rules and some room in the cells of every table.
void FormatTables(QTextFrame* frame) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            QTextTableFormat f = table->format();
            f.setBorder(0.5);
            f.setBorderBrush(QColor(150, 150, 150));
            f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            f.setCellSpacing(0);
            f.setCellPadding(4);
            f.setTopMargin(4);
            f.setBottomMargin(6);
            table->setFormat(f);
        }
        FormatTables(child);
    }
}

// Top of a block's first line in document coordinates.
double FirstLineTop(QTextDocument& doc, const QTextBlock& b) {
    const QRectF r = doc.documentLayout()->blockBoundingRect(b);
    const QTextLayout* l = b.layout();
    return r.top() + (l && l->lineCount() > 0 ? l->lineAt(0).y() : 0.0);
}

// A heading that ends a page moves to the next one, with what follows it.
void KeepHeadingsWithNext(QTextDocument& doc, double pageHeight) {
    for (int pass = 0; pass < 64; ++pass) {
        bool moved = false;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            const QTextBlock next = b.next();
            if (b.blockFormat().headingLevel() == 0 || !next.isValid()) continue;
            const int page = static_cast<int>(FirstLineTop(doc, b) / pageHeight);
            const int nextPage = static_cast<int>(FirstLineTop(doc, next) / pageHeight);
            if (nextPage == page) continue;
            QTextBlockFormat f = b.blockFormat();
            if (f.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) continue;
            f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            QTextCursor(b).setBlockFormat(f);
            moved = true;
            break; // everything after it moves: measure again
        }
        if (!moved) return;
        doc.markContentsDirty(0, doc.characterCount());
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QGuiApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        Fail("usage: voren_mkmanual <input.md> <output.pdf> [version]");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    QFile in(input);
    if (!in.open(QIODevice::ReadOnly)) {
        Fail("cannot read " + input);
        return 1;
    }
    QString markdown = QString::fromUtf8(in.readAll());
    if (argc == 4) markdown.replace("@VERSION@", QString::fromLocal8Bit(argv[3]));

    const QString temp = output + ".tmp";
    QFile::remove(temp);
    bool ok = true;
    {
        QPdfWriter pdf(temp);
        pdf.setResolution(kResolution);
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 18, 20, 18),
                                      QPageLayout::Millimeter));
        pdf.setCreator("VOREN");

        QTextDocument doc;
        doc.documentLayout()->setPaintDevice(&pdf);
        QFont body("DejaVu Sans");
        body.setPointSizeF(10);
        doc.setDefaultFont(body);
        doc.setDocumentMargin(0);
        doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);

        const QFont footFont(body.family(), 8);
        const double footer = QFontMetricsF(footFont, &pdf).height() * 2.5;
        const QSizeF page(pdf.width(), pdf.height() - footer);
        ok = LoadImages(doc, QFileInfo(input).absolutePath(), page.width(), page.height());
        FormatTables(doc.rootFrame());
        // Paginate only now, and lay out everything again: the changed formats
        // must not leave parts of an earlier layout behind.
        doc.setPageSize(page);
        doc.markContentsDirty(0, doc.characterCount());
        KeepHeadingsWithNext(doc, page.height());
        pdf.setTitle(Title(doc, QFileInfo(input).baseName()));

        QPainter p;
        if (ok && !p.begin(&pdf)) {
            Fail("cannot write " + temp);
            ok = false;
        }
        if (ok) {
            const int pages = doc.pageCount();
            for (int i = 0; i < pages; ++i) {
                if (i > 0) pdf.newPage();
                p.save();
                p.translate(0, -i * page.height());
                // Lines that only touch the page's edges belong to the neighbour pages.
                const QRectF clip(0, i * page.height() + 0.5, page.width(), page.height() - 1.0);
                doc.drawContents(&p, clip);
                p.restore();
                p.setFont(footFont);
                p.setPen(Qt::darkGray);
                p.drawText(QRectF(0, page.height(), page.width(), footer), Qt::AlignHCenter | Qt::AlignBottom,
                           QString("%1 / %2").arg(i + 1).arg(pages));
            }
            p.end();
        }
    }
    if (!ok) {
        QFile::remove(temp);
        return 1;
    }
    std::error_code ec;
    std::filesystem::rename(temp.toStdString(), output.toStdString(), ec);
    if (ec) {
        Fail("cannot rename " + temp + " to " + output);
        QFile::remove(temp);
        return 1;
    }
    return 0;
}
