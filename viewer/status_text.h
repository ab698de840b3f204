#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace nixa {

// The status line's text as it fits into `width` pixels, `measure` giving a
// text's width. The states are joined by "; ": whole where that fits; else
// with every path cut to its file name; else as many whole states as fit, in
// their order, and "…" where some were left out (the first cut at its end
// when not even it fits). The caller shows the whole text in a tooltip.
QString FitStatus(const QStringList& states, int width, const std::function<int(const QString&)>& measure);

}  // namespace nixa
