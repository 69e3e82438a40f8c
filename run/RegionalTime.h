#pragma once
// Date and time as the run logs write them: in the user's regional format.
#include <chrono>
#include <string>

namespace voren {

void RegionalDateTime(std::chrono::system_clock::time_point tp, std::string& date, std::string& time);

} // namespace voren
