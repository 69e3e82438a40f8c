#include "run/RegionalTime.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace voren {

void RegionalDateTime(std::chrono::system_clock::time_point tp, std::string& date, std::string& time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::locale loc = std::locale::classic();
    try {
        loc = std::locale("");
    } catch (...) {
    }
    std::ostringstream d, h;
    d.imbue(loc);
    h.imbue(loc);
    d << std::put_time(&tm, "%x");
    h << std::put_time(&tm, "%X");
    date = d.str();
    time = h.str();
}

} // namespace voren
