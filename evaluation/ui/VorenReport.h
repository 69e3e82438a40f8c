#pragma once
// The PDF dose evaluation report: a Letter page at 96 units per inch (canvas
// units are the page's pixels, 816 x 1056), the title and footer rules, the
// projects and uncertainties, the gamma criteria and results, the structure
// table (agreement index, gamma pass rate and dose differences at four
// volume levels) and the DVH chart with its legend. Made in memory and
// written through a staged file: an existing file is replaced only by a
// complete report.
#include "evaluation/DoseReportData.h"

#include <QString>

#include <memory>
#include <string>

class QPainter;
class QPdfWriter;

namespace voren::evaluation {

inline constexpr const char* ReportCreator = "VOREN system";

class TVorenReport : public DoseReportData {
public:
    explicit TVorenReport(std::string repname);

    // Writes the whole report; false when the file could not be written
    // (the error is shown: two warning lines in macro mode, else a message).
    bool WriteReport();

    // Rows of the structure table on one page.
    static constexpr int32_t RowsPerPage = 31;

private:
    void WriteTitle(QPainter& p);
    void WriteFooter(QPainter& p);
    void config_canvas(QPainter& p);
    void PageBreak(QPdfWriter& pdf, QPainter& p, double& y);
    void Write(QPainter& p, double x, double y, const QString& text);
    void Write(QPainter& p, double x, double y, const std::string& text);
    // Write, in a smaller font where the text would pass `right`.
    void WriteWithin(QPainter& p, double x, double y, double right, const std::string& text);
    void Font(QPainter& p, const char* family, double points);
    void FontSize(QPainter& p, double points);
};

// The writer the Qt-free analyses take: a TVorenReport over the data.
DoseReportWriter VorenReportWriter();

} // namespace voren::evaluation
