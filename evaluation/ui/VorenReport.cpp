/*
 * Draws a dose evaluation as a PDF in memory and then puts the finished bytes on disk. WriteReport
 * drives the whole path: it opens a painter over a byte buffer and works down the page through
 * title, warnings, criteria, structure table and chart, with a running y and fixed x positions.
 * The small helpers share the painter's current font, pen and brush, so the order of calls decides
 * how later text and lines look. A failure while drawing leaves as an exception and is turned into
 * one error message and a false result. The writer function at the end wraps this for callers that
 * know just the data.
 */
#include "evaluation/ui/VorenReport.h"


#include "evaluation/CurvReportModel.h"
#include "evaluation/GammaPageModel.h"
#include "evaluation/ui/CurvReport.h"
#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/StagedFile.h"
#include "model/UiServices.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QBuffer>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>

namespace voren::evaluation {

namespace {

// Used for the title rules, the table lines and the chart frame.
const QColor kSkyBlue(166, 202, 240);
const QColor kGrey(128, 128, 128);
const QColor kRowFill(248, 248, 248);
// The warnings of an outdated dose.
const QColor kWarningText(192, 0, 0);
// The dose files hold 2 sigma; the report prints one standard deviation.
constexpr const char* kReportStandardUncertainty = "*Average dose standard uncertainty (1\u03c3, %): ";

// This packet is handed to the PDF writer whole, so its title and creator are separate copies: a
// change to ReportCreator or to the title set in WriteReport has to be repeated here.
QByteArray XmpMetadata() {
    return QByteArray(
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
        "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:pdf='http://ns.adobe.com/pdf/1.3/'>\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Dose evaluation report</rdf:li></rdf:Alt></dc:title>\n"
        "<dc:creator><rdf:Seq><rdf:li>VOREN system</rdf:li></rdf:Seq></dc:creator>\n"
        "<xmp:CreatorTool>VOREN system</xmp:CreatorTool>\n"
        "<pdf:Producer>VOREN system</pdf:Producer>\n"
        "</rdf:Description>\n"
        "</rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end='w'?>");
}

// The document could not be drawn (the painter or the writer refused).
struct ReportFailure : std::exception {
    // WriteReport's handler shows this text to the user as the cause.
    const char* what() const noexcept override { return "The PDF document could not be made"; }
};

} // namespace

TVorenReport::TVorenReport(std::string repname) {
    report_name = std::move(repname);
}

// Starts from a fresh QFont, so nothing of the previous font survives; FontSize below changes the
// size and keeps family and style strategy.
void TVorenReport::Font(QPainter& p, const char* family, double points) {
    QFont f(QString::fromLatin1(family));
    f.setPointSizeF(points);
    // No ligatures: the words stay searchable in the document.
    f.setStyleStrategy(QFont::PreferNoShaping);
    p.setFont(f);
}

void TVorenReport::FontSize(QPainter& p, double points) {
    QFont f = p.font();
    f.setPointSizeF(points);
    p.setFont(f);
}

// Takes y as the top of the text. Qt draws from the baseline, so the ascent is added, measured on
// the painter's own device because screen metrics would not match the PDF's resolution.
void TVorenReport::Write(QPainter& p, double x, double y, const QString& text) {
    const QFontMetricsF fm(p.font(), p.device());
    p.drawText(QPointF(x, y + fm.ascent()), text);
}

// The string is read as UTF-8, which the sigma in the uncertainty captions relies on.
void TVorenReport::Write(QPainter& p, double x, double y, const std::string& text) {
    Write(p, x, y, QString::fromStdString(text));
}

// Shrinks the font in proportion to the overrun, but not below 5 points. With 700 units free at 8
// points, text 1000 wide is set at 5.6; text 1400 wide would need 4, gets 5 and still runs past
// the limit. The caller's font is put back afterwards.
void TVorenReport::WriteWithin(QPainter& p, double x, double y, double right, const std::string& text) {
    const QString s = QString::fromStdString(text);
    const QFont keep = p.font();
    const double wide = QFontMetricsF(keep, p.device()).horizontalAdvance(s);
    // The last two conditions keep the division and the new size valid: a zero width cannot
    // divide, and a limit left of x cannot give a negative size.
    if (wide > right - x && wide > 0 && right > x) {
        QFont f = keep;
        f.setPointSizeF(std::max(5.0, keep.pointSizeF() * (right - x) / wide));
        p.setFont(f);
    }
    Write(p, x, y, s);
    p.setFont(keep);
}

// Each rule is drawn between save and restore, so the thick blue pen does not reach the grey title
// text.
void TVorenReport::WriteTitle(QPainter& p) {
    Font(p, "Arial Narrow", 18);
    p.setPen(QPen(kGrey));
    const QPen rule(kSkyBlue, 4);
    p.save();
    p.setPen(rule);
    p.drawLine(QPointF(50, 50), QPointF(760, 50));
    p.restore();
    Write(p, 50, 60, QStringLiteral("Dose evaluation report"));
    FontSize(p, 8);
    Write(p, 460, 70, "Created with the VOREN system ver: " + GetFileVersionString());
    p.save();
    p.setPen(rule);
    p.drawLine(QPointF(50, 100), QPointF(760, 100));
    p.restore();
    // The current line style stays the title's rules until the body sets its own.
    p.setPen(QPen(kGrey));
}

// The rule is drawn before the pen turns black, so it takes the caller's line colour. Font and pen
// are restored, which lets a caller go on drawing.
void TVorenReport::WriteFooter(QPainter& p) {
    const QFont keep = p.font();
    const QPen keepPen = p.pen();
    Font(p, "Arial", 8);
    p.drawLine(QPointF(50, 1000), QPointF(760, 1000));
    const QString when = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    p.setPen(QPen(Qt::black));
    Write(p, 460, 1005, QStringLiteral("report created : ") + when);
    p.setPen(keepPen);
    p.setFont(keep);
}

// The plain state for body text and lines. PageBreak applies it to a new page, so anything the
// caller had set differently must be set again.
void TVorenReport::config_canvas(QPainter& p) {
    Font(p, "Verdana", 10);
    p.setPen(QPen(kSkyBlue, 1));
    p.setBrush(Qt::NoBrush);
}

// The footer comes first because newPage leaves the old page for good. On return y is at the top
// of the new page's body, and the font is back at 10 points.
void TVorenReport::PageBreak(QPdfWriter& pdf, QPainter& p, double& y) {
    WriteFooter(p);
    if (!pdf.newPage()) throw ReportFailure();
    config_canvas(p);
    y = 100;
}

bool TVorenReport::WriteReport() {
    // Owns the chart model when the caller supplied none; the raw pointer used for drawing may
    // point into it.
    std::unique_ptr<CurvReportModel> own;
    bool ok = false;
    std::string cause; // why it failed, in words
    try {
        // The document is made in memory, then written beside the target and
        // renamed over it: a failed write leaves an existing report as it was.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly)) throw ReportFailure();
        {
            // The painter is declared after the writer, so it is destroyed first, also when an
            // exception leaves this block. Both are gone before the buffer is closed and its bytes
            // are used.
            QPdfWriter pdf(&buffer);
            pdf.setCreator(QString::fromLatin1(ReportCreator));
            pdf.setTitle(QStringLiteral("Dose evaluation report"));
            pdf.setDocumentXmpMetadata(XmpMetadata());
            pdf.setPageSize(QPageSize(QPageSize::Letter));
            // Zero margins put the origin at the paper's corner; the fixed coordinates below count
            // from there and leave their own border.
            pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
            pdf.setResolution(96);
            QPainter p;
            if (!p.begin(&pdf)) throw ReportFailure();
            // Text colour is the pen: keep black text and the line style apart.
            const auto text = [&](double x, double y, const auto& s) {
                const QPen keep = p.pen();
                p.setPen(QPen(Qt::black));
                Write(p, x, y, s);
                p.setPen(keep);
            };
            // 1. Title.
            WriteTitle(p);
            // 2-4. Projects and uncertainties, below the warnings of a dose
            // that is outdated.
            Font(p, "Verdana", 8);
            // Each warning takes 22 units and pushes the rest of the page down: with two warnings
            // the first project line moves from 130 to 174.
            const double top = 22.0 * double(DoseWarnings.size());
            for (size_t i = 0; i < DoseWarnings.size(); ++i) {
                const QPen keep = p.pen();
                p.setPen(QPen(kWarningText));
                WriteWithin(p, 60, 130 + 22.0 * double(i), 760, DoseWarnings[i]);
                p.setPen(keep);
            }
            p.setPen(QPen(Qt::black));
            double y = 130 + top;
            text(60, y, "Reference project ID: " + ProjectId);
            // A stored value of 3.0 prints as 1.50; zero or less leaves the line out.
            if (rep_sigma > 0)
                text(460, y, std::string(kReportStandardUncertainty) + Format("%3.2f", {rep_sigma / 2}));
            y = 152 + top;
            // Keeps the last path component, so a file shows without its folders and an ID without
            // separators prints unchanged.
            text(60, y, "External project ID or file: " + std::filesystem::path(exprojname).filename().string());
            if (rep_esigma > 0)
                text(460, y, std::string(kReportStandardUncertainty) + Format("%3.2f", {rep_esigma / 2}));
            y = 174 + top;
            if (!IsVoren) text(60, y, "External dose type: " + (exdosetype.empty() ? std::string("not given") : exdosetype));
            FontSize(p, 7);
            text(460, y, std::string("*Computed for all the voxels with a dose above Dmax/2"));
            text(460, y + 12, std::string("and the conditions of dose threshold and uncertainty"));
            text(460, y + 24, std::string("limit specified below"));
            // 5-7. Gamma criteria and results.
            y = 218 + top;
            FontSize(p, 10);
            text(60, y, std::string("Results of gamma analysis:"));
            y = 240 + top;
            p.setPen(QPen(kSkyBlue, 1));
            p.drawLine(QPointF(50, y), QPointF(760, y));
            y = 245 + top;
            FontSize(p, 8);
            // The dose criterion is already in percent, while the threshold and the uncertainty
            // limit below are fractions: 0.1 prints as 10.00.
            text(80, y, "Dose difference criterion (%): " + Format("%4.2f  (%s)", {gdos, gLoc ? "Local" : "Global"}));
            text(80, y + 22, "DTA criterion (cm): " + Format("%4.2f", {gdta}));
            text(80, y + 44, "Dose threshold (%): " + Format("%4.2f", {gthr * 100}));
            text(80, y + 66, "Dose uncertainty (2\u03c3) upper limit (%): " + Format("%4.2f", {gunc * 100}));
            std::string region = "Whole CT volume";
            // A negative index, or one beyond the structure list, means the whole volume.
            if (SVol && greg >= 0 && greg < SVol->StrCount && greg < limits::MaxStructures)
                region = SVol->StrList[size_t(greg)].ID + " (" + SVol->StrList[size_t(greg)].ROIType + ")";
            text(460, y, "Region: " + region);
            text(460, y + 22, "Points analyzed : " + Format("%d", {int64_t(gtotal)}));
            text(460, y + 44, "Points passing : " + Format("%d", {int64_t(gpass)}));
            // A missing rate prints as words, so it cannot be mistaken for a rate of zero.
            const auto rateText = [](const std::optional<double>& rate) {
                return rate ? Format("%3.2f", {*rate}) : std::string(NoPassRateText);
            };
            text(460, y + 66, "% Points passing : " + rateText(grate));
            // A DICOM dose: the alignment and the pass rate of the dose where its file puts it.
            double below = top;
            if (!IsVoren) {
                text(80, y + 88, std::string("Alignment shift:") + (gmoved ? "" : " none"));
                const QPen keep = p.pen();
                p.setPen(QPen(Qt::black));
                WriteWithin(p, 460, y + 88, 760,
                            "% Points passing, dose as in its file : " +
                                (gmoved ? rateText(gratefile) : std::string("the same")));
                // From here on this offset replaces the warnings' one. Without warnings the
                // histogram heading sits at 333, at 355 with the alignment line, and at 377 when a
                // shift line follows.
                below = top + 22;
                // The shift on a line of its own: in the patient's terms, then along the volume's axes.
                if (gmoved) {
                    WriteWithin(p, 100, y + 110, 760, gshifttext);
                    below = top + 44;
                }
                p.setPen(keep);
            }
            // 8. Active structures by ROI type (the marks stay in the caller's volume).
            y = 333 + below;
            // Overwrites the earlier marks. The table loop picks its rows by them, so this has to
            // run before it.
            if (SVol)
                for (int32_t s = 0; s < SVol->StrCount && s < limits::MaxStructures; ++s)
                    SVol->StrList[size_t(s)].IsActive = GammaRoiType(SVol->StrList[size_t(s)].ROIType);
            // 9. The chart.
            CurvReportModel* chart = DVHchart;
            // A chart from the caller is used as it is. Otherwise one is built from the same
            // volumes, which must be assigned before ForceUpdate is called.
            if (!chart) {
                own = std::make_unique<CurvReportModel>();
                own->StVol = SVol;
                own->DosVol = DosVol;
                own->eDosVol = eDosVol;
                own->DoseUnits = doseunits;
                own->ForceUpdate();
                chart = own.get();
            }
            // 10-13. Table head.
            FontSize(p, 10);
            text(60, y, std::string("Dose-Volume Histograms: "));
            y = 355 + below;
            p.drawLine(QPointF(50, y), QPointF(740, y));
            y = 360 + below;
            FontSize(p, 7);
            p.setBrush(Qt::NoBrush);
            text(325, y, std::string("PA"));
            text(390, y, std::string("GPR"));
            text(560, y, std::string("Difference [%]"));
            y = 382 + below;
            // The rows below repeat these column positions as plain numbers, so moving a column
            // means changing both places.
            text(320, y, std::string(" [%]"));
            text(390, y, std::string(" [%]"));
            text(80, y, std::string("Structure"));
            text(460, y, std::string("D95%"));
            text(530, y, std::string("D50%"));
            text(610, y, std::string("D5%"));
            text(690, y, std::string("D0%"));
            p.drawLine(QPointF(460, 377 + below), QPointF(740, 377 + below));
            y = 404 + below;
            p.drawLine(QPointF(50, y), QPointF(740, y));
            y = 409 + below;
            // 14. One row per active structure.
            int32_t r = 0;
            if (SVol)
                for (int32_t s = 0; s < SVol->StrCount && s < limits::MaxStructures; ++s) {
                    const StructureItem& it = SVol->StrList[size_t(s)];
                    if (!it.IsActive) continue;
                    // Counting restarts on a new page, so the first row there is shaded again.
                    if (r % 2 == 0) p.fillRect(QRectF(53, y, 730 - 53, 17), kRowFill);
                    double dref = 0, dext = 0;
                    // Gates the whole row: without a positive reference dose at 95 % volume there
                    // is nothing to divide by, and the row stays blank but keeps its height.
                    if (chart->getDoseFromVol(95, s, dref, dext) && dref > 0) {
                        const QColor c(it.ColorR, it.ColorG, it.ColorB);
                        p.save();
                        p.setPen(QPen(c, 1));
                        p.setBrush(c);
                        p.drawRect(QRectF(55, y + 5, 10, 8));
                        p.restore();
                        text(80, y, it.ID);
                        const double ai = chart->GetAI(s);
                        // A negative index counts as no value and leaves the cell empty.
                        if (ai >= 0) text(320, y, Format("%3.2f", {ai}));
                        // The counts are indexed like the structure list. 180 points passed of 200
                        // analyzed print as 90.00; with none analyzed the cell stays empty, which
                        // also avoids dividing by zero.
                        const int32_t an = gResults.analyzed[size_t(s)];
                        if (an > 0) text(390, y, Format("%3.2f", {gResults.passed[size_t(s)] * 100.0 / an}));
                        // Relative to the reference, and positive when the external dose is lower:
                        // 50 against 49 gives 2.00.
                        text(460, y, Format("%3.2f", {(dref - dext) * 100 / dref}));
                        const std::pair<double, double> levels[] = {{50, 530}, {5, 610}, {0, 690}};
                        // Pairs of volume level and column position. Each lookup overwrites both
                        // doses, so the 95 % cell has to be written before this loop, and the
                        // first level without a usable dose ends the row.
                        for (const auto& [vol, x] : levels) {
                            if (!(chart->getDoseFromVol(vol, s, dref, dext) && dref > 0)) break;
                            text(x, y, Format("%3.2f", {(dref - dext) * 100 / dref}));
                        }
                    }
                    y += 17;
                    ++r;
                    // The count is already raised here, so the page ends right after its 31st row.
                    if (r > RowsPerPage - 1) {
                        PageBreak(pdf, p, y);
                        // The page break left 10 points; the table goes on in 7.
                        FontSize(p, 7);
                        r = 0;
                    }
                }
            // An empty table of a structure set: which ROI types the table takes.
            if (r == 0 && SVol && SVol->StrCount > 0) {
                text(80, y, std::string(EmptyTableNote));
                y += 17;
            }
            // 15. Table end.
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(kSkyBlue, 1));
            p.drawLine(QPointF(50, y), QPointF(740, y));
            y += 49;
            // A chart without a curve (no structures, none of the table's
            // types) would be empty axes: the reason stands in its place.
            if (chart->Groups.empty()) {
                // This branch ends the document itself, so it needs its own footer and its own
                // check that the painter finished.
                FontSize(p, 10);
                text(60, y, std::string(SVol && SVol->StrCount > 0 ? NoListedStructureNote : NoStructuresNote));
                WriteFooter(p);
                if (!p.end()) throw ReportFailure();
            } else {
                // 16. The chart image.
                QImage bmp = TCurvReport::ChartToBitmap(*chart);
                int w = bmp.width(), h = bmp.height();
                // Wide images are shrunk to 650 with their proportions kept, so 1300 x 800 becomes
                // 650 x 400; narrower ones keep their size.
                const bool scaled = w > 650;
                if (scaled) {
                    h = int(double(h) * 650 / w);
                    w = 650;
                }
                // 17. A new page when it does not fit.
                if (y + h > 950) PageBreak(pdf, p, y);
                // 18. Legend.
                p.setPen(QPen(Qt::black, 1, Qt::SolidLine));
                // The samples lie 7 units below the top of the text, so that they run beside the
                // words and not above them.
                p.drawLine(QPointF(250, y + 7), QPointF(300, y + 7));
                Write(p, 310, y, QStringLiteral("Reference"));
                p.setPen(QPen(Qt::black, 1, Qt::DotLine));
                p.drawLine(QPointF(450, y + 7), QPointF(500, y + 7));
                p.setPen(QPen(Qt::black, 1, Qt::SolidLine));
                Write(p, 510, y, QStringLiteral("External"));
                p.setPen(QPen(kSkyBlue, 1, Qt::SolidLine));
                // 19. Frame and image.
                y += 22;
                // The frame leaves 20 units above and below the image, hence the 40.
                p.drawRect(QRectF(50, y, 760 - 50, h + 40));
                // 405 is the middle between the frame's edges at 50 and 760; an image 650 wide
                // starts at 80.
                const QRectF target(405 - w / 2, y + 20, scaled ? w : bmp.width(), scaled ? h : bmp.height());
                p.drawImage(target, bmp);
                // 20. Footer and end.
                WriteFooter(p);
                if (!p.end()) throw ReportFailure();
            }
        }
        buffer.close();
        // Stops an empty document before it could replace an existing report.
        if (bytes.isEmpty()) throw ReportFailure();
        StagedFile file{std::filesystem::path(report_name)};
        // The chain stops at the first step that fails, so Commit is reached only after a complete
        // write.
        ok = file.Open() && file.Write(bytes.constData(), size_t(bytes.size())) && file.Commit();
        if (!ok) cause = file.ErrorText();
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler must stand before the general one
        // to give this text.
        ok = false;
        cause = "Not enough memory to make the report";
    } catch (const std::exception& e) {
        ok = false;
        cause = e.what();
    } catch (...) {
        ok = false;
        cause = "The report could not be made";
    }
    // Done on success and failure alike. The caller's chart is not deleted, just forgotten, so
    // another call on this object would build its own.
    own.reset();
    DVHchart = nullptr;
    if (!ok) {
        // The real cause, never a guess; in macro mode as error lines, so the
        // data-exchange file carries it.
        const std::string l1 = "Error: The report cannot be saved in the file: " + report_name + " ";
        // The staged file may report a failure without any text; the user still gets a sentence.
        const std::string l2 = cause.empty() ? std::string("The report could not be made") : cause;
        if (MacroMode()) {
            MacroOutput(l1, false, koError);
            MacroOutput(l2, false, koError);
        } else {
            CurrentUi().ShowMessage(MessageKind::Error, l1 + "\n" + l2);
        }
    }
    return ok;
}

DoseReportWriter VorenReportWriter() {
    return [](DoseReportData& data) {
        TVorenReport rep(data.report_name);
        // Assigning through the base copies the data part into the report, name included.
        // WriteReport then clears the chart pointer in that copy, and the caller's own pointer
        // stays set.
        static_cast<DoseReportData&>(rep) = data;
        const bool ok = rep.WriteReport();
        // The active marks of the structures are the caller's (same volume).
        return ok;
    };
}

} // namespace voren::evaluation
