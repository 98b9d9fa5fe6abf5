#pragma once

#include "pageinfo.h"

#include <functional>
#include <optional>

namespace mirelo {

// The fetch that get_all runs: the decoded page, or nothing when the fetch failed.
using PageFetch = std::function<std::optional<QString>(const QString &Url)>;

// Steps 2 to 8 of page analysis on an already decoded page: lower-casing,
// the title cut, the meta pieces and the "无" placeholders. The page is
// lower-cased in place when the caller hands it over.
PageInfo analysePage(QString page);

// The whole of page analysis: fetch through GetCode, "超时" in every field
// when it fails, else analysePage.
PageInfo get_all(const QString &Url, const PageFetch &GetCode);

} // namespace mirelo
