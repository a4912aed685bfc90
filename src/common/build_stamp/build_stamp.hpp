#pragma once
// When and from which revision this program was built; written at build time.

#include <string_view>

namespace common::build_stamp {

extern const std::string_view build_date;      // YYYY-MM-DD, SOURCE_DATE_EPOCH when set
extern const std::string_view build_revision;  // seven hex digits, "0000000" outside git

}  // namespace common::build_stamp
