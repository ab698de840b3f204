#include "viewer/status_text.h"

#include <QRegularExpression>

namespace nixa {

namespace {

const QString kSeparator = QStringLiteral("; ");
const QString kMore = QStringLiteral(" …");

// A path's folders: from a "/" at the start of a word up to its last "/".
QString FileNamesOnly(QString text)
{
    static const QRegularExpression folders(QStringLiteral(R"((?<![^\s"'(=])/(?:[^/\s;]*/)+)"));
    return text.replace(folders, QString());
}

}  // namespace

QString FitStatus(const QStringList& whole, int width, const std::function<int(const QString&)>& measure)
{
    const QString text = whole.join(kSeparator);
    if (measure(text) <= width || whole.isEmpty())
        return text;
    QStringList states;
    for (const QString& state : whole)
        states.append(FileNamesOnly(state));
    const QString shortened = states.join(kSeparator);
    if (measure(shortened) <= width)
        return shortened;

    QString shown;
    bool leftOut = false;
    for (const QString& state : states) {
        const QString longer = shown.isEmpty() ? state : shown + kSeparator + state;
        if (measure(longer + kMore) <= width)
            shown = longer;
        else
            leftOut = true;
    }
    if (shown.isEmpty()) {
        // Not even the first state fits: its start, as much as there is room for.
        shown = states.front();
        while (!shown.isEmpty() && measure(shown + kMore) > width)
            shown.chop(1);
    }
    return leftOut ? shown + kMore : shown;
}

}  // namespace nixa
