#pragma once
// Readers of the exported dose planes for the tests that check them against a
// plane cut apart (tests/shell/plane_oracle.py): OmniPro I'mRT ASCII (".opg")
// and the ".dat" value table, and the comparison of two planes.
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace vtest {

using Plane = std::vector<std::vector<double>>; // [row][column]

// The lines of a text, without their CR.
inline std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// The numbers of a line whose items are separated by `sep` (and blanks).
inline std::vector<double> LineNumbers(const std::string& line, char sep) {
    std::vector<double> v;
    std::string item;
    std::istringstream in(line);
    while (std::getline(in, item, sep)) {
        std::istringstream w(item);
        double d = 0;
        while (w >> d) v.push_back(d);
    }
    return v;
}

// The matrix of an OmniPro I'mRT ASCII file, row 0 being the lowest row.
inline Plane ReadOpgPlane(const std::filesystem::path& file) {
    Plane rows;
    bool body = false;
    for (const std::string& l : TextLines(readFile(file))) {
        if (l == "Y[cm]") {
            body = true;
            continue;
        }
        if (l == "</asciibody>") break;
        if (!body) continue;
        std::vector<double> v = LineNumbers(l, ',');
        if (v.empty()) continue;
        v.erase(v.begin()); // the row's coordinate
        rows.push_back(v);
    }
    return Plane(rows.rbegin(), rows.rend());
}

// The value table of a ".dat" plane: "column row X Y value".
inline Plane ReadDatPlane(const std::filesystem::path& file) {
    Plane p;
    for (const std::string& l : TextLines(readFile(file))) {
        if (l.empty() || l[0] == '#') continue;
        const std::vector<double> v = LineNumbers(l, ' ');
        if (v.size() != 5) continue;
        const auto col = static_cast<size_t>(v[0]), row = static_cast<size_t>(v[1]);
        if (p.size() <= row) p.resize(row + 1);
        if (p[row].size() <= col) p[row].resize(col + 1);
        p[row][col] = v[4];
    }
    return p;
}

// The rows plane_oracle.py printed, values separated by blanks.
inline Plane OraclePlane(const std::string& output) {
    Plane p;
    for (const std::string& l : TextLines(output))
        if (!l.empty()) p.push_back(LineNumbers(l, ' '));
    return p;
}

// Same shape, and every value within absTol + relTol * |wanted|.
inline void ExpectPlane(const Plane& got, const Plane& want, double absTol, double relTol = 0) {
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r) {
        ASSERT_EQ(got[r].size(), want[r].size()) << "row " << r;
        for (size_t c = 0; c < want[r].size(); ++c)
            EXPECT_NEAR(got[r][c], want[r][c], absTol + relTol * std::fabs(want[r][c]))
                << "row " << r << " column " << c;
    }
}

} // namespace vtest
