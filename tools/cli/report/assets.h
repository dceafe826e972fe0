#pragma once
// The report page's parts, compiled into the tool from report/web and the
// installed d3 modules (cmake/embed_files.cmake): nothing is read at run time.

#include <string_view>

namespace gk::cli::report_assets {

extern const std::string_view kPage;       // web/report.html, with {{NAME}} slots
extern const std::string_view kStyle;      // web/report.css
extern const std::string_view kScript;     // web/report.js
extern const std::string_view kD3;         // the d3 modules' minified builds, in order
extern const std::string_view kD3Licence;  // their LICENSE files, in the same order

}  // namespace gk::cli::report_assets
